# SPDX-License-Identifier: Apache-2.0
# Windows under a real display: the search must wait for a key, then go on.
add_executable(show_template_windows ${CMAKE_CURRENT_SOURCE_DIR}/screen/show_template_windows.cpp)
target_link_libraries(show_template_windows PRIVATE vision opencv_imgproc opencv_imgcodecs)
add_test(NAME TemplateSearch.WindowsWaitForAKeyUnderXvfb
         COMMAND ${PROJECT_SOURCE_DIR}/scripts/with-xvfb.sh
                 ${CMAKE_CURRENT_SOURCE_DIR}/screen/expect_key_wait.sh Result $<TARGET_FILE:show_template_windows>
         WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
set_tests_properties(TemplateSearch.WindowsWaitForAKeyUnderXvfb PROPERTIES TIMEOUT 90)

# The display probe on a server that resets when its last client leaves (the
# default of Xvfb, and so of xvfb-run): after the probe, connections coming
# and going must all be accepted. With the probe's connection closed, about
# one in seven was refused here.
if(X11_FOUND)
  add_executable(probe_then_connect ${CMAKE_CURRENT_SOURCE_DIR}/screen/probe_then_connect.cpp)
  target_link_libraries(probe_then_connect PRIVATE vision_static X11::X11)
  add_test(NAME Display.ProbeKeepsAResettingServerUp
           COMMAND ${CMAKE_COMMAND} -E env XVFB_RESETS=1 ${PROJECT_SOURCE_DIR}/scripts/with-xvfb.sh
                   $<TARGET_FILE:probe_then_connect>)
  set_tests_properties(Display.ProbeKeepsAResettingServerUp PROPERTIES TIMEOUT 120)
endif()

# capture_screen against private Xvfb servers that die, stop, live in
# another IPC namespace or run at each depth and visual; the program starts
# and ends its servers itself.
if(XCB_FOUND)
  add_executable(live_capture_test ${CMAKE_CURRENT_SOURCE_DIR}/screen/live_capture_test.cpp)
  target_link_libraries(live_capture_test PRIVATE vision_static PkgConfig::XCB GTest::gtest Threads::Threads)
  gtest_discover_tests(live_capture_test WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 60)
endif()
