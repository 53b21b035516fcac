#!/usr/bin/env bash
# 2,000 cheap commands (a settings read) fired at once from the page through the bridge, in the
# real window under Xvfb (see bench/bridge_concurrency_page.mjs): the total time and each call's
# wait from its invoke to its answer. Usage: bench/bridge_concurrency.sh <build folder>
set -euo pipefail
build=${1:-build}
binary="$build/app/lumadrift"
if [ ! -x "$binary" ]; then
  echo "bridge_concurrency: $binary not built" >&2
  exit 1
fi
if ! command -v xvfb-run >/dev/null || ! command -v WebKitWebDriver >/dev/null; then
  echo "bridge_concurrency: xvfb-run or WebKitWebDriver missing, skipped"
  exit 0
fi
cd "$(dirname "$0")/.."
LUMADRIFT_BINARY="$(realpath "$binary")" xvfb-run -a -s "-screen 0 1280x900x24" node bench/bridge_concurrency_page.mjs
