#!/usr/bin/env bash
# Enter to the first visible token of a reply in the real window under Xvfb, with a loopback model
# that answers at once, beside the floor of the same page (see bench/first_token_page.mjs).
# Usage: bench/first_token.sh <build folder>
set -euo pipefail
source "$(dirname "$0")/window_bench.bash"
window_bench_prepare first_token "${1:-build}"
LUMADRIFT_BINARY="$(realpath "$binary")" xvfb-run -a -s "-screen 0 1280x900x24" node bench/first_token_page.mjs
