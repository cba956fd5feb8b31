#!/usr/bin/env bash
# Fuzzes what reaches the plug-in from outside with libFuzzer (plugin/fuzz/): the
# byte stream from the web view helper, "ui" messages from the page into the
# editor, and saved state into the VST3 component and into the LV2 plug-in as a
# host restores it. Builds
# the targets with clang and the address and undefined-behaviour sanitizers in
# build-fuzz/, runs each for a fixed number of inputs and reports how many ran
# without a crash.
#
#   bash scripts/fuzz.sh                 every target for its full count
#                                        (10^6 wire streams, 10^6 ui messages, 10^5 states each)
#   bash scripts/fuzz.sh brief           a few seconds per target (CI)
#   bash scripts/fuzz.sh wire 5000       one target, a given number of inputs
#
# Seeds come from plugin/fuzz/corpus/<target>/ (left untouched); what the fuzzer
# finds goes to build-fuzz/corpus/<target>/, a crashing input to build-fuzz/crashes/.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${FUZZ_BUILD_DIR:-build-fuzz}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}

declare -A RUNS=([wire]=1000000 [ui]=1000000 [state]=100000 [lv2state]=100000)
targets=("${!RUNS[@]}")
brief=0
if [[ ${1:-} == brief ]]; then
  brief=1
elif [[ -n ${1:-} ]]; then
  targets=("$1")
  [[ -n ${2:-} ]] && RUNS[$1]=$2
fi

CC=clang CXX=clang++ cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release \
  -DVANTOREL_FUZZ=ON -DVANTOREL_TESTS=OFF >/dev/null || exit 1
executables=()
for t in "${targets[@]}"; do executables+=("vantorel_${t}_fuzz"); done
nice -n 10 cmake --build "$BUILD_DIR" -j"${JOBS:-2}" --target "${executables[@]}" 2>&1 | grep -v '^\[' || true
for t in "${targets[@]}"; do
  [[ -x $BUILD_DIR/plugin/fuzz/vantorel_${t}_fuzz ]] || { echo "fuzz: vantorel_${t}_fuzz did not build" >&2; exit 1; }
done

status=0
for t in "${targets[@]}"; do
  mkdir -p "$BUILD_DIR/corpus/$t" "$BUILD_DIR/crashes"
  log="$BUILD_DIR/fuzz-$t.log"
  if ((brief)); then limit=(-max_total_time=${FUZZ_SECONDS:-4}); else limit=(-runs="${RUNS[$t]}"); fi
  start=$SECONDS
  env -u DISPLAY nice -n 10 "$BUILD_DIR/plugin/fuzz/vantorel_${t}_fuzz" "${limit[@]}" \
    -timeout=60 -rss_limit_mb=4096 -print_final_stats=1 \
    -artifact_prefix="$BUILD_DIR/crashes/$t-" \
    "$BUILD_DIR/corpus/$t" "plugin/fuzz/corpus/$t" >"$log" 2>&1
  rc=$?
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
  if ((rc == 0)); then
    echo "fuzz $t: ${runs:-?} inputs, 0 crashes ($((SECONDS - start)) s)"
  else
    echo "fuzz $t: FAILED after ${runs:-?} inputs; see $log" >&2
    grep -m1 -A12 'ERROR: \|runtime error\|deadly signal\|timeout' "$log" >&2
    status=1
  fi
done
exit $status
