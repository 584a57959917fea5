"""An independent model of the kernels' fp16 arithmetic, in numpy float16.

numpy rounds every float16 operation to nearest even, so evaluating the kernels' order of
operations here gives their exact results. The NaN an operation gives is fixed as the kernels'
arithmetic fixes it, not left to the CPU.
"""
import numpy as np

ITEMS = 128  # work-items per work-group
TILE = 16  # output features per tile
NAN = np.array([0x7E00, 0xFE00], dtype=np.uint16).view(np.float16)  # quiet NaNs, + and -


def by_rule(result, left, right):
    """`result` of left op right with each NaN lane made the quiet NaN of the left operand if
    that is a NaN, else of the right one if that is, else negative (an invalid operation)."""
    nan = np.isnan(result)
    if nan.any():
        left, right = (np.broadcast_to(v, result.shape)[nan] for v in (left, right))
        negative = np.where(np.isnan(left), np.signbit(left),
                            np.where(np.isnan(right), np.signbit(right), True))
        result[nan] = NAN[negative.astype(int)]
    return result


def add(left, right):
    with np.errstate(all="ignore"):
        return by_rule(left + right, left, right)


def mul(left, right):
    with np.errstate(all="ignore"):
        return by_rule(left * right, left, right)


def tile_weight(weight):
    """[N, K] weight -> the tiled [N/16, K, 16] layout the kernels read."""
    n, k = weight.shape
    return np.ascontiguousarray(weight.reshape(n // TILE, TILE, k).transpose(0, 2, 1))


def untile_weight(tiled):
    g, k, _ = tiled.shape
    return np.ascontiguousarray(tiled.transpose(0, 2, 1).reshape(g * TILE, k))


def partial_sums(x, tiled):
    """[G, 128, 16] partial sums: each work-item's inputs times weights, product rounded, then added."""
    x = np.asarray(x, dtype=np.float16).reshape(-1)
    groups, k, _ = tiled.shape
    per_item = k // ITEMS
    w = tiled.reshape(groups, ITEMS, per_item, TILE)
    xs = x[:k].reshape(ITEMS, per_item)
    acc = np.zeros((groups, ITEMS, TILE), dtype=np.float16)
    for i in range(per_item):
        acc = add(acc, mul(w[:, :, i, :], xs[:, i][None, :, None]))
    return acc


def chain(terms):
    total = terms[0]
    for t in terms[1:]:
        total = add(total, t)
    return total


def reduce_slots(slots):
    """[G, 128, 16] slots -> [G, 16]: per half, the even-slot chain plus the odd-slot chain."""
    halves = []
    for base in (0, 64):
        even = chain([slots[:, base + s] for s in range(0, 64, 2)])
        odd = chain([slots[:, base + s] for s in range(1, 64, 2)])
        halves.append(add(even, odd))
    return add(halves[0], halves[1])


def qlinear(x, tiled):
    """The output row, float16[N], for a row x of K inputs and a tiled weight."""
    return reduce_slots(partial_sums(x, tiled)).reshape(-1)


def assert_same_fp16(actual, expected):
    """Bit-for-bit equality, NaNs included."""
    a = np.asarray(actual, dtype=np.float16).reshape(-1)
    e = np.asarray(expected, dtype=np.float16).reshape(-1)
    assert a.shape == e.shape
    a_bits, e_bits = a.view(np.uint16), e.view(np.uint16)
    mismatch = np.flatnonzero(a_bits != e_bits)
    assert mismatch.size == 0, (
        f"{mismatch.size} lanes differ, first {mismatch[:8].tolist()}: "
        f"got {[hex(v) for v in a_bits[mismatch[:8]]]}, want {[hex(v) for v in e_bits[mismatch[:8]]]}")
