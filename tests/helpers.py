"""What the operator's tests share: fp16 data on the XPU device, one call, the row read back."""
import ctypes
import mmap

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
    """`tensor` holds exactly what to_xpu put there for the fp16 `array`, NaN payloads included."""
    want = torch.from_numpy(np.ascontiguousarray(array)).to(tensor.dtype)
    return torch.equal(tensor.cpu().reshape(-1).view(torch.uint8), want.reshape(-1).view(torch.uint8))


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


# Signed zeros, subnormals and the smallest normal value.
SMALL_SPECIALS = [0x0000, 0x8000, 0x0001, 0x8001, 0x03FF, 0x83FF, 0x0400]
# The largest finite values, infinities, and NaNs of both signs, quiet and signalling.
LARGE_SPECIALS = [0x7BFF, 0xFBFF, 0x7C00, 0xFC00, 0x7E00, 0xFE00, 0x7C01, 0xFD55, 0x7FFF]


def random_problem(k, n, seed, specials=0.0):
    """A row and a tiled weight of random fp16 values over a wide range of magnitudes, so that
    products and sums round at every step, subnormal products included. With `specials`, about
    that many weights of each output are special values, and 1% of the inputs are small ones (a
    large input would make most outputs infinite or NaN)."""
    rng = np.random.default_rng(seed)

    def values(shape, low, high):
        """Random sign and mantissa, magnitude in [2^e, 2^(e+1)) for e from low to high - 1."""
        exponent = rng.integers(low + 15, high + 15, size=shape, dtype=np.uint16) << 10
        sign_and_mantissa = rng.integers(0, 1 << 16, size=shape, dtype=np.uint16) & 0x83FF
        return (exponent | sign_and_mantissa).view(np.float16)

    def mix(array, rate, bits):
        flat = array.reshape(-1)
        chosen = rng.integers(0, flat.size, size=rng.binomial(flat.size, rate))
        flat[chosen] = np.array(bits, dtype=np.uint16).view(np.float16)[
            rng.integers(0, len(bits), size=chosen.size)]

    x, tiled = values(k, -8, 4), values((n // TILE, k, TILE), -12, 0)
    if specials:
        mix(x, 0.01, SMALL_SPECIALS)
        mix(tiled, specials / k, SMALL_SPECIALS + LARGE_SPECIALS)
    return x, tiled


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


_mprotect = ctypes.CDLL(None).mprotect
_mprotect.argtypes = (ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int)
PROT_NONE = 0


def guarded_copy(array, dtype=torch.half, side="end"):
    """An XPU tensor of `dtype` holding the fp16 `array` in guarded memory: an inaccessible page
    follows its last byte (side "end") or precedes its first (side "start"), so that any access
    past that side faults."""
    values = torch.from_numpy(np.ascontiguousarray(array, dtype=np.float16).reshape(-1)).to(dtype)
    if side == "end":
        tensor = xpu_host.guarded_empty(values.numel(), dtype)
    else:
        # Whole pages end at the guard page, so the first page begins the mapping; it is made
        # inaccessible and the data begin right after it. XPU memory is host memory here.
        per_page = mmap.PAGESIZE // values.element_size()
        pages = -(-values.numel() // per_page) + 1
        whole = xpu_host.guarded_empty(pages * per_page, dtype)
        assert whole.data_ptr() % mmap.PAGESIZE == 0
        assert _mprotect(whole.data_ptr(), mmap.PAGESIZE, PROT_NONE) == 0
        tensor = whole[per_page:per_page + values.numel()]
    tensor.copy_(values)
    return tensor.view(array.shape)
