#!/usr/bin/env bash
# The main job: the LLM-layer shapes through morvane.forward, checked against a reference.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
MORVANE_BUILD_DIR="${MORVANE_BUILD_DIR:-build}" /usr/bin/python3 examples/demo.py "$@"
