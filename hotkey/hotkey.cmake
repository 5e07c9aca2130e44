# SPDX-License-Identifier: Apache-2.0
# libTollgrin.so: the global hot-key natives of vostrel.Tollgrin. Built from
# hotkey/ and the whole-line printer (vision/io/print_line.cpp, compiled in),
# linked with nothing of libvision.
if(NOT JNI_FOUND)
  message(STATUS "Tollgrin: no JNI headers found, library not built")
  return()
endif()

set(TOLLGRIN_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tollgrin.cpp ${PROJECT_SOURCE_DIR}/vision/io/print_line.cpp)
if(APPLE)
  find_library(CARBON_FRAMEWORK Carbon REQUIRED)
  set(TOLLGRIN_PLATFORM_LIBS ${CARBON_FRAMEWORK})
else()
  if(NOT X11_FOUND)
    message(STATUS "Tollgrin: no X11 found, library not built")
    return()
  endif()
  list(APPEND TOLLGRIN_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/x11_events.cpp
                               ${CMAKE_CURRENT_SOURCE_DIR}/keymap.cpp)
  set(TOLLGRIN_PLATFORM_LIBS X11::X11 Threads::Threads)
endif()

add_library(Tollgrin SHARED ${TOLLGRIN_SOURCES})
add_library(vision::Tollgrin ALIAS Tollgrin)
target_include_directories(Tollgrin PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/vision
                                        ${JNI_INCLUDE_DIRS})
# The VM that loads the library provides the JNI functions; only the
# native method is exported.
target_link_libraries(Tollgrin PRIVATE ${TOLLGRIN_PLATFORM_LIBS})
set_target_properties(Tollgrin PROPERTIES VERSION ${PROJECT_VERSION}
                                          SOVERSION ${PROJECT_VERSION_MAJOR}
                                          CXX_VISIBILITY_PRESET hidden
                                          VISIBILITY_INLINES_HIDDEN ON)
