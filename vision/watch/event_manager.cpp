// SPDX-License-Identifier: Apache-2.0
#include "vision/event_manager.h"

#include <iostream>

#include <opencv2/imgcodecs.hpp>

#include "io/content_cache.h"
#include "vision/finder.h"
#include "vision/image_io.h"
#include "io/print_line.h"

namespace vision {

using namespace detail;  // the library's own helpers

namespace {

// A first match above this score means the picture is seen.
constexpr double kSeen = 0.8;

}  // namespace

// ------------------------------------------------------------------ Observer

Observer::Observer(int type_in, const char* image_path, int handler_in, int x_in, int y_in, int width, int height)
    : type(type_in), x(x_in), y(y_in), h(height), w(width), handler(handler_in) {
  if (type == CHANGE) return;
  target_image = load_image_shared(image_path, cv::IMREAD_COLOR);  // read only
  if (target_image.empty()) {
    Line(stderr) << "can not load the image for the observer from:" << (image_path != nullptr ? image_path : "(null)");
  }
}

bool Observer::trigger(double score) {
  bool present;
  if (type == APPEAR) {
    present = score > kSeen;
  } else if (type == VANISH) {
    present = score < kSeen;
  } else {
    return false;
  }
  if (!present) {
    fired = false;  // re-armed
    return false;
  }
  if (fired) return false;
  fired = true;
  return true;
}

// ------------------------------------------------------- QuarvelEventManager

void QuarvelEventManager::setDebugMode(bool on) { debug_mode = on; }

void QuarvelEventManager::addObserver(int type, const char* image_path, int handler, int x, int y, int width,
                                      int height) {
  observers.push_back(std::make_unique<Observer>(type, image_path, handler, x, y, width, height));
}

std::vector<Event> QuarvelEventManager::update(const char* frame_path) {
  Finder finder(frame_path);
  ChangeFinder change_finder(frame_path);
  std::vector<Event> events = check(finder, change_finder);
  previous_frame = load_image_shared(frame_path, cv::IMREAD_COLOR);  // read only
  return events;
}

std::vector<Event> QuarvelEventManager::update_frame(const cv::Mat& frame) {
  Finder finder(frame);
  ChangeFinder change_finder(frame);
  std::vector<Event> events = check(finder, change_finder);
  // The finders' colour form of the frame; a copy, since the caller may
  // reuse its image for the next frame.
  previous_frame = finder.has_screen_image() ? finder.screen().clone() : cv::Mat();
  return events;
}

std::vector<Event> QuarvelEventManager::check(Finder& finder, ChangeFinder& change_finder) {
  finder.debug(debug_mode ? 1.0f : 0.0f);
  change_finder.debug(debug_mode ? 1.0f : 0.0f);

  const cv::Rect frame(0, 0, finder.get_screen_width(), finder.get_screen_height());
  const cv::Rect previous(0, 0, previous_frame.cols, previous_frame.rows);

  std::vector<Event> events;
  for (const auto& observer : observers) {
    Observer& o = *observer;
    switch (o.type) {
      case APPEAR:
      case VANISH: {
        // Nothing to search for, or nothing to search in: no event either way.
        if (o.target_image.empty() || !finder.has_screen_image()) break;
        // Nor in a rectangle that is empty or lies outside the frame: no
        // search ran, so its score says nothing about the picture.
        if ((cv::Rect(o.x, o.y, o.w, o.h) & frame).empty()) {
          if (!o.said_outside) {
            Line(stderr) << "Observer " << o.handler << ": rectangle (" << o.x << ", " << o.y << ", " << o.w << ", "
                         << o.h << ") lies outside the frame (" << frame.width << " x " << frame.height
                         << ") or is empty; it fires nothing there";
            o.said_outside = true;
          }
          break;
        }
        finder.setROI(o.x, o.y, o.w, o.h);
        finder.find(o.target_image);
        const Match m = finder.next();
        if (!o.trigger(m.score)) break;
        if (debug_mode) finder.debug_show_image();
        if (o.type == APPEAR)
          events.push_back(Event{APPEAR, o.handler, m.x, m.y, m.h, m.w});
        else
          events.push_back(Event{VANISH, o.handler, o.x, o.y, o.h, o.w});
        break;
      }
      case CHANGE: {
        if (previous_frame.empty() || !change_finder.has_screen_image()) break;
        // Only what both frames cover can be compared.
        const cv::Rect compared = cv::Rect(o.x, o.y, o.w, o.h) & frame & previous;
        if (compared.empty()) break;
        change_finder.setROI(compared.x, compared.y, compared.width, compared.height);
        change_finder.find(previous_frame);
        if (!change_finder.hasNext()) break;
        if (debug_mode) {
          while (change_finder.hasNext()) change_finder.next();
          change_finder.debug_show_image();
        }
        events.push_back(Event{CHANGE, o.handler, o.x, o.y, o.h, o.w});
        break;
      }
      default:
        break;
    }
  }
  return events;
}

}  // namespace vision
