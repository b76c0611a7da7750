#!/usr/bin/env bash
# Installs what is missing, builds, and shows the browse control on samples/ in a window; without
# a display it saves a picture of that window instead.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup-deps.sh
cmake --preset dev >/dev/null
cmake --build --preset dev

samples="$(pwd)/samples"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    exec build/dev/tools/kvt/kvt browse "$samples" "$@"
fi
screenshot="$(pwd)/build/dev/samples.png"
build/dev/tools/kvt/kvt browse "$samples" --screenshot "$screenshot" "$@"
echo "There is no display: the window on samples/ is saved as $screenshot"
