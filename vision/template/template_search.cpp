// SPDX-License-Identifier: Apache-2.0
#include "vision/template_search.h"

#include <algorithm>
#include <ctime>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "io/content_cache.h"
#include "template/accepted_results.h"
#include "template/bound_walk.h"
#include "template/reduction.h"
#include "template/search_region.h"
#include "screen/display.h"
#include "vision/image_io.h"
#include "vision/template_matcher.h"
#include "io/print_line.h"

namespace vision {

using namespace detail;  // the library's own helpers

namespace {

const float kScales[] = {0.5f, 0.75f, 1.0f, 1.25f, 1.5f, 1.75f, 2.0f};

// Processor seconds since start, as the timing lines report them.
float elapsed(float start) { return (static_cast<float>(clock()) - start) / 1000000.0f; }


void annotate(cv::Mat& screen, const std::vector<Match>& results, const cv::Rect& region) {
  int rank = 1;
  for (const Match& m : results) {
    cv::rectangle(screen, cv::Point(m.x, m.y), cv::Point(m.x + m.w, m.y + m.h), cv::Scalar(0, 0, 255 * m.score), 2,
                  cv::LINE_8);
    cv::rectangle(screen, region.tl(), cv::Point(region.x + region.width, region.y + region.height),
                  cv::Scalar(255, 0, 255), 2, cv::LINE_8);
    const cv::Point centre(m.x + m.w / 2, m.y + m.h / 2);
    std::ostringstream score;
    score << m.score;
    cv::putText(screen, score.str(), cv::Point(centre.x, centre.y + 20), cv::FONT_HERSHEY_SIMPLEX, 0.5,
                cv::Scalar(255, 0, 0), 1, cv::LINE_8);
    cv::putText(screen, std::to_string(rank), centre, cv::FONT_HERSHEY_SIMPLEX | cv::FONT_ITALIC, 1.0,
                cv::Scalar(255, 0, 0), 3, cv::LINE_8);
    ++rank;
  }
}

// The matcher of one scale. The matcher family has no virtual destructor:
// a final type lets the owning pointer destroy it whole, without doubt.
struct ScaleMatcher final : LookaheadTemplateMatcher {
  // Scores of `ignored` or less end the search, so the walk need not rank
  // them.
  ScaleMatcher(const cv::Mat& source, const cv::Mat& templ, float factor, double ignored)
      : LookaheadTemplateMatcher(source, templ, factor) {
    bound_walk().floor = ignored;
  }
};

// The search proper on images in memory: prints nothing; a region outside
// the screen (or an empty image) gives an empty result and a reason.
std::vector<Match> search_images(const cv::Mat& screen, const cv::Mat& templ, int n, double t, bool multi_scale,
                                 int x, int y, int w, int h, std::string* why, cv::Rect* searched) {
  if (why) why->clear();
  if (screen.empty() || templ.empty()) {
    if (why) *why = screen.empty() ? "the screen image is empty" : "the template image is empty";
    return {};
  }
  const cv::Rect requested = (w >= 1 && h >= 1) ? cv::Rect(x, y, w, h) : cv::Rect(0, 0, screen.cols, screen.rows);
  const cv::Rect region = search_region(x, y, w, h, screen.cols, screen.rows);
  if (searched) *searched = region;
  if (region.empty()) {
    if (why) {
      std::ostringstream os;
      os << "Region (" << requested.x << ", " << requested.y << ", " << requested.width << ", " << requested.height
         << ") lies outside the screen image";
      *why = os.str();
    }
    return {};
  }
  // The matchers only read the search image, so a view of the region serves
  // as the copy.
  const cv::Mat search_image = screen(region);

  std::vector<cv::Mat> scaled_templates;
  std::vector<std::unique_ptr<ScaleMatcher>> matchers;
  for (float s : kScales) {
    if (!multi_scale && s != 1.0f) continue;
    const cv::Size size(static_cast<int>(templ.cols * s), static_cast<int>(templ.rows * s));
    // A scale at which the template has no pixels or outgrows the search
    // image offers no placement: it is skipped.
    if (size.width < 1 || size.height < 1 || size.width > search_image.cols || size.height > search_image.rows)
      continue;
    cv::Mat scaled;
    if (size == templ.size()) {
      scaled = templ;
    } else {
      cv::resize(templ, scaled, size, 0, 0, cv::INTER_LINEAR);
    }
    scaled_templates.push_back(scaled);
    matchers.push_back(std::make_unique<ScaleMatcher>(
        search_image, scaled_templates.back(), reduction_factor(scaled.cols, scaled.rows), t / 2.0));
  }

  cv::Size largest(1, 1);
  for (const cv::Mat& st : scaled_templates) {
    largest.width = std::max(largest.width, st.cols);
    largest.height = std::max(largest.height, st.rows);
  }
  AcceptedResults accepted(largest, search_image.size());
  std::vector<Match> results;
  std::vector<Match> candidates;
  for (auto& m : matchers) candidates.push_back(m->next());
  // The matcher whose candidate was taken draws its next one only when the
  // walk goes on: once n results are in, nothing more is computed.
  std::size_t taken = candidates.size();
  while (!candidates.empty() && results.size() < static_cast<unsigned>(n)) {
    if (taken < candidates.size()) {
      candidates[taken] = matchers[taken]->next();
      taken = candidates.size();
    }
    std::size_t best = 0;
    double best_score = 0.0;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      if (candidates[i].score > best_score) {
        best = i;
        best_score = candidates[i].score;
      }
    }
    // With a negative threshold the end-of-candidates records would pass it;
    // once the best on offer is such a record, nothing positive is left.
    if (best_score <= 0.0 && matchers[best]->exhausted()) break;
    const Match current = candidates[best];
    taken = best;
    if (!(current.score > t / 2.0)) break;
    if (!accepted.overlaps(current)) {
      accepted.add(current);
      results.push_back(current);
    }
  }

  // Equal scores stay in the order they were accepted: exact copies in
  // row-major order, as a full-resolution walk meets them.
  std::stable_sort(results.begin(), results.end(), descend_sort_function);
  for (Match& m : results) {
    m.x += region.x;
    m.y += region.y;
  }
  return results;
}

std::vector<Match> search(const char* screen_path, const char* template_path, int n, double t, bool multi_scale,
                          int x, int y, int w, int h, bool show_windows, const char* output_path) {
  const bool write_images = output_path != nullptr;
  const float start = static_cast<float>(clock());
  Line(stdout) << "\nscreen_match is called with n=" << n << " and t=" << t;

  // Pictures come from the cache of decoded files: read only, and copied
  // before the results are drawn on the screen.
  bool screen_shared = false;
  cv::Mat screen = load_image_shared(screen_path, cv::IMREAD_COLOR, nullptr, &screen_shared);
  if (screen.empty()) {
    print_formatted(stderr, "Cannot load file %s!\n", screen_path ? screen_path : "(null)");
    return {};
  }
  const cv::Rect requested = (w >= 1 && h >= 1) ? cv::Rect(x, y, w, h) : cv::Rect(0, 0, screen.cols, screen.rows);
  const cv::Rect region = search_region(x, y, w, h, screen.cols, screen.rows);
  if (region.empty()) {
    print_formatted(stderr, "Region (%d, %d, %d, %d) lies outside the screen image %s (%d x %d)\n", requested.x,
                    requested.y, requested.width, requested.height, screen_path, screen.cols, screen.rows);
    return {};
  }

  const cv::Mat templ = load_image_shared(template_path, cv::IMREAD_COLOR);
  if (templ.empty()) {
    print_formatted(stderr, "Cannot load file %s!\n", template_path ? template_path : "(null)");
    return {};
  }
  // A picture that cannot be written is reported; the search goes on and
  // its results are kept.
  bool images_written = true;
  const auto save = [&images_written](const char* path, const cv::Mat& image) {
    std::string why;
    if (save_image(path, image, &why)) return;
    images_written = false;
    Line(stderr) << "match_by_template: cannot write " << path << ": " << why;
  };
  if (write_images) save("input.jpg", screen);
  Line(stdout) << "[time] after loading images:\t" << elapsed(start) << " sec.";

  std::vector<Match> results = search_images(screen, templ, n, t, multi_scale, x, y, w, h, nullptr, nullptr);

  if (write_images) {
    if (screen_shared) screen = screen.clone();
    annotate(screen, results, region);
    save(output_path, screen);
    if (images_written) Line(stdout) << "[time] after writing images:\t" << elapsed(start) << " sec.";
  }
  if (show_windows) show_windows_and_wait({{"Result", screen}, {"Template", templ}});

  Line(stdout) << "Results: (" << results.size() << " matches)";
  Line(stdout) << "no.\tx\ty\tscore";
  int rank = 1;
  for (const Match& m : results) {
    Line(stdout) << rank++ << '\t' << m.x << '\t' << m.y << '\t' << m.score;
  }
  return results;
}

}  // namespace

std::vector<Match> match_by_template(const char* screen_path, const char* template_path, int n, double t,
                                     bool multi_scale, int x, int y, int w, int h, bool show_windows,
                                     const char* output_path) {
  try {
    return search(screen_path, template_path, n, t, multi_scale, x, y, w, h, show_windows, output_path);
  } catch (const std::exception& e) {
    Line(stderr) << "match_by_template failed: " << e.what();
  } catch (...) {
    Line(stderr) << "match_by_template failed: unknown error";
  }
  return {};
}

std::vector<Match> search_template(const cv::Mat& screen, const cv::Mat& templ, int n, double t, bool multi_scale,
                                   int x, int y, int w, int h, std::string* why) {
  try {
    return search_images(screen, templ, n, t, multi_scale, x, y, w, h, why, nullptr);
  } catch (const std::exception& e) {
    if (why) *why = std::string("template search failed: ") + e.what();
  } catch (...) {
    if (why) *why = "template search failed: unknown error";
  }
  return {};
}

}  // namespace vision
