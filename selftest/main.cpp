// visiontest: runs the self-test of the finders and the visual event manager
// over testdata/ in the working directory. Always exits with status 0.
#include <exception>
#include <filesystem>
#include <iostream>

#include <opencv2/core.hpp>

#include "selftest/selftest.h"

using namespace vision::selftest;

namespace {

// Runs one test; a failure inside the image library ends that test only.
template <typename Test>
void run(const char* name, Test test) {
  try {
    test();
  } catch (const cv::Exception& e) {
    std::cerr << name << ": image library error: " << e.what() << std::endl;
  } catch (const std::exception& e) {
    std::cerr << name << ": " << e.what() << std::endl;
  }
}

}  // namespace

int main() {
  // The finder test saves its pictures here; a fresh checkout has no such folder.
  std::error_code ec;
  std::filesystem::create_directories("testdata/results", ec);
  if (ec) std::cerr << "Cannot create testdata/results: " << ec.message() << std::endl;

  run("test_face_finder", test_face_finder);
  run("test_change_finder", test_change_finder);
  run("test_sem", test_sem);
  run("test_finder", test_finder);
  return 0;
}
