# SPDX-License-Identifier: Apache-2.0
# Finders under a real display: debug_show_image waits for a key in its
# "Result" window, then the program goes on.
add_executable(show_finder_result ${CMAKE_CURRENT_SOURCE_DIR}/watch/show_finder_result.cpp)
target_link_libraries(show_finder_result PRIVATE vision opencv_imgproc opencv_imgcodecs)
add_test(NAME Finder.ResultWindowWaitsForAKeyUnderXvfb
         COMMAND ${PROJECT_SOURCE_DIR}/scripts/with-xvfb.sh ${CMAKE_CURRENT_SOURCE_DIR}/watch/answer_two_windows.sh
                 $<TARGET_FILE:show_finder_result>
         WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
set_tests_properties(Finder.ResultWindowWaitsForAKeyUnderXvfb PROPERTIES TIMEOUT 90)
if(VISION_SANITIZE)
  # The GUI toolkit keeps allocations until exit that the leak checker reports.
  set_tests_properties(Finder.ResultWindowWaitsForAKeyUnderXvfb PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
endif()
