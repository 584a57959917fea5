"""The decode-step GEMVs of a 7B-class LLM layer through morvane.forward on the XPU device,
checked bit for bit against an exact fp16 model, timed beside PyTorch's CPU linear."""
import os
import statistics
import sys
import time

import numpy as np
import torch

_root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
_build = os.environ.get("MORVANE_BUILD_DIR", os.path.join(_root, "build"))
_build = _build if os.path.isabs(_build) else os.path.join(_root, _build)
sys.path[:0] = [os.path.join(_build, "src"), os.path.join(_build, "xpu_host"), os.path.join(_root, "tests")]

import morvane  # noqa: E402
import xpu_host  # noqa: E402
from fp16_reference import assert_same_fp16, qlinear, untile_weight  # noqa: E402

SHAPES = [(4096, 4096, "q/k/v/o projection"), (4096, 11008, "MLP up/gate"), (11008, 4096, "MLP down")]


def median_ms(fn, repeats=20):
    fn()
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        fn()
        times.append((time.perf_counter() - start) * 1e3)
    return statistics.median(times)


def main():
    rng = np.random.default_rng(0)
    failures = 0
    print(f"{'K':>6} {'N':>6}  {'layer':<20} {'result':<8} {'forward ms':>10} {'cpu bf16 ms':>11} {'cpu fp32 ms':>11}")
    for k, n, layer in SHAPES:
        x = rng.standard_normal(k).astype(np.float16)
        tiled = (rng.standard_normal((n // 16, k, 16)) / np.sqrt(k)).astype(np.float16)
        x_xpu = torch.from_numpy(x).view(1, k).to("xpu")
        w_xpu = torch.from_numpy(tiled).to("xpu")

        def forward():
            out = morvane.forward(x_xpu, w_xpu)
            xpu_host.synchronize()
            return out

        got = forward().cpu().numpy()
        try:
            assert_same_fp16(got, qlinear(x, tiled))
            verdict = "exact"
        except AssertionError as e:
            verdict = "WRONG"
            failures += 1
            print(e)
        w_plain = torch.from_numpy(untile_weight(tiled))
        x_plain = torch.from_numpy(x).view(1, k)
        bf16 = (x_plain.bfloat16(), w_plain.bfloat16())
        fp32 = (x_plain.float(), w_plain.float())
        t_fwd = median_ms(forward)
        t_bf16 = median_ms(lambda: torch.nn.functional.linear(*bf16))
        t_fp32 = median_ms(lambda: torch.nn.functional.linear(*fp32))
        print(f"{k:>6} {n:>6}  {layer:<20} {verdict:<8} {t_fwd:>10.3f} {t_bf16:>11.3f} {t_fp32:>11.3f}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
