#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Usage: build_with_pkg_config.sh PREFIX SOURCE WORK_DIR ARGUMENT...
# Builds SOURCE with nothing but `pkg-config vision` from PREFIX, as
# examples/cpp/find_on_screen.cpp says, and runs it with the arguments.
set -euo pipefail
prefix=$1 source=$2 work=$3
shift 3
pc=$(dirname "$(find "$prefix" -name vision.pc -path '*/pkgconfig/*' | head -n1)")
[ -n "$pc" ] || { echo "no vision.pc under $prefix" >&2; exit 1; }
export PKG_CONFIG_PATH=$pc
mkdir -p "$work"
# shellcheck disable=SC2046
${CXX:-c++} -std=c++17 ${CXXFLAGS:-} -o "$work/find_on_screen" "$source" $(pkg-config --cflags --libs vision) \
  -Wl,-rpath,"$(pkg-config --variable=libdir vision)" ${LDFLAGS:-}
exec "$work/find_on_screen" "$@"
