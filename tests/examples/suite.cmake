# SPDX-License-Identifier: Apache-2.0
# The programs of examples/, built and run as a user would: the C++ one
# against the library installed into build/test-prefix (packaging_install),
# with find_package and with pkg-config; the Java one with the installed jar
# alone; the shell script against real windows on a private Xvfb.
if(NOT VISION_INSTALL)
  return()
endif()
set(EXAMPLES_DIR ${PROJECT_SOURCE_DIR}/examples)
set(EXAMPLES_PREFIX ${CMAKE_BINARY_DIR}/test-prefix)
set(example_target ${PROJECT_SOURCE_DIR}/testdata/images/1-target-1.png)
set(example_screen ${PROJECT_SOURCE_DIR}/testdata/images/1-screen.png)
# Programs built outside the tree get the sanitizers' flags that the
# installed library was built with.
set(example_flags "")
if(VISION_SANITIZE)
  set(example_flags "-fsanitize=address,undefined,float-cast-overflow -fno-omit-frame-pointer")
endif()

add_test(NAME examples_cpp_find_package
         COMMAND ${CMAKE_CTEST_COMMAND}
                 --build-and-test ${EXAMPLES_DIR}/cpp ${CMAKE_BINARY_DIR}/test-examples/cpp
                 --build-generator ${CMAKE_GENERATOR}
                 --build-options -DCMAKE_PREFIX_PATH=${EXAMPLES_PREFIX} -DCMAKE_BUILD_TYPE=RelWithDebInfo
                                 -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}
                                 "-DCMAKE_CXX_FLAGS=${example_flags}" "-DCMAKE_EXE_LINKER_FLAGS=${example_flags}"
                 --test-command find_on_screen ${example_target} ${example_screen})
add_test(NAME examples_cpp_pkg_config
         COMMAND ${CMAKE_COMMAND} -E env CXX=${CMAKE_CXX_COMPILER} "CXXFLAGS=${example_flags}"
                 "LDFLAGS=${example_flags}"
                 ${CMAKE_CURRENT_LIST_DIR}/build_with_pkg_config.sh ${EXAMPLES_PREFIX}
                 ${EXAMPLES_DIR}/cpp/find_on_screen.cpp ${CMAKE_BINARY_DIR}/test-examples/pkg-config
                 ${example_target} ${example_screen})
# Eight places on the screen score above 0.9: seven copies and a near one.
set_tests_properties(examples_cpp_find_package examples_cpp_pkg_config PROPERTIES
                     FIXTURES_REQUIRED vision_prefix
                     PASS_REGULAR_EXPRESSION "vision ${PROJECT_VERSION}: 8 found"
                     FAIL_REGULAR_EXPRESSION "AddressSanitizer;runtime error")

if(TARGET vostrel)
  set(java_example_env "")
  if(VISION_SANITIZE)
    set(java_example_env LD_PRELOAD=${JVM_ASAN_RUNTIME} ASAN_OPTIONS=${JVM_ASAN_OPTIONS})
  endif()
  # An empty java.library.path and a private java.io.tmpdir: the jar alone.
  set(scratch ${CMAKE_BINARY_DIR}/test-examples/java)
  add_test(NAME examples_java_jar_alone
           COMMAND ${CMAKE_COMMAND} -E env ${java_example_env}
                   sh -c "rm -rf \"$0\" && mkdir -p \"$0/lib\" \"$0/tmp\" && exec \"$@\"" ${scratch}
                   ${Java_JAVA_EXECUTABLE} -Djava.library.path=${scratch}/lib -Djava.io.tmpdir=${scratch}/tmp
                   -cp ${EXAMPLES_PREFIX}/${CMAKE_INSTALL_DATADIR}/java/vostrel.jar
                   ${EXAMPLES_DIR}/java/FindOnScreen.java ${example_target} ${example_screen})
  set_tests_properties(examples_java_jar_alone PROPERTIES FIXTURES_REQUIRED vision_prefix
                       PASS_REGULAR_EXPRESSION "vostrel ${PROJECT_VERSION}: 8 found")
endif()

find_program(XDOTOOL_PROGRAM xdotool)
find_program(XMESSAGE_PROGRAM xmessage)
if(TARGET vision_cli AND X11_FOUND AND XDOTOOL_PROGRAM AND XMESSAGE_PROGRAM)
  add_test(NAME examples_shell_click_button
           COMMAND ${CMAKE_COMMAND} -E env XVFB_SCREEN=1280x800x24
                   ${PROJECT_SOURCE_DIR}/scripts/with-xvfb.sh
                   ${EXAMPLES_DIR}/shell/test_click_button.sh $<TARGET_FILE:vision_cli>)
  set_tests_properties(examples_shell_click_button PROPERTIES TIMEOUT 120 PASS_REGULAR_EXPRESSION "PASSED"
                       FAIL_REGULAR_EXPRESSION "FAILED;AddressSanitizer;runtime error")
endif()
