#!/usr/bin/env bash
# Installs what the build and the tests need, once: Debian packages with apt,
# npm packages from the committed lock file. Fast when everything is there.
set -euo pipefail
cd "$(dirname "$0")/.."

APT_PACKAGES=(
  build-essential cmake pkg-config git
  juce-modules-source
  libasound2-dev libfreetype-dev libfontconfig1-dev libx11-dev libxext-dev
  libxinerama-dev libxrandr-dev libxcursor-dev libxcomposite-dev libxrender-dev libxtst-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  libgtest-dev libbenchmark-dev
  clang libfuzzer-14-dev
  xvfb xauth x11-utils desktop-file-utils
  lilv-utils sordi lv2-dev jalv jackd2 ardour sqlite3
  dpkg-dev lintian
  chromium fonts-dejavu-core
  nodejs npm
)

missing=()
for p in "${APT_PACKAGES[@]}"; do
  # nodejs may come from elsewhere than Debian; a working node and npm will do.
  if [[ $p == nodejs || $p == npm ]] && command -v "${p/nodejs/node}" >/dev/null 2>&1; then continue; fi
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  SUDO=""; [[ $(id -u) -ne 0 ]] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# The page's build and tests need Node.js 18 or newer: Debian 12's own nodejs is 18.
node_major=$(node -p 'process.versions.node.split(".")[0]' 2>/dev/null || echo 0)
if ((node_major < 18)); then
  echo "setup: Node.js 18 or newer is needed; found $(node --version 2>/dev/null || echo none)" >&2
  exit 1
fi

# npm packages: reinstall only when the lock file changed since the last install.
# A node_modules that links to another checkout's is that checkout's to install.
if [[ -L node_modules ]]; then
  :
elif [[ ! -f node_modules/.package-lock.json || package-lock.json -nt node_modules/.package-lock.json ]]; then
  echo "setup: installing npm packages"
  npm ci --no-audit --no-fund --loglevel=error
  touch node_modules/.package-lock.json
fi
