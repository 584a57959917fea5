"""What the operator's tests share: fp16 data on the XPU device, one call, the row read back."""
import numpy as np
import torch

import morvane
import xpu_host
from fp16_reference import ITEMS, TILE, assert_same_fp16, qlinear

XPU = torch.device("xpu:0")
DTYPES = (torch.half, torch.float, torch.double)


def fp16(bits):
    """The fp16 value of a bit pattern."""
    return np.uint16(bits).view(np.float16)


def to_xpu(array, dtype=torch.half, device=XPU):
    """An XPU tensor of `dtype` holding a numpy fp16 array (fp16 values widen exactly)."""
    return torch.from_numpy(np.ascontiguousarray(array)).to(dtype).to(device)


def fp16_values(tensor):
    """A tensor's values as flat numpy fp16; a float or double one must hold fp16 values only."""
    cpu = tensor.cpu()
    half = cpu.to(torch.half)
    widened = half.to(cpu.dtype)
    assert bool(((widened == cpu) | (widened.isnan() & cpu.isnan())).all()), "not fp16 values"
    return half.numpy().reshape(-1)


def same_bits(tensor, array):
    return np.array_equal(fp16_values(tensor).view(np.uint16), array.reshape(-1).view(np.uint16))


def run_kernel(x, tiled, dtype=torch.half, flat=False):
    """forward of a row x of K fp16 inputs and a tiled [N/16, K, 16] fp16 weight, passed as `dtype`
    tensors (the weight as [N, K] when `flat`); the output row as fp16. The call must leave its
    input and weight as they were."""
    groups, k, _ = tiled.shape
    input_ = to_xpu(x.reshape(1, k), dtype)
    weight = to_xpu(tiled.reshape(groups * TILE, k) if flat else tiled, dtype)
    output = morvane.forward(input_, weight)
    assert output.dtype == dtype and output.device == XPU
    assert output.shape == (1, groups * TILE)
    assert same_bits(input_, x) and same_bits(weight, tiled), "the call wrote its input or weight"
    return fp16_values(output)


def random_problem(k, n, seed):
    """A row and a tiled weight of random fp16 values over a wide range of magnitudes, so that
    products and sums round at every step, subnormal products included."""
    rng = np.random.default_rng(seed)

    def values(shape, low, high):
        scale = np.exp2(rng.integers(low, high, size=shape)).astype(np.float32)
        return (rng.standard_normal(shape, dtype=np.float32) * scale).astype(np.float16)

    return values(k, -8, 4), values((n // TILE, k, TILE), -12, 0)


def check_example(x, tiled, want):
    """The model and the kernel both give the row `want`, bit for bit."""
    assert_same_fp16(qlinear(x, tiled), want)
    assert_same_fp16(run_kernel(x, tiled), want)


def nan_weight_case(k):
    """Two random tiles with one NaN weight (output 21, input 1000) and the row it must give: the
    row of the clean weight with output 21 alone NaN."""
    x, tiled = random_problem(k, 2 * TILE, seed=k)
    want = qlinear(x, tiled)
    want[21] = np.nan
    tiled[1, 1000, 5] = np.nan
    return x, tiled, want


def with_values(array, *assignments):
    """A copy of `array` with each (index, value) of `assignments` set."""
    array = array.copy()
    for index, value in assignments:
        array[index] = value
    return array


def first_inputs(k, values):
    """A row whose work-items 0, 1, … take values[0], values[1], … as first input; zeros
    elsewhere."""
    x = np.zeros(k, dtype=np.float16)
    per_item = k // ITEMS
    x[: len(values) * per_item : per_item] = values
    return x


def tile_of(k, value):
    """One tile of weights all equal to `value`."""
    return np.full((1, k, TILE), value, dtype=np.float16)


def guarded_copy(array):
    """An fp16 XPU tensor holding `array` in the last bytes of a guarded allocation: any access
    past its end faults."""
    flat = np.ascontiguousarray(array, dtype=np.float16).reshape(-1)
    tensor = xpu_host.guarded_empty(flat.size, torch.half)
    tensor.copy_(torch.from_numpy(flat))
    return tensor.view(array.shape)
