# The bad-input table of the natives, from Java (the C++ entry points have
# theirs in tests/test_bad_input.cpp). The program runs its rows in a child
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
  # The JVM is not built with the sanitizer: its runtime goes first, and the
  # JVM's own signal handling and allocations are not ours to report.
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    set(asan_name libclang_rt.asan-x86_64.so)
  else()
    set(asan_name libasan.so)
  endif()
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${asan_name}
                  OUTPUT_VARIABLE asan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(bad_input_env "LD_PRELOAD=${asan_runtime}"
                    "ASAN_OPTIONS=detect_leaks=0:handle_segv=0:allow_user_segv_handler=1:use_sigaltstack=0")
endif()

add_test(NAME bad_input_natives_from_java
         COMMAND ${Java_JAVA_EXECUTABLE} -Djava.awt.headless=true
                 -Djava.library.path=$<TARGET_FILE_DIR:vision>
                 -cp "${BAD_INPUT_VOSTREL_JAR}:${BAD_INPUT_TESTS_JAR}" BadInputTest
         WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
set_tests_properties(bad_input_natives_from_java PROPERTIES
                     FAIL_REGULAR_EXPRESSION "FAIL;WARNING in native method[^\n]*\n[^\n]*vostrel\\.ScreenMatchProxy;FATAL ERROR in native method;AddressSanitizer;runtime error"
                     ENVIRONMENT "${bad_input_env}"
                     # screenDiff names its output /tmp/diff-SECONDS.png, as the other Java tests do
                     RESOURCE_LOCK tmp_diff_png
                     TIMEOUT 300)
