"""forward over a grid of shapes, element types, devices and layouts: each call gives what a small
model of the operator says, or raises a clear Python exception; none crashes, and none writes to
its operands' memory.

MORVANE_HYPOTHESIS_EXAMPLES sets the number of examples (bench/fuzz_forward.sh runs many)."""
import os
from collections import namedtuple

import numpy as np
import torch
from hypothesis import HealthCheck, event, example, given, settings
from hypothesis import strategies as st

import morvane
import xpu_host
from fp16_reference import TILE, qlinear

EXAMPLES = int(os.environ.get("MORVANE_HYPOTHESIS_EXAMPLES", "300"))

DTYPES = [torch.half, torch.float, torch.double, torch.bfloat16, torch.int32, torch.bool]
DTYPE_NAMES = {torch.half: "Half", torch.float: "Float", torch.double: "Double",
               torch.bfloat16: "BFloat16", torch.int32: "Int", torch.bool: "Bool"}
DEVICES = ["xpu:0", "xpu:1", "cpu"]
# The first two are what the kernels take: a negated view holds its values negated.
LAYOUTS = ["contiguous", "negated", "offset", "every other", "transposed"]
# What a call can get wrong; a drawn call gets up to three of them wrong.
CHANGES = ["rows", "features", "input dims", "input size", "weight features", "weight shape",
           "dtype", "weight dtype", "device", "weight device", "layout", "weight layout"]

Operand = namedtuple("Operand", "shape dtype device layout")


@st.composite
def calls(draw):
    """An input and a weight the kernels take, with up to three things changed to any value of
    the grid, and a seed for their values."""
    changed = draw(st.sets(st.sampled_from(CHANGES), max_size=3))

    def pick(change, valid, grid):
        return draw(st.sampled_from(grid if change in changed else valid))

    m = pick("rows", [1], [0, 2])
    k = pick("features", [4096, 11008], [1, 16, 4095, 4097])
    more = [draw(st.sampled_from([1, 2])) for _ in range(2)]
    x_shapes = [(m, k), (m, k, more[0]), (m, k, *more)]
    x_shape = pick("input dims", x_shapes, [(), (k,)])
    x_shape = pick("input size", [x_shape], [(m, k, 0), (m, 0)])

    kw = pick("weight features", [k], [1, 16, 4095, 4096, 4097, 11008])
    g = draw(st.sampled_from([1, 2, 0]))
    w_shape = pick("weight shape", [(g * TILE, kw), (g, kw, TILE)],
                   [(g * TILE + 4, kw), (g, kw, 8), (g, kw, 1), (g, kw, TILE, 1), (g, kw, TILE, 2),
                    (1, kw, 2 * TILE), (0, 7), (), (kw,)])

    x_dtype = pick("dtype", DTYPES[:3], DTYPES[3:])
    x_device = pick("device", DEVICES[:2], DEVICES[2:])
    x = Operand(x_shape, x_dtype, x_device, pick("layout", LAYOUTS[:2], LAYOUTS[2:]))
    w = Operand(w_shape, pick("weight dtype", [x_dtype], DTYPES),
                pick("weight device", [x_device], DEVICES),
                pick("weight layout", LAYOUTS[:2], LAYOUTS[2:]))
    return x, w, draw(st.integers(0, 2**32 - 1))


def placement(shape, layout):
    """Strides and storage offset of a `layout` view of `shape`."""
    strides, step = [], 1
    for size in reversed(shape):
        strides.insert(0, step)
        step *= max(size, 1)
    if layout == "every other":
        strides = [2 * s for s in strides]
    if layout == "transposed" and len(shape) >= 2:
        strides[-2:] = [1, max(shape[-2], 1)]
    return tuple(strides), 1 if layout == "offset" else 0


def make(operand, rng):
    """The operand's tensor and its whole storage. Storage on xpu:0 ends at an inaccessible page;
    a negated operand is a view of storage holding its values negated."""
    strides, offset = placement(operand.shape, operand.layout)
    numel = int(np.prod(operand.shape, dtype=np.int64))
    last = sum((n - 1) * s for n, s in zip(operand.shape, strides))
    extent = offset + (last + 1 if numel else 0)
    values = (rng.standard_normal(extent, dtype=np.float32) * 4).astype(np.float16)
    cpu = torch.from_numpy(values).to(operand.dtype)
    if operand.device == "xpu:0":
        storage = xpu_host.guarded_empty(extent, operand.dtype).copy_(cpu)
    else:
        storage = cpu.to(operand.device)
    tensor = storage.as_strided(operand.shape, strides, offset)
    return torch._neg_view(tensor) if operand.layout == "negated" else tensor, storage


def outcome(fn):
    """('result', tensor) or ('raises', exception type, first line of its message)."""
    try:
        return ("result", fn())
    except Exception as e:  # the exception is the outcome
        return ("raises", type(e), str(e).splitlines()[0] if str(e) else "")


def address(t):
    """Where the operator's typed data pointer points; data_ptr() gives 0 for an empty tensor."""
    return t.storage().data_ptr() + t.storage_offset() * t.element_size()


class Refusal(Exception):
    """The model's verdict: forward raises args[0] with the message args[1]."""


def require(holds, kind, message):
    if not holds:
        raise Refusal(kind, message)


def decide(x, w):
    """forward's result for x and w, and the number of output features of its kernel launch
    (None if there is none)."""
    require(x.device.type == "xpu", RuntimeError, "input must be a XPU tensor")
    require(x.is_contiguous(), RuntimeError, "input must be contiguous")
    require(w.device.type == "xpu", RuntimeError, "weights must be a XPU tensor")
    require(w.is_contiguous(), RuntimeError, "weights must be contiguous")
    for t, dim in ((x, 0), (x, 1), (w, 0)):
        require(t.dim() > 0, IndexError, "Dimension specified as 0 but tensor has no dimensions")
        require(dim < t.dim(), IndexError, "Dimension out of range (expected to be in range of "
                                           f"[-{t.dim()}, {t.dim() - 1}], but got {dim})")
    m, k = x.shape[0], x.shape[1]
    n = w.shape[0] * w.shape[2] if w.dim() >= 3 else w.shape[0]
    if m != 1:
        return outcome(lambda: torch.nn.functional.linear(x, w)), None
    x_type, w_type = DTYPE_NAMES[x.dtype], DTYPE_NAMES[w.dtype]
    require(x.dtype in DTYPES[:3], RuntimeError,
            f"\"qlinear_forward_xpu\" not implemented for '{x_type}'")
    require(w.dtype == x.dtype, RuntimeError, f"expected scalar type {x_type} but found {w_type}")
    # The limit on output features for 32-bit offsets is beyond the grid.
    require(k in (4096, 11008), RuntimeError,
            f"a single-row input must have 4096 or 11008 features, got {k}")
    require(n % TILE == 0, RuntimeError,
            f"the number of output features must be a multiple of 16, got {n}")
    require(w.numel() == n * k, RuntimeError,
            f"the weight must hold {n} x {k} = {n * k} elements, got {w.numel()}")
    require(w.shape in ((n, k), (n // TILE, k, TILE)), RuntimeError,
            f"the weight must have shape [{n}, {k}] or [{n // TILE}, {k}, {TILE}], "
            f"got {list(w.shape)}")
    require(x.numel() >= k, RuntimeError,
            f"the input must hold at least {k} elements, got {x.numel()}")
    require(w.device == x.device, RuntimeError,
            f"the weight must be on the input's device {x.device}, got {w.device}")
    require(address(x) % 4 == 0 and address(w) % 4 == 0, RuntimeError,
            "input, weight and output data must be 4-byte aligned")
    row = x.cpu().resolve_neg().reshape(-1)[:k].half().numpy()
    tiled = w.cpu().resolve_neg().half().numpy().reshape(n // TILE, k, TILE)
    result = torch.from_numpy(qlinear(row, tiled).reshape(1, n)).to(x.dtype).to(x.device)
    return ("result", result), n


def model(x, w):
    """What forward must do with x and w: its outcome, and the number of output features of its
    kernel launch (None if there is none)."""
    try:
        return decide(x, w)
    except Refusal as refusal:
        return ("raises", *refusal.args), None


def bytes_of(tensor):
    return tensor.cpu().clone(memory_format=torch.contiguous_format).view(torch.uint8)


def assert_same_result(got, want):
    """Same place and bits."""
    assert (got.shape, got.dtype, got.device) == (want.shape, want.dtype, want.device)
    assert torch.equal(bytes_of(got), bytes_of(want))


def operands(x_shape, w_shape, dtype=torch.half, device="xpu:0", layouts=("contiguous",) * 2):
    """A call for @example: input and weight of one dtype and device."""
    x = Operand(x_shape, dtype, device, layouts[0])
    return x, Operand(w_shape, dtype, device, layouts[1]), 0


@settings(derandomize=True, database=None, max_examples=EXAMPLES, deadline=None,
          suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large])
@given(calls())
@example(operands((1, 4096), (2, 4096, TILE)))
@example(operands((1, 11008, 2), (32, 11008), torch.float, "xpu:1"))
@example(operands((1, 4096), (1, 4096, TILE, 1), torch.double))
@example(operands((1, 4096), (1, 4096, 2 * TILE)))
@example(operands((1, 4096), (2, 4096, TILE), layouts=("negated", "contiguous")))
@example(operands((1, 4096), (16, 4096), device="xpu:1", layouts=("offset", "contiguous")))
@example(operands((1, 4096), (0, 4096), device="xpu:1", layouts=("contiguous", "offset")))
@example(operands((2, 4096), (16, 4096), torch.float))
def test_forward_gives_the_model_or_a_clear_error(call):
    x_operand, w_operand, seed = call
    rng = np.random.default_rng(seed)
    (x, x_storage), (w, w_storage) = make(x_operand, rng), make(w_operand, rng)
    before = [bytes_of(x_storage), bytes_of(w_storage)]
    want, launched = model(x, w)

    xpu_host.clear_launch_records()
    got = outcome(lambda: morvane.forward(x, w))
    event(want[2] if want[0] == "raises" else "result" if launched is None else "kernel")

    assert got[0] == want[0], f"got {got}, want {want}"
    if want[0] == "raises":
        assert got[1:] == want[1:]
        assert got[1] in (RuntimeError, TypeError, IndexError) and got[2]
    else:
        assert_same_result(got[1], want[1])
    records = xpu_host.launch_records()
    assert [r["global_size"] for r in records] == ([] if launched is None else [launched * 8])
    after = [bytes_of(x_storage), bytes_of(w_storage)]
    assert all(torch.equal(a, b) for a, b in zip(after, before)), "forward wrote to an operand"
