#!/usr/bin/env bash
# Hostile chart blocks through the page's parser (bench/chart_blocks.ts): each within its frame budget.
set -euo pipefail
cd "$(dirname "$0")/.."
(cd app/ui && npx --no-install vite-node ../../bench/chart_blocks.ts)
