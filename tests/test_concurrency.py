"""forward from several threads, on several streams and with several intra-op threads gives the
bits of one call at a time."""
import os
import subprocess
import sys
import threading
from collections import Counter
from concurrent.futures import ThreadPoolExecutor

import pytest
import torch

import morvane
import xpu_host
from fp16_reference import untile_weight
from helpers import random_problem, to_xpu

# Input features, output features, rows, dtype: both kernels, the half copies of float and
# double, and PyTorch's linear for two rows.
PROBLEMS = [
    (4096, 64, 1, torch.half),
    (11008, 48, 1, torch.half),
    (4096, 32, 1, torch.float),
    (11008, 16, 1, torch.double),
    (4096, 32, 2, torch.float),
]
SINGLE_ROW_CALLS = sum(rows == 1 for _, _, rows, _ in PROBLEMS)
THREADS = 4
ROUNDS = 8


def make_calls(device):
    """Calls of forward on inputs made once and shared by every caller, as a model's weights are;
    the last one must fail."""
    calls = []
    for seed, (k, n, rows, dtype) in enumerate(PROBLEMS):
        x, tiled = random_problem(k, n, seed)
        x = x.reshape(1, k).repeat(rows, 0)
        weight = tiled if rows == 1 else untile_weight(tiled)
        calls.append((to_xpu(x, dtype, device), to_xpu(weight, dtype, device)))
    misaligned = torch.zeros(4097, dtype=torch.half, device=device)[1:].view(1, 4096)
    calls.append((misaligned, torch.zeros(16, 4096, dtype=torch.half, device=device)))
    return calls


def run(calls):
    """Each call's output bytes, or the text of its exception."""
    results = []
    for x, w in calls:
        try:
            results.append(morvane.forward(x, w).cpu().view(torch.uint8))
        except RuntimeError as e:
            results.append(str(e).splitlines()[0])
    return results


def assert_same(got, want):
    assert len(got) == len(want)
    for i, (g, w) in enumerate(zip(got, want)):
        same = g == w if isinstance(w, str) else isinstance(g, torch.Tensor) and torch.equal(g, w)
        assert same, f"call {i} differs"


@pytest.fixture(scope="module")
def calls():
    return {device: make_calls(device) for device in ("xpu:0", "xpu:1")}


def test_threads_calling_at_once_get_the_sequential_results(calls):
    want = run(calls["xpu:0"])
    assert isinstance(want[-1], str) and "4-byte aligned" in want[-1]
    start = threading.Barrier(THREADS)

    def worker(_):
        start.wait()
        return [run(calls["xpu:0"]) for _ in range(ROUNDS)]

    with ThreadPoolExecutor(THREADS) as pool:
        for rounds in pool.map(worker, range(THREADS)):
            for got in rounds:
                assert_same(got, want)


# Per caller: the device and stream it makes current for its calls.
STREAM_PLANS = {
    "two streams of one device": [(0, 1), (0, 2)],
    "default and other stream": [(0, 0), (0, 3)],
    "streams of both devices": [(1, 1), (0, 1)],
}


@pytest.mark.parametrize("plan", STREAM_PLANS.values(), ids=list(STREAM_PLANS))
def test_launches_on_other_streams_get_the_sequential_results(calls, plan):
    want = {device: run(calls[f"xpu:{device}"]) for device in (0, 1)}
    xpu_host.clear_launch_records()
    start = threading.Barrier(len(plan))

    def worker(device_stream):
        device, _ = device_stream
        start.wait()
        got = []
        for _ in range(ROUNDS):
            with xpu_host.stream(*device_stream):
                got.append(run(calls[f"xpu:{device}"]))
            # Between the blocks, on the thread's default stream again.
            got.append(run(calls[f"xpu:{device}"]))
        return device, got

    with ThreadPoolExecutor(len(plan)) as pool:
        for device, rounds in pool.map(worker, plan):
            for got in rounds:
                assert_same(got, want[device])
    assert [xpu_host.current_stream(d) for d in (0, 1)] == [0, 0]
    # Every queue runs its kernels at once, so only the records tell which one ran them: each
    # caller's stream in its blocks, its device's default stream between them.
    ran_on = Counter((r["device"], r["stream"]) for r in xpu_host.launch_records())
    want_on = Counter()
    for device, stream in plan:
        want_on[device, stream] += ROUNDS * SINGLE_ROW_CALLS
        want_on[device, 0] += ROUNDS * SINGLE_ROW_CALLS
    assert ran_on == want_on


@pytest.fixture
def restore_num_threads():
    before = torch.get_num_threads()
    yield
    torch.set_num_threads(before)


@pytest.mark.parametrize("k, n", [(4096, 11008), (11008, 4096)])
def test_work_groups_over_several_intra_op_threads_give_the_bits_of_one(restore_num_threads, k, n):
    x, tiled = random_problem(k, n, seed=k)
    x, w = to_xpu(x.reshape(1, k)), to_xpu(tiled)
    torch.set_num_threads(1)
    want = morvane.forward(x, w).cpu()
    for threads in (2, 5, 8):
        torch.set_num_threads(threads)
        assert torch.equal(morvane.forward(x, w).cpu().view(torch.int16), want.view(torch.int16))


FORK_AFTER_LAUNCHES = """
import os, signal, sys, torch, morvane
x = torch.ones(1, 4096).half().to("xpu")
w = torch.full((4096, 4096), 0.5).half().to("xpu")
assert bool((morvane.forward(x, w).cpu() == 2048).all())
child = os.fork()
if child == 0:
    signal.alarm(60)  # a hung child ends, and fails
    os._exit(0 if bool((morvane.forward(x, w).cpu() == 2048).all()) else 1)
print(os.waitpid(child, 0)[1])
"""


def test_a_child_forked_after_launches_makes_its_own():
    """OpenMP's pool does not survive a fork: a child that entered it would wait for ever."""
    run = subprocess.run([sys.executable, "-c", FORK_AFTER_LAUNCHES], capture_output=True,
                         text=True, env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
    assert run.returncode == 0, run.stderr
    assert run.stdout == "0\n"
