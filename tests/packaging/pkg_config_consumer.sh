#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Usage: pkg_config_consumer.sh PREFIX CONSUMER_SOURCE WORK_DIR TESTDATA_DIR
# Builds the consumer program with nothing but `pkg-config vision` from
# PREFIX and runs it.
set -euo pipefail
prefix=$1 source=$2 work=$3 testdata=$4
pc=$(dirname "$(find "$prefix" -name vision.pc -path '*/pkgconfig/*' | head -n1)")
[ -n "$pc" ] || { echo "no vision.pc under $prefix" >&2; exit 1; }
export PKG_CONFIG_PATH=$pc
echo "vision $(pkg-config --modversion vision): $(pkg-config --cflags --libs vision)"
[ "$(pkg-config --variable=prefix vision)" = "$prefix" ] || { echo "vision.pc names another prefix" >&2; exit 1; }
mkdir -p "$work"
# shellcheck disable=SC2046
${CXX:-c++} -std=c++17 ${CXXFLAGS:-} -o "$work/consumer" "$source" $(pkg-config --cflags --libs vision) \
  -Wl,-rpath,"$(pkg-config --variable=libdir vision)" ${LDFLAGS:-}
"$work/consumer" "$testdata"
