#!/usr/bin/env bash
# `cmake --install` into a temporary home (the per-user default) and a temporary
# prefix (a system-style install): the VST3 and LV2 bundles with their helpers, the
# app and its menu entry are in place; the installed bundles load through JUCE's
# VST3 and LV2 hosting and their editors start the helper from inside them; an install over an earlier one replaces
# it; the uninstall leaves the places as they were; and an install that the user
# may not write stops before it changes anything.
#   install_test.sh BUILD_DIR
set -uo pipefail
build=$1
status=0
fail() { echo "FAILED: $*" >&2; status=1; }
check() { local what=$1; shift; "$@" || fail "$what"; }
listing() { (cd "$1" && find . -printf '%y %p\n' | sort); }

tmp=$(mktemp -d)
chmod 755 "$tmp"
# The tests install from the user's build: keep the user's own manifest aside.
for f in install_manifest.txt install_folders.txt; do
  [[ -e $build/$f ]] && cp -p "$build/$f" "$tmp/saved-$f"
done
restore() {
  for f in install_manifest.txt install_folders.txt; do
    rm -f "$build/$f"
    [[ -e $tmp/saved-$f ]] && cp -p "$tmp/saved-$f" "$build/$f"
  done
  chmod -R u+w "$tmp"
  rm -rf "$tmp"
}
trap restore EXIT

bundle_name="Vantorel Trainer.vst3"
lv2_name=VantorelTrainer.lv2
arch_dir=$(basename "$(dirname "$(find "$build" -path "*/VST3/$bundle_name/Contents/*-linux/*.so" | head -1)")")

# Checks one install: $1 the VST3 folder, $2 the LV2 folder, $3 the prefix.
installed_ok() {
  local vst3=$1 lv2=$2 prefix=$3
  local bundle="$vst3/$bundle_name" lv2_bundle="$lv2/$lv2_name" app_dir="$prefix/lib/vantorel-trainer"
  check "plug-in module in $bundle" test -f "$bundle/Contents/$arch_dir/Vantorel Trainer.so"
  check "helper in the bundle" test -x "$bundle/Contents/$arch_dir/vantorel-webview-helper"
  check "LV2 module in $lv2_bundle" test -f "$lv2_bundle/VantorelTrainer.so"
  check "helper in the LV2 bundle" test -x "$lv2_bundle/vantorel-webview-helper"
  for ttl in manifest dsp ui; do
    check "$ttl.ttl in the LV2 bundle" test -f "$lv2_bundle/$ttl.ttl"
  done
  check "app in $app_dir" test -x "$app_dir/vantorel-trainer"
  check "helper beside the app" test -x "$app_dir/vantorel-webview-helper"
  check "app on the path" test "$(readlink -f "$prefix/bin/vantorel-trainer")" = "$(readlink -f "$app_dir/vantorel-trainer")"
  local entry="$prefix/share/applications/vantorel-trainer.desktop"
  check "menu entry is valid" desktop-file-validate "$entry"
  check "menu entry starts the installed app" grep -qx "Exec=$prefix/bin/vantorel-trainer" "$entry"
  check "icon" test -f "$prefix/share/icons/hicolor/scalable/apps/vantorel-trainer.svg"
}

source "$(dirname "$0")/host-installed.sh"
hosted_ok() { host_installed "$1" "$2" "$tmp/host-home" "$build" || fail "hosting $1 and $2 and their editors"; }

echo "-- per user: the default prefix in a temporary home"
home=$tmp/home
mkdir -p "$home/.vst3/Other.vst3" "$home/.lv2/Other.lv2"
echo other >"$home/.vst3/Other.vst3/module.so"
echo other >"$home/.lv2/Other.lv2/manifest.ttl"
before=$(listing "$home")
# The default prefix, given outright: a build folder configured before the install step
# existed keeps the prefix it had then, and the test must never install outside $tmp.
per_user=(--prefix '~/.local')
HOME=$home cmake --install "$build" "${per_user[@]}" >/dev/null || fail "per-user install"
installed_ok "$home/.vst3" "$home/.lv2" "$home/.local"
hosted_ok "$home/.vst3/$bundle_name" "$home/.lv2/$lv2_name"

echo "-- an install over an earlier one replaces it"
echo stale >"$home/.vst3/$bundle_name/Contents/$arch_dir/stale.so"
echo stale >"$home/.lv2/$lv2_name/stale.ttl"
echo stale >"$home/.local/lib/vantorel-trainer/stale"
first=$(listing "$home")
HOME=$home cmake --install "$build" "${per_user[@]}" >/dev/null || fail "second per-user install"
check "nothing of the earlier install stays" test "$(listing "$home")" = "$(grep -v stale <<<"$first")"

echo "-- the uninstall leaves the home as it was"
HOME=$home cmake --build "$build" --target uninstall >/dev/null || fail "uninstall"
check "home as before the install" test "$(listing "$home")" = "$before"

echo "-- system wide: a temporary prefix"
prefix=$tmp/prefix
mkdir -p "$prefix/share"
before=$(listing "$prefix")
HOME=$home cmake --install "$build" --prefix "$prefix" >/dev/null || fail "install into $prefix"
installed_ok "$prefix/lib/vst3" "$prefix/lib/lv2" "$prefix"
hosted_ok "$prefix/lib/vst3/$bundle_name" "$prefix/lib/lv2/$lv2_name"
check "nothing in the home" test -z "$(ls -A "$home/.vst3" | grep -v Other.vst3)$(ls -A "$home/.lv2" | grep -v Other.lv2)"
HOME=$home cmake --build "$build" --target uninstall >/dev/null || fail "uninstall from $prefix"
check "prefix as before the install" test "$(listing "$prefix")" = "$before"

echo "-- a prefix the user may not write"
locked=$tmp/locked
mkdir -p "$locked/lib/vst3"
chmod -R a-w "$locked"
before=$(listing "$locked")
manifest_before=$(cat "$build/install_manifest.txt" 2>/dev/null)
# Root may write anywhere: as root the install runs without that power, like any user,
# and still reads the build wherever it is.
as_user=()
[[ $(id -u) -eq 0 ]] && as_user=(setpriv --bounding-set=-dac_override --)
said=$(HOME=$home "${as_user[@]}" cmake --install "$build" --prefix "$locked" 2>&1) \
  && fail "install into a locked prefix went on"
check "says it cannot write there (said: $said)" grep -q "Cannot write to $locked/lib/vst3: nothing was installed" <<<"$said"
check "locked prefix unchanged" test "$(listing "$locked")" = "$before"
check "manifest unchanged" test "$(cat "$build/install_manifest.txt" 2>/dev/null)" = "$manifest_before"

exit $status
