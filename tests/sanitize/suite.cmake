# SPDX-License-Identifier: Apache-2.0
# Sanitizer build (VISION_SANITIZE=ON, `make test-asan`): every test of the
# suite runs with LeakSanitizer on, stops at the first report, and reads
# the committed suppressions (only reports from inside OpenCV, Tesseract or
# the JVM are suppressed there, each with its reason). ctest reads this file
# before it runs a test, so the settings also hold for a plain
# `ctest --test-dir build-asan`. A variable already set in the environment
# is left as it is.
if(NOT VISION_SANITIZE)
  return()
endif()

set(SANITIZE_DIR ${CMAKE_CURRENT_SOURCE_DIR}/sanitize)
set(VISION_ASAN_OPTIONS "detect_leaks=1:halt_on_error=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:suppressions=${SANITIZE_DIR}/asan.supp")
set(VISION_LSAN_OPTIONS "suppressions=${SANITIZE_DIR}/lsan.supp:print_suppressions=0")
set(VISION_UBSAN_OPTIONS "print_stacktrace=1:halt_on_error=1:suppressions=${SANITIZE_DIR}/ubsan.supp")

file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/sanitize_env.cmake
"if(NOT DEFINED ENV{ASAN_OPTIONS})
  set(ENV{ASAN_OPTIONS} \"${VISION_ASAN_OPTIONS}\")
endif()
if(NOT DEFINED ENV{LSAN_OPTIONS})
  set(ENV{LSAN_OPTIONS} \"${VISION_LSAN_OPTIONS}\")
endif()
if(NOT DEFINED ENV{UBSAN_OPTIONS})
  set(ENV{UBSAN_OPTIONS} \"${VISION_UBSAN_OPTIONS}\")
endif()
")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_CURRENT_BINARY_DIR}/sanitize_env.cmake)
