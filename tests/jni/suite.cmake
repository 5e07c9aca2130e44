# SPDX-License-Identifier: Apache-2.0
# The natives of vostrel.ScreenMatchProxy called from real Java programs on
# the JVM the build found, with libvision.so on java.library.path and
# vostrel.jar on the class path. -Xcheck:jni makes the JVM check every JNI
# call (pending exceptions, local reference growth), and any complaint of it
# fails the test.
if(TARGET vostrel)
  find_package(Java 17 REQUIRED COMPONENTS Runtime Development)
  include(UseJava)
  add_jar(jni_bridge_tests
          SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/java/jni/JniBridgeTest.java
                  ${CMAKE_CURRENT_SOURCE_DIR}/java/jni/JniFailureTest.java
                  ${CMAKE_CURRENT_SOURCE_DIR}/java/jni/ProxyCaller.java
                  ${CMAKE_CURRENT_SOURCE_DIR}/java/jni/CaseRun.java
                  ${CMAKE_CURRENT_SOURCE_DIR}/java/jni/InMemoryTest.java
          INCLUDE_JARS vostrel
          OUTPUT_NAME jni-bridge-tests)
  get_target_property(VOSTREL_JAR vostrel JAR_FILE)
  get_target_property(JNI_TESTS_JAR jni_bridge_tests JAR_FILE)

  set(JNI_TEST_ENV "")
  if(VISION_SANITIZE)
    # The JVM needs the sanitizer runtime preloaded (tests/CMakeLists.txt).
    set(JNI_TEST_ENV "LD_PRELOAD=${JVM_ASAN_RUNTIME}"
                     "ASAN_OPTIONS=${JVM_ASAN_OPTIONS}")
  endif()

  # The JDK's own font code draws checker warnings too: only those whose
  # first stack frame is one of our natives count.
  set(JNI_CHECK_COMPLAINTS "WARNING in native method[^\n]*\n[^\n]*vostrel\\.ScreenMatchProxy"
                           "FATAL ERROR in native method" "JNI local refs")

  # One ctest per case: CLASS CASE on a real JVM under the JNI checker, with
  # a private /tmp: the cases look at the difference images "/tmp/diff-*",
  # which any other process on the machine may write at the same time.
  function(add_jni_java_test name class case)
    # file names in UTF-8, whatever the machine's locale
    set(env ${JNI_TEST_ENV} "LC_ALL=C.UTF-8")
    add_test(NAME ${name}
             COMMAND ${PROJECT_SOURCE_DIR}/scripts/with-private-tmp.sh --keep ${PROJECT_BINARY_DIR} --
                     ${Java_JAVA_EXECUTABLE} -Djava.awt.headless=true -Xcheck:jni
                     -Djava.library.path=$<TARGET_FILE_DIR:vision>
                     -cp "${VOSTREL_JAR}:${JNI_TESTS_JAR}" ${class} ${case}
             WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
    set_tests_properties(${name} PROPERTIES
                         FAIL_REGULAR_EXPRESSION "${JNI_CHECK_COMPLAINTS}"
                         ENVIRONMENT "${env}"
                         SKIP_RETURN_CODE 77
                         TIMEOUT 300)
  endfunction()

  foreach(case match many nothing nulls ocr diff diff-symlink diff-taken diff-to-path diff-rule diff-threads ocr-threads lines utf8 leak)
    add_jni_java_test(jni_${case} JniBridgeTest ${case})
  endforeach()
  # The BufferedImage forms against the file-path natives on the same pixels.
  foreach(case match-types match-region ocr-types ocr-region diff-types buffer-offsets leak)
    add_jni_java_test(jni_memory_${case} InMemoryTest ${case})
  endforeach()
  if(VISION_SANITIZE)
    # Freed blocks the sanitizer holds in quarantine stay resident and would
    # read as growth of VmRSS over the loop's thousands of calls.
    string(REPLACE "use_sigaltstack=0" "use_sigaltstack=0:quarantine_size_mb=0" JNI_LEAK_ENV "${JNI_TEST_ENV}")
    list(APPEND JNI_LEAK_ENV "LC_ALL=C.UTF-8")
    set_tests_properties(jni_leak jni_memory_leak PROPERTIES ENVIRONMENT "${JNI_LEAK_ENV}")
  endif()

  # The JVM refusing what the natives ask for, each in a child JVM set up
  # for it: vostrel.Match not visible to the natives' class loader, a Match
  # with a field missing or of another type, the heap exhausted at each
  # allocation of the result, and (not under the sanitizers, whose own
  # mappings a capped address space cannot hold) a driver that cannot create
  # a thread.
  set(failure_cases findclass fields oom)
  if(NOT VISION_SANITIZE)
    list(APPEND failure_cases exception)
  endif()
  foreach(case ${failure_cases})
    add_jni_java_test(jni_fail_${case} JniFailureTest ${case})
  endforeach()
endif()

# vostrel.Vision and its value classes, tested with JUnit 5 (Debian's junit5,
# whose console launcher brings the engines along): one ctest per test
# class, on a headless JVM under the JNI checker; the live screen on a
# private Xvfb, and once with no display at all.
if(TARGET vostrel)
  find_file(JUNIT5_CONSOLE junit-platform-console-standalone.jar PATHS /usr/share/java NO_DEFAULT_PATH)
  if(NOT JUNIT5_CONSOLE)
    message(FATAL_ERROR "JUnit 5 not found: install junit5 (scripts/setup.sh)")
  endif()
  file(GLOB VISION_JUNIT_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/java/vision/*.java)
  add_jar(vision_junit_tests SOURCES ${VISION_JUNIT_SOURCES} INCLUDE_JARS vostrel ${JUNIT5_CONSOLE}
          OUTPUT_NAME vision-junit-tests)
  get_target_property(VISION_JUNIT_JAR vision_junit_tests JAR_FILE)
  set(VISION_CHECK_COMPLAINTS "WARNING in native method[^\n]*\n[^\n]*vostrel\\.Vision"
                              "FATAL ERROR in native method" "JNI local refs")

  # NAME CLASS [NO_DISPLAY] [WRAPPER...]: the JUnit class run by the console
  # launcher. The sanitizer runtime is preloaded into the JVM only (and the
  # JVMs it starts), not into a wrapper's X server.
  function(add_vision_junit_test name class)
    set(wrapper ${ARGN})
    set(no_display FALSE)
    if("${wrapper}" MATCHES "^NO_DISPLAY")
      set(no_display TRUE)
      list(REMOVE_AT wrapper 0)
    endif()
    add_test(NAME ${name}
             COMMAND ${wrapper} ${CMAKE_COMMAND} -E env ${JNI_TEST_ENV} LC_ALL=C.UTF-8
                     ${Java_JAVA_EXECUTABLE} -Djava.awt.headless=true -Xcheck:jni
                     -Djava.library.path=$<TARGET_FILE_DIR:vision>
                     -jar ${JUNIT5_CONSOLE} --class-path "${VOSTREL_JAR}:${VISION_JUNIT_JAR}"
                     --select-class ${class} --disable-banner --disable-ansi-colors --fail-if-no-tests
                     --details=tree
             WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
    set_tests_properties(${name} PROPERTIES
                         FAIL_REGULAR_EXPRESSION "${VISION_CHECK_COMPLAINTS}"
                         ENVIRONMENT "XVFB_SCREEN=1280x720x24"
                         TIMEOUT 300)
    if(no_display)
      set_tests_properties(${name} PROPERTIES ENVIRONMENT_MODIFICATION "DISPLAY=unset:")
    endif()
  endfunction()

  # Images and files need no display: DISPLAY is taken away, so that a
  # form that grabbed the screen by mistake would fail.
  add_vision_junit_test(java_vision_match MatchTest)
  add_vision_junit_test(java_vision_images VisionImageTest NO_DISPLAY)
  add_vision_junit_test(java_vision_text VisionTextTest NO_DISPLAY)
  add_vision_junit_test(java_vision_no_display VisionNoDisplayTest NO_DISPLAY)
  add_vision_junit_test(java_vision_screen VisionScreenTest ${PROJECT_SOURCE_DIR}/scripts/with-xvfb.sh)
  add_vision_junit_test(java_vision_silent VisionSilenceTest ${PROJECT_SOURCE_DIR}/scripts/with-xvfb.sh)
endif()
