# SPDX-License-Identifier: Apache-2.0
# The private /tmp of the JNI suites around a checkout and build tree that
# lie under /tmp themselves (tests/private_tmp/run_under_tmp.sh).
if(NOT TARGET jni_bridge_tests)
  return()
endif()
get_target_property(UNDER_TMP_VOSTREL_JAR vostrel JAR_FILE)
get_target_property(UNDER_TMP_TESTS_JAR jni_bridge_tests JAR_FILE)
set(under_tmp_env "")
if(VISION_SANITIZE)
  set(under_tmp_env "LD_PRELOAD=${JVM_ASAN_RUNTIME}" "ASAN_OPTIONS=${JVM_ASAN_OPTIONS}")
endif()
add_test(NAME private_tmp_build_tree_under_tmp
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/private_tmp/run_under_tmp.sh ${PROJECT_SOURCE_DIR}
                 ${Java_JAVA_EXECUTABLE} $<TARGET_FILE:vision> ${UNDER_TMP_VOSTREL_JAR} ${UNDER_TMP_TESTS_JAR} diff)
set_tests_properties(private_tmp_build_tree_under_tmp PROPERTIES
                     FAIL_REGULAR_EXPRESSION "FAIL"
                     ENVIRONMENT "${under_tmp_env}"
                     SKIP_RETURN_CODE 77
                     TIMEOUT 300)
