#!/usr/bin/env bash
# Hostile mermaid, SVG, math and code blocks through the page's own passes (bench/hostile_blocks.ts):
# each within two frames.
set -euo pipefail
cd "$(dirname "$0")/.."
(cd app/ui && npx --no-install vite-node ../../bench/hostile_blocks.ts)
