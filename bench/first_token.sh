#!/usr/bin/env bash
# Enter to the first visible token of a reply in the real window under Xvfb, with a loopback model
# that answers at once, beside the floor of the same page (see bench/first_token_page.mjs).
# Usage: bench/first_token.sh <build folder>
set -euo pipefail
build=${1:-build}
binary="$build/app/lumadrift"
if [ ! -x "$binary" ]; then
  echo "first_token: $binary not built" >&2
  exit 1
fi
if ! command -v xvfb-run >/dev/null || ! command -v WebKitWebDriver >/dev/null; then
  echo "first_token: xvfb-run or WebKitWebDriver missing, skipped"
  exit 0
fi
cd "$(dirname "$0")/.."
LUMADRIFT_BINARY="$(realpath "$binary")" xvfb-run -a -s "-screen 0 1280x900x24" node bench/first_token_page.mjs
