// SPDX-License-Identifier: Apache-2.0
// What the vision tool prints: results on standard output, one per line or
// as one JSON document; messages on standard error unless --quiet.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vision::cli {

// Standard output refused the results (a full disk, a closed descriptor):
// the message is printed and the tool ends with status 2.
struct OutputError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// OutputError unless everything written to standard output so far has
// reached it.
void flush_output();

// One rectangle found. The centre is (x + w / 2, y + h / 2).
struct Result {
  int x = 0, y = 0, w = 0, h = 0;
  double score = 0.0;
};

// One recognised word.
struct WordLine {
  std::string text;
  int x = 0, y = 0, w = 0, h = 0;
  double confidence = 0.0;  // the engine's, 0 to 100
  int line = 0;             // its text line, from 0 in reading order
};

// One visual event of a watch run.
struct EventLine {
  long frame = 0;        // 1 for the first frame
  std::string source;    // the frame's file, or the display
  std::string kind;      // "APPEAR", "VANISH", "CHANGE"
  int handler = 0;
  Result where;
};

class Reporter {
 public:
  Reporter(bool json, bool quiet) : json_(json), quiet_(quiet) {}

  // "vision: <text>" on standard error, unless quiet.
  void message(const std::string& text) const;

  // The results of find, text, faces and diff (OutputError when standard
  // output refuses them, as for event). Plain: "X Y W H SCORE CX CY"
  // per result. JSON: {"command": ..., <fields>, <verdict>: bool, "results":
  // [{"x", "y", "w", "h", "score", "centre": {"x", "y"}}]}; each field's
  // value is JSON already (json_string for texts); verdict is "found" or
  // "identical".
  void results(const std::string& command, const std::vector<std::pair<std::string, std::string>>& fields,
               const std::string& verdict, bool verdict_value, const std::vector<Result>& results) const;

  // The words of read. Plain: "X Y W H CONFIDENCE TEXT" per word. JSON:
  // {"command": "read", <fields>, "found": bool, "words": [{"text", "x",
  // "y", "w", "h", "confidence", "line"}]}.
  void words(const std::vector<std::pair<std::string, std::string>>& fields, const std::vector<WordLine>& words) const;

  // One event, at once and flushed. Plain: "FRAME KIND HANDLER X Y W H";
  // JSON: one object per line.
  void event(const EventLine& e) const;

  bool json() const { return json_; }

 private:
  bool json_;
  bool quiet_;
};

// JSON string literal of a text (quotes included). Bytes that are not
// well-formed UTF-8 (file names may hold any) become U+FFFD, one for each
// maximal ill-formed subsequence, so every document parses.
std::string json_string(const std::string& text);

}  // namespace vision::cli
