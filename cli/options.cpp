// SPDX-License-Identifier: Apache-2.0
#include "options.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace vision::cli {

// Turns argv into named options and positionals, then option texts into checked numbers and
// rectangles. parse looks up each option in the caller's table but keeps its value as raw text; a
// command such as run_watch later fetches it with last and converts it with the parse_ functions.
// Bad input at either stage throws UsageError.
bool ParsedArgs::has(const std::string& name) const { return last(name) != nullptr; }

// Scans to the end, so a repeated option's last value wins. A flag yields a pointer to an empty
// string, not null, which has relies on. The pointer refers into options and dies with it.
const std::string* ParsedArgs::last(const std::string& name) const {
  const std::string* found = nullptr;
  for (const GivenOption& o : options) {
    if (o.name == name) found = &o.value;
  }
  return found;
}

namespace {

const OptionDef* find_def(const std::vector<OptionDef>& defs, const std::string& name) {
  for (const OptionDef& s : defs) {
    if (name == s.name) return &s;
  }
  return nullptr;
}

}  // namespace

ParsedArgs parse(int argc, char** argv, int first, const std::vector<OptionDef>& defs) {
  ParsedArgs out;
  bool options_ended = false;
  for (int i = first; i < argc; ++i) {
    const std::string arg = argv[i];
    // Because options_ended is tested first, a second "--" is kept as a positional.
    if (options_ended || arg == "-" || arg.empty() || arg[0] != '-') {
      out.positionals.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    std::string name;
    std::string value;
    bool has_value = false;
    if (arg == "-h") {
      name = "help";
    } else if (arg == "-q") {
      name = "quiet";
    } else if (arg.rfind("--", 0) == 0) {
      name = arg.substr(2);
      // Splits at the first '=' only: "--appear=a=b.png" gives the value "a=b.png". An empty value
      // after '=' still sets has_value, so the next argument is not consumed.
      const size_t eq = name.find('=');
      if (eq != std::string::npos) {
        value = name.substr(eq + 1);
        name = name.substr(0, eq);
        has_value = true;
      }
    } else {
      throw UsageError("unknown option " + arg);
    }
    const OptionDef* def = find_def(defs, name);
    if (def == nullptr) throw UsageError("unknown option --" + name);
    if (def->value == nullptr) {
      if (has_value) throw UsageError("option --" + name + " takes no value");
    } else if (!has_value) {
      if (i + 1 >= argc) throw UsageError("option --" + name + " needs a value (" + def->value + ")");
      // Takes the next argument whatever it looks like, so a negative number works as a value.
      value = argv[++i];
    }
    out.options.push_back(GivenOption{name, value});
  }
  return out;
}

long long parse_integer(const std::string& text, const std::string& what, long long min, long long max) {
  // strtoll reports overflow only through errno, so a stale ERANGE must be cleared first.
  errno = 0;
  char* end = nullptr;
  const long long v = text.empty() ? 0 : std::strtoll(text.c_str(), &end, 10);
  // The empty test comes first because end is still null then. For "12x", end stops at 'x' and the
  // text is refused.
  if (text.empty() || *end != '\0' || errno == ERANGE || v < min || v > max) {
    std::ostringstream os;
    os << what << " must be a whole number from " << min << " to " << max << ", not \"" << text << "\"";
    throw UsageError(os.str());
  }
  return v;
}

double parse_number(const std::string& text, const std::string& what, double min, double max) {
  errno = 0;
  char* end = nullptr;
  const double v = text.empty() ? 0.0 : std::strtod(text.c_str(), &end);
  // strtod accepts "nan", which would pass both range comparisons, hence isfinite.
  if (text.empty() || *end != '\0' || errno == ERANGE || !std::isfinite(v) || v < min || v > max) {
    std::ostringstream os;
    os << what << " must be a number from " << min << " to " << max << ", not \"" << text << "\"";
    throw UsageError(os.str());
  }
  return v;
}

namespace {

// The fourth part is all that remains, so "1,2,3,4,5" fails when strtoll stops at the comma in
// "4,5". On false, v may be only partly filled.
bool split_rect(const std::string& text, long long (&v)[4]) {
  std::string rest = text;
  for (int i = 0; i < 4; ++i) {
    const size_t comma = rest.find(',');
    const std::string part = i < 3 ? rest.substr(0, comma) : rest;
    if ((i < 3 && comma == std::string::npos) || part.empty()) return false;
    errno = 0;
    char* end = nullptr;
    v[i] = std::strtoll(part.c_str(), &end, 10);
    if (*end != '\0' || errno == ERANGE || v[i] < INT_MIN || v[i] > INT_MAX) return false;
    if (i < 3) rest = rest.substr(comma + 1);
  }
  return v[2] >= 1 && v[3] >= 1;
}

}  // namespace

bool is_rect(const std::string& text) {
  long long v[4];
  return split_rect(text, v);
}

Rect parse_rect(const std::string& text, const std::string& what) {
  long long v[4];
  if (!split_rect(text, v)) {
    throw UsageError(what + " must be X,Y,W,H (whole numbers, W and H at least 1), not \"" + text + "\"");
  }
  // split_rect has already limited each number to the int range, so these casts lose nothing.
  return Rect{static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]), static_cast<int>(v[3])};
}

}  // namespace vision::cli
