#!/usr/bin/env bash
# The first turn of a freshly started window in Auto beside the same turn in Ask, on a loopback
# model server that works one request at a time and goes on with a request its client left, as a
# model server of this computer does (see bench/first_auto_turn_page.mjs).
# Usage: bench/first_auto_turn.sh <build folder>
set -euo pipefail
source "$(dirname "$0")/window_bench.bash"
window_bench_prepare first_auto_turn "${1:-build}"
LUMADRIFT_BINARY="$(realpath "$binary")" xvfb-run -a -s "-screen 0 1280x900x24" node bench/first_auto_turn_page.mjs
