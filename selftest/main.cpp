// SPDX-License-Identifier: Apache-2.0
// visiontest: runs the self-test of the finders and the visual event manager
// over testdata/ in the working directory. Exits with status 0 when every
// routine ran on its inputs, 1 when an input could not be loaded or a result
// could not be saved, 2 on bad usage.
#include <unistd.h>

#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>

#include <opencv2/core.hpp>

#include "selftest/selftest.h"
#include "vision/image_io.h"

using namespace vision;
using namespace vision::selftest;

namespace {

const char* const kUsage =
    "Usage: visiontest [--help]\n"
    "Runs the self-test of the library on the pictures under testdata/ in the\n"
    "working directory: the face finder on testdata/faces.jpg, the change\n"
    "finder on testdata/before.png and after.png, five observers over\n"
    "testdata/frames/1.png .. 20.png, and four targets on\n"
    "testdata/images/1-screen.png, whose annotated pictures go to\n"
    "testdata/results/ (created when missing). Results are printed on standard\n"
    "output; under a display each \"Result\" window waits for a key.\n"
    "Exit status: 0 all ran, 1 an input could not be loaded or a result not\n"
    "saved (one line on standard error says which, and where it looked),\n"
    "2 bad usage.\n";

// Runs one test; a failure inside the image library ends that test only.
template <typename Test>
bool run(const char* name, Test test) {
  try {
    return test();
  } catch (const cv::Exception& e) {
    std::cerr << name << ": image library error: " << e.what() << std::endl;
  } catch (const std::exception& e) {
    std::cerr << name << ": " << e.what() << std::endl;
  }
  return false;
}

// The copy of testdata/ installed beside this program, when there is one.
std::string installed_testdata() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "";
  const std::filesystem::path data = (self.parent_path() / VISIONTEST_DATA_FROM_BIN).lexically_normal();
  return std::filesystem::is_regular_file(data / "faces.jpg", ec) ? data.string() : "";
}

// Where a run without its pictures should look instead.
std::string where_to_run() {
  const std::string installed = installed_testdata();
  if (installed.empty()) return "run visiontest in a folder that holds testdata/, such as the source tree";
  return "run visiontest in a folder that holds testdata/, such as a copy of " + installed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
      std::cout << kUsage;
      return 0;
    }
    std::cerr << "visiontest: unknown argument " << argv[1] << " (visiontest --help)" << std::endl;
    return 2;
  }
  std::error_code ec;
  const std::string here = std::filesystem::current_path(ec).string();
  // Every input once before anything runs: a missing one would otherwise
  // give dozens of messages and results that were never made.
  for (const std::string& path : input_paths()) {
    std::string why;
    if (load_image(path.c_str(), kLoadUnchanged, &why).empty()) {
      std::cerr << "visiontest: cannot load " << path << " in " << here << " (" << why << "): " << where_to_run()
                << std::endl;
      return 1;
    }
  }
  // The finder test saves its pictures here; a fresh checkout has no such folder.
  std::filesystem::create_directories("testdata/results", ec);
  if (ec || access("testdata/results", W_OK) != 0) {
    std::cerr << "visiontest: cannot write to testdata/results in " << here << " ("
              << (ec ? ec.message() : std::string("not writable")) << ")" << std::endl;
    return 1;
  }

  bool ok = run("test_face_finder", test_face_finder);
  ok = run("test_change_finder", test_change_finder) && ok;
  ok = run("test_sem", test_sem) && ok;
  ok = run("test_finder", test_finder) && ok;
  if (!ok) {
    std::cerr << "visiontest: not every test could do its work in " << here << " (see above)" << std::endl;
    return 1;
  }
  return 0;
}
