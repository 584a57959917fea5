"""morvane.forward on the host platform against PyTorch's CPU linear, in one run.

For each decode shape (M = 1, half): forward up to completion and CPU linear in bfloat16, timed
in alternating blocks (caches warm within a block, the machine's noise spread over both), then
CPU linear in float32 and the copy of a buffer of the weight's size. Prints the CPU, the path of
the kernels' half arithmetic, medians and ratios.
"""
import argparse
import json
import os
import statistics
import sys
import time

import torch

_root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
_build = os.environ.get("MORVANE_BUILD_DIR", os.path.join(_root, "build"))
_build = _build if os.path.isabs(_build) else os.path.join(_root, _build)
sys.path[:0] = [os.path.join(_build, "src"), os.path.join(_build, "xpu_host")]

import morvane  # noqa: E402
import xpu_host  # noqa: E402

SHAPES = [(4096, 4096), (4096, 11008), (11008, 4096)]


def cpu_model():
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    return "unknown CPU"


def timed_ms(fn, calls):
    """Times of `calls` calls of fn, after one untimed call that warms the caches."""
    fn()
    times = []
    for _ in range(calls):
        start = time.perf_counter()
        fn()
        times.append((time.perf_counter() - start) * 1e3)
    return times


def alternating_medians(fns, blocks, calls):
    """Median time of each of fns, timed in blocks that take turns."""
    times = [[] for _ in fns]
    for _ in range(blocks):
        for i, fn in enumerate(fns):
            times[i] += timed_ms(fn, calls)
    return [statistics.median(t) for t in times]


def measure(k, n, blocks, calls):
    torch.manual_seed(0)
    x = torch.randn(1, k, dtype=torch.half)
    w = torch.randn(n // 16, k, 16, dtype=torch.half) / k**0.5
    x_xpu, w_xpu = x.to("xpu"), w.to("xpu")

    def forward():
        morvane.forward(x_xpu, w_xpu)
        xpu_host.synchronize()

    w_plain = w.permute(0, 2, 1).reshape(n, k)
    bf16 = (x.bfloat16(), w_plain.bfloat16())
    fp32 = (x.float(), w_plain.float())
    src = torch.empty(n * k, dtype=torch.half)
    dst = torch.empty_like(src)
    weight_bytes = n * k * 2
    forward_ms, bf16_ms = alternating_medians(
        [forward, lambda: torch.nn.functional.linear(*bf16)], blocks, calls)
    fp32_ms = statistics.median(timed_ms(lambda: torch.nn.functional.linear(*fp32), calls))
    copy_ms = statistics.median(timed_ms(lambda: dst.copy_(src), calls))
    row = {
        "shape": [1, k, n],
        "forward_ms": forward_ms,
        "bf16_ms": bf16_ms,
        "fp32_ms": fp32_ms,
        # A copy reads and writes the buffer once each.
        "copy_gbps": 2 * weight_bytes / copy_ms / 1e6,
    }
    row["ratio_bf16"] = row["forward_ms"] / row["bf16_ms"]
    row["forward_gbps"] = weight_bytes / row["forward_ms"] / 1e6
    return row


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--json", metavar="FILE", help="also write the figures as JSON")
    parser.add_argument("--blocks", type=int, default=20, help="blocks of each side per shape")
    parser.add_argument("--calls", type=int, default=10, help="timed calls per block")
    args = parser.parse_args()
    print(f"CPU: {cpu_model()}")
    print(f"half arithmetic: {xpu_host.half_arithmetic()}")
    print(f"threads: {torch.get_num_threads()}")
    print(f"{'M,K,N':>16} {'forward ms':>10} {'bf16 ms':>8} {'fp32 ms':>8} {'fwd/bf16':>8} "
          f"{'fwd GB/s':>8} {'copy GB/s':>9} {'fwd/copy bw':>11}")
    rows = []
    for k, n in SHAPES:
        r = measure(k, n, args.blocks, args.calls)
        rows.append(r)
        print(f"{str(tuple(r['shape'])):>16} {r['forward_ms']:>10.3f} {r['bf16_ms']:>8.3f} "
              f"{r['fp32_ms']:>8.3f} {r['ratio_bf16']:>8.2f} {r['forward_gbps']:>8.1f} "
              f"{r['copy_gbps']:>9.1f} {r['forward_gbps'] / r['copy_gbps']:>11.2f}")
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"cpu": cpu_model(), "half_arithmetic": xpu_host.half_arithmetic(),
                       "threads": torch.get_num_threads(), "shapes": rows}, f, indent=2)


if __name__ == "__main__":
    main()
