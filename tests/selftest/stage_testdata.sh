#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Usage: stage_testdata.sh DIR [TESTDATA]
# Lays out DIR/testdata as visiontest reads it, with links to the committed
# pictures (or those of TESTDATA, an installed copy) and no results folder,
# so that a run there writes nothing into the source tree and starts as from
# a fresh checkout.
set -euo pipefail
src=$(cd "${2:-$(dirname "$0")/../../testdata}" && pwd)
mkdir -p "$1/testdata"
for item in faces.jpg before.png after.png advanced.png firewire.png frames images; do
  ln -s "$src/$item" "$1/testdata/$item"
done
