# SPDX-License-Identifier: Apache-2.0
# Each public header compiles on its own, and the umbrella header is all a
# consumer needs (tests/headers/compile_alone.sh). The headers are found in
# the public include directories when the test runs, so headers added or
# moved are checked without a list here.
add_test(NAME public_headers_compile_alone
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/headers/compile_alone.sh ${CMAKE_CXX_COMPILER}
                 "${PROJECT_SOURCE_DIR}/vision/include:${PROJECT_BINARY_DIR}/include" ${OpenCV_INCLUDE_DIRS})
set_tests_properties(public_headers_compile_alone PROPERTIES FAIL_REGULAR_EXPRESSION "FAILED" TIMEOUT 300)
# The version test compares the headers' macros with the project's version.
target_compile_definitions(test_version PRIVATE VISION_PROJECT_VERSION="${PROJECT_VERSION}")
