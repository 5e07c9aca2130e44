# SPDX-License-Identifier: Apache-2.0
# Fuzzing. With VISION_FUZZ (clang; tests/fuzz/run_fuzzers.sh sets it up)
# one libFuzzer program per target of tests/fuzz/harness.h. In every build
# the committed seeds and every input a fuzzer once broke the library with
# (tests/fuzz/regressions/<target>/) are replayed through the same
# harnesses as a GoogleTest suite.
set(FUZZ_DIR ${CMAKE_CURRENT_SOURCE_DIR}/fuzz)
set(FUZZ_TARGETS box_text ocr_matcher screendiff match_by_template png_reader)

# The PNG reader is internal to libvision: the harness links the library's
# static archive, helpers included.
add_library(fuzz_harness STATIC ${FUZZ_DIR}/harness.cpp)
target_include_directories(fuzz_harness PUBLIC ${FUZZ_DIR})
target_link_libraries(fuzz_harness PUBLIC vision_static)

if(VISION_FUZZ)
  foreach(t ${FUZZ_TARGETS})
    add_executable(fuzz_${t} ${FUZZ_DIR}/fuzz_${t}.cpp)
    target_link_libraries(fuzz_${t} PRIVATE fuzz_harness)
    target_link_options(fuzz_${t} PRIVATE -fsanitize=fuzzer)
  endforeach()
  add_custom_target(fuzzers)
  foreach(t ${FUZZ_TARGETS})
    add_dependencies(fuzzers fuzz_${t})
  endforeach()
endif()

add_executable(fuzz_regressions ${FUZZ_DIR}/regressions_test.cpp)
target_link_libraries(fuzz_regressions PRIVATE fuzz_harness GTest::gtest GTest::gtest_main)
gtest_discover_tests(fuzz_regressions WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} DISCOVERY_TIMEOUT 60)
