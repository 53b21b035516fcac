# Sourced by the window benchmarks (bench/*.sh): `window_bench_prepare <name> <build folder>` sets
# `build` and `binary` (the program in that folder), ends the script when the program is not built
# (an error) or the display server or WebDriver are missing (skipped), and moves to the tree's top.
window_bench_prepare() {
  local name=$1
  build=$2
  binary="$build/app/lumadrift"
  if [ ! -x "$binary" ]; then
    echo "$name: $binary not built" >&2
    exit 1
  fi
  if ! command -v xvfb-run >/dev/null || ! command -v WebKitWebDriver >/dev/null; then
    echo "$name: xvfb-run or WebKitWebDriver missing, skipped"
    exit 0
  fi
  cd "$(dirname "$0")/.."
}
