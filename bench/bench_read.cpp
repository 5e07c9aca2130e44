// SPDX-License-Identifier: Apache-2.0
// Reading application screens: the text search before and after its
// preparation and ranking, against the engine's command-line program.
// Two corpora are drawn under private X servers:
//   apps      bench/make_app_screens.sh: Tk windows (mail, settings,
//             dashboard, files, editor, print) with coloured buttons,
//             selected rows, grey captions and outlined buttons; DejaVu,
//             Liberation and Noto Sans at 9-16 px; five font renderings;
//             light, dark and coloured themes; 1366x768, 1920x1080 and
//             3840x2160 at 2x; word places from Tk's geometry.
//   desktops  bench/make_desktops.sh: xterm and xmessage desktops.
// For each distinct word of a screen (case folded):
//   before   the tool's search as it was: the dark-region lift on the 2x
//            copy, the character vote with one vote fewer than the letters
//            (at least one), its first place;
//   after    find_text's first place (normalised at 1x, words first);
//   program  `tesseract` on the grey 2x image, tsv, --psm 3: its first word
//            equal to the target (punctuation around it dropped, case
//            folded), else its first word containing it;
// each counts when the centre of its box lies on a place of the word (also
// inside longer words). Absent words count when nothing comes back. Then
// the time per screen, best of three rounds in which the tools take turns,
// the library's caches off (VISION_CACHE_MB=0: every call decodes and
// recognises): load and find_text with one engine and one thread against
// the program on the 2x file with OMP_THREAD_LIMIT=1, and with the default
// engines against the program's default threads; min, median and max of
// each ratio and the load average. With VISION_BENCH_CHOICES also the
// preparation's choices, one at a time. Run from the repository root (or
// set VISION_SOURCE_DIR); needs the packages of scripts/setup.sh.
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

#include "text/ocr_engine.h"
#include "text/prepare.h"
#include "text/text_vote.h"
#include "vision/vision.h"

using namespace vision;
using namespace vision::detail;

namespace {

constexpr int kRounds = 3;

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

std::string fold(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string bare(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && !std::isalnum(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && !std::isalnum(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

struct Place {
  std::string corpus, screen, size, family, px, theme, rendering, word;
  cv::Rect box;
};

struct Target {
  std::string word;
  const Place* first;             // its first place: the parts it counts in
  std::vector<cv::Rect> places;   // every place of the text
};

bool centre_in(const cv::Rect& r, const std::vector<cv::Rect>& places) {
  const double cx = r.x + r.width / 2.0, cy = r.y + r.height / 2.0;
  for (const cv::Rect& p : places) {
    if (cx >= p.x && cx <= p.x + p.width && cy >= p.y && cy <= p.y + p.height) return true;
  }
  return false;
}

std::vector<Target> targets_of(const std::vector<Place>& places) {
  std::vector<Target> targets;
  std::set<std::string> seen;
  for (const Place& p : places) {
    const std::string t = fold(p.word);
    if (!seen.insert(t).second) continue;
    Target target{p.word, &p, {}};
    for (const Place& q : places) {
      const std::string w = fold(q.word);
      const double cw = static_cast<double>(q.box.width) / static_cast<double>(q.word.size());
      for (size_t at = w.find(t); at != std::string::npos; at = w.find(t, at + 1)) {
        target.places.push_back(cv::Rect(q.box.x + static_cast<int>(at * cw), q.box.y,
                                         std::max(1, static_cast<int>(t.size() * cw)), q.box.height));
      }
    }
    targets.push_back(target);
  }
  return targets;
}

struct CliWord {
  std::string text;
  cv::Rect box;
};

std::vector<CliWord> read_tsv(const std::string& path) {
  std::vector<CliWord> words;
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    for (std::string cell; std::getline(ss, cell, '\t');) f.push_back(cell);
    if (f.size() < 12 || f[0] != "5" || f[11].empty()) continue;
    words.push_back({f[11], cv::Rect(std::atoi(f[6].c_str()) / 2, std::atoi(f[7].c_str()) / 2,
                                     std::atoi(f[8].c_str()) / 2, std::atoi(f[9].c_str()) / 2)});
  }
  return words;
}

// The program's answer: its first equal word, else its first containing one.
const CliWord* cli_pick(const std::vector<CliWord>& words, const std::string& target) {
  const std::string want = fold(target);
  for (const CliWord& w : words) {
    if (fold(bare(w.text)) == want) return &w;
  }
  for (const CliWord& w : words) {
    if (fold(w.text).find(want) != std::string::npos) return &w;
  }
  return nullptr;
}

// The tool's search before: the old lift on the 2x copy, the old votes.
OCRResult recognise_before(const cv::Mat& big) {
  OCRResult r = OCR::recognize(big.data, big.cols, big.rows, 8);
  boxes_to_screen(r, 0, 0);
  return r;
}

std::vector<Match> search_before(OCRResult& r, const std::string& target) {
  OCRMatcher matcher(r, target);
  return collect_matches(matcher, 1, static_cast<double>(std::max<size_t>(target.size(), 2) - 1));
}

// The search's recognition with another preparation at 1x.
ScreenText recognise_with(const cv::Mat& grey, const TextNormalisation* how) {
  cv::Mat work = how ? normalise_text(grey, *how) : grey;
  cv::Mat big;
  cv::resize(work, big, cv::Size(grey.cols * 2, grey.rows * 2), 0, 0, cv::INTER_LINEAR);
  OCRSettings s;
  s.lift_dark_regions = how == nullptr;
  ScreenText t;
  recognise_chars_and_words(big.data, big.cols, big.rows, 8, s, t.chars, t.words);
  boxes_to_screen(t.chars, 0, 0);
  words_to_screen(t.words, 0, 0);
  return t;
}

bool first_in(const std::vector<Match>& m, const Target& t) {
  return !m.empty() && centre_in(cv::Rect(m[0].x, m[0].y, m[0].w, m[0].h), t.places);
}

struct Tally {
  int words = 0, before = 0, after = 0, cli = 0;
};

double run_cli(const std::string& image, const std::string& env, const std::string& base) {
  const std::string cmd = env + " tesseract '" + image + "' '" + base + "' --psm 3 tsv >/dev/null 2>&1";
  const double t0 = now();
  if (std::system(cmd.c_str()) != 0) return -1.0;
  return now() - t0;
}

std::vector<Place> load_truth(const std::string& path, const std::string& corpus) {
  std::vector<Place> places;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    for (std::string cell; std::getline(ss, cell, '\t');) f.push_back(cell);
    Place p;
    p.corpus = corpus;
    if (f.size() == 11) {  // apps
      p.screen = f[0], p.size = f[1], p.family = f[2], p.px = f[3] + " px", p.theme = f[4], p.rendering = f[5];
      p.word = f[6];
      p.box = cv::Rect(std::atoi(f[7].c_str()), std::atoi(f[8].c_str()), std::atoi(f[9].c_str()),
                       std::atoi(f[10].c_str()));
    } else if (f.size() == 9) {  // desktops: the font stands for family, size and rendering
      p.screen = f[0], p.size = f[1], p.family = f[2], p.px = "-", p.theme = f[3];
      p.rendering = f[2].find(' ') == std::string::npos ? "bitmap" : "TrueType";
      p.word = f[4];
      p.box = cv::Rect(std::atoi(f[5].c_str()), std::atoi(f[6].c_str()), std::atoi(f[7].c_str()),
                       std::atoi(f[8].c_str()));
    } else {
      continue;
    }
    places.push_back(p);
  }
  return places;
}

void print_part(const char* title, const std::map<std::string, Tally>& part) {
  std::printf("\n%s\n%-32s %6s %8s %8s %8s\n", title, "", "words", "before", "after", "program");
  for (const auto& [k, t] : part) std::printf("%-32s %6d %8d %8d %8d\n", k.c_str(), t.words, t.before, t.after, t.cli);
}

}  // namespace

int main() {
  // Every call decodes and recognises: no picture or recognition is kept.
  setenv("VISION_CACHE_MB", "0", 1);
  std::string root = ".";
  if (const char* dir = std::getenv("VISION_SOURCE_DIR")) root = dir;
  if (std::system("command -v tesseract >/dev/null 2>&1") != 0) {
    std::fprintf(stderr, "bench_read: the tesseract program is not installed (package tesseract-ocr)\n");
    return 1;
  }
  const std::string tmp = (std::filesystem::temp_directory_path() / ("bench-read-" + std::to_string(getpid()))).string();
  std::filesystem::create_directories(tmp);
  std::vector<Place> places;
  for (const auto& [corpus, script] : {std::pair<std::string, std::string>{"apps", "make_app_screens.sh"},
                                       {"desktops", "make_desktops.sh"}}) {
    const std::string dir = tmp + "/" + corpus;
    std::string cmd = "bash '" + root + "/bench/" + script + "' '" + dir + "' >/dev/null";
    // VISION_BENCH_CORPUS=DIR: the corpora drawn before into DIR/apps and
    // DIR/desktops, copied.
    if (const char* drawn = std::getenv("VISION_BENCH_CORPUS")) {
      cmd = "cp -rL '" + std::string(drawn) + "/" + corpus + "' '" + dir + "'";
    }
    if (std::system(cmd.c_str()) != 0) {
      std::fprintf(stderr, "bench_read: drawing the %s failed (%s)\n", corpus.c_str(), cmd.c_str());
      return 1;
    }
    std::vector<Place> more = load_truth(dir + "/truth.tsv", corpus);
    places.insert(places.end(), more.begin(), more.end());
  }
  std::vector<std::string> order;
  std::map<std::string, std::vector<Place>> screens;
  for (const Place& p : places) {
    if (screens.find(p.screen) == screens.end()) order.push_back(p.screen);
    screens[p.screen].push_back(p);
  }

  // VISION_BENCH_QUICK: words only, no timing.
  const bool quick = std::getenv("VISION_BENCH_QUICK") != nullptr;
  // VISION_BENCH_CHOICES: also the preparation's choices, one at a time.
  const bool choose = std::getenv("VISION_BENCH_CHOICES") != nullptr;
  const std::vector<std::string> absent = {"Zephyr", "Quokka", "Marmalade", "Wombat", "Kumquat"};
  std::vector<std::pair<const char*, TextNormalisation>> choices;
  {
    TextNormalisation h;
    choices.push_back({"normalised (the search)", h});
    h.remove_lines = false;
    choices.push_back({"  lines kept", h});
    h = TextNormalisation();
    h.both_polarities = false;
    choices.push_back({"  dark text only", h});
    h = TextNormalisation();
    h.stroke_kernel = 15;
    choices.push_back({"  stroke kernel 15", h});
    h.stroke_kernel = 29;
    choices.push_back({"  stroke kernel 29", h});
    h = TextNormalisation();
    h.lean = false;
    choices.push_back({"  no lean to the ground", h});
    h = TextNormalisation();
    h.contrast_floor = 80;
    choices.push_back({"  contrast floor 80", h});
  }

  std::map<std::string, Tally> by_size, by_family, by_px, by_theme, by_rendering, by_corpus, by_screen;
  std::map<std::string, int> absent_total, absent_before, absent_after, absent_cli;
  std::map<std::string, std::vector<int>> choice_found;  // by corpus
  std::map<std::string, int> choice_words;
  struct Timing {
    std::string screen;
    double before, one, deflt, cli1, cli_default;
  };
  std::vector<Timing> timings;
  std::vector<std::string> lost, missed;

  for (const std::string& name : order) {
    const std::vector<Place>& ps = screens[name];
    const std::string png = tmp + "/" + ps.front().corpus + "/" + name + ".png";
    const cv::Mat grey = cv::imread(png, cv::IMREAD_GRAYSCALE);
    if (grey.empty()) {
      std::fprintf(stderr, "bench_read: cannot read %s\n", png.c_str());
      return 1;
    }
    cv::Mat big;
    cv::resize(grey, big, cv::Size(grey.cols * 2, grey.rows * 2), 0, 0, cv::INTER_LINEAR);
    const std::string big_png = tmp + "/" + name + "_2x.png";
    cv::imwrite(big_png, big);
    const std::string base = tmp + "/" + name;
    double cli1 = run_cli(big_png, "OMP_THREAD_LIMIT=1", base);
    double cli_default = 1e9;
    if (cli1 < 0) {
      std::fprintf(stderr, "bench_read: the tesseract program failed on %s\n", big_png.c_str());
      return 1;
    }
    const std::vector<CliWord> cli_words = read_tsv(base + ".tsv");

    // The recognition of the search as it was (the old lift at 2x), and
    // the search's own reading, for the words.
    OCRResult before;
    ScreenText after;
    {
      cv::Mat b2;
      cv::resize(grey, b2, cv::Size(grey.cols * 2, grey.rows * 2), 0, 0, cv::INTER_LINEAR);
      before = recognise_before(b2);
      read_screen_text(grey, 0, 0, 0, 0, after);
    }
    // Load and search, as a caller does, with the caches off (set in main):
    // every call decodes and recognises. Best of three each, the tools
    // taking turns; ours with one engine against the program with one
    // thread, and ours with its default engines against the program's
    // default threads.
    double t_before = 1e9, t_one = 1e9, t_default = 1e9;
    for (int i = 0; i < (quick ? 0 : kRounds); ++i) {
      double t0 = now();
      cv::Mat screen = cv::imread(png, cv::IMREAD_GRAYSCALE);
      cv::Mat b2;
      cv::resize(screen, b2, cv::Size(screen.cols * 2, screen.rows * 2), 0, 0, cv::INTER_LINEAR);
      recognise_before(b2);
      t_before = std::min(t_before, now() - t0);
      // One thread throughout: one engine, and the image library's own
      // threads (the preparation's filters) off too.
      set_text_engines(1);
      const int cv_threads = cv::getNumThreads();
      cv::setNumThreads(1);
      t0 = now();
      find_text(load_image(png.c_str(), kLoadGrey), "Cancel", 1, default_text_votes("Cancel"), 0, 0, 0, 0);
      t_one = std::min(t_one, now() - t0);
      cv::setNumThreads(cv_threads);
      set_text_engines(0);
      t0 = now();
      find_text(load_image(png.c_str(), kLoadGrey), "Cancel", 1, default_text_votes("Cancel"), 0, 0, 0, 0);
      t_default = std::min(t_default, now() - t0);
      cli1 = std::min(cli1, run_cli(big_png, "OMP_THREAD_LIMIT=1", base));
      cli_default = std::min(cli_default, run_cli(big_png, "env -u OMP_THREAD_LIMIT", base));
    }
    timings.push_back({name, t_before, t_one, t_default, cli1, cli_default});

    const Place& p0 = ps.front();
    const std::vector<Target> targets = targets_of(ps);
    for (const Target& t : targets) {
      const bool was = first_in(search_before(before, t.word), t);
      const bool now_found = first_in(rank_text(after, t.word, 1, default_text_votes(t.word)), t);
      const CliWord* c = cli_pick(cli_words, t.word);
      const bool theirs = c != nullptr && centre_in(c->box, t.places);
      const Place& f = *t.first;
      for (Tally* tally : {&by_size[f.corpus + " " + f.size], &by_family[f.corpus + " " + f.family],
                           &by_px[f.corpus + " " + f.px], &by_theme[f.corpus + " " + f.theme],
                           &by_rendering[f.corpus + " " + f.rendering], &by_corpus[f.corpus], &by_screen[name]}) {
        tally->words++;
        tally->before += was;
        tally->after += now_found;
        tally->cli += theirs;
      }
      const std::string what = name + ": " + t.word + " (" + f.family + " " + f.px + ", " + f.theme + ", " +
                               f.rendering + ")";
      if (was && !now_found) lost.push_back(what);
      if (!now_found) missed.push_back(what + (theirs ? " [program found it]" : ""));
    }
    for (const std::string& a : absent) {
      absent_total[p0.corpus]++;
      OCRResult copy = before;
      absent_before[p0.corpus] += search_before(copy, a).empty();
      absent_after[p0.corpus] += rank_text(after, a, 1, default_text_votes(a)).empty();
      absent_cli[p0.corpus] += cli_pick(cli_words, a) == nullptr;
    }
    std::vector<int>& found = choice_found[p0.corpus];
    found.resize(choices.size() + 1, 0);
    choice_words[p0.corpus] += static_cast<int>(targets.size());
    for (size_t v = 0; v <= (choose ? choices.size() : 0); ++v) {
      if (!choose) break;
      const ScreenText r = recognise_with(grey, v == 0 ? nullptr : &choices[v - 1].second);
      for (const Target& t : targets) found[v] += first_in(rank_text(r, t.word, 1, default_text_votes(t.word)), t);
    }
  }

  std::printf("Words found in place (first result), before / after / the program (grey 2x, tsv, --psm 3)\n");
  print_part("Per corpus", by_corpus);
  print_part("Per screen size", by_size);
  print_part("Per font family", by_family);
  print_part("Per font size", by_px);
  print_part("Per theme", by_theme);
  print_part("Per rendering", by_rendering);
  print_part("Per screen", by_screen);
  std::printf("\nAbsent words returning nothing\n%-10s %6s %8s %8s %8s\n", "", "cases", "before", "after", "program");
  for (const auto& [k, n] : absent_total) {
    std::printf("%-10s %6d %8d %8d %8d\n", k.c_str(), n, absent_before[k], absent_after[k], absent_cli[k]);
  }
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) < 0) load[0] = load[1] = load[2] = -1;
  std::printf("\nTime per screen: load and find_text, caches off, best of %d; the program on the 2x file\n", kRounds);
  std::printf("(ours with one engine and one thread against the program with OMP_THREAD_LIMIT=1; ours with its\n"
              " default engines, %d here, against the program with its default threads)\n", text_engines());
  std::printf("%-22s %8s %8s %8s %10s %10s %9s %9s\n", "screen", "before", "ours 1", "ours dft", "prog 1thr",
              "prog dft", "1/1thr", "dft/dft");
  std::vector<double> r1, rd;
  for (const Timing& t : timings) {
    r1.push_back(t.one / t.cli1);
    rd.push_back(t.deflt / t.cli_default);
    std::printf("%-22s %7.3fs %7.3fs %7.3fs %9.3fs %9.3fs %8.2fx %8.2fx\n", t.screen.c_str(), t.before, t.one,
                t.deflt, t.cli1, t.cli_default, r1.back(), rd.back());
  }
  const auto spread = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    if (v.empty()) return std::string("-");
    char text[96];
    std::snprintf(text, sizeof text, "min %.2fx  median %.2fx  max %.2fx  (%zu of %zu above 1)", v.front(),
                  v[v.size() / 2], v.back(),
                  static_cast<size_t>(std::count_if(v.begin(), v.end(), [](double x) { return x > 1.0; })), v.size());
    return std::string(text);
  };
  std::printf("ours 1 / program 1 thread:   %s\n", spread(r1).c_str());
  std::printf("ours dft / program default:  %s\n", spread(rd).c_str());
  std::printf("load average %.2f %.2f %.2f\n", load[0], load[1], load[2]);
  std::printf("\nThe preparation's choices, one at a time (words found in place with the new ranking)\n");
  std::printf("%-28s", "");
  for (const auto& [k, n] : choice_words) std::printf(" %14s", (k + " /" + std::to_string(n)).c_str());
  std::printf("\n");
  for (size_t v = 0; v <= choices.size() && choose; ++v) {
    std::printf("%-28s", v == 0 ? "dark lift at 2x (before)" : choices[v - 1].first);
    for (const auto& [k, n] : choice_words) std::printf(" %14d", choice_found[k][v]);
    std::printf("\n");
  }
  std::printf("\nFound before, not after:\n");
  for (const std::string& m : lost) std::printf("  %s\n", m.c_str());
  std::printf("\nNot found after:\n");
  for (const std::string& m : missed) std::printf("  %s\n", m.c_str());
  std::filesystem::remove_all(tmp);
  return 0;
}
