// SPDX-License-Identifier: Apache-2.0
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "jni/exclusive_output.h"
#include "support/test_support.h"

using namespace vision::detail;

namespace fs = std::filesystem;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

// A path that cannot be opened gives an empty string, not an error, so a missing file shows up as
// a mismatch in the caller's comparison.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// How many names dir holds: shows leftovers of the temporary file.
int entries(const std::string& dir) {
  int n = 0;
  // Only direct children count, without the dot entries; a subdirectory counts as one, and a
  // directory that cannot be opened throws.
  for (const auto& e : fs::directory_iterator(dir)) {
    (void)e;
    ++n;
  }
  return n;
}

}  // namespace

TEST(ExclusiveOutput, WrittenFileReplacesTheFinalNameAndKeepsItsExtension) {
  TempDir dir;
  const std::string final_path = dir.file("diff-42.png");
  ExclusiveOutput out(final_path);
  ASSERT_NE(out.temp_path(), nullptr);
  const std::string temp = out.temp_path();
  // A rename replaces its target in one step only within one file system, which sharing the
  // directory provides.
  EXPECT_EQ(fs::path(temp).parent_path(), fs::path(final_path).parent_path());
  EXPECT_EQ(fs::path(temp).extension(), ".png") << temp;
  EXPECT_NE(temp, final_path);
  struct stat st {};
  // Success here also shows that the file already exists before anything has been written to it.
  ASSERT_EQ(stat(temp.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "private to its owner";

  write_file(temp, "image bytes");
  EXPECT_TRUE(out.commit());
  EXPECT_EQ(read_file(final_path), "image bytes");
  EXPECT_FALSE(fs::exists(temp));
  // A leftover temporary file would make this 2.
  EXPECT_EQ(entries(dir.path()), 1);
}

TEST(ExclusiveOutput, NothingWrittenLeavesTheFinalNameAlone) {
  TempDir dir;
  const std::string final_path = dir.file("diff-42.png");
  write_file(final_path, "earlier output");
  ExclusiveOutput out(final_path);
  ASSERT_NE(out.temp_path(), nullptr);
  // The temporary file exists but is still empty, and that alone makes commit() refuse.
  EXPECT_FALSE(out.commit());
  EXPECT_EQ(read_file(final_path), "earlier output");
  // out is still alive here, so commit() itself removed the temporary file, not the destructor.
  EXPECT_EQ(entries(dir.path()), 1);
}

TEST(ExclusiveOutput, PlantedLinksAreReplacedNotFollowed) {
  TempDir dir;
  const std::string victim = write_file(dir.file("victim.txt"), "precious");
  const std::string absent = dir.file("created-through-link");
  struct Case {
    std::string target;
    const char* what;
  };
  const Case cases[] = {{victim, "link to an existing file"}, {absent, "dangling link"}};
  for (const Case& c : cases) {
    const std::string final_path = dir.file("diff-7.png");
    // Removes the name itself, never a link's target. The first pass finds nothing to remove; the
    // second must clear the first result, since create_symlink fails on an existing name.
    fs::remove(final_path);
    fs::create_symlink(c.target, final_path);
    {
      ExclusiveOutput out(final_path);
      ASSERT_NE(out.temp_path(), nullptr) << c.what;
      write_file(out.temp_path(), "new image");
      EXPECT_TRUE(out.commit()) << c.what;
    }
    // read_file follows links, so the content check below would pass even for a write through the
    // link; this check tells the two apart.
    EXPECT_FALSE(fs::is_symlink(final_path)) << c.what;
    EXPECT_EQ(read_file(final_path), "new image") << c.what;
    EXPECT_EQ(read_file(victim), "precious") << c.what;
    EXPECT_FALSE(fs::exists(absent)) << c.what;
  }
}

TEST(ExclusiveOutput, UncommittedTemporaryFileIsRemoved) {
  TempDir dir;
  {
    // Closing the scope without commit() leaves the clean-up to the destructor.
    ExclusiveOutput out(dir.file("diff-1.png"));
    ASSERT_NE(out.temp_path(), nullptr);
    write_file(out.temp_path(), "abandoned");
  }
  EXPECT_EQ(entries(dir.path()), 0);
}

TEST(ExclusiveOutput, FailuresAreReportedAndLeaveNothingBehind) {
  TempDir dir;
  {
    // No directory to create the temporary file in.
    testing::internal::CaptureStderr();
    ExclusiveOutput out(dir.file("missing/diff-1.png"));
    EXPECT_EQ(out.temp_path(), nullptr);
    EXPECT_FALSE(out.commit());
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Cannot create a temporary file for"), std::string::npos);
  }
  {
    // A directory planted at the final name cannot be replaced by a file.
    const std::string final_path = dir.file("diff-2.png");
    fs::create_directory(final_path);
    ExclusiveOutput out(final_path);
    ASSERT_NE(out.temp_path(), nullptr);
    write_file(out.temp_path(), "image");
    // Capture starts after construction, so the message found must come from commit().
    testing::internal::CaptureStderr();
    EXPECT_FALSE(out.commit());
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Cannot move"), std::string::npos);
    EXPECT_TRUE(fs::is_directory(final_path));
    // The one entry is the planted directory: the failed commit() has already dropped its
    // temporary file, with out still in scope.
    EXPECT_EQ(entries(dir.path()), 1);
  }
}

TEST(ExclusiveOutput, NameWithoutExtensionGetsASuffixOnly) {
  TempDir dir;
  const std::string final_path = dir.file("plain");
  ExclusiveOutput out(final_path);
  ASSERT_NE(out.temp_path(), nullptr);
  // rfind with position 0 can match only at the start, making this a prefix test: "plain" must
  // become "plain." plus a suffix.
  EXPECT_EQ(std::string(out.temp_path()).rfind(final_path + ".", 0), 0u) << out.temp_path();
  write_file(out.temp_path(), "x");
  EXPECT_TRUE(out.commit());
  EXPECT_EQ(read_file(final_path), "x");
}
