"""The kernel for 4096 input features, bit for bit against the fp16 model."""
import numpy as np
import pytest

from helpers import check_example, first_inputs, fp16, tile_of, with_values

K = 4096
TILE_ONES = tile_of(K, 1.0)
ITEM_ONES = first_inputs(K, [1.0] * 128)
ZEROS = np.zeros(K, dtype=np.float16)
ONES = np.ones(K, dtype=np.float16)
PLUS_NAN, MINUS_NAN = fp16(0x7E00), fp16(0xFE00)

# Row, tile and the value of all 16 outputs.
WORKED_EXAMPLES = {
    "all ones": (ONES, TILE_ONES, 4096.0),
    # Slot 0 holds 2048, every other slot 1: the even chain stays at 2048.
    "2048 in slot 0": (with_values(ITEM_ONES, (slice(0, 32), 64.0)), TILE_ONES, 2144.0),
    # The even chain has reached 31 when 2048 comes, and 2079 rounds to 2080.
    "2048 in slot 62": (with_values(ITEM_ONES, (slice(1984, 2016), 64.0)), TILE_ONES, 2176.0),
    # Exact sum 0, but each even chain overflows to +inf and each odd one to -inf: their sum is
    # an invalid operation, whose NaN is negative.
    "chains overflow": (first_inputs(K, [4096.0, -4096.0] * 64), TILE_ONES, MINUS_NAN),
    "chains return to zero": (
        first_inputs(K, [4096.0, 4096.0, -4096.0, -4096.0] * 32), TILE_ONES, 0.0),
    "halves overflow in the last add": (first_inputs(K, [512.0] * 128), TILE_ONES, np.inf),
    "one slot overflows": (with_values(ZEROS, (slice(0, 32), 4096.0)), TILE_ONES, np.inf),
    "zero row, weights -1": (ZEROS, tile_of(K, -1.0), 0.0),
    "row of -0.0": (np.full(K, -0.0, dtype=np.float16), TILE_ONES, 0.0),
    # (1 + 2^-10)^2 rounds to 1 + 2^-9 before the add; a fused multiply-add would leave 2^-20.
    "products rounded before adding": (
        with_values(ZEROS, (0, 1.0), (1, fp16(0x3C01))),
        with_values(tile_of(K, 0.0), ((0, 0), fp16(0xBC02)), ((0, 1), fp16(0x3C01))),
        0.0,
    ),
    # A NaN result takes the sign of the left operand's NaN, else of the right one's: the weight
    # is the left operand of a product, the sum so far of an add, the lower chain or half of the
    # reduction's last adds.
    "NaN input": (with_values(ONES, (0, MINUS_NAN)), TILE_ONES, MINUS_NAN),
    "NaN weight times NaN input": (
        with_values(ONES, (0, MINUS_NAN)), with_values(TILE_ONES, ((0, 0), PLUS_NAN)), PLUS_NAN),
    "NaN sum plus NaN product": (
        ONES, with_values(TILE_ONES, ((0, 0), MINUS_NAN), ((0, 1), PLUS_NAN)), MINUS_NAN),
    "NaN even chain plus NaN odd chain": (
        ONES, with_values(TILE_ONES, ((0, 0), PLUS_NAN), ((0, 32), MINUS_NAN)), PLUS_NAN),
    "NaN lower half plus NaN upper half": (
        ONES, with_values(TILE_ONES, ((0, 0), PLUS_NAN), ((0, 2048), MINUS_NAN)), PLUS_NAN),
}


@pytest.mark.parametrize("x, tile, value", WORKED_EXAMPLES.values(), ids=list(WORKED_EXAMPLES))
def test_worked_example(x, tile, value):
    check_example(x, tile, np.full(16, value, dtype=np.float16))

