"""What both kernels must do alike: match the fp16 model on random data in every element type,
special values mixed in, let a NaN weight poison only its own output, and read nothing before
or past the row or the tiles."""
import functools
import os
import signal
import subprocess
import sys

import pytest
import torch

import morvane
from fp16_reference import assert_same_fp16, qlinear
from helpers import (DTYPES, check_example, fp16, fp16_values, guarded_copy, nan_weight_case,
                     random_problem, run_kernel)

SIZES = [(4096, n) for n in (16, 4096, 11008)] + [(11008, n) for n in (16, 48, 4096)]
# Special weights per output: none, a few outputs touched, most outputs several times.
SPECIALS = (0.0, 0.2, 4.0)


@functools.lru_cache(maxsize=1)
def problem(k, n, specials):
    """A random problem and its row by the model, kept for the element types that follow."""
    x, tiled = random_problem(k, n, seed=(k, n, SPECIALS.index(specials)), specials=specials)
    return x, tiled, qlinear(x, tiled)


@pytest.mark.parametrize("dtype", DTYPES, ids=str)
@pytest.mark.parametrize("specials", SPECIALS)
@pytest.mark.parametrize("k, n", SIZES)
def test_random_row_matches_the_model(k, n, specials, dtype):
    x, tiled, want = problem(k, n, specials)
    assert_same_fp16(run_kernel(x, tiled, dtype, flat=True), want)


# The widest layers: an LLM's vocabulary (32000 outputs) and, for 11008 features, as many
# outputs as inputs. Half only: float or double copies of such weights take gigabytes.
@pytest.mark.parametrize("k, n", [(4096, 32000), (11008, 11008)])
def test_wide_random_row_matches_the_model(k, n):
    x, tiled = random_problem(k, n, seed=(k, n), specials=0.2)
    assert_same_fp16(run_kernel(x, tiled), qlinear(x, tiled))


def test_the_comparison_tells_nan_signs_apart():
    with pytest.raises(AssertionError):
        assert_same_fp16(fp16(0x7E00), fp16(0xFE00))


@pytest.mark.parametrize("k", (4096, 11008))
def test_nan_weight_poisons_its_output_only(k):
    check_example(*nan_weight_case(k))


@pytest.mark.parametrize("dtype", (torch.half, torch.float), ids=str)
@pytest.mark.parametrize("side", ("start", "end"))
@pytest.mark.parametrize("k, n", [(4096, 16), (4096, 48), (11008, 16), (11008, 48)])
def test_reads_nothing_outside_the_row_or_the_tiles(k, n, side, dtype):
    x, tiled = random_problem(k, n, seed=(k, n))
    output = morvane.forward(guarded_copy(x.reshape(1, k), dtype, side),
                             guarded_copy(tiled, dtype, side))
    assert_same_fp16(fp16_values(output), qlinear(x, tiled))


def test_memory_before_a_start_guarded_copy_faults():
    before_start = ("import ctypes, numpy, helpers\n"
                    "t = helpers.guarded_copy(numpy.ones(3, numpy.float16), side='start')\n"
                    "assert ctypes.string_at(t.data_ptr(), 6)\n"
                    "ctypes.string_at(t.data_ptr() - 1, 1)\n")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    run = subprocess.run([sys.executable, "-c", before_start], env=env, capture_output=True)
    assert run.returncode == -signal.SIGSEGV, run.stderr.decode()
