// SPDX-License-Identifier: Apache-2.0
// The caches of decoded pictures and of recognitions: keyed by content, so
// a file rewritten in place is never served stale; bounded by
// VISION_CACHE_MB; safe on several threads; off at 0.
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "io/content_cache.h"
#include "support/test_support.h"
#include "text/recognition_cache.h"
#include "vision/vision.h"

using namespace vision;
using namespace vision::detail;
using testsupport::TempDir;

namespace {

// Sets VISION_CACHE_MB for one test and empties both caches around it.
class CacheBudget {
 public:
  // A null mb removes the variable, which leaves the default budget in force. Both caches are
  // emptied after the variable is set, so the counts a test reads start from zero. Since it
  // changes the environment, create and destroy it while no other thread is using the caches.
  explicit CacheBudget(const char* mb) {
    if (mb) {
      setenv("VISION_CACHE_MB", mb, 1);
    } else {
      unsetenv("VISION_CACHE_MB");
    }
    clear_picture_cache();
    clear_recognition_cache();
  }
  // Unsets the variable instead of restoring an earlier value. A budget nested inside another
  // therefore leaves the default behind it and empties the outer one's caches too.
  ~CacheBudget() {
    unsetenv("VISION_CACHE_MB");
    clear_picture_cache();
    clear_recognition_cache();
  }
};

// A screen with one bright block at (x, y) on a textured background.
cv::Mat screen_with_block(int x, int y, cv::Size size = cv::Size(320, 200)) {
  // The pixels depend on the arguments alone, so tests call this again to get the expected
  // picture. The background stays dark: at row 10, column 20 it is (130 % 97, 270 % 89, 40) = (33,
  // 3, 40). The block is 24x16 with a red 8x6 patch inside, so a 24x16 cut at (x, y) holds no
  // background and is the same wherever the block stands.
  cv::Mat screen(size, CV_8UC3);
  for (int r = 0; r < size.height; ++r) {
    for (int c = 0; c < size.width; ++c) {
      screen.at<cv::Vec3b>(r, c) = cv::Vec3b(static_cast<uchar>((r * 7 + c * 3) % 97),
                                             static_cast<uchar>((r * 5 + c * 11) % 89), static_cast<uchar>(40));
    }
  }
  cv::rectangle(screen, cv::Rect(x, y, 24, 16), cv::Scalar(250, 250, 250), cv::FILLED);
  cv::rectangle(screen, cv::Rect(x + 6, y + 4, 8, 6), cv::Scalar(0, 0, 200), cv::FILLED);
  return screen;
}

// Writes a picture in place: the same inode, size and time stamps as before.
void rewrite_keeping_stamps(const std::string& path, const cv::Mat& picture) {
  // The path must already hold a PPM of the same dimensions: that format is uncompressed, so equal
  // dimensions give an equal file size. The checks at the end make sure the disguise worked; they
  // cover size, inode and modification time, while the change time still moves, as utimensat
  // itself updates it.
  struct stat before {};
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  std::vector<uchar> bytes;
  ASSERT_TRUE(cv::imencode(".ppm", picture, bytes));
  {
    // Opening for both reading and writing overwrites the bytes without truncating the file. The
    // enclosing block closes the stream before the stamps are put back; a later flush would set a
    // new modification time.
    std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(0);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // The order is fixed by utimensat: access time first, then modification time.
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  struct stat after {};
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  ASSERT_EQ(after.st_size, before.st_size);
  ASSERT_EQ(after.st_ino, before.st_ino);
  ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

// Reads the status file word by word until the VmRSS label and returns the number after it, in kB.
// Gives 0 when the label is not found.
long rss_kb() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      long kb = 0;
      status >> kb;
      return kb;
    }
  }
  return 0;
}

}  // namespace

// Finds the block at (40, 30), moves it to (200, 150) by rewriting the file under the same stamps,
// and searches again. A cache that trusted path, size and modification time would still answer
// (40, 30).
TEST(ContentCache, AFileRewrittenInPlaceGivesTheNewAnswer) {
  CacheBudget budget(nullptr);
  TempDir dir;
  const std::string screen_path = dir.file("screen.ppm");
  const std::string target_path = dir.file("target.png");
  const cv::Mat first = screen_with_block(40, 30);
  ASSERT_TRUE(cv::imwrite(screen_path, first));
  ASSERT_TRUE(cv::imwrite(target_path, first(cv::Rect(40, 30, 24, 16))));

  std::vector<Match> before = match_by_template(screen_path.c_str(), target_path.c_str(), 1, 0.9, false, 0, 0, 0, 0,
                                                false, nullptr);
  ASSERT_EQ(before.size(), 1u);
  EXPECT_EQ(before[0].x, 40);
  EXPECT_EQ(before[0].y, 30);
  // Served from the cache the second time, and the same.
  EXPECT_EQ(picture_cache_use().count, 2u);
  std::vector<Match> again = match_by_template(screen_path.c_str(), target_path.c_str(), 1, 0.9, false, 0, 0, 0,
                                               0, false, nullptr);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].x, 40);

  rewrite_keeping_stamps(screen_path, screen_with_block(200, 150));
  std::vector<Match> after = match_by_template(screen_path.c_str(), target_path.c_str(), 1, 0.9, false, 0, 0, 0, 0,
                                               false, nullptr);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].x, 200);
  EXPECT_EQ(after[0].y, 150);
  // The direct load has to see the new pixels as well, not just the template search.
  const cv::Mat loaded = load_image(screen_path.c_str(), kLoadColour);
  EXPECT_EQ(cv::norm(loaded, screen_with_block(200, 150), cv::NORM_INF), 0.0);
}

// Covers the two ways to load: load_image, whose result the caller may draw on, and
// load_image_shared, which hands out the kept picture and must not be written to.
TEST(ContentCache, CallersOwnWhatLoadImageGives) {
  CacheBudget budget(nullptr);
  TempDir dir;
  const std::string path = dir.file("screen.png");
  const cv::Mat picture = screen_with_block(10, 10);
  ASSERT_TRUE(cv::imwrite(path, picture));
  cv::Mat mine = load_image(path.c_str(), kLoadColour);
  ASSERT_FALSE(mine.empty());
  mine.setTo(cv::Scalar(1, 2, 3));  // a caller drawing on its picture
  // If mine shared its pixels with the cache, this second load would come back filled with (1, 2,
  // 3).
  EXPECT_EQ(cv::norm(load_image(path.c_str(), kLoadColour), picture, cv::NORM_INF), 0.0);
  bool shared = false;
  const cv::Mat kept = load_image_shared(path.c_str(), kLoadColour, nullptr, &shared);
  EXPECT_TRUE(shared);
  EXPECT_EQ(cv::norm(kept, picture, cv::NORM_INF), 0.0);
  // Grey and colour loads of one file are kept apart.
  EXPECT_EQ(load_image(path.c_str(), kLoadGrey).channels(), 1);
}

// The annotated output is based on a picture that the cache may be holding, so drawing straight on
// it would spoil later loads of the same file.
TEST(ContentCache, TheAnnotatedDiffNeverDrawsOnAKeptPicture) {
  CacheBudget budget(nullptr);
  TempDir dir;
  const std::string a = dir.file("a.png"), b = dir.file("b.png"), out = dir.file("out.png");
  ASSERT_TRUE(cv::imwrite(a, screen_with_block(20, 20)));
  ASSERT_TRUE(cv::imwrite(b, screen_with_block(150, 100)));
  // This must be a copy of its own, as load_image gives; if it shared the kept pixels, the
  // comparison at the end would compare a picture with itself.
  const cv::Mat b_pixels = load_image(b.c_str(), kLoadColour);
  // The second call works from whatever the first left in the cache. Two regions are expected each
  // time: where the block was and where it went.
  for (int i = 0; i < 2; ++i) {
    const std::vector<DiffRegion> regions = screendiff(a.c_str(), b.c_str(), out.c_str());
    EXPECT_EQ(regions.size(), 2u) << "call " << i;
  }
  EXPECT_EQ(cv::norm(load_image(b.c_str(), kLoadColour), b_pixels, cv::NORM_INF), 0.0);
}

// The kept count follows from the sizes: 320 x 200 x 3 is 192000 bytes, and 1048576 / 192000 is
// 5.46, so five of the eight pictures fit.
TEST(ContentCache, EvictsTheLeastRecentlyUsedWithinTheBudget) {
  CacheBudget budget("1");  // 1 MiB: a 320x200 colour picture takes 187.5 KiB
  TempDir dir;
  std::vector<std::string> paths;
  for (int i = 0; i < 8; ++i) {
    paths.push_back(dir.file("s" + std::to_string(i) + ".png"));
    ASSERT_TRUE(cv::imwrite(paths.back(), screen_with_block(10 + i * 20, 10)));
  }
  for (const std::string& p : paths) ASSERT_FALSE(load_image(p.c_str(), kLoadColour).empty());
  const CacheUse use = picture_cache_use();
  EXPECT_EQ(use.count, 5u);
  EXPECT_LE(use.bytes, 1u << 20);
  // The oldest went first; the newest is still there.
  bool shared = false;
  // The shared flag tells whether the cache holds the returned picture, not whether this was a
  // hit: it is also true for one just decoded and stored. Loading the front path again adds a
  // picture, and the count stays at five because another leaves.
  load_image_shared(paths.back().c_str(), kLoadColour, nullptr, &shared);
  EXPECT_TRUE(shared);
  load_image_shared(paths.front().c_str(), kLoadColour, nullptr, &shared);
  EXPECT_TRUE(shared) << "loaded again, and kept again";
  EXPECT_EQ(picture_cache_use().count, 5u);
  // A picture larger than the whole budget is never kept.
  const std::string big = dir.file("big.png");
  // 800 x 600 x 3 is 1440000 bytes, more than the 1048576 of the budget.
  ASSERT_TRUE(cv::imwrite(big, screen_with_block(10, 10, cv::Size(800, 600))));
  load_image_shared(big.c_str(), kLoadColour, nullptr, &shared);
  EXPECT_FALSE(shared);
  EXPECT_LE(picture_cache_use().bytes, 1u << 20);
}

TEST(ContentCache, OffAtZero) {
  CacheBudget budget("0");
  TempDir dir;
  const std::string path = dir.file("screen.png");
  ASSERT_TRUE(cv::imwrite(path, screen_with_block(10, 10)));
  // Starts as true so that the check after the loop proves the call writes false.
  bool shared = true;
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(load_image_shared(path.c_str(), kLoadColour, nullptr, &shared).empty());
  EXPECT_FALSE(shared);
  EXPECT_EQ(picture_cache_use().count, 0u);
  OCRResult result;
  const cv::Mat grey(40, 120, CV_8UC1, cv::Scalar(255));
  // Recognition itself must still succeed on the blank picture; only the keeping of its result is
  // switched off.
  ASSERT_TRUE(recognize_screen_text(grey, 0, 0, 0, 0, result));
  EXPECT_EQ(recognition_cache_use().count, 0u);
}

// Takes reference diffs with the cache off, then has eight threads repeat the searches and diffs
// with it on. Threads count mismatches in an atomic, which is checked once they have all joined.
TEST(ContentCache, ConcurrentCallsGiveTheUncachedAnswers) {
  TempDir dir;
  const int kScreens = 4;
  std::vector<std::string> screens, targets;
  for (int i = 0; i < kScreens; ++i) {
    screens.push_back(dir.file("screen" + std::to_string(i) + ".png"));
    targets.push_back(dir.file("target" + std::to_string(i) + ".png"));
    const cv::Mat s = screen_with_block(20 + 60 * i, 30 + 20 * i);
    ASSERT_TRUE(cv::imwrite(screens.back(), s));
    ASSERT_TRUE(cv::imwrite(targets.back(), s(cv::Rect(20 + 60 * i, 30 + 20 * i, 24, 16))));
  }
  std::vector<std::vector<DiffRegion>> uncached_diffs;
  {
    // Lives in its own block so that its destructor, which unsets the variable and empties the
    // caches, has run before the default budget is set up for the threads.
    CacheBudget off("0");
    for (int i = 0; i < kScreens; ++i) {
      uncached_diffs.push_back(screendiff(screens[0].c_str(), screens[i].c_str(), nullptr));
    }
  }
  CacheBudget on(nullptr);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 10; ++round) {
        // Staggers the threads: thread 5 in round 2 takes screen 7 % 4 = 3. In any one round
        // number each screen falls to two threads, so the same entries are asked for from several
        // sides.
        const int i = (t + round) % kScreens;
        const std::vector<Match> m = search_template(load_image(screens[i].c_str(), kLoadColour),
                                                     load_image(targets[i].c_str(), kLoadColour), 1, 0.9, false, 0,
                                                     0, 0, 0);
        if (m.size() != 1 || m[0].x != 20 + 60 * i || m[0].y != 30 + 20 * i) ++wrong;
        const std::vector<DiffRegion> d = screendiff(screens[0].c_str(), screens[i].c_str(), nullptr);
        // A difference in length counts once here, and the loop below stops at the shorter list so
        // that it never reads past either end.
        if (d.size() != uncached_diffs[i].size()) ++wrong;
        for (std::size_t k = 0; k < d.size() && k < uncached_diffs[i].size(); ++k) {
          if (d[k].x != uncached_diffs[i][k].x || d[k].y != uncached_diffs[i][k].y || d[k].w != uncached_diffs[i][k].w ||
              d[k].h != uncached_diffs[i][k].h) {
            ++wrong;
          }
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  // The targets are the same block cut from each screen: the same bytes,
  // one picture kept for all four.
  EXPECT_EQ(picture_cache_use().count, static_cast<std::size_t>(kScreens + 1));
}

// The word sought is not part of the key: the whole region is recognised once, and each search
// looks through the kept result.
TEST(ContentCache, RecognitionsAreKeptByPixelsRegionAndSettings) {
  CacheBudget budget(nullptr);
  cv::Mat screen(120, 400, CV_8UC1, cv::Scalar(255));
  cv::putText(screen, "Cancel Apply", cv::Point(20, 70), cv::FONT_HERSHEY_SIMPLEX, 1.0, cv::Scalar(0), 2);
  const std::vector<Match> first = search_text(screen, "Apply", 1, 4, 0, 0, 0, 0);
  ASSERT_EQ(recognition_cache_use().count, 1u);
  const std::vector<Match> second = search_text(screen, "Cancel", 1, 5, 0, 0, 0, 0);
  EXPECT_EQ(recognition_cache_use().count, 1u) << "the second word on the same screen is a hit";
  // The same answers as without the cache.
  std::vector<Match> uncached_first, uncached_second;
  {
    // Leaving this block empties the recognition cache, so the count of four at the end includes
    // only what is recognised after it. That is why the plain screen is searched once more below.
    CacheBudget off("0");
    uncached_first = search_text(screen, "Apply", 1, 4, 0, 0, 0, 0);
    uncached_second = search_text(screen, "Cancel", 1, 5, 0, 0, 0, 0);
  }
  ASSERT_EQ(first.size(), uncached_first.size());
  ASSERT_EQ(second.size(), uncached_second.size());
  for (std::size_t i = 0; i < first.size(); ++i) EXPECT_EQ(first[i].x, uncached_first[i].x);
  for (std::size_t i = 0; i < second.size(); ++i) EXPECT_EQ(second[i].x, uncached_second[i].x);
  // One pixel changed, another region, other settings: each a recognition of its own.
  search_text(screen, "Apply", 1, 4, 0, 0, 0, 0);
  // A deep copy, because screen must keep its own pixels for the region and settings cases that
  // follow.
  cv::Mat touched = screen.clone();
  touched.at<uchar>(0, 0) = 0;
  OCRResult result;
  ASSERT_TRUE(recognize_screen_text(touched, 0, 0, 0, 0, result));
  ASSERT_TRUE(recognize_screen_text(screen, 10, 10, 300, 100, result));
  OCRSettings settings;
  settings.lift_dark_regions = false;
  ASSERT_TRUE(recognize_screen_text(screen, 0, 0, 0, 0, result, nullptr, settings));
  // The four are the plain screen, the copy with one pixel changed, the 300x100 region, and the
  // screen with lift_dark_regions off.
  EXPECT_EQ(recognition_cache_use().count, 4u);
}

TEST(ContentCache, MemoryStaysWithinTheBudgetOverAThousandScreens) {
  CacheBudget budget("32");
  TempDir dir;
  const std::string path = dir.file("screen.ppm");
  // 640x400 colour: 750 KiB a picture, 730 MiB for all of them if kept.
  cv::Mat screen = screen_with_block(0, 0, cv::Size(640, 400));
  ASSERT_TRUE(cv::imwrite(path, screen));
  ASSERT_FALSE(load_image(path.c_str(), kLoadColour).empty());
  // Measured after a first load, so that the one-off cost of starting the decoder and the cache
  // does not count as growth.
  const long before = rss_kb();
  for (int i = 0; i < 1000; ++i) {
    // Flips are never undone within the loop: the row repeats every 400 steps and the column every
    // 640, so the same pixel comes round only after 3200. Each of the 1000 screens therefore
    // differs from all before it.
    screen.at<cv::Vec3b>(i % 400, (i * 7) % 640)[0] ^= 0xFF;  // a different screen each time
    rewrite_keeping_stamps(path, screen);
    bool shared = false;
    const cv::Mat loaded = load_image_shared(path.c_str(), kLoadColour, nullptr, &shared);
    ASSERT_TRUE(shared);
    // Checks the very pixel just flipped, which a stale picture from the previous step would get
    // wrong.
    ASSERT_EQ(loaded.at<cv::Vec3b>(i % 400, (i * 7) % 640), screen.at<cv::Vec3b>(i % 400, (i * 7) % 640));
  }
  const CacheUse use = picture_cache_use();
  EXPECT_LE(use.bytes, 32u << 20);
  // A lower bound, so that a cache keeping almost nothing fails too: 32 MiB is 33554432 bytes, and
  // at 768000 bytes a picture there is room for 43.
  EXPECT_GE(use.count, 40u);
  const long grown_mb = (rss_kb() - before) / 1024;
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's allocator keeps freed blocks in quarantine: resident
  // memory says nothing about the cache there.
  (void)grown_mb;
#else
  // The limit is 56 MiB: the budget plus 24 for allocator overhead and other working memory. It
  // catches evicted pictures whose memory is not released, which the cache's own byte count would
  // not show.
  EXPECT_LE(grown_mb, 32 + 24) << "resident memory grew by " << grown_mb << " MiB for a 32 MiB budget";
#endif
}
