// SPDX-License-Identifier: Apache-2.0
// Text search on real X desktops against the engine's command-line program.
// bench/make_desktops.sh draws the corpus (xterm in bitmap and TrueType
// fonts, light and dark themes, xmessage dialogs; 1280x800, 1920x1080 and a
// 2x HiDPI 2560x1600) with the place of every word. For each distinct word
// of a screen:
//   search   the first result of the text search (n 1) counts when its
//            centre lies inside a place of the word;
//   program  `tesseract` on the same grey 2x image, tsv, --psm 3: its first
//            word whose text contains the target (case folded) counts when
//            its centre lies inside a place of the word.
// A word's row (font, theme) is that of its first place on the screen. Then
// the time per call: repeated match_by_ocr calls on the screen file against
// the program on the 2x file (one thread, and its default threads), and the
// settings behind the decisions (layout mode, resolution hint, dark regions,
// word gaps, 3x enlargement), per screen size. Run from the repository root
// (or set VISION_SOURCE_DIR); needs Xvfb and the packages of scripts/setup.sh.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "vision/vision.h"
#include "text/ocr_engine.h"

using namespace vision;
using namespace vision::detail;

namespace {

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

std::string fold(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

struct Place {
  std::string screen, size, font, theme, word;
  cv::Rect box;
};

struct Target {
  std::string word;                  // as typed at its first place
  std::string font, theme;           // of the first place
  std::vector<cv::Rect> places;      // every place of the text, also inside longer words
};

bool centre_in(const cv::Rect& r, const std::vector<cv::Rect>& places) {
  const double cx = r.x + r.width / 2.0, cy = r.y + r.height / 2.0;
  for (const cv::Rect& p : places) {
    if (cx >= p.x && cx <= p.x + p.width && cy >= p.y && cy <= p.y + p.height) return true;
  }
  return false;
}

// The distinct words of one screen, each with all places of its text.
std::vector<Target> targets_of(const std::vector<Place>& places) {
  std::vector<Target> targets;
  std::set<std::string> seen;
  for (const Place& p : places) {
    const std::string t = fold(p.word);
    if (!seen.insert(t).second) continue;
    Target target{p.word, p.font, p.theme, {}};
    for (const Place& q : places) {
      const std::string w = fold(q.word);
      const int cw = q.box.width / static_cast<int>(q.word.size());
      for (size_t at = w.find(t); at != std::string::npos; at = w.find(t, at + 1)) {
        target.places.push_back(cv::Rect(q.box.x + static_cast<int>(at) * cw, q.box.y,
                                         static_cast<int>(t.size()) * cw, q.box.height));
      }
    }
    targets.push_back(target);
  }
  return targets;
}

struct CliWord {
  std::string text;
  cv::Rect box;  // screen coordinates
};

// Words of the program's tsv output (level 5), boxes halved to the screen.
std::vector<CliWord> read_tsv(const std::string& path) {
  std::vector<CliWord> words;
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    std::string cell;
    while (std::getline(ss, cell, '\t')) f.push_back(cell);
    if (f.size() < 12 || f[0] != "5" || f[11].empty()) continue;
    const int l = std::atoi(f[6].c_str()), t = std::atoi(f[7].c_str());
    const int w = std::atoi(f[8].c_str()), h = std::atoi(f[9].c_str());
    words.push_back({f[11], cv::Rect(l / 2, t / 2, w / 2, h / 2)});
  }
  return words;
}

bool cli_found(const std::vector<CliWord>& words, const Target& t) {
  const std::string want = fold(t.word);
  for (const CliWord& w : words) {
    if (fold(w.text).find(want) != std::string::npos) return centre_in(w.box, t.places);
  }
  return false;
}

bool search_found(OCRResult& result, const Target& t) {
  OCRMatcher matcher(result, t.word);
  std::vector<Match> m = collect_matches(matcher, 1, 1.0);
  return !m.empty() && centre_in(cv::Rect(m[0].x, m[0].y, m[0].w, m[0].h), t.places);
}

OCRResult without_gaps(const OCRResult& r) {
  OCRResult out;
  for (const OCRChar& c : r.chars) {
    if (c.ch != kOCRWordGap) out.add(c);
  }
  return out;
}

// The search's recognition at another enlargement (boxes back to the screen).
OCRResult recognize_enlarged(const cv::Mat& grey, int factor, const OCRSettings& s) {
  cv::Mat big;
  cv::resize(grey, big, cv::Size(grey.cols * factor, grey.rows * factor), 0, 0, cv::INTER_LINEAR);
  OCRResult r = OCR::recognize(big.data, big.cols, big.rows, 8, s);
  for (OCRChar& c : r) {
    if (c.ch == kOCRWordGap) continue;
    c.x0 /= factor;
    c.y0 /= factor;
    c.x1 /= factor;
    c.y1 /= factor;
  }
  return r;
}

struct Variant {
  const char* name;
  OCRSettings settings;
  bool gaps;
  int factor;
};

struct Tally {
  int words = 0, search = 0, cli = 0;
};

double cli_seconds(const std::string& image, const std::string& env, int runs, const std::string& tsv_base) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    const std::string cmd = env + " tesseract '" + image + "' '" + tsv_base + "' --psm 3 tsv >/dev/null 2>&1";
    const double t0 = now();
    if (std::system(cmd.c_str()) != 0) return -1.0;
    t.push_back(now() - t0);
  }
  return median(t);
}

std::string load_line() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

}  // namespace

int main() {
  std::string root = ".";
  if (const char* dir = std::getenv("VISION_SOURCE_DIR")) root = dir;
  if (std::system("command -v tesseract >/dev/null 2>&1") != 0) {
    std::fprintf(stderr, "bench_ocr: the tesseract program is not installed (package tesseract-ocr)\n");
    return 1;
  }
  const std::string tmp = (std::filesystem::temp_directory_path() / ("bench-ocr-" + std::to_string(getpid()))).string();
  std::filesystem::create_directories(tmp);
  const std::string corpus = tmp + "/corpus";
  const std::string make = "bash '" + root + "/bench/make_desktops.sh' '" + corpus + "' >/dev/null";
  if (std::system(make.c_str()) != 0) {
    std::fprintf(stderr, "bench_ocr: drawing the desktops failed (%s)\n", make.c_str());
    return 1;
  }

  std::map<std::string, std::vector<Place>> screens;  // by screen name, in file order
  std::vector<std::string> order;
  {
    std::ifstream in(corpus + "/truth.tsv");
    std::string line;
    while (std::getline(in, line)) {
      std::stringstream ss(line);
      Place p;
      int x, y, w, h;
      std::getline(ss, p.screen, '\t');
      std::getline(ss, p.size, '\t');
      std::getline(ss, p.font, '\t');
      std::getline(ss, p.theme, '\t');
      std::getline(ss, p.word, '\t');
      ss >> x >> y >> w >> h;
      p.box = cv::Rect(x, y, w, h);
      if (screens.find(p.screen) == screens.end()) order.push_back(p.screen);
      screens[p.screen].push_back(p);
    }
  }

  OCRSettings sparse;  // the search's defaults, one change at a time
  sparse.lift_dark_regions = false;
  sparse.resolution_hint = false;
  OCRSettings automatic = sparse;
  automatic.page_mode = 3;
  auto with = [](OCRSettings s, bool lift, bool hint) {
    s.lift_dark_regions = lift;
    s.resolution_hint = hint;
    return s;
  };
  const std::vector<Variant> variants = {
      {"psm 11 (before)", sparse, false, 2},
      {"psm 3", automatic, false, 2},
      {"psm 11 + dark lift", with(sparse, true, false), false, 2},
      {"psm 3 + dark lift", with(automatic, true, false), false, 2},
      {"psm 11 + lift + dpi hint", with(sparse, true, true), false, 2},
      {"psm 3 + lift + dpi hint", with(automatic, true, true), false, 2},
      {"psm 11 + lift + gaps (search)", with(sparse, true, false), true, 2},
      {"psm 3 + lift + gaps", with(automatic, true, false), true, 2},
      {"the search at 3x", with(sparse, true, false), true, 3},
  };

  std::map<std::string, Tally> by_size, by_font, by_theme;
  std::map<std::string, std::vector<int>> variant_found;  // by size, per variant
  std::map<std::string, std::vector<double>> variant_time;
  std::map<std::string, int> size_words;
  struct Timing {
    std::string screen;
    double search_first, search_later, cli1, cli_default, lift;
  };
  std::vector<Timing> timings;
  std::vector<std::string> misses;

  for (const std::string& name : order) {
    const std::vector<Place>& places = screens[name];
    const std::string png = corpus + "/" + name + ".png";
    const std::string size = places.front().size;
    cv::Mat grey = cv::imread(png, cv::IMREAD_GRAYSCALE);
    if (grey.empty()) {
      std::fprintf(stderr, "bench_ocr: cannot read %s\n", png.c_str());
      return 1;
    }
    cv::Mat big;
    cv::resize(grey, big, cv::Size(grey.cols * 2, grey.rows * 2), 0, 0, cv::INTER_LINEAR);
    const std::string big_png = tmp + "/" + name + "_2x.png";
    cv::imwrite(big_png, big);

    // Time per call: the program (one thread, the same work as the search;
    // then its default threads), and the search's repeated calls.
    const std::string tsv = tmp + "/" + name;
    const double cli1 = cli_seconds(big_png, "OMP_THREAD_LIMIT=1", 3, tsv);
    const double cli_default = cli_seconds(big_png, "env -u OMP_THREAD_LIMIT", 1, tsv);
    if (cli1 < 0 || cli_default < 0) {
      std::fprintf(stderr, "bench_ocr: the tesseract program failed on %s\n", big_png.c_str());
      return 1;
    }
    std::vector<CliWord> cli_words = read_tsv(tsv + ".tsv");
    std::vector<double> calls;
    for (int i = 0; i < 4; ++i) {
      const double t0 = now();
      match_by_ocr(png.c_str(), "Cancel", 1, 1.0, 0, 0, 0, 0, false, false);
      calls.push_back(now() - t0);
    }
    std::vector<double> lifts;
    for (int i = 0; i < 3; ++i) {
      const double t0 = now();
      cv::Mat lifted = lift_dark_regions(big);
      lifts.push_back(now() - t0);
    }
    timings.push_back({name, calls[0], median({calls.begin() + 1, calls.end()}), cli1, cli_default, median(lifts)});

    const std::vector<Target> targets = targets_of(places);
    OCRResult result;
    recognize_screen_text(grey, 0, 0, 0, 0, result);
    for (const Target& t : targets) {
      const bool ours = search_found(result, t), theirs = cli_found(cli_words, t);
      for (Tally* tally : {&by_size[size], &by_font[t.font], &by_theme[t.theme]}) {
        tally->words++;
        tally->search += ours;
        tally->cli += theirs;
      }
      if (!ours && theirs) misses.push_back(name + ": " + t.word + " (" + t.font + ", " + t.theme + ")");
    }
    size_words[size] += static_cast<int>(targets.size());

    std::vector<int>& found = variant_found[size];
    std::vector<double>& secs = variant_time[size];
    found.resize(variants.size(), 0);
    secs.resize(variants.size(), 0.0);
    for (size_t v = 0; v < variants.size(); ++v) {
      const double t0 = now();
      OCRResult r = recognize_enlarged(grey, variants[v].factor, variants[v].settings);
      secs[v] += now() - t0;
      if (!variants[v].gaps) r = without_gaps(r);
      for (const Target& t : targets) found[v] += search_found(r, t);
    }
  }

  std::printf("Text search against `tesseract` (grey 2x, tsv, --psm 3) on real X desktops; load %s\n",
              load_line().c_str());
  std::printf("Words found in place (first result on the word), per screen size\n");
  std::printf("%-12s %6s %8s %8s\n", "size", "words", "search", "program");
  for (const auto& [k, t] : by_size) std::printf("%-12s %6d %8d %8d\n", k.c_str(), t.words, t.search, t.cli);
  std::printf("\nPer font\n%-22s %6s %8s %8s\n", "font", "words", "search", "program");
  for (const auto& [k, t] : by_font) std::printf("%-22s %6d %8d %8d\n", k.c_str(), t.words, t.search, t.cli);
  std::printf("\nPer theme\n%-16s %6s %8s %8s\n", "theme", "words", "search", "program");
  for (const auto& [k, t] : by_theme) std::printf("%-16s %6d %8d %8d\n", k.c_str(), t.words, t.search, t.cli);

  std::printf("\nTime per call (match_by_ocr on the file; program on the 2x file)\n");
  std::printf("%-20s %9s %11s %12s %14s %10s %12s %10s\n", "screen", "call 1", "calls 2-4", "program 1thr",
              "program deflt", "2-4/1thr", "2-4/default", "dark lift");
  for (const Timing& t : timings) {
    std::printf("%-20s %8.3fs %10.3fs %11.3fs %13.3fs %9.2fx %11.2fx %8.1fms\n", t.screen.c_str(), t.search_first,
                t.search_later, t.cli1, t.cli_default, t.search_later / t.cli1, t.search_later / t.cli_default,
                1000.0 * t.lift);
  }

  std::printf("\nSettings behind the decisions: words found in place by the search (recognition seconds, summed)\n");
  std::printf("%-30s", "setting");
  for (const auto& [size, n] : size_words) std::printf(" %18s", (size + " /" + std::to_string(n)).c_str());
  std::printf("\n");
  for (size_t v = 0; v < variants.size(); ++v) {
    std::printf("%-30s", variants[v].name);
    for (const auto& [size, n] : size_words) {
      std::printf(" %10d (%5.1fs)", variant_found[size][v], variant_time[size][v]);
    }
    std::printf("\n");
  }
  if (!misses.empty()) {
    std::printf("\nFound by the program only:\n");
    for (const std::string& m : misses) std::printf("  %s\n", m.c_str());
  }
  std::printf("\nload after the run %s\n", load_line().c_str());
  std::filesystem::remove_all(tmp);
  return 0;
}
