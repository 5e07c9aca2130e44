// SPDX-License-Identifier: Apache-2.0
// Leak check of the screen-match natives: starts a real JVM in this process
// (JNI_CreateJavaVM, vostrel.jar on its class path) and calls the three
// natives a few thousand times with the JVM's own JNIEnv, on good and on
// bad input. Built with LeakSanitizer, the run fails on any leak from our
// code: the natives are called straight from main, so every allocation they
// leave behind has our frames in its stack, apart from the JVM's.
//
// libvision.so is loaded with dlopen, as System.loadLibrary does, and the
// natives are looked up under their JNI names.
//
// The JVM's start-up and its loading of the vostrel classes are left out of
// the check (their memory lives in the JVM's own areas, which the sanitizer
// does not scan); everything after that is checked.
//
// With "plant" as a fourth argument the run forgets one string copy per
// round on purpose, to show that such a leak is reported.
//
//   jni_leak_check LIBVISION VOSTREL_JAR ROUNDS [plant]
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <jni.h>
#include <sanitizer/lsan_interface.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace {

using MatchNative = jobjectArray (*)(JNIEnv*, jclass, jstring, jstring, jdouble, jint);
using DiffNative = jobjectArray (*)(JNIEnv*, jclass, jstring, jstring);
using DiffToNative = jobjectArray (*)(JNIEnv*, jclass, jstring, jstring, jstring);

template <typename F>
F native(void* lib, const char* name) {
  F f = reinterpret_cast<F>(dlsym(lib, name));
  if (f == nullptr) {
    std::fprintf(stderr, "jni_leak_check: %s is not exported\n", name);
    std::exit(2);
  }
  return f;
}

int failures = 0;

void expect(bool ok, const char* what, int round) {
  if (ok) return;
  ++failures;
  std::fprintf(stderr, "jni_leak_check: round %d: %s\n", round, what);
}

// Length of a result array, -1 for null; clears a pending exception
// (counted as a failure: the natives raise none on these inputs).
int length(JNIEnv* env, jobjectArray a) {
  if (env->ExceptionCheck()) {
    env->ExceptionDescribe();
    env->ExceptionClear();
    return -2;
  }
  return a == nullptr ? -1 : env->GetArrayLength(a);
}

// The pictures of the calls: a screen with a target on it, the same screen
// with a change, and a screen with a word.
struct Pictures {
  std::string dir, screen, target, second, text;
  Pictures() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "jni-leak-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    dir = tmpl;
    cv::Mat base(240, 320, CV_8UC3, cv::Scalar(200, 180, 150));
    cv::Mat noise(48, 64, CV_8UC3);
    cv::randu(noise, cv::Scalar::all(0), cv::Scalar::all(255));
    cv::GaussianBlur(noise, noise, cv::Size(5, 5), 1.5);
    noise.copyTo(base(cv::Rect(200, 150, 64, 48)));
    cv::Mat changed = base.clone();
    changed(cv::Rect(20, 20, 30, 20)).setTo(cv::Scalar(0, 0, 255));
    cv::Mat words(80, 260, CV_8UC3, cv::Scalar(255, 255, 255));
    cv::putText(words, "Apply", cv::Point(20, 55), cv::FONT_HERSHEY_SIMPLEX, 1.5, cv::Scalar(0, 0, 0), 3);
    screen = write("screen.png", base);
    target = write("target.png", noise);
    second = write("second.png", changed);
    text = write("text.png", words);
  }
  ~Pictures() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string write(const char* name, const cv::Mat& image) const {
    const std::string path = dir + "/" + name;
    if (!cv::imwrite(path, image)) std::abort();
    return path;
  }
};

// A string copy that is never given back.
__attribute__((noinline)) void plant_leak(JNIEnv* env, jstring s) {
  const char* forgotten = env->GetStringUTFChars(s, nullptr);
  if (forgotten == nullptr) std::abort();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: %s LIBVISION VOSTREL_JAR ROUNDS [plant]\n", argv[0]);
    return 2;
  }
  void* lib = dlopen(argv[1], RTLD_NOW);
  if (lib == nullptr) {
    std::fprintf(stderr, "jni_leak_check: %s\n", dlerror());
    return 2;
  }
  const auto screenMatch = native<MatchNative>(lib, "Java_vostrel_ScreenMatchProxy_screenMatch");
  const auto screenMatchByOCR = native<MatchNative>(lib, "Java_vostrel_ScreenMatchProxy_screenMatchByOCR");
  const auto screenDiff = native<DiffNative>(lib, "Java_vostrel_ScreenMatchProxy_screenDiff__Ljava_lang_String_2Ljava_lang_String_2");
  const auto screenDiffTo = native<DiffToNative>(
      lib, "Java_vostrel_ScreenMatchProxy_screenDiff__Ljava_lang_String_2Ljava_lang_String_2Ljava_lang_String_2");
  const std::string class_path = std::string("-Djava.class.path=") + argv[2];
  const int rounds = std::atoi(argv[3]);
  const bool plant = argc == 5 && std::string(argv[4]) == "plant";
  const Pictures pictures;

  // vostrel.ScreenMatchProxy loads the library itself, from its folder.
  const std::string lib_file = argv[1];
  const std::string library_path =
      "-Djava.library.path=" + std::filesystem::absolute(lib_file).parent_path().string();
  JavaVMOption options[3];
  options[0].optionString = const_cast<char*>(class_path.c_str());
  options[1].optionString = const_cast<char*>(library_path.c_str());
  options[2].optionString = const_cast<char*>("-Xcheck:jni");
  JavaVMInitArgs vm_args{};
  vm_args.version = JNI_VERSION_10;
  vm_args.nOptions = 3;
  vm_args.options = options;
  vm_args.ignoreUnrecognized = JNI_FALSE;
  JavaVM* vm = nullptr;
  JNIEnv* env = nullptr;
  jclass proxy = nullptr;
  {
    __lsan::ScopedDisabler jvm_start_up;
    if (JNI_CreateJavaVM(&vm, reinterpret_cast<void**>(&env), &vm_args) != JNI_OK) {
      std::fprintf(stderr, "jni_leak_check: cannot create a JVM\n");
      return 2;
    }
    proxy = env->FindClass("vostrel/ScreenMatchProxy");
    if (proxy == nullptr) {
      env->ExceptionDescribe();
      return 2;
    }
    jclass match = env->FindClass("vostrel/Match");
    if (match == nullptr) {
      env->ExceptionDescribe();
      return 2;
    }
    env->DeleteLocalRef(match);
  }

  // The drivers' progress lines, thousands of them, are not the subject.
  std::fflush(stdout);
  const int null_fd = open("/dev/null", O_WRONLY);
  dup2(null_fd, STDOUT_FILENO);
  close(null_fd);

  for (int round = 0; round < rounds; ++round) {
    if (env->PushLocalFrame(32) != 0) return 2;
    jstring screen = env->NewStringUTF(pictures.screen.c_str());
    jstring target = env->NewStringUTF(pictures.target.c_str());
    jstring second = env->NewStringUTF(pictures.second.c_str());
    jstring text_screen = env->NewStringUTF(pictures.text.c_str());
    jstring missing = env->NewStringUTF("/nonexistent/screen.png");
    jstring word = env->NewStringUTF("Apply");
    jstring output = env->NewStringUTF((pictures.second + ".diff.png").c_str());

    expect(length(env, screenMatch(env, proxy, target, screen, 0.9, 3)) >= 1,
           "screenMatch finds the target", round);
    expect(length(env, screenMatch(env, proxy, target, missing, 0.9, 3)) == 0,
           "screenMatch on a missing screen gives an empty array", round);
    expect(length(env, screenMatch(env, proxy, nullptr, screen, 0.9, 3)) == 0,
           "screenMatch with a null target gives an empty array", round);
    expect(length(env, screenDiff(env, proxy, screen, second)) >= 1,
           "screenDiff finds the change", round);
    expect(length(env, screenDiff(env, proxy, screen, nullptr)) == 0,
           "screenDiff with a null path gives an empty array", round);
    expect(length(env, screenDiffTo(env, proxy, screen, second, output)) >= 1,
           "screenDiff to the caller's path finds the change", round);
    expect(length(env, screenDiffTo(env, proxy, screen, second, nullptr)) >= 1,
           "screenDiff without an image finds the change", round);
    // Recognition is slow; a few rounds of it are enough to show a leak.
    if (round % 100 == 0) {
      expect(length(env, screenMatchByOCR(env, proxy, word, text_screen, 1.0, 3)) >= 0,
             "screenMatchByOCR gives an array", round);
      expect(length(env, screenMatchByOCR(env, proxy, nullptr, text_screen, 1.0, 3)) ==
                 0,
             "screenMatchByOCR with a null text gives an empty array", round);
    }
    if (plant) plant_leak(env, screen);
    env->PopLocalFrame(nullptr);
  }
  std::fprintf(stderr, "jni_leak_check: %d rounds of 7 calls (and %d text searches), %d failures\n", rounds,
               2 * ((rounds + 99) / 100), failures);
  vm->DestroyJavaVM();
  return failures == 0 ? 0 : 1;
}
