// SPDX-License-Identifier: Apache-2.0
// Command-line parsing for the vision tool: long options with a value given
// as "--name value" or "--name=value", flags, "--" to end the options, and
// strict number and rectangle parsing. Every failure is a UsageError.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace vision::cli {

// Bad usage: the message is printed and the tool ends with status 2.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// One option a command accepts.
struct OptionDef {
  const char* name;      // without the leading "--"
  const char* value;     // the value's name in the help ("N", "PATH"); null for a flag
  const char* help;      // one line
};

// One option as given, in command-line order.
struct GivenOption {
  std::string name;
  std::string value;  // empty for flags
};

struct ParsedArgs {
  std::vector<GivenOption> options;
  std::vector<std::string> positionals;

  bool has(const std::string& name) const;
  // The last value given for the option, or null.
  const std::string* last(const std::string& name) const;
};

// Parses argv[first..argc). "-h" stands for --help, "-q" for --quiet; "-"
// alone is a positional (the current display). Unknown options, a value
// missing or given to a flag: UsageError.
ParsedArgs parse(int argc, char** argv, int first, const std::vector<OptionDef>& defs);

// Whole-string conversions; the option's name goes into the message.
long long parse_integer(const std::string& text, const std::string& what, long long min, long long max);
double parse_number(const std::string& text, const std::string& what, double min, double max);

// A rectangle given as "X,Y,W,H" (W and H at least 1).
struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
};
Rect parse_rect(const std::string& text, const std::string& what);
// Whether a text is a well-formed rectangle (for optional suffixes).
bool is_rect(const std::string& text);

}  // namespace vision::cli
