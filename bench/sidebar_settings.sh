#!/usr/bin/env bash
# The sidebar with 10,000 conversations (first screen, scrolling), the settings dialog's opening and
# typing in its provider editor, in the real window under Xvfb (see bench/sidebar_page.mjs).
# Usage: bench/sidebar_settings.sh <build folder>
set -euo pipefail
source "$(dirname "$0")/window_bench.bash"
window_bench_prepare sidebar_settings "${1:-build}"
LUMADRIFT_BINARY="$(realpath "$binary")" xvfb-run -a -s "-screen 0 1280x900x24" node bench/sidebar_page.mjs
