// SPDX-License-Identifier: Apache-2.0
// Umbrella header: every public type and driver of libvision, in namespace
// vision.
#pragma once

#include "vision/export.h"
#include "vision/version.h"
#include "vision/match.h"
#include "vision/template_matcher.h"
#include "vision/template_search.h"
#include "vision/image.h"
#include "vision/image_io.h"
#include "vision/finder.h"
#include "vision/screendiff.h"
#include "vision/event_manager.h"
#include "vision/ocr.h"
#include "vision/ocr_search.h"
#include "vision/screen_text.h"
#include "vision/screen_capture.h"
