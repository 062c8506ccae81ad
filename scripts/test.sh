#!/usr/bin/env bash
# Runs every test: the optimised build, the Debian package, the fuzz targets briefly, then the
# whole suite again under ASan + UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset release >/dev/null
cmake --build --preset release
cmake --build --preset release --target check-format
scripts/check-layers.sh
scripts/check-seams.sh
ctest --preset release
scripts/package-test.sh
scripts/fuzz.sh

cmake --preset asan >/dev/null
cmake --build --preset asan
ctest --preset asan
