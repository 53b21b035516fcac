#!/usr/bin/env bash
# One frame's work in the real window for each kind of change a send makes, beside the floor of a
# word written into a bare block (see bench/frame_costs_page.mjs). Diagnostic, no target.
# Usage: bench/frame_costs.sh <build folder>
set -euo pipefail
build=${1:-build}
binary="$build/app/lumadrift"
if [ ! -x "$binary" ]; then
  echo "frame_costs: $binary not built" >&2
  exit 1
fi
if ! command -v xvfb-run >/dev/null || ! command -v WebKitWebDriver >/dev/null; then
  echo "frame_costs: xvfb-run or WebKitWebDriver missing, skipped"
  exit 0
fi
cd "$(dirname "$0")/.."
LUMADRIFT_BINARY="$(realpath "$binary")" xvfb-run -a -s "-screen 0 1280x900x24" node bench/frame_costs_page.mjs
