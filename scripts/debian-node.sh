#!/usr/bin/env bash
# Runs a command with Debian 12's own Node.js 18 first on PATH, the machine's Node
# left as it is:   bash scripts/debian-node.sh node --version
# Debian's packages are unpacked into build/debian-node (once). Debian's Node loads
# acorn, cjs-module-lexer and undici from /usr/share/nodejs by absolute path, so the
# command runs in a mount namespace of its own with the unpacked /usr/share laid
# over the machine's.
set -euo pipefail
cd "$(dirname "$0")/.."
DIR=${DEBIAN_NODE_DIR:-$PWD/build/debian-node}
LIB=$DIR/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || echo x86_64-linux-gnu)

if [[ ${1:-} == --inside ]]; then
  shift
  mount -t overlay overlay -o "lowerdir=$DIR/usr/share:/usr/share" /usr/share
  export PATH=$DIR/usr/bin:$PATH LD_LIBRARY_PATH=$LIB${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
  exec "$@"
fi

if [[ ! -x $DIR/usr/bin/node ]]; then
  SUDO=""; [[ $(id -u) -ne 0 ]] && SUDO="sudo"
  version() { apt-cache policy libnode108 | awk '/Candidate:/ { print $2 }'; }
  [[ $(version) == "" || $(version) == "(none)" ]] && $SUDO apt-get update -qq
  v=$(version)
  # nodejs is pinned to libnode108's version: the machine's own nodejs may be newer.
  packages=("nodejs=$v" "libnode108=$v")
  while read -r dep; do
    # The JavaScript libraries always; a shared library only when the machine lacks it.
    if [[ $dep == node-* ]] || ! dpkg-query -W -f='${Status}' "$dep" 2>/dev/null | grep -q 'ok installed'; then
      packages+=("$dep")
    fi
  done < <(apt-cache depends libnode108 | awk '$1 == "Depends:" && $2 !~ /^</ { print $2 }')
  downloads=$(mktemp -d)
  [[ $(id -u) -eq 0 ]] && chown _apt "$downloads" 2>/dev/null || true
  (cd "$downloads" && apt-get download -qq "${packages[@]}")
  rm -rf "$DIR.new"
  mkdir -p "$DIR.new"
  for deb in "$downloads"/*.deb; do dpkg-deb -x "$deb" "$DIR.new"; done
  rm -rf "$downloads" "$DIR"
  mv "$DIR.new" "$DIR"
fi

# A user who is not root maps to root in a user namespace of its own for the mount.
if [[ $(id -u) -eq 0 ]]; then
  exec unshare --mount --propagation private bash "$0" --inside "$@"
fi
exec unshare --map-root-user --mount bash "$0" --inside "$@"
