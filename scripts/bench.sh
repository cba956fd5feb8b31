#!/usr/bin/env bash
# Sets everything up, builds, and runs the benchmarks; each prints its figures.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh

echo "== processBlock: 512 samples, 32 MIDI events, 48 kHz"
build/plugin/bench/vantorel_bench
echo "== note into processBlock -> the page's listener, and pieces opened and played (real WebKitGTK under Xvfb)"
xvfb-run -a build/plugin/tests/vantorel_bridge_latency_bench 600
echo "== drill staff and piano drawing (headless Chromium)"
node web/bench/draw.bench.mjs
echo "== start-up and note-on redraw (headless Chromium)"
node web/bench/flow.bench.mjs
echo "== song compilation, each version of the built-in chart (Node)"
node web/bench/compile.bench.mjs
echo "== song score layout and page against VexFlow (headless Chromium)"
node web/bench/score.bench.mjs
echo "== the score's first page and an engraving fixture beside Verovio (Node; a picture in test-output/)"
node web/bench/verovio.bench.mjs
echo "== play-along frame, songFrame without score drawing (headless Chromium)"
node web/bench/song.bench.mjs
echo "== the largest chart the limits accept: checking it while typing, storing and loading it (Node, headless Chromium)"
node web/bench/userCharts.bench.mjs --page
echo "== a 200-bar piece: file chosen to first page, a page turn, songFrame, beside Verovio and OpenSheetMusicDisplay (headless Chromium, Node)"
node web/bench/piece-page.bench.mjs
