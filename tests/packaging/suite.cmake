# SPDX-License-Identifier: Apache-2.0
# The library as another project gets it: installed into a prefix inside
# the build tree, then used through find_package(vision CONFIG) and through
# pkg-config, visiontest run from the prefix, vostrel.jar loading its
# natives by itself, and the Debian package's control data and files.
if(NOT VISION_INSTALL)
  return()
endif()
set(PACKAGING_DIR ${CMAKE_CURRENT_SOURCE_DIR}/packaging)
set(TEST_PREFIX ${CMAKE_BINARY_DIR}/test-prefix)

# Public headers without VISION_API; anything exported beyond the vision::
# API and the JNI natives.
set(export_check_args ${PROJECT_SOURCE_DIR}/vision/include $<TARGET_FILE:vision>)
if(VISION_JAVA)
  list(APPEND export_check_args jni)
endif()
add_test(NAME packaging_public_api_exported COMMAND ${PACKAGING_DIR}/check_exports.sh ${export_check_args})

# The 1.x ABI against its baseline in vision/abi/ (scripts/abi.sh): read from
# the debug information, so only builds that have it, and not the
# instrumented ones.
if(NOT VISION_SANITIZE AND NOT VISION_FUZZ AND CMAKE_BUILD_TYPE MATCHES "RelWithDebInfo|Debug")
  add_test(NAME packaging_abi_compatible COMMAND ${PROJECT_SOURCE_DIR}/scripts/abi.sh check $<TARGET_FILE:vision>)
  set_tests_properties(packaging_abi_compatible PROPERTIES TIMEOUT 300)
endif()

add_test(NAME packaging_install
         COMMAND ${CMAKE_COMMAND} -E env --unset=DESTDIR
                 sh -c "rm -rf '${TEST_PREFIX}' && '${CMAKE_COMMAND}' --install '${CMAKE_BINARY_DIR}' --prefix '${TEST_PREFIX}'")
set_tests_properties(packaging_install PROPERTIES FIXTURES_SETUP vision_prefix)

# Programs built outside the tree get the sanitizers' flags that the
# installed library was built with.
set(consumer_flags "")
if(VISION_SANITIZE)
  set(consumer_flags "-fsanitize=address,undefined,float-cast-overflow -fno-omit-frame-pointer")
endif()

add_test(NAME packaging_find_package
         COMMAND ${CMAKE_CTEST_COMMAND}
                 --build-and-test ${PACKAGING_DIR}/consumer ${CMAKE_BINARY_DIR}/test-consumer
                 --build-generator ${CMAKE_GENERATOR}
                 --build-options -DCMAKE_PREFIX_PATH=${TEST_PREFIX} -DCMAKE_BUILD_TYPE=RelWithDebInfo
                                 -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}
                                 "-DCMAKE_CXX_FLAGS=${consumer_flags}"
                                 "-DCMAKE_EXE_LINKER_FLAGS=${consumer_flags}"
                 --test-command consumer ${PROJECT_SOURCE_DIR}/testdata)
add_test(NAME packaging_pkg_config
         COMMAND ${CMAKE_COMMAND} -E env CXX=${CMAKE_CXX_COMPILER} "CXXFLAGS=${consumer_flags}"
                 "LDFLAGS=${consumer_flags}"
                 ${PACKAGING_DIR}/pkg_config_consumer.sh ${TEST_PREFIX} ${PACKAGING_DIR}/consumer/main.cpp
                 ${CMAKE_BINARY_DIR}/test-pkg-config ${PROJECT_SOURCE_DIR}/testdata)
# The installed visiontest finds the installed libvision by itself, and its
# installed pictures are all it needs.
add_test(NAME packaging_installed_visiontest
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/selftest/golden_visiontest.sh
                 ${CMAKE_CURRENT_SOURCE_DIR}/golden/visiontest.stdout ${TEST_PREFIX}/${CMAKE_INSTALL_BINDIR}/visiontest
                 ${TEST_PREFIX}/${VISIONTEST_DATA_DIR}
         WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
# Run anywhere else, it says in one line where it looked and where the
# installed copy is, and fails.
add_test(NAME packaging_installed_visiontest_elsewhere
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/selftest/visiontest_inputs.sh
                 ${TEST_PREFIX}/${CMAKE_INSTALL_BINDIR}/visiontest ${TEST_PREFIX}/${VISIONTEST_DATA_DIR})
set_tests_properties(packaging_installed_visiontest_elsewhere PROPERTIES FIXTURES_REQUIRED vision_prefix
                     FAIL_REGULAR_EXPRESSION "FAILED")
# The installed vision tool, as a shell user runs it from the prefix.
add_test(NAME packaging_installed_vision_tool
         COMMAND ${PYTHON3_PROGRAM} ${CMAKE_CURRENT_SOURCE_DIR}/cli/cli_test.py
                 ${TEST_PREFIX}/${CMAKE_INSTALL_BINDIR}/vision find
         WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
set_tests_properties(packaging_find_package packaging_pkg_config packaging_installed_visiontest
                     packaging_installed_vision_tool PROPERTIES FIXTURES_REQUIRED vision_prefix
                                FAIL_REGULAR_EXPRESSION "FAILED;AddressSanitizer;runtime error")

if(TARGET vostrel)
  add_jar(jar_load_tests SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/java/jar/vostrel/JarLoadTest.java
          INCLUDE_JARS vostrel OUTPUT_NAME jar-load-tests)
  get_target_property(JAR_LOAD_TESTS_JAR jar_load_tests JAR_FILE)
  get_target_property(JAR_LOAD_CLASSES_JAR vostrel_classes JAR_FILE)
  set(java_env "")
  if(VISION_SANITIZE)
    set(java_env LD_PRELOAD=${JVM_ASAN_RUNTIME} ASAN_OPTIONS=${JVM_ASAN_OPTIONS})
  endif()
  # Each case in a fresh JVM with an empty java.library.path and a private,
  # empty java.io.tmpdir.
  function(add_jar_load_test name jar argument)
    set(scratch ${CMAKE_BINARY_DIR}/test-jar-load/${name})
    add_test(NAME packaging_jar_${name}
             COMMAND ${CMAKE_COMMAND} -E env ${java_env}
                     sh -c "rm -rf \"$0\" && mkdir -p \"$0/lib\" \"$0/tmp\" && exec \"$@\"" ${scratch}
                     ${Java_JAVA_EXECUTABLE} -Djava.library.path=${scratch}/lib -Djava.io.tmpdir=${scratch}/tmp
                     ${ARGN} -cp ${jar}:${JAR_LOAD_TESTS_JAR} vostrel.JarLoadTest ${name} ${argument})
    set_tests_properties(packaging_jar_${name} PROPERTIES PASS_REGULAR_EXPRESSION "PASS"
                                                          FAIL_REGULAR_EXPRESSION "FAIL")
  endfunction()
  add_jar_load_test(jar ${TEST_PREFIX}/${CMAKE_INSTALL_DATADIR}/java/vostrel.jar ${PROJECT_SOURCE_DIR}/testdata)
  # Writes /tmp/diff-SECONDS.png like the JNI suites.
  set_tests_properties(packaging_jar_jar PROPERTIES FIXTURES_REQUIRED vision_prefix RESOURCE_LOCK tmp_diff_png)
  add_jar_load_test(property ${JAR_LOAD_CLASSES_JAR} $<TARGET_FILE:vision> -Dvostrel.vision.library=$<TARGET_FILE:vision>)
  add_jar_load_test(missing ${JAR_LOAD_CLASSES_JAR} - -Dvostrel.vision.library=${CMAKE_BINARY_DIR}/no/libvision.so)
  get_target_property(JAR_LOAD_VOSTREL_JAR vostrel JAR_FILE)
  add_jar_load_test(extract ${JAR_LOAD_VOSTREL_JAR} -)
  add_jar_load_test(version ${TEST_PREFIX}/${CMAKE_INSTALL_DATADIR}/java/vostrel.jar ${PROJECT_VERSION})
  set_tests_properties(packaging_jar_version PROPERTIES FIXTURES_REQUIRED vision_prefix)
endif()

# The Debian package (not from a sanitizer build: that is not what ships).
if(NOT VISION_SANITIZE)
  add_test(NAME packaging_deb
           COMMAND ${PACKAGING_DIR}/check_deb.sh ${CMAKE_BINARY_DIR} ${CMAKE_BINARY_DIR}/test-deb
                   ${CMAKE_INSTALL_LIBDIR} ${PROJECT_VERSION})
  # cpack builds its preinstall target in the build tree, as the API reference does.
  set_tests_properties(packaging_deb PROPERTIES TIMEOUT 300 FAIL_REGULAR_EXPRESSION "FAILED" RESOURCE_LOCK build_tree)
endif()

# The manual pages and the completion name every option the tool's help does.
if(TARGET vision_cli AND TARGET visiontest)
  add_test(NAME packaging_manual_pages
           COMMAND ${PACKAGING_DIR}/check_manual.sh $<TARGET_FILE:vision_cli> $<TARGET_FILE:visiontest>
                   ${PROJECT_VERSION} ${PROJECT_SOURCE_DIR}/docs/man ${PROJECT_SOURCE_DIR}/cli/completion.bash)
  set_tests_properties(packaging_manual_pages PROPERTIES FAIL_REGULAR_EXPRESSION "FAILED")
endif()

# The API reference builds without a warning (an undocumented public name
# fails it); it takes some ten seconds.
find_program(DOXYGEN_FOR_TESTS doxygen)
if(DOXYGEN_FOR_TESTS)
  add_test(NAME packaging_api_reference COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target docs)
  set_tests_properties(packaging_api_reference PROPERTIES RESOURCE_LOCK build_tree)
endif()

# add_subdirectory from another project: configured with the JDK,
# GoogleTest and Google Benchmark made unfindable.
add_test(NAME packaging_add_subdirectory
         COMMAND ${CMAKE_COMMAND} -S ${PACKAGING_DIR}/subproject -B ${CMAKE_BINARY_DIR}/test-subproject
                 -DVISION_SOURCE_DIR=${PROJECT_SOURCE_DIR}
                 -DCMAKE_DISABLE_FIND_PACKAGE_JNI=ON -DCMAKE_DISABLE_FIND_PACKAGE_Java=ON
                 -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON)
