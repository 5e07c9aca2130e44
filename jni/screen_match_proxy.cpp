// The natives of vostrel.ScreenMatchProxy: each converts its Java strings,
// runs one search driver and hands the records back as vostrel.Match objects.
// Nothing is kept between calls: every string and local reference taken here
// is given back before the native returns.
#include "jni/screen_match_proxy.h"

#include <cstdint>
#include <ctime>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "jni/exclusive_output.h"
#include "vision/match.h"
#include "vision/ocr_search.h"
#include "vision/screendiff.h"
#include "vision/template_search.h"
#include "vision/print_line.h"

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
