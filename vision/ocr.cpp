#include "vision/ocr.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>

#include <dlfcn.h>

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>

#include "vision/print_line.h"

std::string OCRResult::str() const {
  std::string s;
  s.reserve(chars.size());
  for (const OCRChar& c : chars) s.push_back(c.ch);
  return s;
}

void OCRResult::print_text() const {
  std::string s = str();
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fflush(stdout);
}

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

bool ocr_size_supported(long long width, long long height) {
  return width >= kOCRMinSide && height >= kOCRMinSide && width <= kOCRMaxSide && height <= kOCRMaxSide;
}

namespace {

// The one engine of the process. It is initialised once and never shut
// down: its parameters are process-wide anyway, and tearing it down during
// static destruction would race with the engine's own globals.
struct Engine {
  std::mutex mutex;
  tesseract::TessBaseAPI* api = nullptr;  // set once initialisation succeeded
};

Engine& engine() {
  static Engine* e = new Engine;
  return *e;
}

// The engine parallelises small steps of its recogniser with OpenMP. On
// repeated recognitions that is no faster than one thread and costs about
// three times the processor time, so while it recognises, the calling
// thread's parallel regions run serially. A user who sets OMP_THREAD_LIMIT
// keeps that choice. The OpenMP runtime is the engine's own (if it has
// one), so it is looked up at run time rather than linked.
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

// Initialises the engine if that has not succeeded yet. Caller holds the lock.
bool ensure_initialised(Engine& e) {
  if (e.api != nullptr) return true;
  auto api = std::make_unique<tesseract::TessBaseAPI>();
  // The data path is left to the engine installation (TESSDATA_PREFIX or
  // its built-in default).
  if (api->Init(nullptr, "eng", tesseract::OEM_DEFAULT) != 0) {
    Line(stderr) << "OCR: cannot load the \"eng\" language data of the OCR engine "
                 "(install tesseract-ocr-eng or set TESSDATA_PREFIX); no text recognised";
    return false;
  }
  // Without a resolution in the image the engine reports its estimate on
  // standard error for every page; the estimate is still used, only the
  // report goes nowhere.
  api->SetVariable("debug_file", "/dev/null");
  // Its image library warns on standard error about degenerate pages (a few
  // pixels wide); those pages simply yield no text.
  setMsgSeverity(L_SEVERITY_NONE);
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

char* mytesseract(const unsigned char* data, int width, int height, int depth) {
  if (data == nullptr || width <= 0 || height <= 0) return nullptr;
  if (depth != 1 && depth != 8 && depth != 24 && depth != 32) {
    Line(stderr) << "OCR: images of " << depth << " bits per pixel are not recognised";
    return nullptr;
  }
  if (!ocr_size_supported(width, height)) {
    Line(stderr) << "OCR: image of " << width << "x" << height
                 << " pixels is outside the sizes the OCR engine handles (" << kOCRMinSide << " to " << kOCRMaxSide << " pixels a side); no text recognised";
    return nullptr;
  }
  OCRPixelLayout layout = ocr_pixel_layout(width, depth);

  Engine& e = engine();
  std::lock_guard<std::mutex> lock(e.mutex);
  if (!ensure_initialised(e)) return nullptr;
  tesseract::TessBaseAPI& api = *e.api;
  char* text = nullptr;
  try {
    // The engine's own layout analysis. Its interface defaults to one
    // uniform block of text, which misses most words of a screen; of its
    // analysing modes, sparse text finds more words on screenshots than the
    // fully automatic one (scattered labels, buttons, menus).
    api.SetPageSegMode(tesseract::PSM_SPARSE_TEXT);
    SerialParallelRegions serial;
    api.SetImage(data, width, height, layout.bytes_per_pixel, layout.bytes_per_line);
    if (api.Recognize(nullptr) == 0) text = api.GetBoxText(0);
  } catch (const std::exception& ex) {
    Line(stderr) << "OCR: recognition failed: " << ex.what();
    delete[] text;
    text = nullptr;
  }
  api.Clear();
  if (text != nullptr) drop_page_fields(text);
  return text;
}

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

OCRResult OCR::recognize(const unsigned char* data, int width, int height, int depth) {
  std::unique_ptr<char[]> text(mytesseract(data, width, height, depth));
  return parse_box_text(text.get(), height);
}
