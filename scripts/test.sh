#!/usr/bin/env bash
# Every test: the C++ tests of the host platform (CTest), then the Python tests (pytest).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build="${MORVANE_BUILD_DIR:-build}"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
MORVANE_BUILD_DIR="$build" /usr/bin/python3 -m pytest -q tests "$@"
