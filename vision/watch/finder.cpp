// SPDX-License-Identifier: Apache-2.0
#include "vision/finder.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <tuple>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>  // the classifier's size and flags: the module is opened on first use

#include "diff/change_mask.h"
#include "io/content_cache.h"
#include "template/reduction.h"
#include "screen/display.h"
#include "vision/image_io.h"
#include "io/late_library.h"
#include "io/print_line.h"

namespace vision {

using namespace detail;  // the library's own helpers

namespace {

// Through the library's one safe loader: never throws, refuses corrupt PNG
// chunk lengths before decoding; a failed load is an empty image.
// Read only: the screen may be the cache's copy of a decoded file.
cv::Mat load_colour(const char* path) { return load_image_shared(path, cv::IMREAD_COLOR); }

// Streaming a null const char* is undefined, so messages print a word in its place.
const char* printable(const char* path) { return path != nullptr ? path : "(null)"; }

}  // namespace

// ---------------------------------------------------------------- BaseFinder

BaseFinder::BaseFinder(const char* path) : screen_image(load_colour(path)) {
  if (screen_image.empty()) {
    Line(stderr) << "Cannot load screen image " << printable(path);
    return;
  }
  roi = cv::Rect(0, 0, screen_image.cols, screen_image.rows);
}

BaseFinder::BaseFinder(const cv::Mat& screen) { open_on(screen); }

// A colour screen is shared, not copied: the caller must leave its pixels alone while the finder
// is in use. Grey is converted into an image of the finder's own. An empty or refused screen
// leaves screen_image empty, and later searches then find nothing.
void BaseFinder::open_on(const cv::Mat& screen) {
  if (screen.empty()) return;
  if (screen.type() == CV_8UC3) {
    screen_image = screen;
  } else if (screen.type() == CV_8UC1) {
    cv::cvtColor(screen, screen_image, cv::COLOR_GRAY2BGR);
  } else {
    std::cerr << "Cannot use the screen image: not 8-bit grey or colour" << std::endl;
    return;
  }
  roi = cv::Rect(0, 0, screen_image.cols, screen_image.rows);
}

BaseFinder::~BaseFinder() = default;

// Kept as given, even outside the screen; find() does the cutting, so a new rectangle counts from
// the next search on.
void BaseFinder::setROI(int x, int y, int width, int height) { roi = cv::Rect(x, y, width, height); }

// The step the derived finders' searches share: it sets `searched`, the part of the region on the
// screen, and roi_image, its pixels. Both are cleared first, so an early return leaves an empty
// roi_image, which the callers test. On an 800 x 600 screen the region (700, 500, 200, 200) is
// searched as (700, 500, 100, 100).
void BaseFinder::find() {
  roi_image.release();
  searched = cv::Rect();
  if (screen_image.empty()) return;
  const cv::Rect screen(0, 0, screen_image.cols, screen_image.rows);
  const cv::Rect inside = roi & screen;
  if (inside.empty()) {
    print_formatted(stderr,
                    "Region of interest (%d, %d, %d, %d) lies outside the screen image (%d x %d); nothing to search\n",
                    roi.x, roi.y, roi.width, roi.height, screen.width, screen.height);
    return;
  }
  if (inside != roi) {
    print_formatted(stderr, "Region of interest (%d, %d, %d, %d) cut to the screen image: searching (%d, %d, %d, %d)\n",
                    roi.x, roi.y, roi.width, roi.height, inside.x, inside.y, inside.width, inside.height);
  }
  searched = inside;
  roi_image = screen_image(inside).clone();
}

// Any value but zero turns debugging on. The picture drawn on is made during a search, so
// switching it on afterwards shows nothing new until the next one.
void BaseFinder::debug(float value) { debug_mode = value != 0.0f; }

void BaseFinder::debug_init_image() {
  if (!debug_mode || screen_image.empty()) return;
  // Drawing goes on a copy, because screen_image may share its pixels with the cache or the
  // caller.
  debug_image = screen_image.clone();
}

void BaseFinder::debug_draw_match(Match m, int label) {
  if (!debug_mode || debug_image.empty()) return;
  // The frame is redder the better the match: a score of 0.8 gives 204. Faces and changes carry
  // -1, which saturates to 0, so their frames are black and the score text below is left out.
  const cv::Scalar red(0, 0, cv::saturate_cast<uchar>(255 * m.score));
  cv::rectangle(debug_image, cv::Point(m.x, m.y), cv::Point(m.x + m.w, m.y + m.h), red, 2, cv::LINE_8);
  cv::rectangle(debug_image, cv::Point(roi.x, roi.y), cv::Point(roi.x + roi.width, roi.y + roi.height),
                cv::Scalar(255, 0, 255), 2, cv::LINE_8);
  const cv::Point centre(m.x + m.w / 2, m.y + m.h / 2);
  const cv::Scalar blue(255, 0, 0);
  if (m.score > 0) {
    std::ostringstream text;
    text << m.score;
    cv::putText(debug_image, text.str(), cv::Point(centre.x, centre.y + 20), cv::FONT_HERSHEY_SIMPLEX, 0.5, blue, 1,
                cv::LINE_8);
  }
  // Labels count from 1; 0 means no number, as ChangeFinder passes.
  if (label > 0) {
    cv::putText(debug_image, std::to_string(label), centre, cv::FONT_HERSHEY_SIMPLEX | cv::FONT_ITALIC, 1.0, blue, 3,
                cv::LINE_8);
  }
}

void BaseFinder::debug_show_image() {
  if (!debug_mode || debug_image.empty()) return;
  show_windows_and_wait({{"Result", debug_image}});
}

void BaseFinder::debug_save_image(const char* path) {
  if (!debug_mode || debug_image.empty()) return;
  if (path == nullptr) {
    Line(stderr) << "Cannot save the debug image: no path";
    return;
  }
  std::string why;
  if (!save_image(path, debug_image, &why)) Line(stderr) << "Cannot save the debug image " << path << ": " << why;
}

// Zero without a usable screen, so a rectangle built from the width and height is empty and
// intersects nothing.
int BaseFinder::get_screen_width() const { return screen_image.cols; }

int BaseFinder::get_screen_height() const { return screen_image.rows; }

// -------------------------------------------------------------------- Finder

Finder::Finder(const char* path) : BaseFinder(path) {}
Finder::Finder(const cv::Mat& screen) : BaseFinder(screen) {}

// The matcher refers to roi_image and target_image, so it goes first.
Finder::~Finder() { matcher.reset(); }

// Returns the finder to having no results: hasNext() is false and next() gives an empty Match. The
// target and the threshold stay. It has to run before target_image or roi_image is replaced, since
// the matcher refers to both.
void Finder::end_search() {
  matcher.reset();
  current_match = Match();
  exhausted_before_current = false;
}

void Finder::find(const char* path, double min_similarity_in) {
  // The threshold outlives this search: find() on an image takes none and goes on using the last
  // one set here.
  min_similarity = min_similarity_in;
  end_search();
  target_image = load_colour(path);
  if (target_image.empty()) {
    Line(stderr) << "Cannot load target image " << printable(path);
    return;
  }
  find_helper();
}

void Finder::find(const cv::Mat& target) {
  end_search();
  target_image.release();
  if (target.empty()) {
    Line(stderr) << "Cannot search for an empty target image";
    return;
  }
  if (target.type() == CV_8UC3) {
    // Cloned, so that the caller may change its image while next() is still matching against the
    // target.
    target_image = target.clone();
  } else if (target.type() == CV_8UC1) {
    cv::cvtColor(target, target_image, cv::COLOR_GRAY2BGR);
  } else if (target.type() == CV_8UC4) {
    cv::cvtColor(target, target_image, cv::COLOR_BGRA2BGR);
  } else {
    Line(stderr) << "Cannot search for a target image that is not 8-bit grey or colour";
    return;
  }
  find_helper();
}

// Needs a matcher. Exhaustion is read before next() is called, because the question is whether the
// record now being fetched is real, not whether another follows it. Matches come relative to the
// searched part: with its corner at (100, 50), a hit at (7, 3) becomes (107, 53).
Match Finder::fetch() {
  exhausted_before_current = matcher->exhausted();
  Match m = matcher->next();
  m.x += searched.x;
  m.y += searched.y;
  return m;
}

// Expects the old matcher to be gone already, as both callers see to, since the first step
// replaces roi_image. One match is fetched ahead, so that hasNext() can judge it without
// searching.
void Finder::find_helper() {
  BaseFinder::find();
  const float factor = reduction_factor(target_image.cols, target_image.rows);
  end_search();
  if (!roi_image.empty() && !target_image.empty()) {
    try {
      matcher.emplace(roi_image, target_image, factor);
      match_count = 1;
      current_match = fetch();
    } catch (const cv::Exception& e) {
      Line(stderr) << "Template search failed: " << e.what();
      // If the first fetch throws, the matcher already exists; dropping it keeps a half-started
      // search from being continued.
      end_search();
    }
  }
  match_count = 1;
  debug_init_image();
}

bool Finder::hasNext() {
  // An exhausted matcher yields score 0.0 forever; once it was exhausted
  // before the pending record was fetched, nothing real is left.
  return matcher.has_value() && !exhausted_before_current && current_match.score >= min_similarity;
}

// Hands out the match fetched earlier and fetches the one after it. The threshold is not applied
// here: without asking hasNext() first, a caller gets the best match whatever its score, which is
// how the event manager reads the score of a vanished picture.
Match Finder::next() {
  if (!matcher) return Match();
  const Match result = current_match;
  debug_draw_match(current_match, match_count);
  try {
    current_match = fetch();
  } catch (const cv::Exception& e) {
    Line(stderr) << "Template search failed: " << e.what();
    // The match already in `result` is still returned; only the search ends.
    end_search();
  }
  ++match_count;
  return result;
}

void Finder::debug_init_image() {
  BaseFinder::debug_init_image();
  if (!debug_mode || debug_image.empty() || target_image.empty()) return;
  // Only the part of the target that fits is pasted.
  const cv::Rect place = cv::Rect(5, 5, target_image.cols, target_image.rows) &
                         cv::Rect(0, 0, debug_image.cols, debug_image.rows);
  // A 200-pixel-wide target on a 100-pixel-wide screen keeps its left 95 columns, as pasting
  // starts at column 5. A screen of 5 pixels or fewer either way leaves no room, and nothing is
  // pasted.
  if (!place.empty()) {
    target_image(cv::Rect(0, 0, place.width, place.height)).copyTo(debug_image(place));
  }
  const cv::Point from(5, 5);
  const cv::Point to(5 + target_image.cols, 5 + target_image.rows);
  cv::rectangle(debug_image, from, to, cv::Scalar(0, 0, 0), 5, cv::LINE_8);
  cv::rectangle(debug_image, from, to, cv::Scalar(180, 180, 180), 2, cv::LINE_8);
}

// ---------------------------------------------------------------- FaceFinder

const char* cascade_name = "haarcascade_frontalface_alt.xml";

// A weak reference, so the classifier lives only as long as some finder holds it; after the last
// one goes, the next finder loads it afresh.
std::weak_ptr<cv::CascadeClassifier> FaceFinder::cascade;

namespace {

// Where Debian's opencv-data (and older layouts) install the cascades.
const char* const kCascadeFolders[] = {"/usr/share/opencv4/haarcascades/", "/usr/share/opencv/haarcascades/",
                                       "/usr/local/share/opencv4/haarcascades/"};

// A missing file, a failed load and an exception of the library all come back as false, so that
// the caller can go on to the next folder.
bool try_load(const FaceDetection& calls, cv::CascadeClassifier& classifier, const std::string& file) {
  // Checked first: the loader logs an error line for every missing file.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return false;
  try {
    return calls.load(&classifier, file) && !calls.empty(&classifier);
  } catch (const cv::Exception&) {
    return false;
  }
}

// A classifier made and destroyed by the object detection module, opened
// on the first face finder (io/late_library.h).
std::shared_ptr<cv::CascadeClassifier> new_classifier(const FaceDetection& calls) {
  // Memory is taken separately from construction because a plain new or delete would call the
  // class's constructor and destructor directly instead of through the late-opened module.
  void* memory = ::operator new(sizeof(cv::CascadeClassifier));
  auto* made = static_cast<cv::CascadeClassifier*>(memory);
  try {
    calls.construct(made);
  } catch (...) {
    ::operator delete(memory);
    // Nothing was constructed, so only the memory is given back, without a destroy.
    throw;
  }
  // The deleter holds `calls` by reference, so the table must outlive every classifier made from
  // it.
  return std::shared_ptr<cv::CascadeClassifier>(made, [&calls](cv::CascadeClassifier* c) {
    calls.destroy(c);
    ::operator delete(static_cast<void*>(c));
  });
}

// Tries the name as it stands first, then in each known folder, and returns null when none loads.
// A name with a slash counts as a full path and is not looked for in the folders. A changed
// cascade_name has no effect while a finder still holds the loaded classifier.
std::shared_ptr<cv::CascadeClassifier> load_cascade() {
  if (cascade_name == nullptr || *cascade_name == '\0') return nullptr;
  std::string why;
  const FaceDetection* calls = face_detection(&why);
  if (calls == nullptr) {
    print_formatted(stderr, "%s\n", why.c_str());
    return nullptr;
  }
  auto classifier = new_classifier(*calls);
  if (try_load(*calls, *classifier, cascade_name)) return classifier;
  const std::string name(cascade_name);
  if (name.find('/') != std::string::npos) return nullptr;
  for (const char* folder : kCascadeFolders) {
    if (try_load(*calls, *classifier, folder + name)) return classifier;
  }
  return nullptr;
}

// Guards FaceFinder::cascade: finders on several threads take, load and
// release the shared cascade.
std::mutex& cascade_creation() {
  static std::mutex m;
  return m;
}

// The cascade's detection keeps working state in the classifier itself and
// gives wrong results when two threads run it at once: detections on the
// shared cascade take turns (each still scans on all cores).
std::mutex& cascade_detection() {
  static std::mutex m;
  return m;
}

}  // namespace

FaceFinder::FaceFinder(const char* path) : BaseFinder(path) { share_cascade(); }
FaceFinder::FaceFinder(const cv::Mat& screen) : BaseFinder(screen) { share_cascade(); }

// Looking and loading happen under one lock, so two finders made at once do not both load the
// file. A failed load leaves the shared reference empty, and the next finder tries again.
void FaceFinder::share_cascade() {
  {
    const std::lock_guard<std::mutex> lock(cascade_creation());
    cascade_ref = cascade.lock();
    if (cascade_ref == nullptr) {
      cascade_ref = load_cascade();
      cascade = cascade_ref;
    }
  }
  if (cascade_ref == nullptr) print_formatted(stderr, "can't load the face cascade");
}

FaceFinder::~FaceFinder() {
  // The last reference may go here: released under the lock, so that a
  // finder being made meanwhile either shares it or loads a new one.
  const std::lock_guard<std::mutex> lock(cascade_creation());
  cascade_ref.reset();
}

// Tells whether some finder holds the classifier at this moment, not whether it could be loaded.
bool FaceFinder::cascade_loaded() {
  const std::lock_guard<std::mutex> lock(cascade_creation());
  return !cascade.expired();
}

void FaceFinder::find() {
  BaseFinder::find();
  // Set even when no detection can run; the emptied list then makes hasNext() false.
  detected = true;
  faces.clear();
  face_index = 0;
  if (cascade_ref != nullptr && !roi_image.empty()) {
    try {
      {
        const std::lock_guard<std::mutex> lock(cascade_detection());
        // The window grows by a tenth per step, a face needs at least 2 neighbouring hits, and
        // faces under 40 x 40 pixels are not reported; the empty last size sets no upper limit.
        face_detection()->detect(cascade_ref.get(), roi_image, faces, 1.1, 2, cv::CASCADE_DO_CANNY_PRUNING,
                                 cv::Size(40, 40), cv::Size());
      }
      // The detector scans in parallel and lists its groups in an order that
      // varies from run to run; reading order keeps the labels stable.
      std::sort(faces.begin(), faces.end(), [](const cv::Rect& a, const cv::Rect& b) {
        return std::tie(a.y, a.x, a.width, a.height) < std::tie(b.y, b.x, b.width, b.height);
      });
    } catch (const cv::Exception& e) {
      Line(stderr) << "Face detection failed: " << e.what();
      faces.clear();
    }
  }
  debug_init_image();
}

bool FaceFinder::hasNext() { return detected && face_index < static_cast<int>(faces.size()); }

Match FaceFinder::next() {
  if (!hasNext()) return Match();
  const cv::Rect& face = faces[face_index];
  // Advanced before drawing, so the first face gets label 1, as 0 would draw none.
  ++face_index;
  const Match m(face.x + searched.x, face.y + searched.y, face.width, face.height, -1.0);
  debug_draw_match(m, face_index);
  return m;
}

// -------------------------------------------------------------- ChangeFinder

ChangeFinder::ChangeFinder(const char* path) : BaseFinder(path) {}
ChangeFinder::ChangeFinder(const cv::Mat& screen) : BaseFinder(screen) {}

ChangeFinder::~ChangeFinder() = default;

void ChangeFinder::discard_results() {
  no_change = false;
  contours.clear();
  current_contour = 0;
}

// Compares the searched part of the screen with the same rectangle of `other`, so both images must
// share one origin and scale. Old results go first, so each early return leaves none behind.
void ChangeFinder::find(const cv::Mat& other) {
  discard_results();
  BaseFinder::find();
  debug_init_image();
  if (roi_image.empty()) return;
  if (other.empty() || other.type() != CV_8UC3) {
    Line(stderr) << "Cannot compare against an image that is not 8-bit with 3 channels";
    return;
  }
  // Checked before cutting, since a rectangle outside the image makes the library throw. For
  // example, (50, 50, 100, 100) on a 120 x 120 image overlaps only in 70 x 70 and is refused.
  if ((searched & cv::Rect(0, 0, other.cols, other.rows)) != searched) {
    print_formatted(stderr, "The other image (%d x %d) does not cover the region of interest (%d, %d, %d, %d)\n",
                    other.cols, other.rows, searched.x, searched.y, searched.width, searched.height);
    return;
  }
  try {
    cv::Mat diff;
    cv::Mat mask;
    const int changed = changemask::diff_and_mask(roi_image, other(searched), diff, mask);
    // Only the mask is needed from here on, so the difference image's memory is freed before the
    // steps below.
    diff.release();
    // A handful of changed pixels counts as no change, and the mask is not worked on further.
    if (changed < changemask::kMinChangedPixels) {
      no_change = true;
      return;
    }
    // The order matters: each step takes the mask as the one before left it, and the contours are
    // read from the final one.
    changemask::threshold_and_dilate(mask);
    changemask::close_mask(mask);
    contours = changemask::outer_contours(mask);
  } catch (const cv::Exception& e) {
    Line(stderr) << "Change detection failed: " << e.what();
    discard_results();
  }
}

void ChangeFinder::find(const char* path) {
  const cv::Mat other = load_colour(path);
  if (other.empty()) {
    Line(stderr) << "Cannot load image " << printable(path);
    // The comparison that would clear the old results is not reached on this path, so they are
    // dropped here.
    discard_results();
    return;
  }
  find(other);
}

bool ChangeFinder::hasNext() { return !no_change && current_contour < contours.size(); }

Match ChangeFinder::next() {
  if (!hasNext()) return Match();
  const changemask::Bounds b =
      changemask::contour_bounds(contours[current_contour], screen_image.cols, screen_image.rows);
  ++current_contour;
  // The bounds include both end pixels, hence the + 1: columns 10 to 19 are 10 wide. With the
  // searched part starting at column 100, that match lies at x = 110.
  const Match m(searched.x + b.min_x, searched.y + b.min_y, b.max_x - b.min_x + 1, b.max_y - b.min_y + 1, -1.0);
  debug_draw_match(m, 0);
  return m;
}

}  // namespace vision
