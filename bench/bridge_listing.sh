#!/usr/bin/env bash
# list_conversations of 10,000 conversations with their previews through the page's bridge,
# in the real window under Xvfb (see bench/bridge_listing_page.mjs), beside the store's own listing of the
# same folder when the build has bench/store_scale_fixture. Usage: bench/bridge_listing.sh <build folder>
set -euo pipefail
source "$(dirname "$0")/window_bench.bash"
window_bench_prepare bridge_listing "${1:-build}"
fixture="$build/bench/store_scale_fixture"
[ -x "$fixture" ] && export LISTING_FIXTURE="$(realpath "$fixture")"
LUMADRIFT_BINARY="$(realpath "$binary")" xvfb-run -a -s "-screen 0 1280x900x24" node bench/bridge_listing_page.mjs
