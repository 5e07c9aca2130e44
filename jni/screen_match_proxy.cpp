// SPDX-License-Identifier: Apache-2.0
// The natives of vostrel.ScreenMatchProxy: each converts its Java strings,
// runs one search driver and hands the records back as vostrel.Match objects;
// and, at the end, the silent natives of vostrel.Vision. Nothing is kept
// between calls: every string and local reference taken here is given back
// before the native returns.
#include "jni/screen_match_proxy.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <ctime>
#include <exception>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "jni/exclusive_output.h"
#include "diff/change_mask.h"
#include "io/decoded_grey.h"
#include "vision/image_io.h"
#include "io/pixel_budget.h"
#include "vision/match.h"
#include "io/png_writer.h"
#include "vision/ocr_search.h"
#include "vision/screen_capture.h"
#include "vision/screendiff.h"
#include "vision/template_search.h"
#include "io/print_line.h"
#include "text/text_vote.h"

// The natives are the library's own bridge to Java: its helpers are theirs.
using namespace vision;
using namespace vision::detail;

namespace {

const char kMatchClass[] = "vostrel/Match";

// UTF-16 code units (a Java string) as UTF-8.
std::string utf16_to_utf8(const std::vector<jchar>& units) {
  std::string out;
  out.reserve(units.size() * 3);
  const auto put = [&out](std::uint32_t c) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  };
  constexpr std::uint32_t kReplacement = 0xFFFD;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const std::uint32_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      put(0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00u));
      ++i;
    } else if ((u >= 0xD800 && u <= 0xDFFF) || u == 0) {
      // A lone surrogate has no UTF-8 spelling, and a NUL would cut the C
      // string short (turning "a.png<NUL>b" into another file's name).
      put(kReplacement);
    } else {
      put(u);
    }
  }
  return out;
}

// The UTF-8 copy of a Java string, as file names and texts are spelled
// outside the JVM. (The JVM's own "UTF" conversion is modified UTF-8, which
// spells a character outside the Basic Multilingual Plane as two 3-byte
// surrogates: such a file name would never be found.) A null string is not
// converted (get() is null, failed() false); a string the JVM cannot hand
// over leaves its exception pending and failed() true.
class JavaChars {
 public:
  JavaChars(JNIEnv* env, jstring s) : null_(s == nullptr) {
    if (null_) return;
    const jsize length = env->GetStringLength(s);
    std::vector<jchar> units(static_cast<std::size_t>(length));
    if (length > 0) env->GetStringRegion(s, 0, length, units.data());
    if (env->ExceptionCheck()) {
      failed_ = true;
      return;
    }
    utf8_ = utf16_to_utf8(units);
  }
  JavaChars(const JavaChars&) = delete;
  JavaChars& operator=(const JavaChars&) = delete;

  const char* get() const { return null_ || failed_ ? nullptr : utf8_.c_str(); }
  bool failed() const { return failed_; }

 private:
  bool null_;
  bool failed_ = false;
  std::string utf8_;
};

// A local reference deleted when the scope ends, so that a loop over many
// records keeps the native frame at a constant number of references.
template <typename T>
class LocalRef {
 public:
  LocalRef(JNIEnv* env, T ref) : env_(env), ref_(ref) {}
  ~LocalRef() {
    if (ref_) env_->DeleteLocalRef(ref_);
  }
  LocalRef(const LocalRef&) = delete;
  LocalRef& operator=(const LocalRef&) = delete;

  T get() const { return ref_; }
  explicit operator bool() const { return ref_ != nullptr; }

 private:
  JNIEnv* env_;
  T ref_;
};

// Creates an array of count vostrel.Match slots, each holding one placeholder
// object, and stores it in array; array is null (with the Java exception
// pending) when the class or an allocation cannot be had.
void initMatches(JNIEnv* env, jint count, jobjectArray& array) {
  array = nullptr;
  LocalRef<jclass> cls(env, env->FindClass(kMatchClass));
  if (!cls) return;
  LocalRef<jobject> initial(env, env->AllocObject(cls.get()));
  if (!initial) return;
  array = env->NewObjectArray(count, cls.get(), initial.get());
}

// The answer to a call that searched nothing: a length-0 array, or null when
// the JVM already has an exception on its way to the caller.
jobjectArray empty_matches(JNIEnv* env) {
  if (env->ExceptionCheck()) return nullptr;
  try {
    jobjectArray array = nullptr;
    initMatches(env, 0, array);
    return array;
  } catch (...) {
    return nullptr;
  }
}

// The fields of one vostrel.Match, taken from a driver's record.
struct JavaMatch {
  int x, y, w, h;
  double score;
};

// Turns the records into the Java result array; each object gets parent as
// its parent field unless parent is null (then the field is not touched).
// Returns null as soon as the JVM raises an exception (class, field or object
// not to be had); the failed result is never used.
jobjectArray to_java(JNIEnv* env, const std::vector<JavaMatch>& records, jstring parent) {
  if (records.size() > static_cast<std::size_t>(INT32_MAX)) {
    Line(stderr) << "[JNI] " << records.size() << " results do not fit a Java array";
    return empty_matches(env);
  }
  const jint count = static_cast<jint>(records.size());
  jobjectArray array = nullptr;
  initMatches(env, count, array);
  if (!array) return nullptr;
  LocalRef<jclass> cls(env, env->FindClass(kMatchClass));
  if (!cls) return nullptr;
  for (jint i = 0; i < count; ++i) {
    const JavaMatch& r = records[static_cast<std::size_t>(i)];
    LocalRef<jobject> obj(env, env->AllocObject(cls.get()));
    if (!obj) return nullptr;
    const jfieldID x = env->GetFieldID(cls.get(), "x", "I");
    if (!x) return nullptr;
    const jfieldID y = env->GetFieldID(cls.get(), "y", "I");
    if (!y) return nullptr;
    const jfieldID w = env->GetFieldID(cls.get(), "w", "I");
    if (!w) return nullptr;
    const jfieldID h = env->GetFieldID(cls.get(), "h", "I");
    if (!h) return nullptr;
    const jfieldID score = env->GetFieldID(cls.get(), "score", "D");
    if (!score) return nullptr;
    jfieldID parent_field = nullptr;
    if (parent) {
      parent_field = env->GetFieldID(cls.get(), "parent", "Ljava/lang/String;");
      if (!parent_field) return nullptr;
    }
    env->SetIntField(obj.get(), x, r.x);
    env->SetIntField(obj.get(), y, r.y);
    env->SetIntField(obj.get(), w, r.w);
    env->SetIntField(obj.get(), h, r.h);
    env->SetDoubleField(obj.get(), score, r.score);
    if (parent) env->SetObjectField(obj.get(), parent_field, parent);
    env->SetObjectArrayElement(array, i, obj.get());
    if (env->ExceptionCheck()) return nullptr;
  }
  return array;
}

// Converts target and screen, runs the template search (or, by_ocr, the text
// search) over the whole screen and returns its matches, best first, each
// with the screen string as parent.
jobjectArray genericMatch(bool by_ocr, JNIEnv* env, jobject /*self*/, jstring target, jstring screen,
                          jdouble threshold, jint n) {
  JavaChars target_chars(env, target);
  if (target_chars.failed()) return empty_matches(env);
  JavaChars screen_chars(env, screen);
  if (screen_chars.failed()) return empty_matches(env);
  if (!target_chars.get() || !screen_chars.get()) {
    Line(stderr) << "[JNI] screenMatch" << (by_ocr ? "ByOCR" : "") << ": "
                 << (target_chars.get() ? "the screen path" : by_ocr ? "the text" : "the target path")
                 << " is null; nothing searched";
    return empty_matches(env);
  }
  Line(stdout) << "[JNI] Run screenMatch: " << target_chars.get() << " " << screen_chars.get();

  const std::vector<Match> found =
      by_ocr ? match_by_ocr(screen_chars.get(), target_chars.get(), n, threshold, 0, 0, 0, 0, false, false)
             : match_by_template(screen_chars.get(), target_chars.get(), n, threshold, false, 0, 0, 0, 0, false,
                                 nullptr);
  std::vector<JavaMatch> records;
  records.reserve(found.size());
  for (const Match& m : found) records.push_back({m.x, m.y, m.w, m.h, m.score});
  return to_java(env, records, screen);
}

// Converts both paths, compares the screens and returns one object per
// difference region, score 0.0, parent left null. The annotated second screen
// goes to output (the caller's path, or /tmp/diff-SECONDS.png when
// output_from_caller is false; no image when the caller's path is null).
// The image is written into a fresh file made exclusively beside the name
// (mode 0600) and renamed onto it, replacing (never following) whatever was
// there: a name in a directory everyone can write to may have been planted.
// "[JNI] Diff output: " names the file only when this call wrote it;
// otherwise standard error says why there is none.
jobjectArray diff(JNIEnv* env, jstring first, jstring second, bool output_from_caller, jstring output) {
  JavaChars first_chars(env, first);
  if (first_chars.failed()) return empty_matches(env);
  JavaChars second_chars(env, second);
  if (second_chars.failed()) return empty_matches(env);
  JavaChars output_chars(env, output);
  if (output_chars.failed()) return empty_matches(env);
  if (!first_chars.get() || !second_chars.get()) {
    Line(stderr) << "[JNI] screenDiff: the " << (first_chars.get() ? "second" : "first")
                 << " path is null; nothing compared";
    return empty_matches(env);
  }
  Line(stdout) << "[JNI] Run screenDiff: " << first_chars.get() << " " << second_chars.get();

  std::vector<DiffRegion> regions;
  if (output_from_caller && output_chars.get() == nullptr) {
    regions = screendiff(first_chars.get(), second_chars.get(), nullptr);
  } else {
    const std::string output_path =
        output_from_caller ? std::string(output_chars.get())
                           : "/tmp/diff-" + std::to_string(static_cast<long long>(time(nullptr))) + ".png";
    std::string why;
    bool written = false;
    {
      ExclusiveOutput out(output_path);
      // Without a place for the image the regions are still found.
      regions = screendiff(first_chars.get(), second_chars.get(), out.temp_path());
      written = out.commit(&why);
    }
    if (written) {
      Line(stdout) << "[JNI] Diff output: " << output_path;
    } else {
      Line(stderr) << "[JNI] screenDiff: no difference image at " << output_path << ": " << why;
    }
  }

  std::vector<JavaMatch> records;
  records.reserve(regions.size());
  for (const DiffRegion& r : regions) records.push_back({r.x, r.y, r.w, r.h, 0.0});
  return to_java(env, records, nullptr);
}

// Runs a native body so that no C++ exception reaches the JVM: it is reported
// on standard error and the caller gets an empty result.
template <typename Body>
jobjectArray guarded(JNIEnv* env, const char* name, Body body) {
  try {
    return body();
  } catch (const std::exception& e) {
    Line(stderr) << "[JNI] " << name << " failed: " << e.what();
  } catch (...) {
    Line(stderr) << "[JNI] " << name << " failed: unknown error";
  }
  return empty_matches(env);
}

}  // namespace

// ---- images in memory ------------------------------------------------------
// The natives behind ScreenMatchProxy's BufferedImage methods. Java hands
// over a vostrel.ImagePixels per image: its backing array and where the
// pixels lie in it. The pixels are read straight from the array while the
// JVM holds it still (GetPrimitiveArrayCritical): a blue-green-red array is
// searched in place, other layouts are converted once into what the search
// takes. These natives print no progress lines; bad input gets a message
// on standard error and an empty array.

namespace {

// The layouts of vostrel.ImagePixels (the same numbers as there).
enum PixelFormat : jint { kGrey = 1, kBgr = 2, kAbgr = 3, kXrgb = 4 };

// One Java image as described by its ImagePixels, checked against its array.
struct JavaImage {
  jarray data = nullptr;
  int width = 0;
  int height = 0;
  int offset = 0;  // array element where pixel (0, 0) begins
  int stride = 0;  // array elements from one row to the next
  jint format = 0;
};

// Array elements one pixel takes in each layout (the int of kXrgb is one).
int elements_per_pixel(jint format) { return format == kBgr ? 3 : format == kAbgr ? 4 : 1; }

// Reads the ImagePixels of one image (`what` names it in messages) and
// checks that every pixel it describes lies inside its array. False with
// the reason, or with a Java exception pending (then why is empty).
bool read_image(JNIEnv* env, jobject pixels, const char* what, JavaImage& out, std::string& why) {
  if (!pixels) {
    why = std::string("the ") + what + " image is null";
    return false;
  }
  LocalRef<jclass> cls(env, env->GetObjectClass(pixels));
  if (!cls) return false;
  const jfieldID data = env->GetFieldID(cls.get(), "data", "Ljava/lang/Object;");
  if (!data) return false;
  const jfieldID width = env->GetFieldID(cls.get(), "width", "I");
  if (!width) return false;
  const jfieldID height = env->GetFieldID(cls.get(), "height", "I");
  if (!height) return false;
  const jfieldID offset = env->GetFieldID(cls.get(), "offset", "I");
  if (!offset) return false;
  const jfieldID stride = env->GetFieldID(cls.get(), "scanlineStride", "I");
  if (!stride) return false;
  const jfieldID format = env->GetFieldID(cls.get(), "format", "I");
  if (!format) return false;
  out.data = static_cast<jarray>(env->GetObjectField(pixels, data));
  out.width = env->GetIntField(pixels, width);
  out.height = env->GetIntField(pixels, height);
  out.offset = env->GetIntField(pixels, offset);
  out.stride = env->GetIntField(pixels, stride);
  out.format = env->GetIntField(pixels, format);

  if (!out.data || out.width <= 0 || out.height <= 0) {
    why = std::string("the ") + what + " image is empty";
    return false;
  }
  if (!image_size_allowed(out.width, out.height, &why)) {
    why = std::string("the ") + what + " image is refused: " + why;
    return false;
  }
  if (out.format != kGrey && out.format != kBgr && out.format != kAbgr && out.format != kXrgb) {
    why = std::string("the ") + what + " image's pixel layout " + std::to_string(out.format) + " is unknown";
    return false;
  }
  const char* array_type = out.format == kXrgb ? "[I" : "[B";
  LocalRef<jclass> array_class(env, env->FindClass(array_type));
  if (!array_class) return false;
  if (!env->IsInstanceOf(out.data, array_class.get())) {
    why = std::string("the ") + what + " image's pixels are not the " + (out.format == kXrgb ? "int" : "byte") +
          "[] its layout " + std::to_string(out.format) + " needs";
    return false;
  }
  const long long length = env->GetArrayLength(out.data);
  const long long row = static_cast<long long>(out.width) * elements_per_pixel(out.format);
  const long long end = out.offset + (out.height - 1LL) * out.stride + row;
  if (out.offset < 0 || out.stride < row || end > length) {
    why = std::string("the ") + what + " image's pixels do not lie inside its array";
    return false;
  }
  return true;
}

// The byte of an int pixel 0xAARRGGBB that holds the sample `shift` bits up.
int int_byte(int shift) {
  const std::uint32_t probe = 1;
  const bool little = *reinterpret_cast<const unsigned char*>(&probe) == 1;
  return little ? shift / 8 : 3 - shift / 8;
}

// The array of one image held still by the JVM from construction to
// destruction, so that pixels can be read in place. No JNI call may be made
// while any is held, other than taking and giving back such arrays.
class HeldArray {
 public:
  // With take false (an earlier array could not be had) nothing is asked.
  HeldArray(JNIEnv* env, const JavaImage& image, bool take = true)
      : env_(env), array_(image.data), base_(take ? env->GetPrimitiveArrayCritical(image.data, nullptr) : nullptr) {}
  ~HeldArray() { release(); }

  // Gives the array back early, once nothing reads it any more.
  void release() {
    // Nothing was written, so a copy (if the JVM made one) needs no copying back.
    if (base_) env_->ReleasePrimitiveArrayCritical(array_, base_, JNI_ABORT);
    base_ = nullptr;
  }
  HeldArray(const HeldArray&) = delete;
  HeldArray& operator=(const HeldArray&) = delete;

  // Null when the JVM could not provide the array (an exception is pending
  // once every held array is given back).
  void* base() const { return base_; }

 private:
  JNIEnv* env_;
  jarray array_;
  void* base_;
};

// The image's pixels as they lie in the array: a header over it, 1, 3 or 4
// bytes per pixel.
cv::Mat stored(const JavaImage& image, void* base) {
  const std::size_t element = image.format == kXrgb ? sizeof(jint) : 1;
  const int channels = image.format == kXrgb ? 4 : elements_per_pixel(image.format);
  unsigned char* first = static_cast<unsigned char*>(base) + static_cast<std::size_t>(image.offset) * element;
  return cv::Mat(image.height, image.width, CV_8UC(channels), first, static_cast<std::size_t>(image.stride) * element);
}

// The pixels as the colour decoder would give them: blue, green, red, alpha
// dropped, grey repeated in all three. A blue-green-red array is not copied
// unless `copy` asks for it: the result is then a header over the array,
// valid while it is held. Other layouts are always converted into a copy.
cv::Mat colour(const JavaImage& image, void* base, bool copy) {
  const cv::Mat pixels = stored(image, base);
  cv::Mat bgr;
  switch (image.format) {
    case kBgr:
      return copy ? pixels.clone() : pixels;
    case kGrey:
      cv::cvtColor(pixels, bgr, cv::COLOR_GRAY2BGR);
      return bgr;
    case kAbgr: {
      bgr.create(pixels.size(), CV_8UC3);
      const int from_to[] = {1, 0, 2, 1, 3, 2};
      cv::mixChannels(&pixels, 1, &bgr, 1, from_to, 3);
      return bgr;
    }
    default: {  // kXrgb
      if (int_byte(0) == 0) {
        cv::cvtColor(pixels, bgr, cv::COLOR_BGRA2BGR);
        return bgr;
      }
      bgr.create(pixels.size(), CV_8UC3);
      const int from_to[] = {int_byte(0), 0, int_byte(8), 1, int_byte(16), 2};
      cv::mixChannels(&pixels, 1, &bgr, 1, from_to, 3);
      return bgr;
    }
  }
}

// A grey copy of the pixels as the grey decoder would give it for the same
// picture saved as PNG: grey arrays as they are, colour through the
// decoder's own weights. Always a copy, so the array need not stay held.
cv::Mat grey(const JavaImage& image, void* base) {
  const cv::Mat pixels = stored(image, base);
  switch (image.format) {
    case kGrey:
      return pixels.clone();
    case kBgr:
      return grey_as_decoded(pixels, 0, 1, 2);
    case kAbgr:
      return grey_as_decoded(pixels, 1, 2, 3);
    default:  // kXrgb
      return grey_as_decoded(pixels, int_byte(0), int_byte(8), int_byte(16));
  }
}

// Writes the picture into an existing file of ours, as the file diff does:
// PNG by the fast encoder, other formats (or its failure) by the image
// library, by the name's extension.
bool write_picture(const char* path, const cv::Mat& image, std::string* why) {
  const std::string name(path);
  std::string ext = name.size() >= 4 ? name.substr(name.size() - 4) : std::string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const bool png = ext == ".png";
  if (png && write_png_fast(name, image)) return true;
  return save_image(name, image, why);
}

// The answer when nothing could be searched: the reason on standard error,
// then a length-0 array; or null when the JVM has an exception pending.
jobjectArray refused(JNIEnv* env, const char* name, const std::string& why) {
  if (env->ExceptionCheck()) return nullptr;
  const bool diff = std::string(name) == "screenDiff";
  Line(stderr) << "[JNI] " << name << ": " << why << (diff ? "; nothing compared" : "; nothing searched");
  return empty_matches(env);
}

std::vector<JavaMatch> java_records(const std::vector<Match>& found) {
  std::vector<JavaMatch> records;
  records.reserve(found.size());
  for (const Match& m : found) records.push_back({m.x, m.y, m.w, m.h, m.score});
  return records;
}

// The template search on two images in memory. A blue-green-red screen is
// searched in place while the JVM holds its array (the search only reads
// it, typically for a few tens of milliseconds); a screen of another layout,
// and the target, are copied and their arrays given back before the search.
jobjectArray match_image(JNIEnv* env, jobject target, jobject screen, jdouble threshold, jint n, jint x, jint y,
                         jint w, jint h) {
  const char kName[] = "screenMatch";
  JavaImage target_image, screen_image;
  std::string why;
  if (!read_image(env, target, "target", target_image, why) || !read_image(env, screen, "screen", screen_image, why))
    return refused(env, kName, why);
  std::vector<Match> found;
  bool held = false;
  {
    HeldArray target_array(env, target_image);
    HeldArray screen_array(env, screen_image, target_array.base() != nullptr);
    held = target_array.base() && screen_array.base();
    if (held) {
      const cv::Mat templ = colour(target_image, target_array.base(), true);
      const cv::Mat screen_pixels = colour(screen_image, screen_array.base(), false);
      target_array.release();
      if (screen_image.format != kBgr) screen_array.release();
      found = search_template(screen_pixels, templ, n, threshold, false, x, y, w, h, &why);
    }
  }
  if (!held) return nullptr;  // the JVM's exception goes to the caller
  if (found.empty() && !why.empty()) return refused(env, kName, why);
  return to_java(env, java_records(found), nullptr);
}

// The text search on an image in memory. Recognition takes seconds, far too
// long to keep the JVM from moving the array: the grey copy the engine
// reads is made first and the array given back at once.
jobjectArray match_text_in_image(JNIEnv* env, jstring text, jobject screen, jdouble threshold, jint n, jint x,
                                 jint y, jint w, jint h) {
  const char kName[] = "screenMatchByOCR";
  JavaChars text_chars(env, text);
  if (text_chars.failed()) return empty_matches(env);
  if (!text_chars.get()) return refused(env, kName, "the text is null");
  JavaImage screen_image;
  std::string why;
  if (!read_image(env, screen, "screen", screen_image, why)) return refused(env, kName, why);
  cv::Mat screen_grey;
  {
    HeldArray screen_array(env, screen_image);
    if (!screen_array.base()) return nullptr;
    screen_grey = grey(screen_image, screen_array.base());
  }
  const std::vector<Match> found = search_text(screen_grey, text_chars.get(), n, threshold, x, y, w, h, &why);
  if (found.empty() && !why.empty()) return refused(env, kName, why);
  return to_java(env, java_records(found), nullptr);
}

// The screen diff of two images in memory, compared in place (or as
// copies given back first) like the template search's screen. With an output path and enough changed pixels
// the annotated second image is written exclusively beside the path and
// renamed onto it.
jobjectArray diff_images_in_memory(JNIEnv* env, jobject first, jobject second, jstring output_path) {
  const char kName[] = "screenDiff";
  JavaChars output_chars(env, output_path);
  if (output_chars.failed()) return empty_matches(env);
  JavaImage first_image, second_image;
  std::string why;
  if (!read_image(env, first, "first", first_image, why) || !read_image(env, second, "second", second_image, why))
    return refused(env, kName, why);
  const bool annotate = output_chars.get() != nullptr;
  cv::Mat annotated;
  int changed = 0;
  std::vector<DiffRegion> regions;
  bool held = false;
  {
    HeldArray first_array(env, first_image);
    HeldArray second_array(env, second_image, first_array.base() != nullptr);
    held = first_array.base() && second_array.base();
    if (held) {
      const cv::Mat first_pixels = colour(first_image, first_array.base(), false);
      const cv::Mat second_pixels = colour(second_image, second_array.base(), false);
      if (first_image.format != kBgr) first_array.release();
      if (second_image.format != kBgr) second_array.release();
      regions = diff_images(first_pixels, second_pixels, annotate ? &annotated : nullptr, &changed, &why);
    }
  }
  if (!held) return nullptr;
  if (!why.empty()) return refused(env, kName, why);
  // The file natives' output rule: a fresh file made exclusively (mode 0600)
  // beside the name, renamed onto it; standard error says why when none is.
  if (annotate) {
    std::string write_why;
    bool written = false;
    {
      ExclusiveOutput out(output_chars.get());
      bool encoded = true;
      if (out.temp_path() != nullptr && changed >= changemask::kMinChangedPixels && !annotated.empty())
        encoded = write_picture(out.temp_path(), annotated, &write_why);
      std::string commit_why;
      written = out.commit(&commit_why);
      if (encoded) write_why = commit_why;
    }
    if (!written) Line(stderr) << "[JNI] " << kName << ": no difference image at " << output_chars.get() << ": " << write_why;
  }
  std::vector<JavaMatch> records;
  records.reserve(regions.size());
  for (const DiffRegion& r : regions) records.push_back({r.x, r.y, r.w, r.h, 0.0});
  return to_java(env, records, nullptr);
}

}  // namespace

extern "C" {

JNIEXPORT jobjectArray JNICALL Java_vostrel_ScreenMatchProxy_screenMatch(JNIEnv* env, jclass self, jstring target,
                                                                         jstring screen, jdouble threshold, jint n) {
  return guarded(env, "screenMatch", [&] { return genericMatch(false, env, self, target, screen, threshold, n); });
}

JNIEXPORT jobjectArray JNICALL Java_vostrel_ScreenMatchProxy_screenMatchByOCR(JNIEnv* env, jclass self, jstring text,
                                                                              jstring screen, jdouble threshold,
                                                                              jint n) {
  return guarded(env, "screenMatchByOCR",
                 [&] { return genericMatch(true, env, self, text, screen, threshold, n); });
}

// screenDiff is overloaded in Java, so its natives carry the argument
// signature in their names.
JNIEXPORT jobjectArray JNICALL Java_vostrel_ScreenMatchProxy_screenDiff__Ljava_lang_String_2Ljava_lang_String_2(
    JNIEnv* env, jclass /*self*/, jstring first, jstring second) {
  return guarded(env, "screenDiff", [&] { return diff(env, first, second, false, nullptr); });
}

JNIEXPORT jobjectArray JNICALL
Java_vostrel_ScreenMatchProxy_screenDiff__Ljava_lang_String_2Ljava_lang_String_2Ljava_lang_String_2(
    JNIEnv* env, jclass /*self*/, jstring first, jstring second, jstring output_path) {
  return guarded(env, "screenDiff", [&] { return diff(env, first, second, true, output_path); });
}

}  // extern "C"

// The private natives behind the BufferedImage methods of ScreenMatchProxy.
extern "C" {

JNIEXPORT jobjectArray JNICALL Java_vostrel_ScreenMatchProxy_matchImage(JNIEnv* env, jclass /*self*/, jobject target,
                                                                        jobject screen, jdouble threshold, jint n,
                                                                        jint x, jint y, jint w, jint h) {
  return guarded(env, "screenMatch", [&] { return match_image(env, target, screen, threshold, n, x, y, w, h); });
}

JNIEXPORT jobjectArray JNICALL Java_vostrel_ScreenMatchProxy_matchTextInImage(JNIEnv* env, jclass /*self*/,
                                                                              jstring text, jobject screen,
                                                                              jdouble threshold, jint n, jint x,
                                                                              jint y, jint w, jint h) {
  return guarded(env, "screenMatchByOCR",
                 [&] { return match_text_in_image(env, text, screen, threshold, n, x, y, w, h); });
}

JNIEXPORT jobjectArray JNICALL Java_vostrel_ScreenMatchProxy_diffImages(JNIEnv* env, jclass /*self*/, jobject first,
                                                                        jobject second, jstring output_path) {
  return guarded(env, "screenDiff", [&] { return diff_images_in_memory(env, first, second, output_path); });
}

}  // extern "C"

// ---- vostrel.Vision ----------------------------------------------------------
// The natives behind the facade. Unlike ScreenMatchProxy's they never print:
// every failure becomes a Java exception (IOException for a file or screen
// that cannot be read, IllegalArgumentException for what the caller asked),
// and a C++ exception becomes an Error. Each image argument is a source: a
// vostrel.ImagePixels (a BufferedImage), a String (a file, read by the
// library's loader) or null (the live screen, grabbed by capture_screen).
// Every source is copied into memory of our own before the work starts, so
// no Java array stays held, and the collector never waits, while a search runs.

namespace {

// Raises a Java exception of the class (a slash-separated name with a
// String constructor); false, to be returned by the caller at once.
bool raise(JNIEnv* env, const char* class_name, const std::string& message) {
  if (env->ExceptionCheck()) return false;  // the first one stands
  LocalRef<jclass> cls(env, env->FindClass(class_name));
  if (cls) env->ThrowNew(cls.get(), message.c_str());
  return false;
}

bool raise_argument(JNIEnv* env, const std::string& message) {
  return raise(env, "java/lang/IllegalArgumentException", message);
}

// The pixels of one source in memory of our own: colour (BGR) for the
// template search and the diff, grey (as the text search reads it) when
// `for_text`; the live screen is handed over in colour either way, and the
// recogniser greys it as it greys a colour file. `what` names the source in
// messages. False with a Java exception pending.
bool source_pixels(JNIEnv* env, jobject source, const char* what, bool for_text, cv::Mat& out) {
  std::string why;
  if (source == nullptr) {
    out = capture_screen(nullptr, &why);
    return !out.empty() || raise(env, "java/io/IOException", "cannot grab the screen: " + why);
  }
  LocalRef<jclass> string_class(env, env->FindClass("java/lang/String"));
  if (!string_class) return false;
  if (env->IsInstanceOf(source, string_class.get())) {
    JavaChars path(env, static_cast<jstring>(source));
    if (path.failed() || !path.get()) return false;
    out = load_image(path.get(), for_text ? cv::IMREAD_GRAYSCALE : cv::IMREAD_COLOR, &why);
    if (!out.empty()) return true;
    if (why == "no such file") return raise(env, "java/nio/file/NoSuchFileException", path.get());
    return raise(env, "java/io/IOException",
                 std::string("cannot read the ") + what + " image " + path.get() + ": " + why);
  }
  JavaImage image;
  if (!read_image(env, source, what, image, why)) return why.empty() ? false : raise_argument(env, why);
  HeldArray array(env, image);
  if (!array.base()) return false;
  out = for_text ? grey(image, array.base()) : colour(image, array.base(), true);
  return true;
}

// The rectangle x, y, w, h (w or h below 1: the whole image) cut to an
// image of the given size; false with an IllegalArgumentException when
// nothing of it is left.
bool region_in(JNIEnv* env, const cv::Size& size, jint x, jint y, jint w, jint h, cv::Rect& region) {
  region = cv::Rect(0, 0, size.width, size.height);
  if (w < 1 || h < 1) return true;
  // In 64 bits: x + w may pass the largest int.
  const long long left = std::max<long long>(x, 0), top = std::max<long long>(y, 0);
  const long long right = std::min<long long>(static_cast<long long>(x) + w, size.width);
  const long long bottom = std::min<long long>(static_cast<long long>(y) + h, size.height);
  if (left < right && top < bottom) {
    region = cv::Rect(static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
                      static_cast<int>(bottom - top));
    return true;
  }
  return raise_argument(env, "the region (" + std::to_string(x) + ", " + std::to_string(y) + ", " + std::to_string(w) +
                                 ", " + std::to_string(h) + ") lies outside the " + std::to_string(size.width) + "x" +
                                 std::to_string(size.height) + " screen");
}

// Runs a facade native body: a C++ exception becomes a Java Error with its
// text (an OutOfMemoryError for memory), never a line on standard error.
template <typename Result, typename Body>
Result quietly(JNIEnv* env, Body body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    raise(env, "java/lang/OutOfMemoryError", "vostrel.Vision: not enough native memory");
  } catch (const std::exception& e) {
    raise(env, "java/lang/Error", std::string("vostrel.Vision: ") + e.what());
  } catch (...) {
    raise(env, "java/lang/Error", "vostrel.Vision: unknown native failure");
  }
  return nullptr;
}

jobjectArray vision_find(JNIEnv* env, jobject target, jobject screen, jdouble threshold, jint n, jint x, jint y,
                         jint w, jint h) {
  cv::Mat templ, pixels;
  if (!source_pixels(env, target, "target", false, templ) || !source_pixels(env, screen, "screen", false, pixels))
    return nullptr;
  cv::Rect region;
  if (!region_in(env, pixels.size(), x, y, w, h, region)) return nullptr;
  std::string why;
  const std::vector<Match> found =
      search_template(pixels, templ, n, threshold, false, region.x, region.y, region.width, region.height, &why);
  if (found.empty() && !why.empty()) {
    raise_argument(env, why);
    return nullptr;
  }
  // A file's matches name their screen, as the file natives' do.
  LocalRef<jclass> string_class(env, env->FindClass("java/lang/String"));
  if (!string_class) return nullptr;
  const bool named = screen != nullptr && env->IsInstanceOf(screen, string_class.get());
  return to_java(env, java_records(found), named ? static_cast<jstring>(screen) : nullptr);
}

// The characters and words read on the region of a source, in screen
// coordinates. False with a Java exception pending.
bool read_words(JNIEnv* env, jobject screen, jint x, jint y, jint w, jint h, OCRResult& chars,
                std::vector<ReadWord>& words) {
  cv::Mat pixels;
  if (!source_pixels(env, screen, "screen", true, pixels)) return false;
  cv::Rect region;
  if (!region_in(env, pixels.size(), x, y, w, h, region)) return false;
  std::string why;
  // The region itself is recognised, wherever it lies (search_text's
  // region rule reads the whole screen for one that touches its edge).
  if (!recognize_screen_words(pixels(region), chars, words, &why)) return raise_argument(env, why);
  for (OCRChar& c : chars) {
    if (c.ch == kOCRWordGap) continue;
    c.x0 += region.x;
    c.x1 += region.x;
    c.y0 += region.y;
    c.y1 += region.y;
  }
  for (ReadWord& word : words) {
    word.x0 += region.x;
    word.x1 += region.x;
    word.y0 += region.y;
    word.y1 += region.y;
  }
  return true;
}

bool boxes_overlap(const Match& a, const Match& b) {
  return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

// Whole words equal to the text (byte for byte), in reading order, each
// scored with the most votes the text search gives any of its characters;
// then the text search's own matches of at least min_votes that overlap
// none of them; n in all.
jobjectArray vision_find_text(JNIEnv* env, jstring text, jobject screen, jdouble min_votes, jint n, jint x, jint y,
                              jint w, jint h) {
  JavaChars target(env, text);
  if (target.failed() || !target.get()) return nullptr;
  OCRResult chars;
  std::vector<ReadWord> words;
  if (!read_words(env, screen, x, y, w, h, chars, words)) return nullptr;
  OCRMatcher matcher(chars, target.get());
  const std::vector<float>& votes = matcher.votes();
  std::vector<Match> found;
  for (const ReadWord& word : words) {
    if (static_cast<jint>(found.size()) >= n) break;
    if (word.text != target.get()) continue;
    float most = 0.0f;
    for (std::size_t i = word.first; i < word.first + word.count && i < votes.size(); ++i) {
      most = std::max(most, votes[i]);
    }
    found.emplace_back(word.x0, word.y0, word.x1 - word.x0, word.y1 - word.y0, most);
  }
  const std::size_t whole = found.size();
  if (static_cast<jint>(whole) < n) {
    const long long wanted = static_cast<long long>(n);  // the whole words' places come again among the votes
    const int asked = static_cast<int>(std::min<long long>(wanted + static_cast<long long>(whole), INT32_MAX));
    for (const Match& m : collect_matches(matcher, asked, min_votes)) {
      if (static_cast<jint>(found.size()) >= n) break;
      bool repeated = false;
      for (std::size_t i = 0; i < whole && !repeated; ++i) repeated = boxes_overlap(found[i], m);
      if (!repeated) found.push_back(m);
    }
  }
  return to_java(env, java_records(found), nullptr);
}

// {String[] texts, int[] boxes (x, y, w, h per word), float[] confidences}.
jobjectArray vision_read_text(JNIEnv* env, jobject screen, jint x, jint y, jint w, jint h) {
  OCRResult chars;
  std::vector<ReadWord> words;
  if (!read_words(env, screen, x, y, w, h, chars, words)) return nullptr;
  // A word the engine gives no text for is no word to list.
  words.erase(std::remove_if(words.begin(), words.end(), [](const ReadWord& word) { return word.text.empty(); }),
              words.end());
  const jsize count = static_cast<jsize>(words.size());
  LocalRef<jclass> string_class(env, env->FindClass("java/lang/String"));
  if (!string_class) return nullptr;
  LocalRef<jobjectArray> texts(env, env->NewObjectArray(count, string_class.get(), nullptr));
  if (!texts) return nullptr;
  std::vector<jint> boxes;
  std::vector<jfloat> confidences;
  for (jsize i = 0; i < count; ++i) {
    const ReadWord& word = words[static_cast<std::size_t>(i)];
    // The engine's UTF-8 as UTF-16, without the JVM's modified UTF-8 reader
    // (which takes a character outside the BMP for two broken ones).
    std::vector<jchar> units;
    const std::string& s = word.text;
    for (std::size_t k = 0; k < s.size();) {
      const unsigned char b = static_cast<unsigned char>(s[k]);
      const int extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
      std::uint32_t c = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
      bool whole_char = extra >= 0 && k + static_cast<std::size_t>(extra) < s.size();
      for (int e = 1; whole_char && e <= extra; ++e) {
        const unsigned char next = static_cast<unsigned char>(s[k + static_cast<std::size_t>(e)]);
        whole_char = (next >> 6) == 2;
        c = (c << 6) | (next & 0x3F);
      }
      if (!whole_char) {
        units.push_back(0xFFFD);
        ++k;
        continue;
      }
      k += static_cast<std::size_t>(extra) + 1;
      if (c >= 0x10000) {
        units.push_back(static_cast<jchar>(0xD800 + ((c - 0x10000) >> 10)));
        units.push_back(static_cast<jchar>(0xDC00 + ((c - 0x10000) & 0x3FF)));
      } else {
        units.push_back(static_cast<jchar>(c));
      }
    }
    LocalRef<jstring> t(env, env->NewString(units.data(), static_cast<jsize>(units.size())));
    if (!t) return nullptr;
    env->SetObjectArrayElement(texts.get(), i, t.get());
    if (env->ExceptionCheck()) return nullptr;
    boxes.insert(boxes.end(), {word.x0, word.y0, word.x1 - word.x0, word.y1 - word.y0});
    confidences.push_back(word.confidence);
  }
  LocalRef<jintArray> box_array(env, env->NewIntArray(static_cast<jsize>(boxes.size())));
  if (!box_array) return nullptr;
  env->SetIntArrayRegion(box_array.get(), 0, static_cast<jsize>(boxes.size()), boxes.data());
  LocalRef<jfloatArray> confidence_array(env, env->NewFloatArray(count));
  if (!confidence_array) return nullptr;
  env->SetFloatArrayRegion(confidence_array.get(), 0, count, confidences.data());
  LocalRef<jclass> object_class(env, env->FindClass("java/lang/Object"));
  if (!object_class) return nullptr;
  jobjectArray result = env->NewObjectArray(3, object_class.get(), nullptr);
  if (!result) return nullptr;
  env->SetObjectArrayElement(result, 0, texts.get());
  env->SetObjectArrayElement(result, 1, box_array.get());
  env->SetObjectArrayElement(result, 2, confidence_array.get());
  return result;
}

// x, y, w, h per region, w and h counting pixels; the marked picture (the
// second image, changes marked as screendiff marks them) written to
// `picture` when it is not null, whatever changed.
jintArray vision_diff(JNIEnv* env, jobject first, jobject second, jstring picture) {
  JavaChars picture_chars(env, picture);
  if (picture_chars.failed()) return nullptr;
  cv::Mat a, b;
  if (!source_pixels(env, first, "first", false, a) || !source_pixels(env, second, "second", false, b)) return nullptr;
  std::string why;
  cv::Mat annotated;
  const std::vector<DiffRegion> regions =
      diff_images(a, b, picture_chars.get() ? &annotated : nullptr, nullptr, &why);
  if (!why.empty()) {
    raise_argument(env, why);
    return nullptr;
  }
  if (picture_chars.get() && !save_image(picture_chars.get(), annotated, &why)) {
    raise(env, "java/io/IOException", std::string("cannot write the picture ") + picture_chars.get() + ": " + why);
    return nullptr;
  }
  std::vector<jint> quads;
  for (const DiffRegion& r : regions) quads.insert(quads.end(), {r.x, r.y, r.w + 1, r.h + 1});
  jintArray result = env->NewIntArray(static_cast<jsize>(quads.size()));
  if (result) env->SetIntArrayRegion(result, 0, static_cast<jsize>(quads.size()), quads.data());
  return result;
}

// The region of the live screen as packed blue-green-red bytes; its
// place and size (x, y, w, h, cut to the screen) go to `placed`.
jbyteArray vision_capture(JNIEnv* env, jint x, jint y, jint w, jint h, jintArray placed) {
  cv::Mat part;
  cv::Rect region;
  if (w < 1 || h < 1) {
    if (!source_pixels(env, nullptr, "screen", false, part)) return nullptr;
    region = cv::Rect(0, 0, part.cols, part.rows);
  } else {
    // The region alone is asked of the server.
    cv::Size screen;
    std::string why;
    part = capture_screen_region(nullptr, cv::Rect(x, y, w, h), kCaptureSeconds, nullptr, &region, &screen, &why);
    if (part.empty()) {
      if (screen.area() > 0 && region.empty()) {
        cv::Rect unused;
        region_in(env, screen, x, y, w, h, unused);  // raises the exception of a region outside the screen
        if (env->ExceptionCheck()) return nullptr;
      }
      raise(env, "java/io/IOException", "cannot grab the screen: " + why);
      return nullptr;
    }
  }
  const long long row = 3LL * region.width;
  jbyteArray bytes = env->NewByteArray(static_cast<jsize>(row * region.height));
  if (!bytes) return nullptr;
  for (int r = 0; r < region.height; ++r) {
    env->SetByteArrayRegion(bytes, static_cast<jsize>(row * r), static_cast<jsize>(row),
                            reinterpret_cast<const jbyte*>(part.ptr(r)));
  }
  const jint where[4] = {region.x, region.y, region.width, region.height};
  env->SetIntArrayRegion(placed, 0, 4, where);
  if (env->ExceptionCheck()) return nullptr;
  return bytes;
}

}  // namespace

// The private natives of vostrel.Vision.
extern "C" {

JNIEXPORT jobjectArray JNICALL Java_vostrel_Vision_find0(JNIEnv* env, jclass /*self*/, jobject target,
                                                         jobject screen, jdouble threshold, jint n, jint x, jint y,
                                                         jint w, jint h) {
  return quietly<jobjectArray>(env, [&] { return vision_find(env, target, screen, threshold, n, x, y, w, h); });
}

JNIEXPORT jobjectArray JNICALL Java_vostrel_Vision_findText0(JNIEnv* env, jclass /*self*/, jstring text,
                                                             jobject screen, jdouble min_votes, jint n, jint x,
                                                             jint y, jint w, jint h) {
  return quietly<jobjectArray>(env,
                               [&] { return vision_find_text(env, text, screen, min_votes, n, x, y, w, h); });
}

JNIEXPORT jobjectArray JNICALL Java_vostrel_Vision_readText0(JNIEnv* env, jclass /*self*/, jobject screen, jint x,
                                                             jint y, jint w, jint h) {
  return quietly<jobjectArray>(env, [&] { return vision_read_text(env, screen, x, y, w, h); });
}

JNIEXPORT jintArray JNICALL Java_vostrel_Vision_diff0(JNIEnv* env, jclass /*self*/, jobject first, jobject second,
                                                      jstring picture) {
  return quietly<jintArray>(env, [&] { return vision_diff(env, first, second, picture); });
}

JNIEXPORT jbyteArray JNICALL Java_vostrel_Vision_capture0(JNIEnv* env, jclass /*self*/, jint x, jint y, jint w,
                                                          jint h, jintArray placed) {
  return quietly<jbyteArray>(env, [&] { return vision_capture(env, x, y, w, h, placed); });
}

}  // extern "C"
