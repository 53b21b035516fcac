#!/usr/bin/env bash
# The chat view's speed in the real window under Xvfb (see bench/chat_view_page.mjs): frame times and
# store flushes while a 50,000-token reply streams, and opening and scrolling a 2,000-message
# transcript. Usage: bench/chat_view.sh <build folder>
set -euo pipefail
source "$(dirname "$0")/window_bench.bash"
window_bench_prepare chat_view "${1:-build}"
LUMADRIFT_BINARY="$(realpath "$binary")" xvfb-run -a -s "-screen 0 1280x900x24" node bench/chat_view_page.mjs
