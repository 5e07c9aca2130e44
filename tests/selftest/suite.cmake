# SPDX-License-Identifier: Apache-2.0
# Visual events, visiontest and the bundled test pictures.

add_subdirectory(${PROJECT_SOURCE_DIR}/testdata/generator ${CMAKE_BINARY_DIR}/testdata/generator)

# The committed pictures are exactly what the generator draws.
add_test(NAME testdata_matches_generator
         COMMAND make_testdata --check testdata/astronaut.png testdata
         WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})

# The line and path formats of visiontest's routines.
add_executable(selftest_lines_test ${CMAKE_CURRENT_SOURCE_DIR}/selftest/selftest_lines_test.cpp
                                   ${PROJECT_SOURCE_DIR}/selftest/selftest.cpp)
target_include_directories(selftest_lines_test PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(selftest_lines_test PRIVATE vision GTest::gtest GTest::gtest_main)
gtest_discover_tests(selftest_lines_test WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} DISCOVERY_TIMEOUT 60)

# With debug mode off the event manager never opens a window: under a real
# display one would block the run until the timeout.
add_test(NAME EventManager.DebugOffNeverWaitsUnderXvfb
         COMMAND ${PROJECT_SOURCE_DIR}/scripts/with-xvfb.sh $<TARGET_FILE:test_event_manager>
                 --gtest_filter=EventManagerTest.DebugOffShowsNothing
         WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
set_tests_properties(EventManager.DebugOffNeverWaitsUnderXvfb PROPERTIES TIMEOUT 60)

# visiontest headless: the golden standard output, the eight result pictures
# and no unexpected messages.
add_test(NAME visiontest_golden_output
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/selftest/golden_visiontest.sh
                 ${CMAKE_CURRENT_SOURCE_DIR}/golden/visiontest.stdout $<TARGET_FILE:visiontest>
         WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
set_tests_properties(visiontest_golden_output PROPERTIES TIMEOUT 120)

# visiontest under a private X server: every "Result" window waits for a key
# (one face, 27 events, eight template searches) and the run then completes.
add_test(NAME visiontest_answers_every_window_under_xvfb
         COMMAND ${PROJECT_SOURCE_DIR}/scripts/with-xvfb.sh
                 ${CMAKE_CURRENT_SOURCE_DIR}/selftest/answer_result_windows.sh 36
                 ${CMAKE_CURRENT_SOURCE_DIR}/golden/visiontest.stdout $<TARGET_FILE:visiontest>
         WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
set_tests_properties(visiontest_answers_every_window_under_xvfb PROPERTIES TIMEOUT 300)

# visiontest without its inputs, with one missing or corrupt, unable to save
# its results, and its usage: a status that says so and one line saying
# where it looked.
add_test(NAME visiontest_reports_missing_inputs
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/selftest/visiontest_inputs.sh $<TARGET_FILE:visiontest>)
set_tests_properties(visiontest_reports_missing_inputs PROPERTIES FAIL_REGULAR_EXPRESSION "FAILED" TIMEOUT 120)
