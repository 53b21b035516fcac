#!/usr/bin/env bash
# Size of the front end's main script chunk after Brotli (quality 11, as the asset table stores it).
# Target: under 1.2 MB.
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
(cd app/ui && npm run --silent build -- --outDir "$out" --logLevel error >/dev/null)
limit=1200000
for f in "$out"/assets/index-*.js "$out"/assets/index-*.css; do
  raw=$(wc -c <"$f")
  br=$(brotli -c -q 11 "$f" | wc -c)
  printf '%-28s raw %9d B  brotli %9d B\n' "$(basename "$f")" "$raw" "$br"
done
main=$(ls "$out"/assets/index-*.js)
br=$(brotli -c -q 11 "$main" | wc -c)
if [ "$br" -lt "$limit" ]; then echo "main chunk: $br B < $limit B (ok)"; else echo "main chunk: $br B >= $limit B (over target)"; fi
