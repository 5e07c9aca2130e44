# The vision tool run as a user runs it (tests/cli/cli_test.py), one ctest
# test per group; the live screen under a private Xvfb.
find_program(PYTHON3_PROGRAM python3 REQUIRED)
foreach(group help find text read diff faces watch usage input)
  add_test(NAME vision_tool_${group}
           COMMAND ${PYTHON3_PROGRAM} ${CMAKE_CURRENT_SOURCE_DIR}/cli/cli_test.py $<TARGET_FILE:vision_cli> ${group}
           WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
  set_tests_properties(vision_tool_${group} PROPERTIES TIMEOUT 300)
endforeach()
foreach(depth 24 16)
  add_test(NAME vision_tool_live_screen_depth_${depth}
           COMMAND ${PROJECT_SOURCE_DIR}/scripts/with-xvfb.sh ${PYTHON3_PROGRAM}
                   ${CMAKE_CURRENT_SOURCE_DIR}/cli/cli_test.py $<TARGET_FILE:vision_cli> live
           WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
  set_tests_properties(vision_tool_live_screen_depth_${depth} PROPERTIES TIMEOUT 300
                       ENVIRONMENT "XVFB_SCREEN=1280x720x${depth}")
endforeach()
