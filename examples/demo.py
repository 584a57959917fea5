"""The decode-step GEMVs of a 7B-class LLM layer through morvane.forward on the XPU device,
checked bit for bit against an exact fp16 model, timed beside PyTorch's CPU linear."""
import os
import sys

import numpy as np
import torch

_root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
_build = os.environ.get("MORVANE_BUILD_DIR", os.path.join(_root, "build"))
_build = _build if os.path.isabs(_build) else os.path.join(_root, _build)
sys.path[:0] = [os.path.join(_build, "src"), os.path.join(_build, "xpu_host"),
                os.path.join(_root, "tests"), os.path.join(_root, "bench")]

import morvane  # noqa: E402
from bench_linear import measure  # noqa: E402
from fp16_reference import assert_same_fp16, qlinear  # noqa: E402

SHAPES = [(4096, 4096, "q/k/v/o projection"), (4096, 11008, "MLP up/gate"),
          (11008, 4096, "MLP down")]


def main():
    rng = np.random.default_rng(0)
    failures = 0
    print(f"{'K':>6} {'N':>6}  {'layer':<20} {'result':<8} {'forward ms':>10} {'cpu bf16 ms':>11} "
          f"{'cpu fp32 ms':>11}")
    for k, n, layer in SHAPES:
        x = rng.standard_normal(k).astype(np.float16)
        tiled = (rng.standard_normal((n // 16, k, 16)) / np.sqrt(k)).astype(np.float16)
        x_xpu = torch.from_numpy(x).view(1, k).to("xpu")
        w_xpu = torch.from_numpy(tiled).to("xpu")

        got = morvane.forward(x_xpu, w_xpu).cpu().numpy()
        try:
            assert_same_fp16(got, qlinear(x, tiled))
            verdict = "exact"
        except AssertionError as e:
            verdict = "WRONG"
            failures += 1
            print(e)
        times = measure(k, n, blocks=5, calls=5)
        print(f"{k:>6} {n:>6}  {layer:<20} {verdict:<8} "
              f"{times['forward_ms']:>10.3f} {times['bf16_ms']:>11.3f} {times['fp32_ms']:>11.3f}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
