# SPDX-License-Identifier: Apache-2.0
# Text search windows under a real display: the search waits for a key.
add_executable(show_ocr_windows ${CMAKE_CURRENT_SOURCE_DIR}/text/show_ocr_windows.cpp)
target_link_libraries(show_ocr_windows PRIVATE vision opencv_imgproc opencv_imgcodecs)
add_test(NAME MatchByOCR.WindowsWaitForAKeyUnderXvfb
         COMMAND ${PROJECT_SOURCE_DIR}/scripts/with-xvfb.sh
                 ${CMAKE_CURRENT_SOURCE_DIR}/screen/expect_key_wait.sh Result $<TARGET_FILE:show_ocr_windows>
         WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
set_tests_properties(MatchByOCR.WindowsWaitForAKeyUnderXvfb PROPERTIES TIMEOUT 90)

# One recognition per process, for the test of the engine's size limits.
add_executable(ocr_size_probe ${CMAKE_CURRENT_SOURCE_DIR}/text/ocr_size_probe.cpp)
target_link_libraries(ocr_size_probe PRIVATE vision opencv_imgproc opencv_imgcodecs)
add_dependencies(test_ocr ocr_size_probe)
target_compile_definitions(test_ocr PRIVATE OCR_SIZE_PROBE="$<TARGET_FILE:ocr_size_probe>")
