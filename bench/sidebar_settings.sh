#!/usr/bin/env bash
# The sidebar with 10,000 conversations (first screen, scrolling), the settings dialog's opening and
# typing in its provider editor, in the real window under Xvfb (see bench/sidebar_page.mjs).
# Usage: bench/sidebar_settings.sh <build folder>
set -euo pipefail
build=${1:-build}
binary="$build/app/lumadrift"
if [ ! -x "$binary" ]; then
  echo "sidebar_settings: $binary not built" >&2
  exit 1
fi
if ! command -v xvfb-run >/dev/null || ! command -v WebKitWebDriver >/dev/null; then
  echo "sidebar_settings: xvfb-run or WebKitWebDriver missing, skipped"
  exit 0
fi
cd "$(dirname "$0")/.."
LUMADRIFT_BINARY="$(realpath "$binary")" xvfb-run -a -s "-screen 0 1280x900x24" node bench/sidebar_page.mjs
