#!/usr/bin/env bash
# The LV2 bundle as LV2's own tools read it:
#   describe  lv2ls and lv2info (lilv-utils) find the trainer in the bundle without a
#             warning, and read what hosts show: name, class, maintainer, licence,
#             version, the X11 UI, MIDI in and out, two audio outputs;
#   validate  sord_validate (sordi), through lv2-dev's lv2_validate, finds no error in
#             the bundle's description against the LV2 schemas (lv2-dev).
# A tool that is missing skips the check with a message (exit 77); scripts/setup.sh
# installs them.
#   lv2_bundle_test.sh describe|validate BUNDLE PROJECT_VERSION
set -uo pipefail
mode=$1 bundle=$2 version=$3
uri=https://vantorel.org/plugins/trainer
status=0
fail() { echo "FAILED: $*" >&2; status=1; }
needs() {
  command -v "$1" >/dev/null || { echo "SKIPPED: $1 is not installed (package $2; scripts/setup.sh installs it)"; exit 77; }
}

if [[ ! -f $bundle/manifest.ttl ]]; then
  echo "FAILED: no bundle at $bundle" >&2
  exit 1
fi

case $mode in
describe)
  needs lv2ls lilv-utils
  needs lv2info lilv-utils
  # A world of the bundle and LV2's own bundles of ontologies, and nothing else that
  # is installed: another copy of the trainer, or another plug-in's warnings.
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  world=$scratch/world
  mkdir "$world"
  ln -s "$(cd "$bundle" && pwd)" "$world/"
  for ontology in /usr/lib/lv2/*.lv2; do
    [[ -z $(find "$ontology" -name '*.so' -print -quit) ]] && ln -s "$ontology" "$world/"
  done
  export LV2_PATH=$world

  listed=$(lv2ls 2>"$scratch/ls.err")
  [[ -s $world/ls.err ]] && fail "lv2ls warns: $(cat "$scratch/ls.err")"
  grep -qxF "$uri" <<<"$listed" || fail "lv2ls lists no $uri (it lists: $listed)"

  info=$(lv2info "$uri" 2>"$scratch/info.err")
  [[ -s $world/info.err ]] && fail "lv2info warns: $(cat "$scratch/info.err")"
  field() { sed -n "s/^\t$1: *//p" <<<"$info" | head -1; }
  [[ $(field Name) == "Vantorel Trainer" ]] || fail "name: $(field Name)"
  [[ $(field Class) == "Instrument Plugin" ]] || fail "class: $(field Class)"
  [[ $(field Author) == "Vantorel" ]] || fail "maintainer: $(field Author)"
  [[ $(field Binary) == */VantorelTrainer.lv2/VantorelTrainer.so ]] || fail "module: $(field Binary)"
  grep -qE "Class: +http://lv2plug.in/ns/extensions/ui#X11UI" <<<"$info" || fail "no X11 UI"
  grep -qF "$uri:UI" <<<"$info" || fail "no UI named $uri:UI"
  # Ports by symbol: two audio outputs, the atom ports with MIDI, nothing that takes audio.
  ports=$(awk '/^\tPort [0-9]+:/ { port = $2 } /Symbol:/ { print port, $2 }' <<<"$info")
  for p in audio_out_1 audio_out_2 in out; do
    grep -qE " $p$" <<<"$ports" || fail "no port $p"
  done
  [[ $(grep -c "lv2core#AudioPort" <<<"$info") -eq 2 ]] || fail "audio ports: $(grep -c "lv2core#AudioPort" <<<"$info")"
  grep -q "lv2core#InputPort" <<<"$(awk '/AudioPort/ { getline; print }' <<<"$info")" && fail "an audio input"

  # What lv2info does not print, straight from the description: licence, version and
  # MIDI on both atom ports (sordi reads it as a host does, into plain triples).
  if command -v sordi >/dev/null; then
    triples=$(sordi -i turtle "$bundle/dsp.ttl" "file://$(cd "$bundle" && pwd)/dsp.ttl" 2>/dev/null)
    grep -qF "<$uri> <http://usefulinc.com/ns/doap#license> <" <<<"$triples" || fail "no licence"
    grep -qF "<http://usefulinc.com/ns/doap#revision> \"$version\"" <<<"$triples" || fail "no release $version"
    minor=$(cut -d. -f2 <<<"$version") micro=$(cut -d. -f3 <<<"$version")
    grep -qE "<$uri> <http://lv2plug.in/ns/lv2core#minorVersion> \"?$minor\b" <<<"$triples" || fail "minor version is not $minor"
    grep -qE "<$uri> <http://lv2plug.in/ns/lv2core#microVersion> \"?$micro\b" <<<"$triples" || fail "micro version is not $micro"
    [[ $(grep -c "<http://lv2plug.in/ns/ext/atom#supports> <http://lv2plug.in/ns/ext/midi#MidiEvent>" <<<"$triples") -eq 2 ]] \
      || fail "MIDI is not on both atom ports"
    grep -qF "<http://lv2plug.in/ns/ext/atom#supports> <http://lv2plug.in/ns/ext/time#Position>" <<<"$triples" \
      || fail "the input takes no time position"
  else
    echo "SKIPPED the licence and version: sordi is not installed (package sordi)"
  fi
  ;;
validate)
  needs sord_validate sordi
  needs lv2_validate lv2-dev
  said=$(lv2_validate "$bundle"/*.ttl 2>&1)
  echo "$said" | tail -3
  grep -qE "^Found 0 errors" <<<"$said" || fail "sord_validate finds errors in the bundle: $said"
  ;;
*)
  echo "usage: lv2_bundle_test.sh describe|validate BUNDLE VERSION" >&2
  exit 2
  ;;
esac
exit $status
