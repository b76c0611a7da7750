#!/usr/bin/env bash
# Installs what is missing, builds, and starts the project's main program on samples/.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup-deps.sh
cmake --preset dev >/dev/null
cmake --build --preset dev

samples="$(pwd)/samples"
exec build/dev/tools/kvt/kvt shell ls "$samples" "$@"
