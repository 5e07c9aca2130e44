// SPDX-License-Identifier: Apache-2.0
#include "vision/ocr.h"
#include "text/ocr_engine.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>
#include <type_traits>

#include <dlfcn.h>

#include <leptonica/allheaders.h>
#include <opencv2/imgproc.hpp>
#include <tesseract/capi.h>

#include "io/print_line.h"

namespace vision {

using namespace detail;  // the library's own helpers

std::string OCRResult::str() const {
  std::string s;
  s.reserve(chars.size());
  for (const OCRChar& c : chars) s.push_back(c.ch);
  return s;
}

void OCRResult::print_text() const {
  std::string s = str();
  std::replace(s.begin(), s.end(), kOCRWordGap, ' ');
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fflush(stdout);
}

namespace {
// Dots per inch for each pixel of median glyph height: lower-case-heavy text
// of about ten points at the resolution the engine's classifier expects.
constexpr double kDpiPerGlyphPixel = 12.0;
}  // namespace

namespace detail {

OCRPixelLayout ocr_pixel_layout(int width, int depth) {
  OCRPixelLayout layout{depth / 8, 0};
  if (depth > 8) {
    layout.bytes_per_line = static_cast<int>((static_cast<long long>(width) * depth + 7) / 8);
  } else {
    int per_byte = 8 / depth;
    layout.bytes_per_line = (width + per_byte - 1) / per_byte;
  }
  return layout;
}

cv::Mat lift_dark_regions(const cv::Mat& grey) {
  if (grey.empty() || grey.type() != CV_8UC1) return grey;
  // Where is the neighbourhood dark? Judged on a quarter-size copy, over
  // some 40 pixels, so that the strokes of the text do not decide it.
  const int factor = 4;
  if (grey.cols < 4 * factor || grey.rows < 4 * factor) return grey;
  cv::Mat small, around;
  cv::resize(grey, small, cv::Size(grey.cols / factor, grey.rows / factor), 0, 0, cv::INTER_AREA);
  cv::blur(small, around, cv::Size(11, 11));
  cv::Mat dark_small = around < 96;
  if (cv::countNonZero(dark_small) == 0) return grey;
  cv::Mat dark;
  cv::resize(dark_small, dark, grey.size(), 0, 0, cv::INTER_NEAREST);

  // Light strokes narrower than the kernel: the top-hat.
  const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(15, 15));
  cv::Mat strokes;
  cv::morphologyEx(grey, strokes, cv::MORPH_TOPHAT, kernel);
  // Each stroke stretched to the brightest stroke around it, so that dim
  // colours (red or blue on black) come out as dark as white ones; a floor
  // keeps flat noise flat.
  cv::Mat local_max;
  cv::dilate(strokes, local_max, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(31, 31)));
  cv::max(local_max, 48, local_max);
  cv::Mat lifted;
  cv::divide(strokes, local_max, lifted, 255.0);
  cv::subtract(255, lifted, lifted);
  cv::Mat out = grey.clone();
  lifted.copyTo(out, dark);
  return out;
}

int ocr_resolution_hint(const cv::Mat& grey) {
  if (grey.empty() || grey.type() != CV_8UC1) return 0;
  cv::Mat ink;
  cv::threshold(grey, ink, 0, 255, cv::THRESH_BINARY_INV | cv::THRESH_OTSU);
  cv::Mat labels, stats, centroids;
  const int n = cv::connectedComponentsWithStats(ink, labels, stats, centroids, 8, CV_32S);
  std::vector<int> heights;
  for (int i = 1; i < n; ++i) {
    const int w = stats.at<int>(i, cv::CC_STAT_WIDTH), h = stats.at<int>(i, cv::CC_STAT_HEIGHT);
    const int area = stats.at<int>(i, cv::CC_STAT_AREA);
    // Glyph-like: not a dot or a line, not a frame or a filled panel.
    if (h < 6 || h > 400 || w > 3 * h || h > 6 * w + 6) continue;
    if (area * 10 < w * h || area * 10 > w * h * 9) continue;
    heights.push_back(h);
  }
  if (heights.size() < 8) return 0;
  std::nth_element(heights.begin(), heights.begin() + heights.size() / 2, heights.end());
  const int median = heights[heights.size() / 2];
  return std::clamp(static_cast<int>(std::lround(kDpiPerGlyphPixel * median)), 70, 2400);
}

bool ocr_size_supported(long long width, long long height) {
  return width >= kOCRMinSide && height >= kOCRMinSide && width <= kOCRMaxSide && height <= kOCRMaxSide;
}

}  // namespace detail

namespace {

// The engine's library, opened on the first recognition. Linked, it and its
// image library pull in some forty more (network, archive, TLS and Unicode
// libraries) and some 15 ms of symbol binding into every program that
// starts, also those that never read text; opened when text is first read,
// the same load falls to the first recognition, next to the engine's own
// start (reading its language data), which takes several times as long.
// The engine's C interface has plain names; the one call it lacks (whether
// the iterator stands on an empty symbol) is a non-virtual member function,
// called with the iterator as its first argument as the platform's C++ ABI
// calls it.
struct EngineCalls {
  decltype(&TessBaseAPICreate) create;
  decltype(&TessBaseAPIDelete) destroy;
  decltype(&TessBaseAPIInit3) init;
  decltype(&TessBaseAPISetVariable) set_variable;
  decltype(&TessBaseAPISetPageSegMode) set_page_mode;
  decltype(&TessBaseAPISetImage) set_image;
  decltype(&TessBaseAPISetSourceResolution) set_resolution;
  decltype(&TessBaseAPIRecognize) recognize;
  decltype(&TessBaseAPIGetBoxText) box_text;
  decltype(&TessBaseAPIClear) clear;
  decltype(&TessBaseAPIGetIterator) iterator;
  decltype(&TessResultIteratorGetPageIterator) page_iterator;
  decltype(&TessPageIteratorIsAtBeginningOf) at_beginning_of;
  decltype(&TessPageIteratorBoundingBox) bounding_box;
  decltype(&TessResultIteratorNext) next;
  decltype(&TessResultIteratorGetUTF8Text) utf8_text;
  decltype(&TessResultIteratorConfidence) confidence;
  decltype(&TessResultIteratorDelete) delete_iterator;
  decltype(&TessDeleteText) delete_text;
  bool (*empty)(const TessPageIterator* it, TessPageIteratorLevel level);
  decltype(&setMsgSeverity) set_msg_severity;
};

// The engine's calls, or nullptr after one line on standard error saying
// why (the first time only).
const EngineCalls* engine_calls() {
  static const EngineCalls* const calls = []() -> const EngineCalls* {
    static EngineCalls c{};
    void* lib = dlopen(VISION_TESSERACT_SONAME, RTLD_NOW | RTLD_LOCAL);  // never closed
    std::string missing;
    auto bind = [&](auto& slot, const char* name) {
      if (lib != nullptr) slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(dlsym(lib, name));
      if (slot == nullptr && missing.empty()) missing = name;
    };
    if (lib == nullptr) {
      const char* e = dlerror();
      Line(stderr) << "OCR: cannot open the OCR engine " << VISION_TESSERACT_SONAME << " ("
                   << (e != nullptr ? e : "unknown error") << "); no text recognised";
      return nullptr;
    }
    bind(c.create, "TessBaseAPICreate");
    bind(c.destroy, "TessBaseAPIDelete");
    bind(c.init, "TessBaseAPIInit3");
    bind(c.set_variable, "TessBaseAPISetVariable");
    bind(c.set_page_mode, "TessBaseAPISetPageSegMode");
    bind(c.set_image, "TessBaseAPISetImage");
    bind(c.set_resolution, "TessBaseAPISetSourceResolution");
    bind(c.recognize, "TessBaseAPIRecognize");
    bind(c.box_text, "TessBaseAPIGetBoxText");
    bind(c.clear, "TessBaseAPIClear");
    bind(c.iterator, "TessBaseAPIGetIterator");
    bind(c.page_iterator, "TessResultIteratorGetPageIterator");
    bind(c.at_beginning_of, "TessPageIteratorIsAtBeginningOf");
    bind(c.bounding_box, "TessPageIteratorBoundingBox");
    bind(c.next, "TessResultIteratorNext");
    bind(c.utf8_text, "TessResultIteratorGetUTF8Text");
    bind(c.confidence, "TessResultIteratorConfidence");
    bind(c.delete_iterator, "TessResultIteratorDelete");
    bind(c.delete_text, "TessDeleteText");
    bind(c.empty, "_ZNK9tesseract12PageIterator5EmptyENS_17PageIteratorLevelE");
    bind(c.set_msg_severity, "setMsgSeverity");  // the image library's, found through the engine's dependencies
    if (!missing.empty()) {
      Line(stderr) << "OCR: the OCR engine " << VISION_TESSERACT_SONAME << " lacks " << missing
                   << "; no text recognised";
      return nullptr;
    }
    return &c;
  }();
  return calls;
}

// An engine of the process. Each is initialised once and never shut down:
// its parameters are process-wide anyway, and tearing it down during static
// destruction would race with the engine's own globals. An engine serves
// one recognition at a time; several serve the bands of one screen side by
// side, or several callers' threads.
struct Engine {
  const EngineCalls* calls = nullptr;
  TessBaseAPI* api = nullptr;  // set once initialisation succeeded
};

std::atomic<int> engines_asked{0};

// The engines there may be: as asked, else one a processor up to four
// (each holds its own copy of the language model, some 20 MB), never more
// than OMP_THREAD_LIMIT, which caps the engine's own threads.
int engine_limit() {
  const int asked = engines_asked;
  if (asked > 0) return asked;
  static const int by_default = [] {
    int n = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, 4);
    if (const char* limit = std::getenv("OMP_THREAD_LIMIT")) {
      const int cap = std::atoi(limit);
      if (cap >= 1) n = std::min(n, cap);
    }
    return n;
  }();
  return by_default;
}

// The engines, handed out one per recognition: an idle one, else a new one
// while there are fewer than the limit, else the next one given back.
class EnginePool {
 public:
  Engine* take() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      if (!idle_.empty()) {
        Engine* e = idle_.back();
        idle_.pop_back();
        return e;
      }
      if (static_cast<int>(all_.size()) < engine_limit()) {
        all_.push_back(new Engine);  // never deleted, as above
        return all_.back();
      }
      given_back_.wait(hold);
    }
  }
  void give_back(Engine* e) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      idle_.push_back(e);
    }
    given_back_.notify_one();
  }

 private:
  std::mutex lock_;
  std::condition_variable given_back_;
  std::vector<Engine*> all_, idle_;
};

EnginePool& engines() {
  static EnginePool* pool = new EnginePool;  // never destroyed: calls may come during exit
  return *pool;
}

// One engine for one recognition.
class EngineLease {
 public:
  EngineLease() : engine_(engines().take()) {}
  ~EngineLease() { engines().give_back(engine_); }
  EngineLease(const EngineLease&) = delete;
  EngineLease& operator=(const EngineLease&) = delete;
  Engine& engine() { return *engine_; }

 private:
  Engine* engine_;
};

// The engine parallelises small steps of its recogniser with OpenMP. On
// repeated recognitions that is no faster than one thread and costs about
// three times the processor time, so while it recognises, the calling
// thread's parallel regions run serially. A user who sets OMP_THREAD_LIMIT
// keeps that choice. The OpenMP runtime is the engine's own (if it has
// one), so it is looked up at run time rather than linked.
// The setting is the calling thread's own (OpenMP keeps it per data
// environment), so every thread that recognises, band workers included,
// changes and restores its own.
class SerialParallelRegions {
 public:
  SerialParallelRegions() {
    const Runtime& rt = runtime();
    if (rt.set == nullptr) return;
    saved_ = rt.get();
    rt.set(0);
  }
  ~SerialParallelRegions() {
    if (saved_ >= 0) runtime().set(saved_);
  }
  SerialParallelRegions(const SerialParallelRegions&) = delete;
  SerialParallelRegions& operator=(const SerialParallelRegions&) = delete;

 private:
  struct Runtime {
    void (*set)(int) = nullptr;
    int (*get)() = nullptr;
  };
  static const Runtime& runtime() {
    static const Runtime rt = [] {
      Runtime r;
      if (std::getenv("OMP_THREAD_LIMIT") != nullptr) return r;
      // Already loaded with the engine; RTLD_NOLOAD only finds it.
      void* lib = dlopen("libgomp.so.1", RTLD_LAZY | RTLD_NOLOAD);
      void* handle = lib != nullptr ? lib : RTLD_DEFAULT;
      r.set = reinterpret_cast<void (*)(int)>(dlsym(handle, "omp_set_max_active_levels"));
      r.get = reinterpret_cast<int (*)()>(dlsym(handle, "omp_get_max_active_levels"));
      if (r.set == nullptr || r.get == nullptr) r.set = nullptr;
      return r;
    }();
    return rt;
  }
  int saved_ = -1;
};

// Initialises the engine if that has not succeeded yet. Caller holds the
// engine; one engine is initialised at a time, as that sets the engine's
// process-wide parameters.
bool ensure_initialised(Engine& e) {
  if (e.api != nullptr) return true;
  static std::mutex initialising;
  std::lock_guard<std::mutex> one_at_a_time(initialising);
  const EngineCalls* calls = engine_calls();
  if (calls == nullptr) return false;
  const auto destroy = [calls](TessBaseAPI* a) { calls->destroy(a); };
  std::unique_ptr<TessBaseAPI, decltype(destroy)> api(calls->create(), destroy);
  if (api == nullptr) return false;
  // The data path is left to the engine installation (TESSDATA_PREFIX or
  // its built-in default); the default engine mode.
  if (calls->init(api.get(), nullptr, "eng") != 0) {
    Line(stderr) << "OCR: cannot load the \"eng\" language data of the OCR engine "
                 "(install tesseract-ocr-eng or set TESSDATA_PREFIX); no text recognised";
    return false;
  }
  // Without a resolution in the image the engine reports its estimate on
  // standard error for every page; the estimate is still used, only the
  // report goes nowhere.
  calls->set_variable(api.get(), "debug_file", "/dev/null");
  // Its image library warns on standard error about degenerate pages (a few
  // pixels wide); those pages simply yield no text.
  calls->set_msg_severity(L_SEVERITY_NONE);
  e.calls = calls;
  e.api = api.release();
  return true;
}

// Rewrites the engine's box lines "text left bottom right top page" in place
// to the five fields "text left bottom right top".
void drop_page_fields(char* text) {
  char* out = text;
  const char* in = text;
  while (*in != '\0') {
    const char* line_end = std::strchr(in, '\n');
    if (line_end == nullptr) line_end = in + std::strlen(in);
    // Keep everything up to the fifth space of the line.
    const char* cut = in;
    int spaces = 0;
    while (cut < line_end && !(*cut == ' ' && ++spaces == 5)) ++cut;
    size_t kept = static_cast<size_t>(cut - in);
    std::memmove(out, in, kept);
    out += kept;
    if (*line_end == '\n') {
      *out++ = '\n';
      in = line_end + 1;
    } else {
      in = line_end;
    }
  }
  *out = '\0';
}

}  // namespace

namespace {

// Checks the image, prepares it as the settings say and has the engine
// recognise it; then hands the engine, still locked, to read. False (with a
// message where it is worth one) when nothing was recognised.
// With `dark_on_white`, the image is the preparation's dark strokes on
// white.
template <typename Read>
bool run_engine(const unsigned char* data, int width, int height, int depth, const OCRSettings& settings,
                Read read, bool dark_on_white = false) {
  if (data == nullptr || width <= 0 || height <= 0) return false;
  if (depth != 1 && depth != 8 && depth != 24 && depth != 32) {
    Line(stderr) << "OCR: images of " << depth << " bits per pixel are not recognised";
    return false;
  }
  if (!ocr_size_supported(width, height)) {
    Line(stderr) << "OCR: image of " << width << "x" << height
                 << " pixels is outside the sizes the OCR engine handles (" << kOCRMinSide << " to " << kOCRMaxSide
                 << " pixels a side); no text recognised";
    return false;
  }
  OCRPixelLayout layout = ocr_pixel_layout(width, depth);

  // Grey images are prepared before the engine is locked: preparation
  // needs no engine.
  cv::Mat prepared;
  int resolution = 0;
  if (depth == 8 && (settings.lift_dark_regions || settings.resolution_hint)) {
    try {
      const cv::Mat given(height, width, CV_8UC1, const_cast<unsigned char*>(data),
                          static_cast<size_t>(layout.bytes_per_line));
      prepared = settings.lift_dark_regions ? lift_dark_regions(given) : given;
      if (settings.resolution_hint) resolution = ocr_resolution_hint(prepared);
      if (prepared.data != data) {
        if (!prepared.isContinuous()) prepared = prepared.clone();
        data = prepared.data;
      }
    } catch (const std::exception& ex) {
      Line(stderr) << "OCR: preparing the image failed (" << ex.what() << "); recognised as it is";
      resolution = 0;
    }
  }

  EngineLease lease;
  Engine& e = lease.engine();
  if (!ensure_initialised(e)) return false;
  const EngineCalls& calls = *e.calls;
  TessBaseAPI* const api = e.api;
  bool ok = false;
  try {
    // The engine's own layout analysis. Its interface defaults to one
    // uniform block of text, which misses most words of a screen; on
    // desktops of every size (bitmap and TrueType terminals, dialogs, dark
    // themes) sparse text finds more words than the fully automatic mode,
    // in about the same time.
    calls.set_page_mode(api, static_cast<TessPageSegMode>(settings.page_mode));
    // The engine reads every line it is not sure of a second time inverted,
    // for light text on dark. Prepared text is dark on white already: on a
    // desktop of terminals one line in ten went through the recogniser twice
    // for nothing. Set on every recognition, as the engine serves both.
    calls.set_variable(api, "tessedit_do_invert", dark_on_white ? "0" : "1");
    // Its layout tries every text row for a fixed pitch, by dynamic
    // programming over the character cells. The line recogniser reads a
    // row's words whole whichever pitch they were cut at: on prepared
    // bands the test costs some one per cent of a desktop of terminals and
    // changes no word found. Unprepared images keep it.
    calls.set_variable(api, "textord_disable_pitch_test", dark_on_white ? "1" : "0");
    SerialParallelRegions serial;
    calls.set_image(api, data, width, height, layout.bytes_per_pixel, layout.bytes_per_line);
    // Without it the engine guesses the resolution from line sizes, and
    // that guess (often several hundred dpi for enlarged screen text) makes
    // its layout analysis drop small and large text.
    if (resolution > 0) calls.set_resolution(api, resolution);
    if (calls.recognize(api, nullptr) == 0) {
      read(calls, api);
      ok = true;
    }
  } catch (const std::exception& ex) {
    Line(stderr) << "OCR: recognition failed: " << ex.what();
    ok = false;
  }
  calls.clear(api);
  return ok;
}

}  // namespace

char* mytesseract(const unsigned char* data, int width, int height, int depth, const OCRSettings& settings) {
  char* text = nullptr;
  // The box text comes allocated with new[], as the caller frees it.
  const bool ok = run_engine(data, width, height, depth, settings, [&](const EngineCalls& calls, TessBaseAPI* api) {
    text = calls.box_text(api, 0);
  });
  if (!ok) {
    delete[] text;
    return nullptr;
  }
  if (text != nullptr) drop_page_fields(text);
  return text;
}

namespace detail {

OCRResult parse_box_text(const char* box_text, int height) {
  OCRResult result;
  if (box_text == nullptr) return result;
  std::istringstream in(box_text);
  std::string token;
  int left = 0, bottom = 0, right = 0, top = 0;
  while (in >> token >> left >> bottom >> right >> top) {
    // An edge whose flipped value is no int cannot be read whole either.
    const long long y0 = static_cast<long long>(height) - top;
    const long long y1 = static_cast<long long>(height) - bottom;
    if (y0 < INT_MIN || y0 > INT_MAX || y1 < INT_MIN || y1 > INT_MAX) break;
    result.add(OCRChar(token[0], left, static_cast<int>(y0), right, static_cast<int>(y1)));
  }
  return result;
}

}  // namespace detail

namespace {

// The symbols the box text lists, in its order and with its boxes, with a
// gap entry between words; with texts, each one's whole UTF-8 text; with
// words, the words that hold them.
OCRResult read_symbols(const EngineCalls& calls, TessBaseAPI* api, std::vector<std::string>* texts,
                       std::vector<ReadWord>* words) {
  OCRResult result;
  std::vector<std::string> whole;
  const auto delete_iterator = [&calls](TessResultIterator* i) { calls.delete_iterator(i); };
  std::unique_ptr<TessResultIterator, decltype(delete_iterator)> it(calls.iterator(api), delete_iterator);
  if (!it) return result;
  const TessPageIterator* const page = calls.page_iterator(it.get());
  const auto delete_text = [&calls](char* t) { calls.delete_text(t); };
  bool word_seen = false, new_word = false;
  do {
    if (calls.empty(page, tesseract::RIL_SYMBOL)) continue;
    if (calls.at_beginning_of(page, tesseract::RIL_WORD)) new_word = true;
    std::unique_ptr<char, decltype(delete_text)> text(calls.utf8_text(it.get(), tesseract::RIL_SYMBOL), delete_text);
    if (!text || text.get()[0] == '\0') continue;
    // As in the box text: a space is the engine's mark for a symbol it
    // could not read.
    if (text.get()[0] == ' ') text.get()[0] = '~';
    int left = 0, top = 0, right = 0, bottom = 0;
    calls.bounding_box(page, tesseract::RIL_SYMBOL, &left, &top, &right, &bottom);
    if (new_word && word_seen) {
      result.add(OCRChar(kOCRWordGap, 0, 0, 0, 0));
      if (texts) whole.emplace_back();
    }
    if (new_word && words) {
      // Asked at the word's first kept symbol: the iterator answers for
      // the word that holds it.
      ReadWord w;
      std::unique_ptr<char, decltype(delete_text)> word_text(calls.utf8_text(it.get(), tesseract::RIL_WORD),
                                                             delete_text);
      if (word_text) w.text = word_text.get();
      calls.bounding_box(page, tesseract::RIL_WORD, &w.x0, &w.y0, &w.x1, &w.y1);
      w.confidence = calls.confidence(it.get(), tesseract::RIL_WORD);
      w.first = result.chars.size();
      words->push_back(std::move(w));
    }
    new_word = false;
    word_seen = true;
    result.add(OCRChar(text.get()[0], left, top, right, bottom));
    if (texts) whole.emplace_back(text.get());
    if (words && !words->empty()) words->back().count = result.chars.size() - words->back().first;
  } while (calls.next(it.get(), tesseract::RIL_SYMBOL));
  if (texts) *texts = std::move(whole);
  return result;
}

// Every word the engine read, with its box, confidence and text line.
std::vector<OCRWord> read_words(const EngineCalls& calls, TessBaseAPI* api) {
  std::vector<OCRWord> words;
  const auto delete_iterator = [&calls](TessResultIterator* i) { calls.delete_iterator(i); };
  std::unique_ptr<TessResultIterator, decltype(delete_iterator)> it(calls.iterator(api), delete_iterator);
  if (!it) return words;
  const TessPageIterator* const page = calls.page_iterator(it.get());
  const auto delete_text = [&calls](char* t) { calls.delete_text(t); };
  int line = -1;
  do {
    if (calls.at_beginning_of(page, tesseract::RIL_TEXTLINE)) ++line;
    if (calls.empty(page, tesseract::RIL_WORD)) continue;
    std::unique_ptr<char, decltype(delete_text)> text(calls.utf8_text(it.get(), tesseract::RIL_WORD), delete_text);
    if (!text || text.get()[0] == '\0') continue;
    OCRWord w;
    w.text = text.get();
    int left = 0, top = 0, right = 0, bottom = 0;
    calls.bounding_box(page, tesseract::RIL_WORD, &left, &top, &right, &bottom);
    w.x = left;
    w.y = top;
    w.w = right - left;
    w.h = bottom - top;
    w.confidence = calls.confidence(it.get(), tesseract::RIL_WORD);
    w.line = std::max(line, 0);
    words.push_back(std::move(w));
  } while (calls.next(it.get(), tesseract::RIL_WORD));
  return words;
}

}  // namespace

namespace detail {

OCRResult recognize_text(const unsigned char* data, int width, int height, int depth, const OCRSettings& settings,
                         std::vector<std::string>* texts, std::vector<ReadWord>* words,
                         std::vector<OCRWord>* all_words, bool prepared) {
  OCRResult result;
  if (words) words->clear();
  if (texts) texts->clear();
  if (all_words) all_words->clear();
  const bool ok = run_engine(
      data, width, height, depth, settings,
      [&](const EngineCalls& calls, TessBaseAPI* api) {
        result = read_symbols(calls, api, texts, words);
        if (all_words) *all_words = read_words(calls, api);
      },
      prepared);
  if (!ok) {
    if (words) words->clear();
    if (texts) texts->clear();
    if (all_words) all_words->clear();
    return OCRResult();
  }
  return result;
}

bool recognise_chars_and_words(const unsigned char* data, int width, int height, int depth,
                               const OCRSettings& settings, OCRResult& chars, std::vector<OCRWord>& words) {
  chars = OCRResult();
  words.clear();
  const bool ok = run_engine(data, width, height, depth, settings, [&](const EngineCalls& calls, TessBaseAPI* api) {
    chars = read_symbols(calls, api, nullptr, nullptr);
    words = read_words(calls, api);
  });
  if (!ok) {
    chars = OCRResult();
    words.clear();
  }
  return ok;
}

OCRResult recognize_words(const unsigned char* data, int width, int height, int depth, const OCRSettings& settings,
                          std::vector<ReadWord>* words) {
  return recognize_text(data, width, height, depth, settings, nullptr, words);
}

OCRResult recognize_symbols(const unsigned char* data, int width, int height, int depth, const OCRSettings& settings,
                            std::vector<std::string>* texts) {
  return recognize_text(data, width, height, depth, settings, texts, nullptr);
}

}  // namespace detail

namespace detail {

void set_text_engines(int n) { engines_asked = std::max(0, n); }

int text_engines() { return engine_limit(); }

bool text_engine_ready() {
  EngineLease lease;
  return ensure_initialised(lease.engine());
}

}  // namespace detail

OCRResult OCR::recognize(const unsigned char* data, int width, int height, int depth,
                         const OCRSettings& settings) {
  return recognize_words(data, width, height, depth, settings, nullptr);
}

}  // namespace vision
