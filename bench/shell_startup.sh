#!/usr/bin/env bash
# Process start to the page's load-finished under Xvfb, median of 10 runs, for the program and for
# a bare WebKitGTK window built here as the reference. Target: the program under 600 ms, or within
# 1.1 x the bare window when the bare window alone takes over 545 ms (the engine's own start, which the
# program cannot go below, then leaves no room for 600 ms).
set -euo pipefail
build=${1:-build}
cd "$(dirname "$0")/.."
# Every run happens on one private display.
if [ -z "${SHELL_STARTUP_ON_XVFB:-}" ]; then
  exec env SHELL_STARTUP_ON_XVFB=1 xvfb-run -a -s "-screen 0 1280x900x24" bash "$0" "$build"
fi
program=$build/app/lumadrift
[ -x "$program" ] || { echo "shell_startup: $program is not built"; exit 1; }
bare=$build/bench/shell_bare_webview
mkdir -p "$build/bench"
cc -O2 -o "$bare" bench/shell_bare_webview.c $(pkg-config --cflags --libs gtk+-3.0 webkit2gtk-4.1)

runs=10
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# Without a runtime folder the desktop's accessibility bus cannot start and every window waits
# for it to time out.
mkdir -m 700 "$tmp/run" && mkdir -p "$tmp/home" "$tmp/data" "$tmp/cache" "$tmp/config"
measure() {  # prints milliseconds from exec to load-finished
  local start end
  start=$(date +%s%N)
  end=$(env HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_CACHE_HOME="$tmp/cache" XDG_CONFIG_HOME="$tmp/config" XDG_RUNTIME_DIR="$tmp/run" \
        LUMADRIFT_BENCH_EXIT_ON_LOAD=1 LUMADRIFT_TEST_MOCK_KEYRING=1 "$@" 2>/dev/null | sed -n 's/^LOAD_FINISHED_NS=//p')
  [ -n "$end" ] || { echo "no load-finished from $1" >&2; exit 1; }
  echo $(( (end - start) / 1000000 ))
}
median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

run_all() {
  local p=() b=()
  measure "$program" >/dev/null; measure "$bare" >/dev/null  # warm the page cache once
  for _ in $(seq $runs); do
    p+=("$(measure "$program")")
    b+=("$(measure "$bare")")
  done
  local pm bm
  pm=$(printf '%s\n' "${p[@]}" | median)
  bm=$(printf '%s\n' "${b[@]}" | median)
  echo "program start to load-finished: median ${pm} ms over $runs runs (${p[*]})"
  echo "bare WebKitGTK window:          median ${bm} ms over $runs runs (${b[*]})"
  awk -v p="$pm" -v b="$bm" 'BEGIN {
    floor = b > 600 / 1.1
    printf "ratio program/bare: %.2f; target < 600 ms, or <= 1.1 x the bare window when that is above 545 ms: %s\n",
      p / b, (p < 600 || (floor && p <= 1.1 * b)) ? "met" : "missed"
  }'
}
run_all
