// SPDX-License-Identifier: Apache-2.0
// Visual events: observers watch rectangles of a stream of frames for a
// picture appearing, a picture vanishing, or any change.
#pragma once

#include "vision/export.h"

#include <memory>
#include <vector>

#include <opencv2/core.hpp>

namespace vision {

class Finder;
class ChangeFinder;

// Event kinds. Any other value may be registered and never fires.
enum EventKind : int {
  APPEAR = 0,  // the picture is seen (first match above 0.8); edge-triggered
  VANISH = 1,  // the picture is not seen (first match below 0.8); edge-triggered
  CHANGE = 2,  // the rectangle differs from the previous frame; on every such frame
};

// One fired event. Height comes before width.
struct VISION_API Event {
  int type;     // event kind
  int handler;  // the observer's handler number
  int x;        // APPEAR: the match found; VANISH and CHANGE: the observer's rectangle
  int y;        // top of that rectangle
  int h;        // its height
  int w;        // its width
};

// One registered watcher. Height is stored before width, while the
// constructor takes the width first.
class VISION_API Observer {
 public:
  // Loads the picture in colour for every kind but CHANGE; on failure prints
  // "can not load the image for the observer from:<path>" on standard error
  // and the observer has no picture.
  Observer(int type, const char* image_path, int handler, int x, int y, int width, int height);
  Observer(const Observer&) = delete;
  Observer& operator=(const Observer&) = delete;

  // The edge trigger of APPEAR and VANISH: takes the score of this frame's
  // first match, re-arms or sets `fired`, and says whether the event fires
  // now. APPEAR fires above 0.8, VANISH below; exactly 0.8 re-arms both.
  // Other kinds never fire here.
  bool trigger(double score);

  int type;              // event kind (EventKind)
  cv::Mat target_image;  // colour; empty for CHANGE and when loading failed
  int x;                 // left of the rectangle watched
  int y;                 // top of the rectangle watched
  int h;                 // height of the rectangle watched
  int w;                 // width of the rectangle watched
  int handler;           // the handler number its events carry
  bool fired = false;  // reported and not yet re-armed (APPEAR, VANISH)
  bool said_outside = false;  // "lies outside the frame" was printed for this observer
};

// Checks its observers against each new frame, in registration order.
class VISION_API QuarvelEventManager {
 public:
  QuarvelEventManager() = default;
  QuarvelEventManager(const QuarvelEventManager&) = delete;
  QuarvelEventManager& operator=(const QuarvelEventManager&) = delete;

  // Takes effect at the next update. In debug mode every fired event shows
  // the finder's annotated frame and waits for a key.
  void setDebugMode(bool on);

  // Registers an observer of `type` for the picture at `image_path` (ignored
  // for CHANGE) on the rectangle (x, y, width, height). Observers live as
  // long as the manager.
  void addObserver(int type, const char* image_path, int handler, int x, int y, int width, int height);

  // The events that the frame at `frame_path` fires, at most one per
  // observer, in registration order. The frame becomes the previous frame
  // of the next update (none if it cannot be loaded).
  //
  // Observers without a picture, and APPEAR/VANISH on a frame that cannot
  // be loaded, are skipped without an event. CHANGE compares only the part
  // of its rectangle that both frames cover, so frames of different sizes
  // are compared where they overlap.
  std::vector<Event> update(const char* frame_path);

  // The same for a frame in memory (8-bit colour or grey; anything else
  // counts as a frame that cannot be loaded). Prints nothing of its own.
  std::vector<Event> update_frame(const cv::Mat& frame);

  // The observers registered, in registration order.
  const std::vector<std::unique_ptr<Observer>>& get_observers() const { return observers; }

 private:
  // Every observer against the frame the finders are open on.
  std::vector<Event> check(Finder& finder, ChangeFinder& change_finder);

  std::vector<std::unique_ptr<Observer>> observers;
  cv::Mat previous_frame;  // colour; empty before the first update or after a failed load
  bool debug_mode = false;
};

}  // namespace vision
