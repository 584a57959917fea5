"""The kernel for 11008 input features, bit for bit against the fp16 model."""
import numpy as np
import pytest

import morvane
from fp16_reference import ITEMS, TILE, assert_same_fp16, qlinear
from helpers import check_example, first_inputs, fp16, fp16_values, tile_of, to_xpu, with_values

K = 11008
PER_ITEM = K // ITEMS  # 86
TILE_ONES = tile_of(K, 1.0)
ZEROS = np.zeros(K, dtype=np.float16)

# Row, tile and the value of all 16 outputs.
WORKED_EXAMPLES = {
    "all ones": (np.ones(K, dtype=np.float16), TILE_ONES, 11008.0),
    "all halves": (np.full(K, 0.5, dtype=np.float16), TILE_ONES, 5504.0),
    # Products 2048, 1, 1 in ascending order: each 2048 + 1 is a tie that rounds to 2048.
    "inputs added in ascending order": (
        with_values(ZEROS, (slice(0, 3), 1.0)), with_values(TILE_ONES, ((0, 0), 2048.0)), 2048.0),
    "2048 in slot 0, 1 in slots 2 and 4": (
        first_inputs(K, [2048.0, 0, 1.0, 0, 1.0]), TILE_ONES, 2048.0),
    # The odd chain sums the ones to 2 before they meet 2048.
    "2048 in slot 0, 1 in slots 1 and 3": (
        first_inputs(K, [2048.0, 1.0, 0, 1.0]), TILE_ONES, 2050.0),
    # The upper half sums them to 2 and meets 2048 in the last add only.
    "2048 in slot 0, 1 in slots 64 and 66": (
        first_inputs(K, [2048.0] + [0] * 63 + [1.0, 0, 1.0]), TILE_ONES, 2050.0),
    # Exact sum 0, but the even chain overflows to +inf and the odd one to -inf: their sum is an
    # invalid operation, whose NaN is negative.
    "chains overflow": (first_inputs(K, [65504.0, -65504.0] * 2), TILE_ONES, fp16(0xFE00)),
}


@pytest.mark.parametrize("x, tile, value", WORKED_EXAMPLES.values(), ids=list(WORKED_EXAMPLES))
def test_worked_example(x, tile, value):
    check_example(x, tile, np.full(TILE, value, dtype=np.float16))


@pytest.mark.parametrize("item", (0, 127))
def test_every_weight_lane_reaches_its_own_output(item):
    # Tile t holds weights for input t of the item's slice only, numbered 16t + j for output j:
    # with a row of ones output n shows the weight that lane n of the item's slice carried.
    numbers = np.arange(PER_ITEM * TILE, dtype=np.float16).reshape(PER_ITEM, TILE)
    tiled = np.zeros((PER_ITEM, K, TILE), dtype=np.float16)
    tiled[np.arange(PER_ITEM), PER_ITEM * item + np.arange(PER_ITEM)] = numbers
    check_example(np.ones(K, dtype=np.float16), tiled, numbers.reshape(-1))


def test_inputs_past_a_slice_never_matter():
    # Past each slice lie the next slice's first ten inputs, 60000 with weight 0 (every other
    # input is 0 with weight 1), or, past the last one, NaN: the row is +0 unless a work-item takes
    # inputs beyond its own 86.
    past = (np.arange(K) % PER_ITEM) < 10
    row = np.concatenate([np.where(past, 60000.0, 0.0), np.full(10, np.nan)]).astype(np.float16)
    tile = np.where(past[None, :, None], 0.0, TILE_ONES).astype(np.float16)
    want = np.zeros(TILE, dtype=np.float16)
    assert_same_fp16(qlinear(row[:K], tile), want)
    output = morvane.forward(to_xpu(row)[:K].view(1, K), to_xpu(tile))
    assert_same_fp16(fp16_values(output), want)

