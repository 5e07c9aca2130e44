// SPDX-License-Identifier: Apache-2.0
// The vision tool's commands. Each returns the exit status: 0 found or
// identical, 1 not found or different; bad usage and unusable input are
// thrown (UsageError, InputError) and end with status 2.
#pragma once

#include <string>
#include <vector>

#include "options.h"
#include "report.h"

namespace vision::cli {

struct Command {
  const char* name;
  const char* arguments;  // "TARGET SCREEN"
  const char* summary;    // one line for the tool's help
  const char* details;    // the command's help, after its usage line
  std::vector<OptionDef> options;  // the global ones included
  int (*run)(const ParsedArgs& args, const Reporter& report);
};

const std::vector<Command>& commands();

int run_find(const ParsedArgs& args, const Reporter& report);
int run_text(const ParsedArgs& args, const Reporter& report);
int run_read(const ParsedArgs& args, const Reporter& report);
int run_diff(const ParsedArgs& args, const Reporter& report);
int run_faces(const ParsedArgs& args, const Reporter& report);
int run_watch(const ParsedArgs& args, const Reporter& report);

}  // namespace vision::cli
