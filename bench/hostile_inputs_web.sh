#!/usr/bin/env bash
# The web processes' half of the hostile inputs bench: the inputs that reach the page, measured in
# the program's WebKit processes in the real window under Xvfb (see bench/hostile_inputs_web_page.mjs).
# Usage: bench/hostile_inputs_web.sh <build folder>
set -euo pipefail
source "$(dirname "$0")/window_bench.bash"
window_bench_prepare hostile_inputs_web "${1:-build}"
inputs="$build/bench/hostile_page_inputs"
if [ ! -x "$inputs" ]; then
  echo "hostile_inputs_web: $inputs not built" >&2
  exit 1
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$inputs" "$tmp"
LUMADRIFT_BINARY="${LUMADRIFT_BINARY:-$(realpath "$binary")}" xvfb-run -a -s "-screen 0 1280x900x24" \
  node bench/hostile_inputs_web_page.mjs "$tmp"
