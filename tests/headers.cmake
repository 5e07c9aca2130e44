# Each public header of the build tree compiles on its own, and the umbrella
# header is all a consumer needs (tests/headers/compile_alone.sh). The
# headers are found in the build tree's include directory when the test
# runs, so headers added or moved are checked without a list here.
add_test(NAME public_headers_compile_alone
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/headers/compile_alone.sh ${CMAKE_CXX_COMPILER}
                 ${PROJECT_BINARY_DIR}/include ${OpenCV_INCLUDE_DIRS})
set_tests_properties(public_headers_compile_alone PROPERTIES FAIL_REGULAR_EXPRESSION "FAILED" TIMEOUT 300)
