#!/usr/bin/env bash
# Checks the formatting of every C++ source with clang-format (no changes are made).
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files '*.cpp' '*.h' | xargs -r clang-format --dry-run -Werror
