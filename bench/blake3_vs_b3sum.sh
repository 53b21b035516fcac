#!/usr/bin/env bash
# Compares our single-thread BLAKE3 (blake3_bench --hash-file) with `b3sum --num-threads 1` on the
# same 256 MiB file: checks both give the same digest and prints the throughput ratio ours/b3sum.
# Usage: bench/blake3_vs_b3sum.sh <build folder>
set -euo pipefail
build=${1:-build}
ours="$build/bench/blake3_bench"
if [ ! -x "$ours" ]; then
  echo "blake3_vs_b3sum: $ours not built (configure with -DLUMADRIFT_BENCH=ON)" >&2
  exit 1
fi
if ! command -v b3sum >/dev/null; then
  echo "blake3_vs_b3sum: b3sum not installed, skipped"
  exit 0
fi

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
file="$dir/data.bin"
# Incompressible content, so no layer below can shortcut the work.
head -c $((256 * 1024 * 1024)) /dev/urandom > "$file"
cat "$file" > /dev/null  # warm the page cache for both

best_of() {  # best_of <runs> <command...>: the least wall time in nanoseconds
  local runs=$1 best=0 start t
  shift
  for _ in $(seq "$runs"); do
    start=$(date +%s%N)
    "$@" > /dev/null
    t=$(($(date +%s%N) - start))
    if [ "$best" -eq 0 ] || [ "$t" -lt "$best" ]; then best=$t; fi
  done
  echo "$best"
}

theirs_digest=$(b3sum --num-threads 1 "$file" | cut -d' ' -f1)
ours_digest=$("$ours" --hash-file "$file" | head -1 | cut -d' ' -f1)
if [ "$theirs_digest" != "$ours_digest" ]; then
  echo "blake3_vs_b3sum: digests differ: ours $ours_digest, b3sum $theirs_digest" >&2
  exit 1
fi

# Both timed as whole processes (start-up, mapping the file, hashing) for a like-for-like figure.
t_b3sum=$(best_of 5 b3sum --num-threads 1 "$file")
t_ours=$(best_of 5 "$ours" --hash-file "$file")
awk -v theirs="$t_b3sum" -v ours="$t_ours" 'BEGIN {
  mib = 256
  printf "b3sum --num-threads 1: %.3f s (%.0f MiB/s)\n", theirs / 1e9, mib / (theirs / 1e9)
  printf "ours (blake3_hex):     %.3f s (%.0f MiB/s)\n", ours / 1e9, mib / (ours / 1e9)
  printf "ratio ours/b3sum (throughput): %.2f (target >= 0.9)\n", theirs / ours
}'
