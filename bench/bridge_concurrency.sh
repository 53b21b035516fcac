#!/usr/bin/env bash
# 2,000 cheap commands (a settings read) fired at once from the page through the bridge, in the
# real window under Xvfb (see bench/bridge_concurrency_page.mjs): the total time and each call's
# wait from its invoke to its answer. Usage: bench/bridge_concurrency.sh <build folder>
set -euo pipefail
source "$(dirname "$0")/window_bench.bash"
window_bench_prepare bridge_concurrency "${1:-build}"
LUMADRIFT_BINARY="$(realpath "$binary")" xvfb-run -a -s "-screen 0 1280x900x24" node bench/bridge_concurrency_page.mjs
