#!/usr/bin/env bash
# Builds the Debian package of the plug-in and the app, build/vantorel-trainer_<version>_amd64.deb,
# and tests it: metadata and files, lintian, and (as root) installed on this machine with
# dpkg, hosted from the system VST3 and LV2 folders, then purged.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
# cpack installs through the build's own install step, which writes the build's install
# manifest: keep the manifest of the user's own install aside, or the uninstall target
# would take away the package's files instead.
manifest=build/install_manifest.txt saved=$(mktemp)
[[ -e $manifest ]] && cp -p "$manifest" "$saved"
(cd build && cpack -G DEB >/dev/null)
rm -f "$manifest"
[[ -s $saved ]] && cp -p "$saved" "$manifest"
rm -f "$saved"
deb=$(ls -t build/vantorel-trainer_*.deb | head -1)
echo "Package: $PWD/$deb"
bash packaging/tests/package_test.sh "$deb" build
