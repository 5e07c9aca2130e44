// SPDX-License-Identifier: Apache-2.0
// VISION_API marks what libvision exports. The library is built with hidden
// visibility, so anything a public header declares without it stays inside.
#pragma once

#if defined(_WIN32)
#  if defined(VISION_BUILDING_LIBRARY)
#    define VISION_API __declspec(dllexport)
#  else
#    define VISION_API __declspec(dllimport)
#  endif
#else
// Exported from libvision (default visibility).
#  define VISION_API __attribute__((visibility("default")))
#endif
