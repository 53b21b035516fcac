#!/usr/bin/env bash
# The chat view's speed in the real window under Xvfb (see bench/chat_view_page.mjs): frame times and
# store flushes while a 50,000-token reply streams, and opening and scrolling a 2,000-message
# transcript. Usage: bench/chat_view.sh <build folder>
set -euo pipefail
build=${1:-build}
binary="$build/app/lumadrift"
if [ ! -x "$binary" ]; then
  echo "chat_view: $binary not built" >&2
  exit 1
fi
if ! command -v xvfb-run >/dev/null || ! command -v WebKitWebDriver >/dev/null; then
  echo "chat_view: xvfb-run or WebKitWebDriver missing, skipped"
  exit 0
fi
cd "$(dirname "$0")/.."
LUMADRIFT_BINARY="$(realpath "$binary")" xvfb-run -a -s "-screen 0 1280x900x24" node bench/chat_view_page.mjs
