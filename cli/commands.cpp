// SPDX-License-Identifier: Apache-2.0
#include "commands.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <exception>
#include <future>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "inputs.h"
#include "vision/vision.h"

namespace vision::cli {

namespace {

void expect_positionals(const ParsedArgs& args, size_t count, const std::string& command, const char* names) {
  if (args.positionals.size() != count) {
    throw UsageError(command + " takes " + names + " (" + std::to_string(args.positionals.size()) + " given)");
  }
}

// The searched rectangle: --region, checked against the screen, or all of it.
cv::Rect searched_area(const ParsedArgs& args, const cv::Mat& screen) {
  const std::string* text = args.last("region");
  if (text == nullptr) return cv::Rect(0, 0, screen.cols, screen.rows);
  const Rect r = parse_rect(*text, "--region");
  check_inside(r, screen, "--region");
  return cv::Rect(r.x, r.y, r.w, r.h);
}

// --count N (default 1) or --all, as a limit on the results.
int result_limit(const ParsedArgs& args) {
  if (args.has("all")) {
    if (args.has("count")) throw UsageError("--all and --count exclude each other");
    return INT_MAX;
  }
  const std::string* count = args.last("count");
  return count == nullptr ? 1 : static_cast<int>(parse_integer(*count, "--count", 1, INT_MAX));
}

const std::string* output_option(const ParsedArgs& args, const char* name) {
  const std::string* path = args.last(name);
  if (path != nullptr) check_output_path(*path, name);
  return path;
}

Result to_result(const Match& m) { return Result{m.x, m.y, m.w, m.h, m.score}; }

// Boxes with their rank, and the searched area when it is not the screen.
cv::Mat annotate(const cv::Mat& screen, const std::vector<Result>& results, const cv::Rect& area) {
  cv::Mat out = screen.clone();
  if (area != cv::Rect(0, 0, screen.cols, screen.rows)) cv::rectangle(out, area, cv::Scalar(255, 0, 255), 1);
  int rank = 1;
  for (const Result& r : results) {
    cv::rectangle(out, cv::Rect(r.x, r.y, std::max(r.w, 1), std::max(r.h, 1)), cv::Scalar(0, 0, 255), 2);
    cv::putText(out, std::to_string(rank++), cv::Point(r.x, std::max(r.y - 4, 12)), cv::FONT_HERSHEY_SIMPLEX, 0.5,
                cv::Scalar(0, 0, 255), 1, cv::LINE_AA);
  }
  return out;
}

// The votes a place read exactly as the word gets: one per letter, a few
// more where letters repeat ("Apply" gets 6), as the library counts them.
double faultless_votes(const std::string& word) {
  OCRResult reading;
  for (size_t i = 0; i < word.size(); ++i) {
    const int x = static_cast<int>(i) * 10;
    reading.add(OCRChar(word[i], x, 0, x + 9, 10));
  }
  OCRMatcher matcher(reading, word);
  const std::vector<float>& votes = matcher.votes();
  return votes.empty() ? 0.0 : *std::max_element(votes.begin(), votes.end());
}

std::string number_text(double v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%g", v);
  return buffer;
}

std::pair<std::string, std::string> text_field(const char* name, const std::string& value) {
  return {name, json_string(value)};
}

// The screen read in grey as match_by_ocr reads a file (the very same
// pixels), the area cut out, so that a region reaching the screen's edge is
// read as a region too; boxes in screen coordinates.
ScreenText read_area(const ParsedArgs& args, const std::string& screen_arg, cv::Mat& screen, cv::Rect& area) {
  screen = read_screen(screen_arg, true);
  area = searched_area(args, screen);
  ScreenText text;
  std::string why;
  if (!read_screen_text(screen(area), 0, 0, 0, 0, text, &why)) throw InputError(why);
  for (OCRChar& c : text.chars) {
    if (c.ch == kOCRWordGap) continue;  // no box
    c.x0 += area.x;
    c.x1 += area.x;
    c.y0 += area.y;
    c.y1 += area.y;
  }
  for (OCRWord& w : text.words) {
    w.x += area.x;
    w.y += area.y;
  }
  return text;
}

}  // namespace

int run_find(const ParsedArgs& args, const Reporter& report) {
  expect_positionals(args, 2, "find", "TARGET SCREEN");
  const std::string* threshold_text = args.last("threshold");
  const double threshold = threshold_text ? parse_number(*threshold_text, "--threshold", -1.0, 1.0) : 0.8;
  const int limit = result_limit(args);
  const std::string* output = output_option(args, "output");
  const bool multi_scale = args.has("multi-scale");

  const cv::Mat target = read_picture(args.positionals[0], "target");
  const cv::Mat screen = read_screen(args.positionals[1]);
  const cv::Rect area = searched_area(args, screen);

  // A target that cannot fit is no search that found nothing: the input
  // cannot be used, like a region outside the screen.
  if (!multi_scale && (target.cols > area.width || target.rows > area.height)) {
    const bool whole = area == cv::Rect(0, 0, screen.cols, screen.rows);
    throw InputError("the target (" + std::to_string(target.cols) + "x" + std::to_string(target.rows) +
                     ") is larger than the " + (whole ? "screen" : "searched area") + " (" +
                     std::to_string(area.width) + "x" + std::to_string(area.height) + ")");
  }
  std::vector<Result> results;
  std::string why;
  // The search takes a match while its score exceeds half its t.
  const std::vector<Match> found = search_template(screen, target, limit == INT_MAX ? -1 : limit, 2.0 * threshold,
                                                   multi_scale, area.x, area.y, area.width, area.height, &why);
  if (!why.empty()) throw InputError(why);
  for (const Match& m : found) results.push_back(to_result(m));
  if (output) write_picture(*output, annotate(screen, results, area));
  report.results("find", {text_field("target", args.positionals[0]), text_field("screen", args.positionals[1])},
                 "found", !results.empty(), results);
  return results.empty() ? 1 : 0;
}

int run_text(const ParsedArgs& args, const Reporter& report) {
  expect_positionals(args, 2, "text", "WORD SCREEN");
  const std::string& word = args.positionals[0];
  if (word.empty()) throw UsageError("the WORD is empty");
  const std::string* votes_text = args.last("votes");
  // A match needs at least one vote: with none the vote would hand out the
  // same empty place again and again.
  const double votes = votes_text ? parse_number(*votes_text, "--votes", 1.0, 1e9) : default_text_votes(word);
  // More votes than a faultless reading gets would ask for a place read
  // better than perfectly; only misread doubled letters reach that.
  const double most = faultless_votes(word);
  if (votes_text != nullptr && votes > most) {
    throw UsageError("--votes " + *votes_text + " is more than a faultless reading of \"" + word + "\" gets (" +
                     number_text(most) + ")");
  }
  int limit = result_limit(args);
  const std::string* canvas_path = output_option(args, "canvas");

  cv::Mat screen;
  cv::Rect area;
  const ScreenText text = read_area(args, args.positionals[1], screen, area);
  // No more places than characters and words; bounds --all.
  limit = static_cast<int>(std::min<long long>(
      limit, static_cast<long long>(text.chars.chars.size()) + static_cast<long long>(text.words.size()) + 1));
  std::vector<Match> matches = rank_text(text, word, limit, votes);

  if (canvas_path) {
    OCRResult chars = text.chars;
    cv::Mat canvas = create_ocr_result_image(screen, chars);
    draw_matches(canvas, matches);
    if (area != cv::Rect(0, 0, screen.cols, screen.rows)) cv::rectangle(canvas, area, cv::Scalar(0, 0, 255), 1);
    write_picture(*canvas_path, canvas);
  }
  std::vector<Result> results;
  for (const Match& m : matches) results.push_back(to_result(m));
  report.results("text", {text_field("word", word), text_field("screen", args.positionals[1])}, "found",
                 !results.empty(), results);
  return results.empty() ? 1 : 0;
}

namespace {

// Both pictures at once when both are files: decoding is most of a diff.
std::pair<cv::Mat, cv::Mat> read_pair(const std::string& a, const std::string& b) {
  if (is_display_name(a) || is_display_name(b)) return {read_screen(a), read_screen(b)};
  std::future<cv::Mat> first = std::async(std::launch::async, [&a] { return read_screen(a); });
  cv::Mat second;
  std::exception_ptr second_failed;
  try {
    second = read_screen(b);
  } catch (...) {
    second_failed = std::current_exception();
  }
  cv::Mat first_picture = first.get();  // A's fault first, as when read one after the other
  if (second_failed) std::rethrow_exception(second_failed);
  return {first_picture, second};
}

std::string percent(long long part, long long whole) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.6g", whole > 0 ? 100.0 * static_cast<double>(part) / whole : 0.0);
  return buffer;
}

void write_diff_picture(const std::string& path, const cv::Mat& picture) {
  std::string why;
  if (!save_diff_picture(path, picture, &why)) throw InputError("cannot write " + path + ": " + why);
}

}  // namespace

int run_read(const ParsedArgs& args, const Reporter& report) {
  expect_positionals(args, 1, "read", "SCREEN");
  cv::Mat screen;
  cv::Rect area;
  const ScreenText text = read_area(args, args.positionals[0], screen, area);
  std::vector<WordLine> words;
  for (const OCRWord& w : text.words) words.push_back(WordLine{w.text, w.x, w.y, w.w, w.h, w.confidence, w.line});
  report.words({text_field("screen", args.positionals[0])}, words);
  return words.empty() ? 1 : 0;
}

int run_diff(const ParsedArgs& args, const Reporter& report) {
  expect_positionals(args, 2, "diff", "A B");
  const std::string* output = output_option(args, "output");
  const std::string* mask_path = output_option(args, "mask");
  DiffOptions options;
  options.covering_boxes = true;
  options.reading_order = true;
  options.antialiasing = args.has("antialiasing");
  if (const std::string* t = args.last("threshold")) options.threshold = parse_number(*t, "--threshold", 0.0, 1.0);
  std::vector<Rect> ignored;
  for (const GivenOption& o : args.options) {
    if (o.name == "ignore") ignored.push_back(parse_rect(o.value, "--ignore"));
  }

  std::pair<cv::Mat, cv::Mat> pictures = std::pair<cv::Mat, cv::Mat>();
  try {
    pictures = read_pair(args.positionals[0], args.positionals[1]);
  } catch (const std::system_error&) {  // no thread to be had: one after the other
    pictures = {read_screen(args.positionals[0]), read_screen(args.positionals[1])};
  }
  const cv::Mat& first = pictures.first;
  const cv::Mat& second = pictures.second;
  if (first.size() != second.size()) {
    throw InputError("cannot compare pictures of different sizes: " + args.positionals[0] + " is " +
                     std::to_string(first.cols) + "x" + std::to_string(first.rows) + ", " + args.positionals[1] +
                     " is " + std::to_string(second.cols) + "x" + std::to_string(second.rows));
  }
  for (const Rect& r : ignored) {
    const cv::Rect rect(r.x, r.y, r.w, r.h);
    if ((rect & cv::Rect(0, 0, first.cols, first.rows)).area() == 0) {
      throw InputError("--ignore " + std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.w) +
                       "," + std::to_string(r.h) + " lies wholly outside the " + std::to_string(first.cols) + "x" +
                       std::to_string(first.rows) + " screen");
    }
    options.ignore.push_back(rect);
  }
  cv::Mat annotated, mask;
  DiffCounts counts;
  std::string why;
  const std::vector<DiffRegion> regions =
      diff_images(first, second, options, output ? &annotated : nullptr, mask_path ? &mask : nullptr, &counts, &why);
  if (!why.empty()) throw InputError(why);
  if (output) write_diff_picture(*output, annotated);
  if (mask_path) write_diff_picture(*mask_path, mask);
  // A region's w and h are its extent minus one; the results give the
  // pixels it covers, like every other rectangle of the tool.
  std::vector<Result> results;
  for (const DiffRegion& r : regions) results.push_back(Result{r.x, r.y, r.w + 1, r.h + 1, 0.0});
  if (args.has("summary")) {
    std::fprintf(stderr, "%lld of %lld pixels changed (%s%%)\n", counts.changed_pixels, counts.total_pixels,
                 percent(counts.changed_pixels, counts.total_pixels).c_str());
    std::fflush(stderr);
  }
  report.results("diff",
                 {text_field("a", args.positionals[0]), text_field("b", args.positionals[1]),
                  {"changed_pixels", std::to_string(counts.changed_pixels)},
                  {"changed_percent", percent(counts.changed_pixels, counts.total_pixels)}},
                 "identical", results.empty(), results);
  return results.empty() ? 0 : 1;
}

int run_faces(const ParsedArgs& args, const Reporter& report) {
  expect_positionals(args, 1, "faces", "SCREEN");
  const std::string* output = output_option(args, "output");
  const cv::Mat screen = read_screen(args.positionals[0]);
  const cv::Rect area = searched_area(args, screen);
  FaceFinder finder(screen);
  if (!FaceFinder::cascade_loaded()) {
    std::fputc('\n', stderr);  // ends the finder's own line, which has no newline
    throw InputError("cannot load the face cascade " + std::string(cascade_name));
  }
  finder.setROI(area.x, area.y, area.width, area.height);
  finder.find();
  std::vector<Result> results;
  while (finder.hasNext()) results.push_back(to_result(finder.next()));
  if (output) write_picture(*output, annotate(screen, results, area));
  report.results("faces", {text_field("screen", args.positionals[0])}, "found", !results.empty(), results);
  return results.empty() ? 1 : 0;
}

}  // namespace vision::cli
