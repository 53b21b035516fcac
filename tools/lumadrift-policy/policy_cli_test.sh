#!/usr/bin/env bash
# Runs the built lumadrift-policy on a few commands in a fixture home and checks the JSON it prints.
set -euo pipefail
tool=$1
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
export HOME=$root/home XDG_DATA_HOME=$root/home/.local/share XDG_CACHE_HOME=$root/home/.cache
mkdir -p "$HOME/project/.git/hooks" "$XDG_DATA_HOME/app.lumadrift.desktop"
ln -s "$HOME/.bashrc" "$HOME/project/rc"
failures=0

expect() {  # expect NAME EXPECTED-SUBSTRING ARGS...
  local name=$1 want=$2
  shift 2
  local got
  got=$("$tool" "$@")
  if [[ $(wc -l <<<"$got") -ne 1 || $got != *"$want"* ]]; then
    echo "FAIL $name: wanted $want in: $got"
    failures=$((failures + 1))
  fi
}

ws=(--workspace "$HOME/project")
expect "hard block" '"decision":"deny"' --mode yolo "${ws[@]}" -- 'ls; rm -rf /'
expect "block text" 'recursive deletion of root filesystem' --mode yolo "${ws[@]}" -- 'ls; rm -rf /'
expect "sandboxed inside" '"label":"runs in the sandbox"' --mode ask --sandboxed "${ws[@]}" -- 'ls -la'
expect "granted" '"decision":"allow"' --mode ask "${ws[@]}" --grant 'bash:git status' -- 'git status'
expect "grant does not cover -c" '"decision":"ask"' --mode ask "${ws[@]}" --grant 'bash:git status' -- \
  'git -c core.fsmonitor=evil status'
expect "egress behind a background job" '"kind":"network"' --mode ask "${ws[@]}" -- 'ls & curl https://example.com'
expect "link to bashrc, pre-flight" '"write_check":"Write blocked: protected user file (~/.bashrc)"' \
  --mode ask "${ws[@]}" -- 'echo x > rc'
expect "hooks after cd" '"write_check":"Write blocked: protected repository path' \
  --mode ask "${ws[@]}" -- 'cd .git && echo x > hooks/pre-commit'
expect "app data in yolo" '"message":"Write blocked: LumaDrift app data' \
  --mode yolo "${ws[@]}" -- "echo x > \$HOME/.local/share/app.lumadrift.desktop/data.db"
expect "null fields" '"label":null' --mode ask "${ws[@]}" -- 'rm -rf ~/stuff'

"$tool" --help | grep -q '^usage: lumadrift-policy' || { echo "FAIL help"; failures=$((failures + 1)); }
if "$tool" --mode ask -- ls 2>/dev/null; then echo "FAIL missing workspace accepted"; failures=$((failures + 1)); fi
exit $((failures > 0))
