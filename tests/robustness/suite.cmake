# SPDX-License-Identifier: Apache-2.0
# The bad-input table of the natives, from Java (the C++ entry points have
# theirs in tests/robustness/test_bad_input.cpp). The program runs its rows in a child
# JVM whose standard error it reads row by row.
if(NOT TARGET vostrel)
  return()
endif()
find_package(Java 17 REQUIRED COMPONENTS Runtime Development)
include(UseJava)
add_jar(bad_input_java_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/java/bad_input/BadInputTest.java
        INCLUDE_JARS vostrel OUTPUT_NAME bad-input-tests)
get_target_property(BAD_INPUT_VOSTREL_JAR vostrel JAR_FILE)
get_target_property(BAD_INPUT_TESTS_JAR bad_input_java_test JAR_FILE)

set(bad_input_env "")
if(VISION_SANITIZE)
  # The JVM needs the sanitizer runtime preloaded (tests/CMakeLists.txt).
  set(bad_input_env "LD_PRELOAD=${JVM_ASAN_RUNTIME}"
                    "ASAN_OPTIONS=${JVM_ASAN_OPTIONS}")
endif()

# A private /tmp: the test checks that no difference image "/tmp/diff-*"
# appeared, which another process on the machine could write meanwhile.
add_test(NAME bad_input_natives_from_java
         COMMAND ${PROJECT_SOURCE_DIR}/scripts/with-private-tmp.sh --keep ${PROJECT_BINARY_DIR} --
                 ${Java_JAVA_EXECUTABLE} -Djava.awt.headless=true
                 -Djava.library.path=$<TARGET_FILE_DIR:vision>
                 -cp "${BAD_INPUT_VOSTREL_JAR}:${BAD_INPUT_TESTS_JAR}" BadInputTest
         WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
set_tests_properties(bad_input_natives_from_java PROPERTIES
                     FAIL_REGULAR_EXPRESSION "FAIL;WARNING in native method[^\n]*\n[^\n]*vostrel\\.ScreenMatchProxy;FATAL ERROR in native method;AddressSanitizer;runtime error"
                     ENVIRONMENT "${bad_input_env}"
                     SKIP_RETURN_CODE 77
                     TIMEOUT 300)
