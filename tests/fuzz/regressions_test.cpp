// Replays the fuzz targets' seed corpus and every input that once broke the
// library (tests/fuzz/regressions/<target>/, one file per finding, named
// after it) through the fuzz harnesses, which abort on any broken rule.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

namespace fs = std::filesystem;

// The name serves twice: replay() builds the input folder from it and the suite uses it as the
// test's suffix. It therefore has to match the directory and keep to letters, digits and
// underscores, as gtest requires.
struct Target {
  const char* name;
  void (*run)(const uint8_t*, size_t);
};

const Target kTargets[] = {
    {"box_text", fuzz::box_text},
    {"ocr_matcher", fuzz::ocr_matcher},
    {"screendiff", fuzz::screendiff},
    {"match_by_template", fuzz::match_by_template},
    {"png_reader", fuzz::png_reader},
};

std::vector<fs::path> inputs(const std::string& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  // With the error code a missing folder yields an empty list instead of an exception, and
  // replay() decides whether that is a failure.
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (entry.is_regular_file() && entry.path().filename().string()[0] != '.') files.push_back(entry.path());
  }
  // Directory order is unspecified; sorting makes each run replay the files in the same order.
  std::sort(files.begin(), files.end());
  return files;
}

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The folder is relative, so the test has to run from the directory that holds tests/. A broken
// rule aborts the process, so the files after it are not replayed.
void replay(const Target& target, const std::string& kind, bool must_exist) {
  const std::string folder = std::string("tests/fuzz/") + kind + "/" + target.name;
  const std::vector<fs::path> files = inputs(folder);
  if (must_exist) {
    EXPECT_FALSE(files.empty()) << "no inputs under " << folder;
  }
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.string());
    const std::string bytes = read(file);
    target.run(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
}

// gtest finds this through the namespace of Target and prints the name instead of the struct's raw
// bytes.
void PrintTo(const Target& target, std::ostream* out) { *out << target.name; }

class FuzzInputs : public ::testing::TestWithParam<Target> {};

TEST_P(FuzzInputs, SeedCorpusPasses) { replay(GetParam(), "corpus", true); }

// A target without findings may have no folder, so an empty list passes here.
TEST_P(FuzzInputs, EarlierFindingsStayMended) { replay(GetParam(), "regressions", false); }

INSTANTIATE_TEST_SUITE_P(Targets, FuzzInputs, ::testing::ValuesIn(kTargets),
                         [](const ::testing::TestParamInfo<Target>& info) { return std::string(info.param.name); });

}  // namespace
