#!/usr/bin/env bash
# Installs what is missing, builds, and starts the Picture Browser on samples/ (its home folder
# on the first run). With no display it renders the dialog to a screenshot and says where it is.
# Extra arguments go to the browser (for example -nosplash, -nolineart).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup-deps.sh
cmake --preset dev >/dev/null
cmake --build --preset dev --target browser kvt browse

samples/make-links.sh >/dev/null 2>&1 || true
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    shot="${TMPDIR:-/tmp}/picture-browser.png"
    build/dev/browser/browser -nosplash --screenshot "$shot" "$@"
    echo "No display: the Picture Browser was rendered to $shot"
    exit 0
fi
exec build/dev/browser/browser "$@"
