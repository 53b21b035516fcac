#!/usr/bin/env bash
# scripts/folder-cycles on small trees of its own: a ring through three folders (one a subfolder)
# fails and names each include with its line, tests and testing/ fixtures do not count, and a tree
# whose folders only include downwards passes silently.
set -euo pipefail
check="$(cd "$(dirname "$0")" && pwd)/folder-cycles"
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
cd "$tree"
git init -q .
mkdir -p agent-core/src/low agent-core/src/high/part app/src/top agent-core/src/low/testing
printf '#pragma once\n' >agent-core/src/low/base.h
printf '#include "agent-core/src/low/base.h"\n' >agent-core/src/high/part/piece.h
printf '#pragma once\n#include "agent-core/src/high/part/piece.h"\n' >agent-core/src/high/user.h
printf '#include "agent-core/src/high/user.h"\n' >app/src/top/main.cpp
# Upward includes only from a test and a fixture: no cycle.
printf '#include "app/src/top/main.cpp"\n' >agent-core/src/low/base_test.cpp
printf '#include "agent-core/src/high/user.h"\n' >agent-core/src/low/testing/fixture.h
git add -A
"$check" "$tree" >out.txt || { cat out.txt; echo "FAIL: a tree without cycles was refused"; exit 1; }
[ ! -s out.txt ] || { cat out.txt; echo "FAIL: a clean tree printed something"; exit 1; }

# Closing the ring: the low folder includes the subfolder's user above it.
printf '#pragma once\n\n#include "agent-core/src/high/user.h"\n' >agent-core/src/low/base.h
git add -A
if "$check" "$tree" >out.txt; then
  echo "FAIL: a ring of includes passed"
  exit 1
fi
cat out.txt
expect() { grep -qF "$1" out.txt || { echo "FAIL: missing: $1"; exit 1; }; }
expect "agent-core/src/high, agent-core/src/high/part, agent-core/src/low include each other"
expect 'agent-core/src/low/base.h:3: #include "agent-core/src/high/user.h"'
expect 'agent-core/src/high/part/piece.h:1: #include "agent-core/src/low/base.h"'
expect 'agent-core/src/high/user.h:2: #include "agent-core/src/high/part/piece.h"'
expect "<- closes the cycle"
if grep -q "app/src/top" out.txt; then
  echo "FAIL: a folder outside the ring was named"
  exit 1
fi
echo "PASS"
