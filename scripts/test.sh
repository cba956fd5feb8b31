#!/usr/bin/env bash
# Sets everything up, builds, and runs every test: native (CTest), page logic
# (Node's test runner) and the page as a whole (headless Chromium).
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh || exit 1
bash scripts/build.sh || exit 1

status=0
echo "== native tests"
(cd build && ctest --output-on-failure) || status=1
echo "== page logic tests"
node web/test/run-tests.mjs unit || status=1
echo "== the page's import rules: no circles, no import of a higher folder"
npx --no-install depcruise --config web/import-rules.cjs web/src || status=1
echo "== page tests in Chromium"
node web/test/run-tests.mjs browser || status=1
echo "== the page under Debian 12's own Node.js 18"
bash scripts/test-debian-node.sh || status=1
echo "== fuzz targets, a few seconds each"
bash scripts/fuzz.sh brief || status=1
exit $status
