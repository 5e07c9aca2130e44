// SPDX-License-Identifier: Apache-2.0
// vision: template search, text search, screen diff, faces and visual
// events from the shell, on picture files or the live X screen.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "commands.h"
#include "inputs.h"
#include "options.h"
#include "report.h"
#include "vision/version.h"

namespace vision::cli {

namespace {

// Picks the command named on the command line, parses its arguments against its own option list,
// runs it and turns the outcome into the exit status. The table in commands() drives the dispatch,
// the parsing and the help texts alike, so an entry there is what makes a command known. main
// first secures the standard descriptors, then calls main_checked, which handles usage and input
// errors itself; output errors and other exceptions travel up to main. Errors of all these kinds
// end in status 2.
const OptionDef kJson{"json", nullptr, "print one JSON document instead of result lines"};
const OptionDef kQuiet{"quiet", nullptr, "no messages on standard error"};
const OptionDef kHelp{"help", nullptr, "describe the command and exit"};
// This and the next two are shared by several commands but listed by each one that wants them;
// with_globals does not add them. The commands look options up by these name strings, as
// searched_area does with "region", so a rename has to be made in both places.
const OptionDef kRegion{"region", "X,Y,W,H", "search only this rectangle of the screen (it must lie inside)"};
const OptionDef kCount{"count", "N", "report at most N results (default 1)"};
const OptionDef kAll{"all", nullptr, "report every result"};

// Printed in the tool's help and in the help of each command, so it has to hold for all of them.
const char* const kScreenNote =
    "SCREEN is a picture file, an X display name such as :0 (its root window is\n"
    "grabbed into memory, no file written), or - for the display in $DISPLAY.\n";

// Goes into the tool's help and that of each command except watch and read, whose details describe
// their own output. The centre uses W/2 and H/2: X 10 with W 20 gives CX 20.
const char* const kResultFormat =
    "Output: one line per result, \"X Y W H SCORE CX CY\" (the rectangle's left,\n"
    "top, width and height in pixels, its score, and its centre X + W/2,\n"
    "Y + H/2); with --json one document: {\"command\", the inputs, \"found\" or\n"
    "\"identical\", \"results\": [{\"x\", \"y\", \"w\", \"h\", \"score\",\n"
    "\"centre\": {\"x\", \"y\"}}]}.\n";

// Has to agree with what the run functions return. run_diff is the reverse of the others: an empty
// result list is its 0, while for find, text, read and faces it is 1.
const char* const kExitCodes =
    "Exit status: 0 found (diff: identical), 1 not found (diff: different),\n"
    "2 bad usage or unusable input (one line on standard error, nothing written).\n";

// Appends the global options after the command's own, so they come last in its help. The json
// entry can be replaced because watch prints one object per event rather than a single document,
// and its help line says so.
std::vector<OptionDef> with_globals(std::vector<OptionDef> defs, const OptionDef& json = kJson) {
  defs.push_back(json);
  defs.push_back(kQuiet);
  defs.push_back(kHelp);
  return defs;
}

}  // namespace

// Built once, on the first call, and alive until the process ends, so main_checked may keep a
// pointer to an entry. The order of entries is the order in the tool's help. The details repeat
// values that live in the code, such as the 0.8 that run_find uses without --threshold; change
// both together.
const std::vector<Command>& commands() {
  static const std::vector<Command> all = {
      {"find", "TARGET SCREEN", "find a target picture on the screen (template search)",
       "Finds the picture TARGET on SCREEN, best match first; matches never overlap.\n"
       "SCORE is the normalised correlation (-1 to 1).\n",
       with_globals({{"threshold", "T", "report matches scoring above T (default 0.8)"},
                     kCount,
                     kAll,
                     kRegion,
                     {"multi-scale", nullptr, "also try the target at 0.5x to 2x its size"},
                     {"output", "PATH", "write the screen with the matches framed and ranked (.png, .jpg)"}}),
       run_find},
      {"text", "WORD SCREEN", "find a word on the screen (OCR)",
       "Recognises the text on SCREEN and finds WORD in it. First come the\n"
       "recognised words equal to WORD (letter case as typed, then any case,\n"
       "then with punctuation around them dropped; several words of WORD on one\n"
       "line), then places of a character vote that forgives case and a misread\n"
       "letter, most votes first (at equal votes a whole word before a place\n"
       "inside a longer one). SCORE is the number of votes (a word equal to\n"
       "WORD has one per letter).\n",
       with_globals({{"votes", "V",
                      "report places with at least V votes (default: one fewer than the letters of WORD, "
                      "both letters of a two-letter WORD; at most what a faultless reading gets)"},
                     kCount,
                     kAll,
                     kRegion,
                     {"canvas", "PATH", "write the recognised characters with the matches framed (.png, .jpg)"}}),
       run_text},
      {"read", "SCREEN", "every word recognised on the screen (OCR)",
       "Recognises the text on SCREEN (or the --region) and lists every word in\n"
       "the engine's reading order with its box and the engine's confidence.\n"
       "\n"
       "Output: one line per word, \"X Y W H CONFIDENCE TEXT\" (the word's left,\n"
       "top, width and height in pixels, the confidence from 0 to 100, and the\n"
       "word); with --json one document: {\"command\", \"screen\", \"found\",\n"
       "\"words\": [{\"text\", \"x\", \"y\", \"w\", \"h\", \"confidence\", \"line\"}]}\n"
       "(\"line\" numbers the text lines from 0 in reading order).\n"
       "Exit status: 0 some word read, 1 none, 2 bad usage or unusable input.\n",
       with_globals({kRegion}), run_read},
      {"diff", "A B", "the regions in which two screens differ",
       "Compares A and B (same size) and gives a box around each changed area,\n"
       "holding every changed pixel of it, top to bottom, then left to right.\n"
       "A pixel changed when the sum of its three channel differences exceeds\n"
       "50, or with --threshold T when its YIQ colour distance (0.5053 dY^2 +\n"
       "0.299 dI^2 + 0.1957 dQ^2, 0 to 35215) exceeds 35215 * T^2. Changes of\n"
       "fewer than 20 pixels do not count; changes closer than about 4 pixels\n"
       "join, and areas under 4 pixels a side or of 20 pixels do not count.\n"
       "SCORE is 0. A and B may be live screens. The JSON document also gives\n"
       "\"changed_pixels\" and \"changed_percent\".\n",
       with_globals({{"threshold", "T", "colour tolerance from 0 to 1 (YIQ distance, see above)"},
                     {"antialiasing", nullptr, "ignore anti-aliased edge pixels of either picture"},
                     {"ignore", "X,Y,W,H", "changes in this rectangle do not count (repeatable)"},
                     {"summary", nullptr, "print \"N of TOTAL pixels changed (P%)\" on standard error"},
                     {"mask", "PATH", "write the changed pixels only: white on black (.png)"},
                     {"output", "PATH", "write B with the changes tinted and the regions boxed (.png, .jpg)"}}),
       run_diff},
      {"faces", "SCREEN", "find frontal faces on the screen",
       "Finds frontal faces with OpenCV's face cascade, in reading order.\n"
       "SCORE is -1 (the detector gives none).\n",
       with_globals({kRegion, {"output", "PATH", "write the screen with the faces framed (.png, .jpg)"}}),
       run_faces},
      {"watch", "FRAME... | SCREEN", "report visual events over frames or the live screen",
       "Runs observers over the frame files in order, or over the live SCREEN\n"
       "grabbed every --interval seconds until --frames, --timeout, --first or\n"
       "an interrupt ends it. APPEAR fires when the picture's best match in the\n"
       "rectangle scores above 0.8 (again only after it was lost), VANISH when\n"
       "it falls below, CHANGE on each frame whose rectangle differs from the\n"
       "previous frame. The rectangle is the whole frame unless given.\n"
       "Observers are numbered from 1 in the order given.\n"
       "\n"
       "Observer file (--observers): one observer a line, \"#\" starts a comment;\n"
       "pictures are relative to the file's folder:\n"
       "  appear PICTURE [X Y W H]\n"
       "  vanish PICTURE [X Y W H]\n"
       "  change [X Y W H]\n"
       "\n"
       "Output: one line per event as it happens, \"FRAME KIND HANDLER X Y W H\"\n"
       "(FRAME counts from 1; APPEAR gives the match, VANISH and CHANGE the\n"
       "observer's rectangle); with --json one JSON object per line: {\"frame\",\n"
       "\"source\", \"kind\", \"handler\", \"x\", \"y\", \"w\", \"h\", \"centre\"}.\n"
       "Exit status: 0 some event fired, 1 none, 2 bad usage or unusable input.\n",
       with_globals({{"appear", "PICTURE[@X,Y,W,H]", "an APPEAR observer"},
                     {"vanish", "PICTURE[@X,Y,W,H]", "a VANISH observer"},
                     {"change", "X,Y,W,H|all", "a CHANGE observer"},
                     {"observers", "FILE", "observers read from FILE"},
                     {"interval", "SECONDS", "live screen: time from one grab to the next (default 1)"},
                     {"frames", "N", "stop after N frames"},
                     {"timeout", "SECONDS", "stop after SECONDS"},
                     {"first", nullptr, "stop after the first frame that fires an event"}},
                    {"json", nullptr, "print each event as a JSON object on its own line"}),
       run_watch},
  };
  return all;
}

namespace {

// "--name VALUE", with the short form first where there is one.
std::string option_label(const OptionDef& o) {
  std::string label = std::string("--") + o.name + (o.value ? std::string(" ") + o.value : "");
  // OptionDef has no field for a short form, so the two that exist are matched by name here. An
  // option without a value, such as --all, has a null value and gets only its name.
  if (std::strcmp(o.name, "help") == 0) return "-h, " + label;
  if (std::strcmp(o.name, "quiet") == 0) return "-q, " + label;
  return label;
}

// The stream is the caller's choice: standard output when help was asked for, standard error when
// the command is missing.
void print_tool_help(std::FILE* out) {
  std::fprintf(out, "Usage: vision COMMAND [OPTIONS] ARGUMENTS\n       vision --version\n\nCommands:\n");
  for (const Command& c : commands()) std::fprintf(out, "  %-6s %-18s %s\n", c.name, c.arguments, c.summary);
  std::fprintf(out, "\nOptions of every command:\n");
  for (const OptionDef* o : {&kJson, &kQuiet, &kHelp}) std::fprintf(out, "  %-12s %s\n", option_label(*o).c_str(), o->help);
  std::fprintf(out,
               "\nWithout a command:\n  --version    print the version of vision and exit\n\n%s\n%s\n%s"
               "\"vision COMMAND --help\" describes a command's options.\n",
               kScreenNote, kResultFormat, kExitCodes);
}

void print_command_help(const Command& c) {
  std::printf("Usage: vision %s [OPTIONS] %s\n\n%s\n", c.name, c.arguments, c.details);
  std::printf("%s\n", kScreenNote);
  std::printf("Options:\n");
  for (const OptionDef& o : c.options) std::printf("  %-28s %s\n", option_label(o).c_str(), o.help);
  // watch and read describe their own output.
  if (std::strcmp(c.name, "watch") != 0 && std::strcmp(c.name, "read") != 0) {
    std::printf("\n%s\n%s", kResultFormat, kExitCodes);
  }
}

// Scans the raw arguments, since quiet must be known even when parsing throws and leaves no
// ParsedArgs. It stops at "--", so in "find -- -q b.png" the -q does not count as the flag.
bool has_flag(int argc, char** argv, const char* flag) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) return false;
    if (std::strcmp(argv[i], flag) == 0) return true;
  }
  return false;
}

// Works in two stages: a small loop takes the options before the command name, then parse handles
// everything after it with that command's option list. Returns the exit status; exceptions other
// than UsageError and InputError pass through to main.
int main_checked(int argc, char** argv) {
  const bool quiet = has_flag(argc, argv, "--quiet") || has_flag(argc, argv, "-q");
  // Serves the messages that come before the options are parsed, or when parsing them fails; the
  // json setting is not known for certain until then.
  const Reporter usage_report(false, quiet);
  // Options may come before the command too.
  int at = 1;
  bool json = false;
  // A lone "-" is not taken as an option, so it ends the loop and is looked up as a command name.
  // An empty argument ends it too, as its first character is the terminating zero.
  while (at < argc && argv[at][0] == '-' && std::strcmp(argv[at], "-") != 0) {
    const std::string arg = argv[at];
    if (arg == "--help" || arg == "-h") {
      print_tool_help(stdout);
      return 0;
    }
    if (arg == "--version") {
      std::printf("vision %s\n", VISION_VERSION_STRING);
      return 0;
    }
    if (arg == "--json") {
      // Only remembered here, then joined with a --json given after the command, so either
      // position works.
      json = true;
    } else if (arg != "--quiet" && arg != "-q") {
      usage_report.message("unknown option " + arg + " (vision --help lists them)");
      return 2;
    }
    ++at;
  }
  // Only options, or nothing at all, were given. That is bad usage, so the help goes to standard
  // error, and --quiet suppresses it.
  if (at >= argc) {
    if (!quiet) print_tool_help(stderr);
    return 2;
  }
  const std::string name = argv[at];
  const Command* command = nullptr;
  for (const Command& c : commands()) {
    if (name == c.name) command = &c;
  }
  if (command == nullptr) {
    usage_report.message("unknown command \"" + name + "\" (vision --help lists them)");
    return 2;
  }
  try {
    // Parsing starts just after the command name: for "vision --json find a.png b.png" at is 2, so
    // parse begins at index 3 with a.png.
    const ParsedArgs args = parse(argc, argv, at + 1, command->options);
    // Answered before run, because the check for the number of arguments sits inside the commands:
    // "vision find --help" would otherwise be refused for having no TARGET and SCREEN.
    if (args.has("help")) {
      print_command_help(*command);
      return 0;
    }
    const Reporter report(json || args.has("json"), quiet);
    // Only InputError is caught at this level. A UsageError thrown by the command itself, such as
    // --all together with --count, goes on to the outer handler, which adds the pointer to the
    // command's help.
    try {
      return command->run(args, report);
    } catch (const InputError& e) {
      report.message(name + ": " + e.what());
      return 2;
    }
  } catch (const UsageError& e) {
    usage_report.message(name + ": " + e.what() + " (vision " + name + " --help)");
    return 2;
  }
}

}  // namespace

}  // namespace vision::cli

namespace vision::cli {
namespace {

// A standard descriptor the caller closed is held by /dev/null opened for
// reading: a file the tool opens later cannot take its number (and receive
// the results), and writing to it fails, so that the loss is reported.
void hold_closed_standard_descriptors() {
  // The ascending order matters: open returns the lowest free number, and by the time fd is tested
  // those below it are normally taken. With 0 and 2 closed, the first open yields 0, descriptor 1
  // is left as it is, and the second open yields 2.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      const int held = ::open("/dev/null", O_RDONLY | O_NOCTTY);
      if (held >= 0 && held != fd) ::close(held);  // the descriptors below were open after all
    }
  }
}

}  // namespace
}  // namespace vision::cli

int main(int argc, char** argv) {
  // Has to come before anything else opens a file, or that file could take the number of a closed
  // standard descriptor.
  vision::cli::hold_closed_standard_descriptors();
  int status = 2;
  try {
    status = vision::cli::main_checked(argc, argv);
    // Results are flushed as they are written; this catches the help texts.
    vision::cli::flush_output();
  } catch (const vision::cli::OutputError& e) {
    // The parsed arguments are gone once the exception arrives here, so the raw ones are scanned
    // again for the quiet flag.
    if (!vision::cli::has_flag(argc, argv, "--quiet") && !vision::cli::has_flag(argc, argv, "-q")) {
      std::fprintf(stderr, "vision: %s\n", e.what());
    }
    // Replaces the command's own status: a find that returned 0 still ends with 2 when flushing
    // its output throws.
    status = 2;
  } catch (const std::exception& e) {  // no memory, or the image library's errors
    // Printed even with --quiet, unlike the output error above.
    std::fprintf(stderr, "vision: %s\n", e.what());
    status = 2;
  }
  return status;
}
