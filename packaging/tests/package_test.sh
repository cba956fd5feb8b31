#!/usr/bin/env bash
# The Debian package: its metadata and file list, lintian without errors, and (as root)
# installed on this machine with dpkg: the bundles load through JUCE's VST3 and LV2
# hosting from the system's VST3 and LV2 folders and their editors start the helper
# from there; then purged.
#   package_test.sh PACKAGE.deb BUILD_DIR
set -uo pipefail
deb=$1 build=$2
source "$(dirname "$0")/host-installed.sh"
status=0
fail() { echo "FAILED: $*" >&2; status=1; }
check() { local what=$1; shift; "$@" || fail "$what"; }
field() { dpkg-deb --field "$deb" "$1"; }

echo "-- metadata"
check "name" test "$(field Package)" = vantorel-trainer
check "version" test "$(field Version)" = "$(sed -n 's/^project(VantorelTrainer VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../../CMakeLists.txt")"
check "architecture" test "$(field Architecture)" = "$(dpkg --print-architecture)"
check "section" test "$(field Section)" = sound
depends=$(field Depends)
echo "Depends: $depends"
for lib in libwebkit2gtk-4.1-0 libgtk-3-0 libasound2 libc6 libstdc++6; do
  check "depends on $lib" grep -qE "(^|, )${lib//+/\\+}( |,|$)" <<<"$depends"
done
check "no build packages among the dependencies" test -z "$(tr ',' '\n' <<<"$depends" | grep -E -- '-dev\b|cmake|juce|node')"

echo "-- files"
files=$(dpkg-deb --contents "$deb" | awk '{ $1=$2=$3=$4=$5=""; sub(/^ +/, ""); print }')
module_dir="./usr/lib/vst3/Vantorel Trainer.vst3/Contents/$(uname -m)-linux"
lv2_dir=./usr/lib/lv2/VantorelTrainer.lv2
for f in "$module_dir/Vantorel Trainer.so" "$module_dir/vantorel-webview-helper" \
    "$lv2_dir/VantorelTrainer.so" "$lv2_dir/vantorel-webview-helper" "$lv2_dir/manifest.ttl" "$lv2_dir/dsp.ttl" "$lv2_dir/ui.ttl" \
    ./usr/lib/vantorel-trainer/vantorel-trainer ./usr/lib/vantorel-trainer/vantorel-webview-helper \
    "./usr/bin/vantorel-trainer -> ../lib/vantorel-trainer/vantorel-trainer" \
    ./usr/share/applications/vantorel-trainer.desktop \
    ./usr/share/icons/hicolor/scalable/apps/vantorel-trainer.svg \
    ./usr/share/doc/vantorel-trainer/copyright ./usr/share/doc/vantorel-trainer/changelog.gz; do
  check "package holds $f" grep -qxF "$f" <<<"$files"
done
check "everything under /usr" test -z "$(grep -v '^\./usr/' <<<"$files" | grep -vx '\./')"
check "menu entry starts /usr/bin/vantorel-trainer" \
  grep -qx 'Exec=/usr/bin/vantorel-trainer' <(dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/applications/vantorel-trainer.desktop)

echo "-- lintian"
lintian --fail-on error "$deb" || fail "lintian found errors"

if [[ $(id -u) -ne 0 ]]; then
  echo "-- not root: the package is not installed on this machine"
  exit $status
fi

# A trainer the machine already has (packaged, or installed by hand into /usr) is the
# machine owner's: the test neither replaces nor purges it.
if dpkg-query -W -f='${Status}' vantorel-trainer 2>/dev/null | grep -q installed || [[ -e /usr/lib/vst3/Vantorel\ Trainer.vst3 || -e /usr/lib/lv2/VantorelTrainer.lv2 ]]; then
  echo "-- the trainer is installed on this machine already: not installing the package over it"
  exit $status
fi

echo "-- installed with dpkg, hosted from /usr/lib/vst3 and /usr/lib/lv2, purged"
dpkg -i "$deb" >/dev/null || fail "dpkg -i"
bundle="/usr/lib/vst3/Vantorel Trainer.vst3"
lv2_bundle=/usr/lib/lv2/VantorelTrainer.lv2
check "menu entry is valid" desktop-file-validate /usr/share/applications/vantorel-trainer.desktop
scratch=$(mktemp -d)
host_installed "$bundle" "$lv2_bundle" "$scratch" "$build" || fail "hosting $bundle and $lv2_bundle and their editors"
rm -rf "$scratch"
installed=$(dpkg -L vantorel-trainer)
dpkg --purge vantorel-trainer >/dev/null || fail "dpkg --purge"
check "nothing left after the purge" test -z "$(while read -r f; do
  [[ -e $f && ( ! -d $f || $f == *antorel* ) ]] && echo "$f"; done <<<"$installed")"

exit $status
