"""An independent model of the kernels' fp16 arithmetic, in numpy float16.

numpy rounds every float16 operation to nearest even, so evaluating the kernels' order of
operations here gives their exact results.
"""
import numpy as np

ITEMS = 128  # work-items per work-group
TILE = 16  # output features per tile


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
    with np.errstate(all="ignore"):
        for i in range(per_item):
            acc = acc + w[:, :, i, :] * xs[:, i][None, :, None]
    return acc


def chain(terms):
    total = terms[0]
    with np.errstate(all="ignore"):
        for t in terms[1:]:
            total = total + t
    return total


def reduce_slots(slots):
    """[G, 128, 16] slots -> [G, 16]: per half, the even-slot chain plus the odd-slot chain."""
    halves = []
    for base in (0, 64):
        even = chain([slots[:, base + s] for s in range(0, 64, 2)])
        odd = chain([slots[:, base + s] for s in range(1, 64, 2)])
        with np.errstate(all="ignore"):
            halves.append(even + odd)
    with np.errstate(all="ignore"):
        return halves[0] + halves[1]


def qlinear(x, tiled):
    """The output row, float16[N], for a row x of K inputs and a tiled weight."""
    return reduce_slots(partial_sums(x, tiled)).reshape(-1)


def assert_same_fp16(actual, expected):
    """Bit-for-bit equality, except that any NaN matches any NaN; ours must be canonical."""
    a = np.asarray(actual, dtype=np.float16).reshape(-1)
    e = np.asarray(expected, dtype=np.float16).reshape(-1)
    assert a.shape == e.shape
    a_bits, e_bits = a.view(np.uint16), e.view(np.uint16)
    nan = np.isnan(e)
    np.testing.assert_array_equal(np.isnan(a), nan, err_msg="NaN lanes differ")
    mismatch = np.flatnonzero((a_bits != e_bits) & ~nan)
    assert mismatch.size == 0, (
        f"{mismatch.size} lanes differ, first {mismatch[:8].tolist()}: "
        f"got {[hex(v) for v in a_bits[mismatch[:8]]]}, want {[hex(v) for v in e_bits[mismatch[:8]]]}")
    assert np.all(np.isin(a_bits[nan], (0x7E00, 0xFE00))), "NaN results are not canonical"
