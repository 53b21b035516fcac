#!/usr/bin/env bash
# Idle memory of the program against a bare WebKitGTK window and a Chromium app window on the same
# front-end bundle, and its memory a minute after 20 parallel turns against its idle figure, in the
# real window under Xvfb (see bench/memory_turns_page.mjs).
# Usage: bench/memory_turns.sh <build folder>
set -euo pipefail
source "$(dirname "$0")/window_bench.bash"
window_bench_prepare memory_turns "${1:-build}"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
bare="$tmp/shell_bare_webview"
cc -O2 -o "$bare" bench/shell_bare_webview.c $(pkg-config --cflags --libs gtk+-3.0 webkit2gtk-4.1)
LUMADRIFT_BINARY="${LUMADRIFT_BINARY:-$(realpath "$binary")}" xvfb-run -a -s "-screen 0 1280x900x24" node bench/memory_turns_page.mjs "$bare" "$build/ui-dist"
