# SPDX-License-Identifier: Apache-2.0
# Tests of libTollgrin: the key translation table in C++, and real Java
# programs registering shortcuts on a private Xvfb while xdotool presses them.
if(NOT TARGET Tollgrin)
  return()
endif()

# The translation table, compiled from the library's own source.
add_executable(hotkey_keymap_test ${CMAKE_CURRENT_SOURCE_DIR}/hotkey/keymap_test.cpp
                                  ${PROJECT_SOURCE_DIR}/hotkey/keymap.cpp)
target_include_directories(hotkey_keymap_test PRIVATE ${PROJECT_SOURCE_DIR}/hotkey
                                                      ${X11_INCLUDE_DIR})
target_link_libraries(hotkey_keymap_test PRIVATE GTest::gtest GTest::gtest_main)
gtest_discover_tests(hotkey_keymap_test WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                     DISCOVERY_TIMEOUT 60)

# The X11 hot-key layer itself, with the natives' press handler, in one
# process (the layer is process-wide) on its own Xvfb.
add_executable(hotkey_platform_test ${CMAKE_CURRENT_SOURCE_DIR}/hotkey/platform_test.cpp
                                    ${PROJECT_SOURCE_DIR}/hotkey/x11_events.cpp
                                    ${PROJECT_SOURCE_DIR}/hotkey/keymap.cpp
                                    ${PROJECT_SOURCE_DIR}/hotkey/tollgrin.cpp
                                    ${PROJECT_SOURCE_DIR}/vision/io/print_line.cpp)
target_include_directories(hotkey_platform_test PRIVATE ${PROJECT_SOURCE_DIR}/hotkey ${PROJECT_SOURCE_DIR}
                                                        ${PROJECT_SOURCE_DIR}/vision
                                                        ${JNI_INCLUDE_DIRS})
target_link_libraries(hotkey_platform_test PRIVATE X11::X11 Threads::Threads GTest::gtest
                                                   GTest::gtest_main)
add_test(NAME hotkey_platform
         COMMAND ${PROJECT_SOURCE_DIR}/scripts/with-xvfb.sh $<TARGET_FILE:hotkey_platform_test>
         WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
set_tests_properties(hotkey_platform PROPERTIES TIMEOUT 60)

# A second X client that holds grabs of its own.
add_executable(hotkey_grab_helper ${CMAKE_CURRENT_SOURCE_DIR}/hotkey/grab_helper.cpp)
target_link_libraries(hotkey_grab_helper PRIVATE X11::X11)

if(NOT TARGET vostrel)
  return()
endif()
find_package(Java 17 REQUIRED COMPONENTS Runtime Development)
include(UseJava)
file(GLOB HOTKEY_JAVA_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/java/hotkey/*.java)
add_jar(hotkey_java_tests SOURCES ${HOTKEY_JAVA_TESTS} INCLUDE_JARS vostrel
        OUTPUT_NAME hotkey-tests)
get_target_property(VOSTREL_JAR vostrel JAR_FILE)
get_target_property(HOTKEY_TESTS_JAR hotkey_java_tests JAR_FILE)
add_dependencies(hotkey_java_tests Tollgrin hotkey_grab_helper)

set(HOTKEY_TEST_ENV "")
if(VISION_SANITIZE)
  # The JVM needs the sanitizer runtime preloaded (tests/CMakeLists.txt).
  # The test driver hands these on to the VMs that load the library.
  set(HOTKEY_TEST_ENV "HOTKEY_CHILD_LD_PRELOAD=${JVM_ASAN_RUNTIME}"
      "HOTKEY_CHILD_ASAN_OPTIONS=detect_leaks=0:handle_segv=0:allow_user_segv_handler=1")
endif()

foreach(scenario ids replace failures signatures foreign_grab no_display mapping server_lost concurrent)
  add_test(NAME hotkey_java_${scenario}
           COMMAND ${PROJECT_SOURCE_DIR}/scripts/with-xvfb.sh
                   ${Java_JAVA_EXECUTABLE} -cp ${HOTKEY_TESTS_JAR}
                   HotkeyTest ${scenario} ${Java_JAVA_EXECUTABLE}
                   "${HOTKEY_TESTS_JAR}:${VOSTREL_JAR}" $<TARGET_FILE_DIR:Tollgrin>
                   $<TARGET_FILE:hotkey_grab_helper>
           WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
  set_tests_properties(hotkey_java_${scenario} PROPERTIES TIMEOUT 60
                       ENVIRONMENT "${HOTKEY_TEST_ENV}")
endforeach()
