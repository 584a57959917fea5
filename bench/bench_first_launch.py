"""The cost of a process's first forward, which loads and checks the kernel image, against a later
one, for one or more builds side by side.

Each run is a fresh process: it imports the module, makes the inputs, and times its first forward
(4096 x 4096, half) and then the median of later ones. Runs alternate between the builds given, so
that the machine's noise falls on all alike; medians over the runs are printed.
"""
import argparse
import os
import statistics
import subprocess
import sys

_root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

ONE_RUN = """
import sys, time, statistics
sys.path[:0] = sys.argv[1:3]
import torch, morvane
x = torch.randn(1, 4096, dtype=torch.half).to("xpu")
w = torch.randn(256, 4096, 16, dtype=torch.half).to("xpu")
def timed():
    start = time.perf_counter()
    morvane.forward(x, w)
    return (time.perf_counter() - start) * 1e3
first = timed()
print(first, statistics.median(timed() for _ in range(20)))
"""


def one_run(build):
    paths = [os.path.join(build, "src"), os.path.join(build, "xpu_host")]
    out = subprocess.run([sys.executable, "-c", ONE_RUN, *paths], capture_output=True, text=True,
                         check=True).stdout
    return [float(figure) for figure in out.split()]


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("builds", nargs="*", default=[os.path.join(_root, "build")],
                        help="build directories (default: build/)")
    parser.add_argument("--runs", type=int, default=15, help="processes per build")
    args = parser.parse_args()
    figures = {build: [] for build in args.builds}
    for _ in range(args.runs):
        for build in args.builds:
            figures[build].append(one_run(build))
    print(f"{'build':<40} {'first forward ms':>17} {'later forward ms':>17} {'first - later':>14}")
    for build, runs in figures.items():
        first = statistics.median(run[0] for run in runs)
        later = statistics.median(run[1] for run in runs)
        print(f"{build:<40} {first:>17.3f} {later:>17.3f} {first - later:>14.3f}")


if __name__ == "__main__":
    main()
