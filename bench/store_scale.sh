#!/usr/bin/env bash
# The program at scale: start-up, listing, search, a burst of commands and memory, on a data folder
# holding the bench store against one that starts empty, in the real window under Xvfb (see
# bench/store_scale_page.mjs), then the starts, listing and searches on the large store (50,000
# conversations, 2.5 M messages). The stores are laid once into <build folder>/store_scale and
# store_scale_large and kept between runs; each is laid again when missing or when its format changed.
# Usage: bench/store_scale.sh <build folder>
# STORE_SCALE_ONLY=chat runs only the chat block (the memory of 20 parallel turns), without the store;
# STORE_SCALE_ONLY=burst only the bursts of commands on the bench store, STORE_SCALE_RUNS times;
# STORE_SCALE_ONLY=listing only the listing through the bridge on the large store, in STORE_SCALE_RUNS
# starts (the large store is laid when missing, the bench store is not); STORE_SCALE_ONLY=search only the
# listing and the searches after it on the large store, likewise; STORE_SCALE_ONLY=rebuild only
# the starts of the bench store with its index due, STORE_SCALE_DUE_RUNS of them, and the last one's rebuild.
set -euo pipefail
build=${1:-build}
binary="$build/app/lumadrift"
fixture="$build/bench/store_scale_fixture"
chat_only=$([ "${STORE_SCALE_ONLY:-}" = chat ] && echo 1 || true)
for f in "$binary" $([ -n "$chat_only" ] || echo "$fixture"); do
  [ -x "$f" ] || { echo "store_scale: $f not built" >&2; exit 1; }
done
if ! command -v xvfb-run >/dev/null || ! command -v WebKitWebDriver >/dev/null; then
  echo "store_scale: xvfb-run or WebKitWebDriver missing, skipped"
  exit 0
fi
cd "$(dirname "$0")/.."
root="$build/store_scale"
app_data="$root/data/app.lumadrift.desktop"
if [ -n "$chat_only" ]; then
  xvfb-run -a -s "-screen 0 1280x900x24" node bench/store_scale_page.mjs "$binary" "$root" /dev/null
  exit 0
fi
# Lays the store of <root> again unless it holds one of the current format; $2 "large" for the large one.
lay_store() {
  local data="$1/data/app.lumadrift.desktop"
  if [ "$(cat "$data/store-format" 2>/dev/null)" != "$("$fixture" format ${2:-})" ]; then
    rm -rf "$1"
    mkdir -p "$1/home" "$1/cache" "$1/config" "$data"
    chmod 700 "$1"
    "$fixture" build "$data" ${2:-}
  fi
}
# The large store (50,000 conversations, 2.5 M messages), laid when missing, and its block of the page script.
large_block() {
  local large="$build/store_scale_large"
  lay_store "$large" large
  STORE_SCALE_LARGE=1 STORE_SCALE_RAW_LIST="$("$fixture" list "$large/data/app.lumadrift.desktop")" \
    xvfb-run -a -s "-screen 0 1280x900x24" node bench/store_scale_page.mjs "$binary" "$large" "$@"
}
if [ "${STORE_SCALE_ONLY:-}" = listing ] || [ "${STORE_SCALE_ONLY:-}" = search ] || [ "${STORE_SCALE_ONLY:-}" = memory ]; then
  large_block
  exit 0
fi
lay_store "$root"
if [ "${STORE_SCALE_ONLY:-}" = burst ]; then
  xvfb-run -a -s "-screen 0 1280x900x24" node bench/store_scale_page.mjs "$binary" "$root" /dev/null
  exit 0
fi
if [ "${STORE_SCALE_ONLY:-}" = rebuild ]; then
  xvfb-run -a -s "-screen 0 1280x900x24" node bench/store_scale_page.mjs "$binary" "$root" /dev/null "$fixture"
  exit 0
fi
bare="$build/bench/shell_bare_webview"
cc -O2 -o "$bare" bench/shell_bare_webview.c $(pkg-config --cflags --libs gtk+-3.0 webkit2gtk-4.1)
STORE_SCALE_RAW_LIST="$("$fixture" list "$app_data")" \
  xvfb-run -a -s "-screen 0 1280x900x24" node bench/store_scale_page.mjs "$binary" "$root" "$bare" "$fixture"
# The large store: its starts, listing and searches.
large_block "$bare" "$fixture"
