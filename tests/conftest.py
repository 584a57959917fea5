import os
import sys

import pytest

_root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
_build = os.environ.get("MORVANE_BUILD_DIR", os.path.join(_root, "build"))
if not os.path.isabs(_build):
    _build = os.path.join(_root, _build)
for sub in ("src", "xpu_host"):
    sys.path.insert(0, os.path.join(_build, sub))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))


@pytest.fixture
def launches():
    """The launch records made since the test began, read through the returned function."""
    import xpu_host  # found only once the path above is set

    xpu_host.clear_launch_records()
    return xpu_host.launch_records
