#!/usr/bin/env bash
# The page under Debian 12's own Node.js 18 (scripts/debian-node.sh): set-up takes
# it and stops on anything older, the page builds byte for byte as it does under the
# machine's Node (build/web, from the build), and its logic and Chromium tests pass.
set -uo pipefail
cd "$(dirname "$0")/.."
status=0
fail() { echo "FAILED: $*" >&2; status=1; }

echo "-- set-up stops on Node.js 16 with one line"
old_node=$(mktemp -d)
printf '#!/bin/sh\n[ "$1" = --version ] && echo v16.20.2 || echo 16\n' >"$old_node/node"
chmod +x "$old_node/node"
said=$(PATH=$old_node:$PATH bash scripts/setup.sh 2>&1) && fail "set-up went on with Node.js 16"
[[ $said == "setup: Node.js 18 or newer is needed; found v16.20.2" ]] || fail "set-up said: $said"
rm -rf "$old_node"

bash scripts/debian-node.sh bash -c '
  status=0
  fail() { echo "FAILED: $*" >&2; status=1; }
  echo "-- set-up takes Node.js $(node --version)"
  bash scripts/setup.sh || fail "set-up refused Node.js $(node --version)"
  echo "-- the page builds the same"
  node web/build.mjs build/web-node18 || fail "page build"
  for f in index.html Bravura.woff2; do
    cmp build/web/$f build/web-node18/$f || fail "build/web-node18/$f differs from build/web/$f"
  done
  echo "-- page logic tests"
  node web/test/run-tests.mjs unit || fail "page logic tests"
  echo "-- page tests in Chromium"
  KVT_PAGE_DIR=$PWD/build/web-node18 node web/test/run-tests.mjs browser || fail "page tests in Chromium"
  exit $status' || status=1
exit $status
