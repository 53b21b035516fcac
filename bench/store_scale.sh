#!/usr/bin/env bash
# The program at scale: start-up, listing, search, a burst of commands and memory, on a data folder
# holding the bench store against one that starts empty, in the real window under Xvfb (see
# bench/store_scale_page.mjs). The store is laid once into <build folder>/store_scale and kept between
# runs; it is laid again when missing or when its format changed.
# Usage: bench/store_scale.sh <build folder>
# STORE_SCALE_ONLY=chat runs only the chat block (the memory of 20 parallel turns), without the store.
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
if [ "$(cat "$app_data/store-format" 2>/dev/null)" != "$("$fixture" format)" ]; then
  rm -rf "$root"
  mkdir -p "$root/home" "$root/cache" "$root/config" "$app_data"
  chmod 700 "$root"
  "$fixture" build "$app_data"
fi
bare="$build/bench/shell_bare_webview"
cc -O2 -o "$bare" bench/shell_bare_webview.c $(pkg-config --cflags --libs gtk+-3.0 webkit2gtk-4.1)
STORE_SCALE_RAW_LIST="$("$fixture" list "$app_data")" \
  xvfb-run -a -s "-screen 0 1280x900x24" node bench/store_scale_page.mjs "$binary" "$root" "$bare" "$fixture"
