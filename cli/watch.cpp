// SPDX-License-Identifier: Apache-2.0
// vision watch: a visual-event run over frame files or the live screen.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "commands.h"
#include "inputs.h"
#include "vision/vision.h"

namespace vision::cli {

namespace {

struct ObserverDef {
  int kind = CHANGE;
  std::string picture;  // APPEAR and VANISH
  bool whole = true;    // the whole frame, known once the first frame is there
  Rect rect;
  std::string origin;   // where it was given, for messages
};

const char* kind_name(int kind) { return kind == APPEAR ? "APPEAR" : kind == VANISH ? "VANISH" : "CHANGE"; }

// "PICTURE" or "PICTURE@X,Y,W,H".
ObserverDef picture_observer(int kind, const std::string& value, const std::string& origin) {
  ObserverDef def;
  def.kind = kind;
  def.origin = origin;
  def.picture = value;
  const size_t at = value.rfind('@');
  if (at != std::string::npos && is_rect(value.substr(at + 1))) {
    def.picture = value.substr(0, at);
    def.whole = false;
    def.rect = parse_rect(value.substr(at + 1), origin);
  }
  if (def.picture.empty()) throw UsageError(origin + ": no picture given");
  return def;
}

// The observer file: one observer a line, "appear PICTURE [X Y W H]",
// "vanish PICTURE [X Y W H]" or "change [X Y W H]"; "#" starts a comment.
// Pictures are found relative to the file's folder.
// A regular file of at most 1 MiB: a FIFO, a device or a huge file is no
// observer file, and reading one would block or never end.
void read_observer_file(const std::string& path, std::vector<ObserverDef>& defs) {
  std::istringstream in(read_text_file(path, 1 << 20, "the observer file"));
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    const std::string where = path + ":" + std::to_string(number);
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    if (w.empty()) continue;
    ObserverDef def;
    def.origin = where;
    size_t numbers_from = 1;
    if (w[0] == "appear" || w[0] == "vanish") {
      if (w.size() < 2) throw InputError(where + ": " + w[0] + " needs a picture");
      def.kind = w[0] == "appear" ? APPEAR : VANISH;
      def.picture = (w[1][0] == '/' ? "" : folder) + w[1];
      numbers_from = 2;
    } else if (w[0] != "change") {
      throw InputError(where + ": unknown observer \"" + w[0] + "\" (appear, vanish or change)");
    }
    const size_t numbers = w.size() - numbers_from;
    if (numbers == 4) {
      std::string rect;
      for (size_t i = numbers_from; i < w.size(); ++i) rect += (i == numbers_from ? "" : ",") + w[i];
      if (!is_rect(rect)) throw InputError(where + ": X Y W H must be whole numbers, W and H at least 1");
      def.rect = parse_rect(rect, where);
      def.whole = false;
    } else if (numbers != 0) {
      throw InputError(where + ": expected " + (def.kind == CHANGE ? "change" : w[0] + " PICTURE") + " [X Y W H]");
    }
    defs.push_back(def);
  }
}

volatile std::sig_atomic_t stop_requested = 0;
extern "C" void request_stop(int) { stop_requested = 1; }

// Interrupting a live watch ends it after the current frame, with the
// status its events give; a grab under way is given up.
void catch_interrupts() {
  struct sigaction action {};
  action.sa_handler = request_stop;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no restart: a sleep ends at once
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

using Clock = std::chrono::steady_clock;

void sleep_until(Clock::time_point when) {
  while (!stop_requested) {
    const auto left = when - Clock::now();
    if (left <= Clock::duration::zero()) return;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    nanosleep(&ts, nullptr);
  }
}

}  // namespace

int run_watch(const ParsedArgs& args, const Reporter& report) {
  std::vector<ObserverDef> defs;
  for (const GivenOption& o : args.options) {
    if (o.name == "appear" || o.name == "vanish") {
      defs.push_back(picture_observer(o.name == "appear" ? APPEAR : VANISH, o.value, "--" + o.name));
    } else if (o.name == "change") {
      ObserverDef def;
      def.origin = "--change";
      if (o.value != "all") {
        def.rect = parse_rect(o.value, "--change");
        def.whole = false;
      }
      defs.push_back(def);
    } else if (o.name == "observers") {
      read_observer_file(o.value, defs);
    }
  }
  if (defs.empty()) throw UsageError("watch needs at least one observer (--appear, --vanish, --change, --observers)");
  if (args.positionals.empty()) throw UsageError("watch takes FRAME... or one live SCREEN");
  const bool live = args.positionals.size() == 1 && is_display_name(args.positionals[0]);
  if (!live) {
    for (const std::string& p : args.positionals) {
      if (is_display_name(p)) throw UsageError("watch takes either frame files or one live SCREEN, not both");
    }
  }
  const std::string* interval_text = args.last("interval");
  const double interval = interval_text ? parse_number(*interval_text, "--interval", 0.01, 86400.0) : 1.0;
  const std::string* frames_text = args.last("frames");
  const long long max_frames = frames_text ? parse_integer(*frames_text, "--frames", 1, LLONG_MAX) : LLONG_MAX;
  const std::string* timeout_text = args.last("timeout");
  const double timeout = timeout_text ? parse_number(*timeout_text, "--timeout", 0.0, 1e9) : -1.0;
  const bool first_only = args.has("first");

  // Every picture is read once here, so that a bad one stops the run before
  // any frame.
  for (const ObserverDef& s : defs) {
    if (s.kind != CHANGE) read_picture(s.picture, "observer picture (" + s.origin + ")");
  }

  QuarvelEventManager manager;
  bool registered = false;
  bool any_event = false;
  const Clock::time_point start = Clock::now();
  const auto deadline = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout));
  if (live) catch_interrupts();

  for (long long frame_number = 1; frame_number <= max_frames && !stop_requested; ++frame_number) {
    if (!live && frame_number > static_cast<long long>(args.positionals.size())) break;
    const std::string& source = live ? args.positionals[0] : args.positionals[frame_number - 1];
    const Clock::time_point taken = Clock::now();
    cv::Mat frame;
    if (live) {
      // The grab too ends with the run: at the timeout or an interrupt,
      // whatever the X server does.
      double seconds = kCaptureSeconds;
      if (timeout >= 0.0) seconds = std::min(seconds, std::chrono::duration<double>(deadline - taken).count());
      std::string why;
      frame = live_screen(source, seconds, &stop_requested, &why);
      if (frame.empty()) {
        if (stop_requested || (timeout >= 0.0 && Clock::now() >= deadline)) break;
        throw InputError("cannot capture the screen: " + why);
      }
    } else {
      frame = read_picture(source, "frame");
    }

    if (!registered) {
      int handler = 1;
      for (const ObserverDef& s : defs) {
        const Rect r = s.whole ? Rect{0, 0, frame.cols, frame.rows} : s.rect;
        check_inside(r, frame, "the rectangle of " + s.origin + " (observer " + std::to_string(handler) + ")");
        manager.addObserver(s.kind, s.kind == CHANGE ? nullptr : s.picture.c_str(), handler++, r.x, r.y, r.w, r.h);
      }
      registered = true;
    }

    for (const Event& e : manager.update_frame(frame)) {
      report.event(EventLine{frame_number, source, kind_name(e.type), e.handler, Result{e.x, e.y, e.w, e.h, 0.0}});
      any_event = true;
    }
    if (first_only && any_event) break;
    if (timeout >= 0.0 && Clock::now() >= deadline) break;
    if (live && frame_number < max_frames) {
      auto next = taken + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(interval));
      if (timeout >= 0.0) next = std::min(next, deadline);
      sleep_until(next);
      if (timeout >= 0.0 && Clock::now() >= deadline) break;
    }
  }
  return any_event ? 0 : 1;
}

}  // namespace vision::cli
