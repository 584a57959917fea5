#!/usr/bin/env bash
# forward's property test with many more examples than the test command runs (20000 by default,
# or the first argument), after a build; prints how often each outcome came up.
set -euo pipefail
cd "$(dirname "$0")/.."
MORVANE_HYPOTHESIS_EXAMPLES="${1:-20000}" MORVANE_BUILD_DIR="${MORVANE_BUILD_DIR:-build}" \
  /usr/bin/python3 -m pytest -q tests/test_forward_properties.py --hypothesis-show-statistics
