# SPDX-License-Identifier: Apache-2.0
# Leak checks, in the sanitizer build (LeakSanitizer on):
# - visiontest headless, on a staged copy of the test data;
# - a few thousand calls of the screen-match natives on a JVM created in a
#   C++ program, so that the natives run under the sanitizer with our own
#   frames at the bottom of every stack (tests/leaks/jni_leak_check.cpp).
# Any leak report fails the test (LeakSanitizer exits non-zero).
# In the plain build, valgrind's memcheck runs visiontest headless instead:
# it also sees reads of uninitialised memory, which the sanitizers do not.
if(NOT VISION_SANITIZE)
  find_program(VALGRIND_PROGRAM valgrind)
  if(VALGRIND_PROGRAM)
    add_test(NAME leaks_visiontest_valgrind
             COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/leaks/visiontest_headless.sh $<TARGET_FILE:visiontest>
                     ${VALGRIND_PROGRAM} --error-exitcode=9 --leak-check=full --show-leak-kinds=definite
                     --errors-for-leak-kinds=definite
             WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
    set_tests_properties(leaks_visiontest_valgrind PROPERTIES TIMEOUT 600)
  endif()
  return()
endif()

add_test(NAME leaks_visiontest_headless
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/leaks/visiontest_headless.sh $<TARGET_FILE:visiontest>
         WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
set_tests_properties(leaks_visiontest_headless PROPERTIES TIMEOUT 300
                     FAIL_REGULAR_EXPRESSION "LeakSanitizer|AddressSanitizer|runtime error")

if(TARGET vostrel AND JNI_FOUND)
  add_executable(jni_leak_check ${CMAKE_CURRENT_SOURCE_DIR}/leaks/jni_leak_check.cpp)
  target_include_directories(jni_leak_check PRIVATE ${JNI_INCLUDE_DIRS})
  target_link_libraries(jni_leak_check PRIVATE ${OpenCV_LIBS} ${JAVA_JVM_LIBRARY} ${CMAKE_DL_LIBS})
  get_target_property(LEAK_VOSTREL_JAR vostrel JAR_FILE)
  add_dependencies(jni_leak_check vostrel vision)
  set(jvm_asan "ASAN_OPTIONS=detect_leaks=1:handle_segv=0:allow_user_segv_handler=1:use_sigaltstack=0:malloc_context_size=100"
                "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/sanitize/lsan.supp:print_suppressions=0")
  # 1000 rounds: 7000 calls of screenMatch and screenDiff, 20 of screenMatchByOCR.
  add_test(NAME leaks_jni_natives COMMAND jni_leak_check $<TARGET_FILE:vision> ${LEAK_VOSTREL_JAR} 1000
           WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
  set_tests_properties(leaks_jni_natives PROPERTIES TIMEOUT 600
                       RESOURCE_LOCK tmp_diff_png
                       FAIL_REGULAR_EXPRESSION "LeakSanitizer|AddressSanitizer|runtime error|WARNING in native method|FATAL ERROR in native method"
                       ENVIRONMENT "${jvm_asan}")
  # The check sees a forgotten ReleaseStringUTFChars despite the JVM's
  # suppressions: the planted leak must be reported, with its stack.
  add_test(NAME leaks_jni_check_sees_a_planted_leak
           COMMAND jni_leak_check $<TARGET_FILE:vision> ${LEAK_VOSTREL_JAR} 3 plant
           WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
  set_tests_properties(leaks_jni_check_sees_a_planted_leak PROPERTIES TIMEOUT 120
                       RESOURCE_LOCK tmp_diff_png
                       PASS_REGULAR_EXPRESSION "Direct leak of [0-9]+ byte\\(s\\) in 3 object\\(s\\)[^#]*#[^\n]*malloc[^\n]*\n[^\n]*\n[^\n]*\n[^\n]*GetStringUTFChars[^\n]*\n[^\n]*\n[^\n]*in plant_leak"
                       ENVIRONMENT "${jvm_asan}")
endif()
