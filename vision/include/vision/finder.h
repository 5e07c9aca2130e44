// SPDX-License-Identifier: Apache-2.0
// Finders: objects opened on one screen image that hand out results one at a
// time (construct, optionally setROI and debug(1), find, then hasNext/next).
// Every result is a Match in whole-screen coordinates.
#pragma once

#include "vision/export.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>

#include "vision/match.h"
#include "vision/template_matcher.h"

namespace cv {
class CascadeClassifier;
}  // namespace cv

namespace vision {

// What all finders share: the screen image, the region of interest, the copy
// of that region each search works on, and the debug drawing. No virtual
// operations; finders are never deleted through a BaseFinder pointer.
class VISION_API BaseFinder {
 public:
  // Loads the screen in colour; on failure prints "Cannot load screen image
  // <path>" on standard error and the finder has no screen image.
  explicit BaseFinder(const char* path);
  // Opens the finder on an image in memory (shared, not copied): 8-bit
  // colour as it is, 8-bit grey turned to colour. Anything else leaves the
  // finder without a screen image and prints "Cannot use the screen image:
  // not 8-bit grey or colour" on standard error (an empty image prints
  // nothing and finds nothing).
  explicit BaseFinder(const cv::Mat& screen);
  ~BaseFinder();
  BaseFinder(const BaseFinder&) = delete;
  BaseFinder& operator=(const BaseFinder&) = delete;

  // Stored unchanged; takes effect at the next find.
  void setROI(int x, int y, int width, int height);

  // Replaces the region copy with the part of the region inside the screen.
  // Called by each finder's own search.
  void find();

  // Non-zero switches the debug drawing on, zero switches it off.
  void debug(float value);

  // In debug mode: a fresh copy of the whole screen becomes the debug image.
  void debug_init_image();

  // In debug mode, with a debug image: frames m (screen coordinates) in red
  // scaled by its score, frames the region in magenta, writes the score below
  // the centre when positive and the label at the centre when positive.
  void debug_draw_match(Match m, int label);

  // In debug mode, with a debug image: shows it in the "Result" window and
  // waits for a key.
  void debug_show_image();

  // In debug mode, with a debug image: writes it with save_image (format by
  // extension, whole or not at all); a failure is reported on standard error.
  void debug_save_image(const char* path);

  // Width of the screen image (0 when it could not be loaded).
  int get_screen_width() const;
  // Height of the screen image (0 when it could not be loaded).
  int get_screen_height() const;

  // Read-only views for callers that inspect a search.
  bool has_screen_image() const { return !screen_image.empty(); }
  // The screen image (colour, BGR; empty when it could not be loaded).
  const cv::Mat& screen() const { return screen_image; }
  // The annotated copy of the screen (empty until a search in debug mode).
  const cv::Mat& get_debug_image() const { return debug_image; }
  // The region of interest as set (not cut to the screen).
  cv::Rect get_roi() const { return roi; }

 protected:
  cv::Mat screen_image;  // colour, BGR; empty if the file could not be loaded
  cv::Mat roi_image;     // copy of the region made by find(); empty until then
  cv::Rect roi;          // region of interest, as set (no clipping)
  cv::Rect searched;     // the part of roi inside the screen that find() copied; results are shifted by its origin
  bool debug_mode = false;  // set by debug()
  cv::Mat debug_image;  // annotated copy of the screen; empty until a search in debug mode

 private:
  void open_on(const cv::Mat& screen);
};

// Finds a target picture with the lookahead template matcher over the region
// copy, one match ahead of its caller.
class VISION_API Finder : public BaseFinder {
 public:
  // Opens the finder on the screen file, as BaseFinder does.
  explicit Finder(const char* path);
  // Opens the finder on a screen in memory, as BaseFinder does.
  explicit Finder(const cv::Mat& screen);
  ~Finder();

  // Sets the minimum similarity, loads the target in colour and starts a
  // search. On a load failure prints "Cannot load target image <path>" on
  // standard error and ends any earlier search (hasNext() false).
  void find(const char* path, double min_similarity);

  // Starts a search for a copy of target (the caller keeps its image); the
  // minimum similarity keeps its value.
  void find(const cv::Mat& target);

  // Whether the pending match scores at least the minimum similarity.
  bool hasNext();

  // Returns the pending match, draws it with its ordinal, fetches the next.
  // Without a search in progress returns the empty Match.
  Match next();

  // The plain debug image with the target pasted at (5, 5) in a grey frame
  // with a black rim.
  void debug_init_image();

 protected:
  // Starts the search of target_image over the region copy.
  void find_helper();
  // Ends the search in progress: hasNext() is false until the next find.
  void end_search();
  Match fetch();  // the matcher's next match, shifted to screen coordinates

  cv::Mat target_image;  // the target, colour
  // The matcher family has no virtual destructor; a final type makes it
  // plain that the search is destroyed as what it is.
  struct Search final : LookaheadTemplateMatcher {
    // The matcher's constructors.
    using LookaheadTemplateMatcher::LookaheadTemplateMatcher;
  };
  std::optional<Search> matcher;  // the search in progress, built on roi_image and target_image
  Match current_match;  // the pending match, handed out by next()
  int match_count = 0;  // matches handed out so far (the ordinal drawn)
  bool exhausted_before_current = false;  // current_match came from an already exhausted matcher
  // Positive, so that a loop of hasNext()/next() always ends even before
  // find(path, min_similarity) has set it.
  double min_similarity = 0.8;
};

// Finds frontal faces in the region with the Haar cascade named by
// cascade_name (looked up in the working directory first, then among the
// cascades installed with OpenCV's data files).
class VISION_API FaceFinder : public BaseFinder {
 public:
  // Prints "can't load the face cascade" (no newline) on standard error when
  // no cascade can be loaded; such a finder finds nothing.
  explicit FaceFinder(const char* path);
  // The same on a screen in memory (see BaseFinder).
  explicit FaceFinder(const cv::Mat& screen);
  ~FaceFinder();

  // Detects the faces in the region copy; restarts the hand-out.
  void find();
  // Whether a face is left to hand out.
  bool hasNext();
  // The next face in screen coordinates, score -1, labelled from 1.
  Match next();

  // Whether some face finder currently holds a loaded cascade.
  static bool cascade_loaded();

 protected:
  void share_cascade();  // the class-wide cascade, loaded when no finder holds it

  bool detected = false;  // a detection has run since construction
  std::vector<cv::Rect> faces;  // region-copy coordinates
  int face_index = 0;  // index of the next face in faces

  // One cascade shared by all face finders alive at the same time; loaded
  // by the first, released with the last.
  std::shared_ptr<cv::CascadeClassifier> cascade_ref;
  static std::weak_ptr<cv::CascadeClassifier> cascade;  // the shared cascade while some finder holds it
};

// The face cascade file: a bare name is looked up in the working directory,
// then in OpenCV's installed cascade folders.
extern VISION_API const char* cascade_name;

// Finds the regions of the region of interest that changed against the same
// rectangle of another image.
class VISION_API ChangeFinder : public BaseFinder {
 public:
  // Opens the finder on the screen file, as BaseFinder does.
  explicit ChangeFinder(const char* path);
  // Opens the finder on a screen in memory, as BaseFinder does.
  explicit ChangeFinder(const cv::Mat& screen);
  ~ChangeFinder();

  // Compares the region of the screen with the same rectangle of other
  // (8-bit, 3 channels, covering the region; otherwise: no regions).
  void find(const cv::Mat& other);
  // Loads the other image in colour and compares against it.
  void find(const char* path);

  // Whether a changed region is left to hand out.
  bool hasNext();
  // Bounding rectangle (inclusive) of the next changed region in screen
  // coordinates, score -1. Without a pending region returns the empty Match.
  Match next();

 protected:
  // Forgets the regions of the last find.
  void discard_results();

  bool no_change = false;  // the last find saw no change at all
  std::vector<std::vector<cv::Point>> contours;  // outer contours of the last find, region coordinates
  std::size_t current_contour = 0;               // index of the next region in contours
};

}  // namespace vision
