// SPDX-License-Identifier: Apache-2.0
#include "report.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace vision::cli {

namespace {

// Six significant digits: votes print as whole numbers, correlations as
// 0.987654; the same figure in both formats.
std::string number(double v) {
  // JSON has no notation for NaN or infinity, so such a value prints as 0 to keep the document
  // parseable.
  if (!std::isfinite(v)) return "0";
  char buffer[32];
  // A value of 1234567 becomes 1.23457e+06, which is still a valid JSON number.
  std::snprintf(buffer, sizeof buffer, "%.6g", v);
  return buffer;
}

// Builds one element of the "results" array. Integer division rounds the half size down: x 10 and
// w 5 give a centre x of 12.
std::string json_result(const Result& r) {
  return "{\"x\": " + std::to_string(r.x) + ", \"y\": " + std::to_string(r.y) + ", \"w\": " + std::to_string(r.w) +
         ", \"h\": " + std::to_string(r.h) + ", \"score\": " + number(r.score) + ", \"centre\": {\"x\": " +
         std::to_string(r.x + r.w / 2) + ", \"y\": " + std::to_string(r.y + r.h / 2) + "}}";
}

}  // namespace

namespace {

// The length of the well-formed UTF-8 sequence at text[at], or 0 with
// `valid` set to how many of its bytes could begin one (at least 1): the
// "maximal subpart" that one replacement character stands for.
size_t utf8_sequence(const std::string& text, size_t at, size_t& valid) {
  // Reading past the end yields 0, which no continuation range accepts, so a sequence cut off by
  // the end of the text is refused without an out-of-bounds read. The cast keeps bytes from 0x80
  // up from turning negative where char is signed.
  const auto byte = [&](size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
  const unsigned lead = byte(at);
  size_t length = 0;
  unsigned low = 0x80, high = 0xBF;  // the second byte's range
  // Leaves valid untouched, since the caller reads it only when the returned length is 0.
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong below that
    if (lead == 0xED) high = 0x9F;  // surrogates above that
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong below that
    if (lead == 0xF4) high = 0x8F;  // beyond U+10FFFF above that
  }
  valid = 1;
  // Length is still 0 for a stray continuation byte (0x80 to 0xBF) and for 0xC0, 0xC1 and 0xF5
  // upwards, which begin no well-formed sequence. Such a byte is replaced on its own.
  if (length == 0) return 0;
  for (size_t k = 1; k < length; ++k) {
    const unsigned b = byte(at + k);
    // Only the second byte has the narrowed range. For E2 82 41, 82 passes and raises valid to 2,
    // then 41 fails: the first two bytes share one replacement and 41 is read afresh as "A".
    if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xBF)) return 0;
    ++valid;
  }
  return length;
}

}  // namespace

// Walks the text one sequence at a time: ill-formed bytes are replaced, multi-byte characters are
// copied as they are, and ASCII is escaped where JSON requires it. Each pass advances by at least
// one byte, because valid is at least 1 when the length is 0, so the loop ends.
std::string json_string(const std::string& text) {
  std::string out = "\"";
  for (size_t at = 0; at < text.size();) {
    size_t valid = 0;
    const size_t length = utf8_sequence(text, at, valid);
    if (length == 0) {
      out += "\\ufffd";
      at += valid;
      continue;
    }
    if (length > 1) {
      out.append(text, at, length);
      at += length;
      continue;
    }
    const unsigned char c = static_cast<unsigned char>(text[at++]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
          out += buffer;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

void flush_output() {
  errno = 0;
  // ferror also catches an earlier failed write, whose error flag stays set even if this fflush
  // has nothing left to send. errno may then be 0, which is why the message has a generic
  // fallback.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    // Copied before the message is built, as the string work could change errno.
    const int error = errno;
    throw OutputError(std::string("cannot write to standard output: ") +
                      (error != 0 ? std::strerror(error) : "write error"));
  }
}

namespace {

void write_out(const std::string& out) {
  errno = 0;
  // A full count only means that stdio accepted the bytes, possibly into its buffer. A full disk
  // may show up only at the flush below, so both steps are checked.
  if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size()) {
    const int error = errno;
    throw OutputError(std::string("cannot write to standard output: ") +
                      (error != 0 ? std::strerror(error) : "write error"));
  }
  flush_output();
}

}  // namespace

void Reporter::message(const std::string& text) const {
  if (quiet_) return;
  std::fprintf(stderr, "vision: %s\n", text.c_str());
  std::fflush(stderr);
}

// Builds the whole output as one string before writing it. Plain format ignores command, fields
// and verdict, so no results means no output, while JSON still prints a document with an empty
// array. A result at 10,20 sized 5 by 8 with score 0.5 prints "10 20 5 8 0.5 12 24".
void Reporter::results(const std::string& command, const std::vector<std::pair<std::string, std::string>>& fields,
                       const std::string& verdict, bool verdict_value, const std::vector<Result>& results) const {
  std::string out;
  if (json_) {
    out = "{\"command\": " + json_string(command);
    // The key is escaped here but the value is inserted as it stands, so an unquoted text would
    // break the document.
    for (const auto& f : fields) out += ", " + json_string(f.first) + ": " + f.second;
    out += ", " + json_string(verdict) + ": " + (verdict_value ? "true" : "false") + ", \"results\": [";
    for (size_t i = 0; i < results.size(); ++i) out += (i == 0 ? "" : ", ") + json_result(results[i]);
    out += "]}\n";
  } else {
    for (const Result& r : results) {
      out += std::to_string(r.x) + " " + std::to_string(r.y) + " " + std::to_string(r.w) + " " + std::to_string(r.h) +
             " " + number(r.score) + " " + std::to_string(r.x + r.w / 2) + " " + std::to_string(r.y + r.h / 2) + "\n";
    }
  }
  write_out(out);
}

// Unlike results, the verdict is not passed in: "found" follows from whether words is empty. The
// line number appears only in JSON. In plain format the text comes last, after five
// space-separated numbers.
void Reporter::words(const std::vector<std::pair<std::string, std::string>>& fields,
                     const std::vector<WordLine>& words) const {
  std::string out;
  if (json_) {
    out = "{\"command\": \"read\"";
    for (const auto& f : fields) out += ", " + json_string(f.first) + ": " + f.second;
    out += std::string(", \"found\": ") + (words.empty() ? "false" : "true") + ", \"words\": [";
    for (size_t i = 0; i < words.size(); ++i) {
      const WordLine& w = words[i];
      out += (i == 0 ? "{\"text\": " : ", {\"text\": ") + json_string(w.text) + ", \"x\": " + std::to_string(w.x) +
             ", \"y\": " + std::to_string(w.y) + ", \"w\": " + std::to_string(w.w) + ", \"h\": " +
             std::to_string(w.h) + ", \"confidence\": " + number(w.confidence) + ", \"line\": " +
             std::to_string(w.line) + "}";
    }
    out += "]}\n";
  } else {
    for (const WordLine& w : words) {
      out += std::to_string(w.x) + " " + std::to_string(w.y) + " " + std::to_string(w.w) + " " + std::to_string(w.h) +
             " " + number(w.confidence) + " " + w.text + "\n";
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

// Each call writes one complete line and flushes it, so a reader on a pipe sees the event while
// run_watch is still going. The source and centre appear only in JSON, and the score in neither
// format.
void Reporter::event(const EventLine& e) const {
  const Result& r = e.where;
  std::string out;
  if (json_) {
    out = "{\"frame\": " + std::to_string(e.frame) + ", \"source\": " + json_string(e.source) +
          ", \"kind\": " + json_string(e.kind) + ", \"handler\": " + std::to_string(e.handler) + ", \"x\": " +
          std::to_string(r.x) + ", \"y\": " + std::to_string(r.y) + ", \"w\": " + std::to_string(r.w) +
          ", \"h\": " + std::to_string(r.h) + ", \"centre\": {\"x\": " + std::to_string(r.x + r.w / 2) +
          ", \"y\": " + std::to_string(r.y + r.h / 2) + "}}\n";
  } else {
    out = std::to_string(e.frame) + " " + e.kind + " " + std::to_string(e.handler) + " " + std::to_string(r.x) + " " +
          std::to_string(r.y) + " " + std::to_string(r.w) + " " + std::to_string(r.h) + "\n";
  }
  write_out(out);
}

}  // namespace vision::cli
