#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Usage: check_manual.sh VISION_TOOL VISIONTEST VERSION DOCS_MAN_DIR COMPLETION
# The manual pages and the bash completion against the programs: every
# option each command's --help names is in vision(1) and is completed for
# that command; both pages carry the version and render without a warning.
set -euo pipefail
vision=$1 visiontest=$2 version=$3 man_dir=$4 completion=$5
fail=0
problem() { echo "FAILED $*"; fail=1; }

for page in vision visiontest; do
  grep -q "^\.TH .*\"vision $version\"" "$man_dir/$page.1" ||
    problem "$page.1 does not say version $version: $(grep '^\.TH' "$man_dir/$page.1")"
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$man_dir/$page.1" 2>&1 >/dev/null || true)
  [ -z "$warnings" ] || problem "$page.1: $warnings"
done
# The rendered page, hyphenation and adjustment off, so options stay whole.
rendered=$(printf '.nh\n.ad l\n' | cat - "$man_dir/vision.1" | LC_ALL=C.UTF-8 MANWIDTH=200 man -l - 2>/dev/null)
options_of() { "$vision" "$@" --help | grep -oE '(^|[ ,])--?[a-z][a-z-]*' | sed 's/^[ ,]//' | sort -u; }

# shellcheck disable=SC1090
source "$completion"
complete_words() { COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMPREPLY=(); _vision; printf '%s\n' "${COMPREPLY[@]}"; }

commands=$(complete_words vision "")
for command in find text diff faces watch; do
  grep -qx "$command" <<<"$commands" || problem "completion lacks the command $command"
  grep -q "^ *vision $command " <<<"$rendered" || problem "vision.1 has no synopsis of $command"
  offered=$(complete_words vision "$command" -)
  for option in $(options_of "$command"); do
    grep -qE -- "(^|[^a-z-])$option([^a-z-]|$)" <<<"$rendered" || problem "vision.1 lacks $option of $command"
    grep -qx -- "$option" <<<"$offered" || problem "completion lacks $option of $command"
  done
done
for option in $(options_of); do
  grep -qE -- "(^|[^a-z-])$option([^a-z-]|$)" <<<"$rendered" || problem "vision.1 lacks $option"
done
"$visiontest" --help | grep -q -- --help && grep -q -- '--help' <<<"$(man -l "$man_dir/visiontest.1" 2>/dev/null)" ||
  problem "visiontest.1 lacks --help"
[ $fail -eq 0 ] && echo "manual pages and completion checked"
exit $fail
