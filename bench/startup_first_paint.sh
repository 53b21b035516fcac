#!/usr/bin/env bash
# Cold start to the page's first paint and to its ready layout, and the page's command round trip,
# in the real window under Xvfb (see bench/startup_page.mjs). Usage: bench/startup_first_paint.sh <build folder>
set -euo pipefail
source "$(dirname "$0")/window_bench.bash"
window_bench_prepare startup_first_paint "${1:-build}"
# The floor printed beside the figures: a bare WebKitGTK window, started between the program's starts.
bare="$build/bench/shell_bare_webview"
mkdir -p "$build/bench"
cc -O2 -o "$bare" bench/shell_bare_webview.c $(pkg-config --cflags --libs gtk+-3.0 webkit2gtk-4.1)
xvfb-run -a -s "-screen 0 1280x900x24" node bench/startup_page.mjs "$binary" "$bare"
