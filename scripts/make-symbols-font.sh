#!/usr/bin/env bash
# Makes web/fonts/Symbols.woff2: the few characters of the page that no font
# of a stock Debian desktop draws (today only "⛶", U+26F6), cut from Symbola
# ("free for any use"). Run only when that list changes; the result is committed.
#   needs: apt-get install fonts-symbola python3-fonttools python3-brotli
set -euo pipefail
cd "$(dirname "$0")/.."
CHARS=${CHARS:-U+26F6}
/usr/bin/python3 -m fontTools.subset /usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf \
  --unicodes="$CHARS" --flavor=woff2 --no-hinting --desubroutinize --name-IDs='*' --name-languages='*' \
  --output-file=web/fonts/Symbols.woff2
echo "web/fonts/Symbols.woff2: $CHARS"
