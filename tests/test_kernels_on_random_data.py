"""What both kernels must do alike: match the fp16 model on random data in every element type,
let a NaN weight poison only its own output, and read nothing past the row or the last tile."""
import pytest

import morvane
from fp16_reference import assert_same_fp16, qlinear
from helpers import (DTYPES, check_example, fp16_values, guarded_copy, nan_weight_case,
                     random_problem, run_kernel)

SIZES = [(4096, n) for n in (16, 4096, 11008)] + [(11008, n) for n in (16, 48, 4096)]


@pytest.mark.parametrize("dtype", DTYPES, ids=str)
@pytest.mark.parametrize("k, n", SIZES)
def test_random_row_matches_the_model(k, n, dtype):
    x, tiled = random_problem(k, n, seed=n)
    assert_same_fp16(run_kernel(x, tiled, dtype, flat=True), qlinear(x, tiled))


@pytest.mark.parametrize("k", (4096, 11008))
def test_nan_weight_poisons_its_output_only(k):
    check_example(*nan_weight_case(k))


@pytest.mark.parametrize("k", (4096, 11008))
def test_reads_nothing_past_the_row_or_the_last_tile(k):
    x, tiled = random_problem(k, 32, seed=1)
    output = morvane.forward(guarded_copy(x.reshape(1, k)), guarded_copy(tiled))
    assert_same_fp16(fp16_values(output), qlinear(x, tiled))
