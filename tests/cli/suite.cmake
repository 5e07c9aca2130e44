# SPDX-License-Identifier: Apache-2.0
# The vision tool run as a user runs it (tests/cli/cli_test.py), one ctest
# test per group; the live screen under a private Xvfb.
find_program(PYTHON3_PROGRAM python3 REQUIRED)
# Preloaded by the "libraries" group: the process's mapped libraries at its end.
add_library(maps_at_exit MODULE ${CMAKE_CURRENT_SOURCE_DIR}/cli/maps_at_exit.c)
foreach(group help find text read diff diff_options faces watch usage input json output lost_server frozen_server libraries)
  add_test(NAME vision_tool_${group}
           COMMAND ${PYTHON3_PROGRAM} ${CMAKE_CURRENT_SOURCE_DIR}/cli/cli_test.py $<TARGET_FILE:vision_cli> ${group}
           WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
  set_tests_properties(vision_tool_${group} PROPERTIES TIMEOUT 300
                       ENVIRONMENT "VISION_VERSION=${PROJECT_VERSION};VISION_MAPS_AT_EXIT=$<TARGET_FILE:maps_at_exit>")
endforeach()
foreach(depth 24 16 8)
  add_test(NAME vision_tool_live_screen_depth_${depth}
           COMMAND ${PROJECT_SOURCE_DIR}/scripts/with-xvfb.sh ${PYTHON3_PROGRAM}
                   ${CMAKE_CURRENT_SOURCE_DIR}/cli/cli_test.py $<TARGET_FILE:vision_cli> live
           WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
  set_tests_properties(vision_tool_live_screen_depth_${depth} PROPERTIES TIMEOUT 300
                       ENVIRONMENT "XVFB_SCREEN=1280x720x${depth}")
endforeach()
