// SPDX-License-Identifier: Apache-2.0
#include "text/prepare.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include <opencv2/imgproc.hpp>

namespace vision::detail {

namespace {

// The ink of each polarity is weighed over about a text line around each
// pixel.
constexpr double kPolaritySigma = 6.0;
// The lean doubles with every 48 grey levels above mid-grey.
constexpr double kLeanPerLevel = 0.6931471805599453 / 48.0;
// Straight lines at least this long are no part of a glyph: 'l' of 16-pixel
// text on a 2x screen is some 24 pixels tall, the bar of a 'T' narrower.
constexpr int kLineAcross = 41;
constexpr int kLineUpright = 33;
// Frames: at most this tall, their lines' ends this close.
constexpr int kMaxFrameHeight = 120;
constexpr int kFrameSlack = 2;
// Ink fainter than this joins no frame's side to the letters beside it.
constexpr unsigned char kSideInk = 16;
// The shortest top and bottom lines of a frame round a word.
constexpr int kShortLine = 15;
// Strokes are stretched to the strongest within this window (about a
// glyph), never by more than 255 / the contrast floor.
constexpr int kStretchWindow = 15;
// The stretch of a band's tones about mid-grey for the engine (1.25 and 2
// each lost a word or two of the benchmark's screens that 1.5 keeps).
constexpr double kToneStretch = 1.5;

struct Segment {
  int x0, x1, y0, y1;
};

// The boxes of the 8-connected pieces of `lines` (where it is not 0), in the
// order of their first pixels row by row, as connected-component labels
// come. Made from the runs of the rows that hold any: labelling a whole 4K
// screen for its few dozen lines took a tenth of a second.
std::vector<Segment> pieces(const cv::Mat& lines) {
  struct Run {
    int x0, x1, piece;
  };
  std::vector<Segment> boxes;
  std::vector<int> parent;
  const auto root = [&](int p) {
    while (parent[static_cast<size_t>(p)] != p) p = parent[static_cast<size_t>(p)];
    return p;
  };
  cv::Mat any;
  cv::reduce(lines, any, 1, cv::REDUCE_MAX);
  std::vector<Run> above, here;
  for (int y = 0; y < lines.rows; ++y) {
    here.clear();
    if (any.at<unsigned char>(y, 0) != 0) {
      const unsigned char* row = lines.ptr<unsigned char>(y);
      for (int x = 0; x < lines.cols;) {
        if (row[x] == 0) {
          ++x;
          continue;
        }
        const int from = x;
        while (x < lines.cols && row[x] != 0) ++x;
        here.push_back({from, x, -1});
      }
    }
    size_t first = 0;
    for (Run& r : here) {
      // Touching a run above, diagonally included: its pixels reach from
      // one before this run's first to one past its last.
      while (first < above.size() && above[first].x1 < r.x0) ++first;
      for (size_t k = first; k < above.size() && above[k].x0 <= r.x1; ++k) {
        const int p = root(above[k].piece);
        if (r.piece < 0) {
          r.piece = p;
          continue;
        }
        const int q = root(r.piece);
        if (p == q) continue;
        const int keep = std::min(p, q), gone = std::max(p, q);
        parent[static_cast<size_t>(gone)] = keep;
        Segment& b = boxes[static_cast<size_t>(keep)];
        const Segment& g = boxes[static_cast<size_t>(gone)];
        b = {std::min(b.x0, g.x0), std::max(b.x1, g.x1), std::min(b.y0, g.y0), std::max(b.y1, g.y1)};
        r.piece = keep;
      }
      if (r.piece < 0) {
        r.piece = static_cast<int>(boxes.size());
        parent.push_back(r.piece);
        boxes.push_back({r.x0, r.x1, y, y + 1});
      } else {
        Segment& b = boxes[static_cast<size_t>(root(r.piece))];
        b = {std::min(b.x0, r.x0), std::max(b.x1, r.x1), b.y0, std::max(b.y1, y + 1)};
      }
    }
    above.swap(here);
  }
  std::vector<Segment> out;
  for (size_t i = 0; i < boxes.size(); ++i) {
    if (parent[i] == static_cast<int>(i)) out.push_back(boxes[i]);
  }
  return out;
}

// Of the ink beside a frame's lines (`side`), what reaches the rows of its
// top line (up to `top_end`) or of its bottom line (from `bottom_start`):
// the frame's rounded or upright side, with the faint pixels around it. A
// letter inside stands apart from both lines and is kept, even where it
// comes as close to the side as the first letter of a button with round
// ends does. `joined`, if given, tells whether some of that ink reaches
// both lines.
cv::Mat frame_side(const cv::Mat& side, int top_end, int bottom_start, bool* joined = nullptr) {
  cv::Mat labels, stats, centroids;
  const int n = cv::connectedComponentsWithStats(side > kSideInk, labels, stats, centroids, 8, CV_32S);
  std::vector<unsigned char> reaches(static_cast<size_t>(n), 0);
  if (joined) *joined = false;
  for (int i = 1; i < n; ++i) {
    const int y0 = stats.at<int>(i, cv::CC_STAT_TOP), y1 = y0 + stats.at<int>(i, cv::CC_STAT_HEIGHT);
    reaches[static_cast<size_t>(i)] = y0 <= top_end || y1 >= bottom_start;
    if (joined && y0 <= top_end && y1 >= bottom_start) *joined = true;
  }
  cv::Mat frame(side.size(), CV_8UC1);
  for (int y = 0; y < side.rows; ++y) {
    const int* label = labels.ptr<int>(y);
    unsigned char* out = frame.ptr<unsigned char>(y);
    for (int x = 0; x < side.cols; ++x) out[x] = reaches[static_cast<size_t>(label[x])] ? 255 : 0;
  }
  cv::dilate(frame, frame, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3)));
  return frame;
}

// The sides of frames too short for an upright line (buttons, fields,
// chips, their corners rounded): wherever two horizontal lines of `across`
// span the same columns one above the other, the ink at their ends that
// reaches them is cleared. The lines' ends stop where the corners begin to
// round, up to half the frame's height before its side. Only where `where`
// is set, if given. With `short_lines`, the lines are too short to have
// been taken out as lines (a button round one short word): a pair counts
// only where ink joins the two at both ends, and the lines go too.
void clear_frame_sides(cv::Mat& ink, const cv::Mat& across, const cv::Mat& where, bool short_lines = false) {
  const std::vector<Segment> lines = pieces(across);
  const cv::Rect image(0, 0, ink.cols, ink.rows);
  // A frame leaves a blank row inside each of its lines, above and below
  // what it holds; strokes of letters that make two lines (the bars of "tt"
  // and the feet below them) run on between them.
  const auto blank_inside = [&](const Segment& top, const Segment& bottom) {
    const int x0 = std::max(top.x0, bottom.x0) + kFrameSlack, x1 = std::min(top.x1, bottom.x1) - kFrameSlack;
    if (x1 <= x0) return false;
    for (const int y : {top.y1, bottom.y0 - 1}) {
      double most = 0;
      cv::minMaxLoc(ink(cv::Rect(x0, y, x1 - x0, 1)), nullptr, &most);
      if (most > kSideInk) return false;
    }
    return true;
  };
  for (const Segment& top : lines) {
    for (const Segment& bottom : lines) {
      const int height = bottom.y1 - top.y0;
      if (bottom.y0 <= top.y1 + 4 || height > kMaxFrameHeight) continue;
      if (std::abs(top.x0 - bottom.x0) > kFrameSlack || std::abs(top.x1 - bottom.x1) > kFrameSlack) continue;
      const int reach = height / 2 + kFrameSlack;
      const int left = std::min(top.x0, bottom.x0), right = std::max(top.x1, bottom.x1);
      const cv::Rect sides[2] = {cv::Rect(left - reach, top.y0, reach + kFrameSlack, height) & image,
                                 cv::Rect(right - kFrameSlack, top.y0, reach + kFrameSlack, height) & image};
      cv::Mat frames[2];
      bool closed = true;
      for (int k = 0; k < 2; ++k) {
        if (sides[k].empty()) {
          closed = false;
          continue;
        }
        bool joined = false;
        frames[k] = frame_side(ink(sides[k]), std::max(top.y1, top.y0 + 1) - sides[k].y, bottom.y0 - sides[k].y,
                               &joined);
        closed = closed && joined;
      }
      if (short_lines && !(closed && blank_inside(top, bottom))) continue;
      for (int k = 0; k < 2; ++k) {
        if (frames[k].empty()) continue;
        if (!where.empty()) frames[k] &= where(sides[k]);
        ink(sides[k]).setTo(0, frames[k]);
      }
      if (!short_lines) continue;
      // The lines with the faint row outside each; the rows inside may
      // touch the letters.
      for (const cv::Rect line : {cv::Rect(top.x0, top.y0 - 1, top.x1 - top.x0, top.y1 - top.y0 + 1) & image,
                                  cv::Rect(bottom.x0, bottom.y0, bottom.x1 - bottom.x0, bottom.y1 - bottom.y0 + 1) &
                                      image}) {
        if (where.empty()) ink(line).setTo(0);
        else ink(line).setTo(0, where(line));
      }
    }
  }
}

// Horizontal lines of the chosen ink at least kShortLine long: the top and
// bottom of frames round short words.
cv::Mat short_lines(const cv::Mat& ink) {
  cv::Mat lines;
  cv::morphologyEx(ink, lines, cv::MORPH_OPEN, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(kShortLine, 1)));
  return lines > kSideInk;
}

cv::Mat long_lines(const cv::Mat& hat) {
  cv::Mat lines;
  cv::morphologyEx(hat, lines, cv::MORPH_OPEN, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(kLineAcross, 1)));
  return lines;
}

// Upright lines looked for with gaps of a pixel across closed, so that
// stippled scroll bars count as lines too.
cv::Mat upright_lines(const cv::Mat& hat) {
  cv::Mat lines;
  cv::morphologyEx(hat, lines, cv::MORPH_CLOSE, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 1)));
  cv::morphologyEx(lines, lines, cv::MORPH_OPEN, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(1, kLineUpright)));
  return lines;
}

}  // namespace

cv::Mat normalise_text(const cv::Mat& grey, const TextNormalisation& how) {
  if (grey.empty() || grey.type() != CV_8UC1) return grey;
  // At the screen's own scale. The polarity is judged on hats of 21
  // pixels: larger dark or light areas (panels, buttons, selected rows) are
  // ground, and the gaps between the lines of a paragraph count as gaps.
  const int k = std::max(3, how.stroke_kernel | 1);
  const cv::Mat square = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(k, k));
  cv::Mat light_raw, dark_raw;
  cv::morphologyEx(grey, light_raw, cv::MORPH_TOPHAT, square);
  cv::morphologyEx(grey, dark_raw, cv::MORPH_BLACKHAT, square);
  // The ink itself from hats only as wide as strokes get (bold 40-pixel
  // digits on a 2x screen, 7 pixels): the wide ones would also take in the
  // shading of gradients and photos.
  const int kink = std::min(k, std::max(3, how.ink_kernel | 1));
  cv::Mat light, dark;
  if (kink == k) {
    light = light_raw.clone();
    dark = dark_raw.clone();
  } else {
    const cv::Mat narrow = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(kink, kink));
    cv::morphologyEx(grey, light, cv::MORPH_TOPHAT, narrow);
    cv::morphologyEx(grey, dark, cv::MORPH_BLACKHAT, narrow);
  }

  // Frames, separators and rules out of both hats, before either is
  // chosen: a line's pieces would otherwise be shorter than a line where
  // the choice flickers along it (beside bold text).
  cv::Mat light_lines, dark_lines;
  if (how.remove_lines) {
    light_lines = long_lines(light);
    dark_lines = long_lines(dark);
    cv::subtract(light, cv::max(light_lines, upright_lines(light)), light);
    cv::subtract(dark, cv::max(dark_lines, upright_lines(dark)), dark);
  }

  cv::Mat ink = dark.clone();
  cv::Mat light_text;
  if (how.both_polarities) {
    // The polarity of the text around each pixel: the hat with less ink,
    // leaning to dark text where the ground is bright (and light text where
    // it is dark). Without the lean the strokes above and
    // below a line of dark text, with no gaps between lines around them
    // (descenders at the edge of a title bar), would count as light text.
    // All of it on a half-size copy: weighed over six pixels, the masses
    // and the ground are smooth, and a quarter of the pixels with half the
    // kernel is an eighth of the work.
    const cv::Size half_size(std::max(1, grey.cols / 2), std::max(1, grey.rows / 2));
    const double sigma = kPolaritySigma / 2;
    cv::Mat light_mass, dark_mass, around, half;
    cv::resize(light_raw, half, half_size, 0, 0, cv::INTER_AREA);
    half.convertTo(light_mass, CV_32F);
    cv::resize(dark_raw, half, half_size, 0, 0, cv::INTER_AREA);
    half.convertTo(dark_mass, CV_32F);
    // The ground's brightness: the median around.
    cv::resize(grey, half, half_size, 0, 0, cv::INTER_AREA);
    cv::medianBlur(half, half, 5);
    half.convertTo(around, CV_32F, kLeanPerLevel, -128.0 * kLeanPerLevel);
    cv::GaussianBlur(light_mass, light_mass, cv::Size(), sigma, sigma, cv::BORDER_REPLICATE);
    cv::GaussianBlur(dark_mass, dark_mass, cv::Size(), sigma, sigma, cv::BORDER_REPLICATE);
    cv::GaussianBlur(around, around, cv::Size(), sigma, sigma, cv::BORDER_REPLICATE);
    cv::exp(around, around);
    // Light text where the dark hat outweighs the light one, leaning.
    cv::Mat margin = how.lean ? dark_mass - light_mass.mul(around) : dark_mass - light_mass;
    cv::resize(margin, margin, grey.size(), 0, 0, cv::INTER_LINEAR);
    light_text = margin > 0;
    light.copyTo(ink, light_text);
  }
  if (how.remove_lines) {
    // The sides of frames from the lines of the chosen polarity only: the
    // dark gaps between lines of light text are long "lines" of the other.
    // Each polarity's apart, so that the lines of one never join those of
    // the other (a light gap between two fields beside their frames).
    // Each hat's lines apart, whole, and clearing only where that hat's
    // polarity was chosen: the dark gaps between lines of light text are
    // long lines of the dark hat, but no frame.
    if (light_text.empty()) {
      clear_frame_sides(ink, dark_lines, cv::Mat());
    } else {
      clear_frame_sides(ink, dark_lines, ~light_text);
      clear_frame_sides(ink, light_lines, light_text);
    }
    clear_frame_sides(ink, short_lines(ink), cv::Mat(), true);
  }

  // Strokes have sharp edges: no more ink than twice the steepest step
  // between neighbouring pixels around, so that smooth shading (gradients,
  // photos) is not stretched into blots.
  cv::Mat sharp;
  cv::morphologyEx(grey, sharp, cv::MORPH_GRADIENT, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3)));
  cv::dilate(sharp, sharp, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(kStretchWindow, kStretchWindow)));
  cv::min(ink, sharp * 2, ink);

  // Every stroke to full contrast, dark on white.
  cv::Mat strongest;
  cv::dilate(ink, strongest, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(kStretchWindow, kStretchWindow)));
  cv::max(strongest, std::clamp(how.contrast_floor, 1, 255), strongest);
  cv::Mat out;
  cv::divide(ink, strongest, out, 255.0);
  cv::subtract(255, out, out);
  return out;
}

cv::Mat steepen_tones(const cv::Mat& band) {
  if (band.empty() || band.type() != CV_8UC1) return band;
  cv::Mat out;
  band.convertTo(out, CV_8U, kToneStretch, 128.0 * (1.0 - kToneStretch));
  return out;
}

}  // namespace vision::detail
