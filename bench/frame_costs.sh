#!/usr/bin/env bash
# One frame's work in the real window for each kind of change a send makes, beside the floor of a
# word written into a bare block (see bench/frame_costs_page.mjs). Diagnostic, no target.
# Usage: bench/frame_costs.sh <build folder>
set -euo pipefail
source "$(dirname "$0")/window_bench.bash"
window_bench_prepare frame_costs "${1:-build}"
LUMADRIFT_BINARY="$(realpath "$binary")" xvfb-run -a -s "-screen 0 1280x900x24" node bench/frame_costs_page.mjs
