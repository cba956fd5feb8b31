#!/usr/bin/env bash
# Sets everything up, builds, and starts the trainer: the Standalone app when a
# display is available, otherwise the page served for a desktop browser.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh

ARTEFACTS=build/plugin/VantorelTrainer_artefacts/${BUILD_TYPE:-Release}
echo "VST3 plug-in: $PWD/$ARTEFACTS/VST3/Vantorel Trainer.vst3"
echo "LV2 plug-in:  $PWD/$ARTEFACTS/LV2/VantorelTrainer.lv2 (https://vantorel.org/plugins/trainer)"
if [[ -n ${DISPLAY:-} || -n ${WAYLAND_DISPLAY:-} ]]; then
  exec "$ARTEFACTS/Standalone/Vantorel Trainer"
fi
echo "No display: serving the page for a desktop browser (Chrome or Edge, for Web MIDI)."
exec node web/serve.mjs "${PORT:-8080}" build/web
