"""The XPU device on host memory, used through torch as a user would."""
import ctypes
import mmap
import os
import signal
import subprocess
import sys
import threading

import numpy as np
import pytest
import torch

import xpu_host

ALL_DTYPES = [
    torch.bool, torch.int8, torch.int16, torch.int32, torch.int64, torch.uint8,
    torch.half, torch.bfloat16, torch.float, torch.double, torch.complex64,
]
FLOAT_SPECIALS = [0.0, -0.0, float("inf"), float("-inf"), float("nan"), 1e-40, 6e-8, 65504.0]


def sample(dtype, shape=(3, 7)):
    g = torch.Generator().manual_seed(1)
    if dtype == torch.bool:
        return torch.rand(shape, generator=g) > 0.5
    if dtype.is_complex:
        return (torch.randn(shape, generator=g, dtype=torch.cdouble) * 100).to(dtype)
    if dtype.is_floating_point:
        t = (torch.randn(shape, generator=g, dtype=torch.double) * 100).to(dtype)
        t.view(-1)[: len(FLOAT_SPECIALS)] = torch.tensor(FLOAT_SPECIALS).to(dtype)
        return t
    info = torch.iinfo(dtype)
    return torch.randint(info.min, info.max, shape, generator=g, dtype=dtype)


def same_bits(a, b):
    return a.dtype == b.dtype and a.shape == b.shape and torch.equal(
        a.reshape(-1).view(torch.uint8), b.reshape(-1).view(torch.uint8))


# Round trips and factories


@pytest.mark.parametrize("dtype", ALL_DTYPES, ids=str)
@pytest.mark.parametrize("non_blocking", [False, True])
def test_round_trip_is_bit_exact(dtype, non_blocking):
    cpu = sample(dtype)
    xpu = cpu.to("xpu", non_blocking=non_blocking)
    assert xpu.device == torch.device("xpu", 0)
    back = xpu.to("cpu", non_blocking=non_blocking)
    assert back.device.type == "cpu"
    assert same_bits(back, cpu)


@pytest.mark.parametrize("device", ["xpu", "xpu:0", "xpu:1"])
def test_factories_place_and_fill(device):
    index = 0 if device == "xpu" else int(device[-1])
    expected = torch.device("xpu", index)
    made = [
        torch.empty(2, 3, device=device),
        torch.zeros(2, 3, device=device, dtype=torch.half),
        torch.ones(2, 3, device=device, dtype=torch.int64),
        torch.empty_strided((2, 3), (1, 2), device=device),
        torch.full((2, 3), 2.5, device=device),
        torch.arange(6, device=device),
    ]
    assert [t.device for t in made] == [expected] * len(made)
    assert made[3].stride() == (1, 2)
    assert torch.equal(made[1].cpu(), torch.zeros(2, 3, dtype=torch.half))
    assert torch.equal(made[2].cpu(), torch.ones(2, 3, dtype=torch.int64))
    assert torch.equal(made[4].cpu(), torch.full((2, 3), 2.5))
    assert torch.equal(made[5].cpu(), torch.arange(6))


def test_memory_is_64_byte_aligned():
    for n in (1, 3, 1000):
        assert torch.empty(n, dtype=torch.int8, device="xpu").data_ptr() % 64 == 0


def test_device_count_and_invalid_index():
    assert xpu_host.device_count() == 2
    with pytest.raises(IndexError, match="invalid XPU device index 2"):
        torch.empty(1, device="xpu:2")


def test_guarded_memory_ends_at_an_inaccessible_page():
    values = torch.arange(1001).half()
    guarded = xpu_host.guarded_empty(values.numel(), torch.half)
    assert guarded.shape == values.shape and guarded.device == torch.device("xpu", 0)
    guarded.copy_(values)
    assert torch.equal(guarded.cpu(), values)
    end = guarded.data_ptr() + values.numel() * values.element_size()
    assert end % mmap.PAGESIZE == 0
    assert ctypes.string_at(end - 1, 1)
    past_end = ("import ctypes, torch, xpu_host\n"
                "t = xpu_host.guarded_empty(3, torch.int8)\n"
                "ctypes.string_at(t.data_ptr() + 3, 1)\n")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    run = subprocess.run([sys.executable, "-c", past_end], env=env, capture_output=True)
    assert run.returncode == -signal.SIGSEGV


# Views, in-place operations, copies, resizing


VIEWS = {
    "view": lambda t: t.view(4, 6),
    "reshape": lambda t: t.reshape(2, 3, 4),
    "t": lambda t: t.view(4, 6).t(),
    "transpose": lambda t: t.view(2, 3, 4).transpose(0, 2),
    "slice": lambda t: t[2:20:3],
    "select": lambda t: t.view(4, 6)[:, 1],
    "as_strided": lambda t: t.as_strided((3, 3), (5, 2), 1),
    "unfold": lambda t: t[:8].unfold(0, 4, 4),
    "view_as_real": lambda t: torch.view_as_real(t.view(torch.complex64)),
}


@pytest.mark.parametrize("make_view", VIEWS.values(), ids=VIEWS.keys())
def test_views_share_memory(make_view):
    cpu = torch.arange(24, dtype=torch.float)
    xpu = cpu.to("xpu")
    view = make_view(xpu)
    assert view.device == xpu.device
    assert torch.equal(view.cpu(), make_view(cpu))
    # Writes through the view reach the base, as on the CPU.
    view.mul_(-2).add_(1)
    make_view(cpu).mul_(-2).add_(1)
    assert torch.equal(xpu.cpu(), cpu)


INPLACE = {
    "add_": lambda t: t.add_(3),
    "mul_": lambda t: t.mul_(t),
    "zero_": lambda t: t.zero_(),
    "fill_": lambda t: t.fill_(-1.5),
    "masked_fill_": lambda t: t.masked_fill_(t > 0, 7),
    "copy_ from cpu": lambda t: t.copy_(torch.linspace(0, 1, t.shape[-1])),
}


@pytest.mark.parametrize("op", INPLACE.values(), ids=INPLACE.keys())
@pytest.mark.parametrize("dtype", [torch.half, torch.float, torch.double], ids=str)
def test_in_place_ops_match_cpu(op, dtype):
    cpu = sample(dtype, (4, 5))
    cpu.view(-1)[: len(FLOAT_SPECIALS)] = 1.0
    xpu = cpu.to("xpu")
    # On a transposed view, so that strides matter.
    op(xpu.t())
    op(cpu.t())
    assert same_bits(xpu.cpu(), cpu)


def test_ops_without_own_kernel_fall_back_and_stay_on_device():
    cpu = sample(torch.float, (4, 5))
    xpu = cpu.to("xpu:1")
    results = [xpu + xpu, xpu.sum(), torch.sort(xpu, dim=1).values, xpu.abs().max()]
    expected = [cpu + cpu, cpu.sum(), torch.sort(cpu, dim=1).values, cpu.abs().max()]
    for got, want in zip(results, expected):
        assert got.device == torch.device("xpu", 1)
        assert same_bits(got.cpu(), want)
    assert xpu[0, 0].item() == cpu[0, 0].item()


@pytest.mark.parametrize(
    "src_device,dst_device", [("xpu:0", "xpu:1"), ("xpu:1", "xpu:0"), ("xpu:0", "xpu:0")])
def test_copy_between_devices_converts_like_cpu(src_device, dst_device):
    src = sample(torch.double, (5, 6))
    dst_cpu = torch.zeros(6, 5, dtype=torch.half)
    dst = dst_cpu.to(dst_device)
    dst.t().copy_(src.to(src_device))
    dst_cpu.t().copy_(src)
    assert dst.device == torch.device(dst_device)
    assert same_bits(dst.cpu(), dst_cpu)
    moved = src.to(src_device).to(dst_device)
    assert moved.device == torch.device(dst_device) and same_bits(moved.cpu(), src)


def test_overlapping_copy_is_refused_like_cpu():
    xpu = torch.arange(10.0).to("xpu")
    with pytest.raises(RuntimeError, match="refer to a single memory location"):
        xpu[1:].copy_(xpu[:-1])
    assert torch.equal(xpu.cpu(), torch.arange(10.0))


def test_resize_keeps_contents_and_device():
    xpu = torch.arange(6.0).to("xpu:1")
    xpu.resize_(4, 5)
    assert xpu.shape == (4, 5)
    assert xpu.device == xpu.storage().device == torch.device("xpu", 1)
    assert torch.equal(xpu.view(-1)[:6].cpu(), torch.arange(6.0))


@pytest.mark.parametrize("dtype", ALL_DTYPES, ids=str)
def test_printing_matches_cpu(dtype):
    cpu = sample(dtype, (3, 4))
    text = "".join(repr(cpu.to("xpu:1")).split())
    assert ",device='xpu:1'" in text
    assert text.replace(",device='xpu:1'", "") == "".join(repr(cpu).split())


# Matrix products


def dyadic(shape, seed):
    """Multiples of 1/8 in [-4, 4]: every product and partial sum is exact in float, so
    the only rounding a correct product makes is the final one to its dtype."""
    g = torch.Generator().manual_seed(seed)
    return torch.randint(-32, 33, shape, generator=g, dtype=torch.double) / 8


def rounded(reference, dtype):
    """The float64 result rounded once to `dtype` (numpy rounds float64 straight to half)."""
    np_type = {torch.half: np.float16, torch.float: np.float32, torch.double: np.float64}[dtype]
    return torch.from_numpy(reference.numpy().astype(np_type))


PRODUCTS = {
    "linear": ([(3, 64), (24, 64)], lambda x, w: torch.nn.functional.linear(x, w)),
    "linear bias": ([(3, 64), (24, 64), (24,)], torch.nn.functional.linear),
    "linear 3d": ([(2, 3, 64), (24, 64)], lambda x, w: torch.nn.functional.linear(x, w)),
    "linear 1d": ([(64,), (24, 64)], lambda x, w: torch.nn.functional.linear(x, w)),
    "mm": ([(5, 64), (64, 9)], torch.mm),
    "matmul batched": ([(2, 5, 64), (2, 64, 9)], torch.matmul),
    "addmm": ([(5, 9), (5, 64), (64, 9)], lambda c, a, b: torch.addmm(c, a, b, beta=0.5, alpha=-2)),
}


@pytest.mark.parametrize("shapes,product", PRODUCTS.values(), ids=PRODUCTS.keys())
@pytest.mark.parametrize("dtype", [torch.half, torch.float, torch.double], ids=str)
def test_products_round_once_from_float64(shapes, product, dtype):
    operands = [dyadic(shape, seed) for seed, shape in enumerate(shapes)]
    reference = product(*operands)
    # Results need more than half's 11 bits, so the rounding is exercised.
    assert torch.any(reference != rounded(reference, torch.half).double())
    got = product(*(t.to(dtype).to("xpu:1") for t in operands))
    assert got.device == torch.device("xpu", 1)
    assert same_bits(got.cpu(), rounded(reference, dtype))


@pytest.mark.parametrize("a,b,message", [
    ("xpu:0", "xpu:1", "Expected all tensors to be on the same device"),
    ("xpu:0", "cpu", "Expected all tensors to be on the same device"),
    (torch.half, torch.float, "expected scalar type Half but found Float"),
])
def test_product_operands_must_agree(a, b, message):
    def operand(spec):
        return torch.ones(2, 2, device=spec) if isinstance(spec, str) else torch.ones(
            2, 2, dtype=spec, device="xpu")

    with pytest.raises(RuntimeError, match=message):
        torch.mm(operand(a), operand(b))


def test_linear_gradients_stay_on_device():
    x, w = dyadic((3, 8), 1).requires_grad_(), dyadic((4, 8), 2).requires_grad_()
    xx, ww = (t.detach().to("xpu").requires_grad_() for t in (x, w))
    torch.nn.functional.linear(xx, ww).sum().backward()
    torch.nn.functional.linear(x, w).sum().backward()
    for got, want in ((xx.grad, x.grad), (ww.grad, w.grad)):
        assert got.device.type == "xpu" and torch.equal(got.cpu(), want)


# Streams


def test_stream_block_switches_one_device_and_restores():
    assert [xpu_host.current_stream(d) for d in (0, 1)] == [0, 0]
    with xpu_host.stream(1, 2):
        assert [xpu_host.current_stream(d) for d in (0, 1)] == [0, 2]
        with xpu_host.stream(1, 3):
            assert xpu_host.current_stream(1) == 3
        assert xpu_host.current_stream(1) == 2
    assert [xpu_host.current_stream(d) for d in (0, 1)] == [0, 0]


def test_stream_is_restored_when_the_block_raises():
    with pytest.raises(ZeroDivisionError):
        with xpu_host.stream(0, 1):
            1 / 0
    assert xpu_host.current_stream(0) == 0


def test_current_stream_belongs_to_the_thread():
    seen = []
    with xpu_host.stream(0, 3):
        worker = threading.Thread(target=lambda: seen.append(xpu_host.current_stream(0)))
        worker.start()
        worker.join()
    assert seen == [0]


@pytest.mark.parametrize("device,stream", [(0, 4), (0, -1), (2, 0), (-2, 0)])
def test_invalid_streams_are_refused(device, stream):
    with pytest.raises(IndexError, match="invalid XPU"):
        xpu_host.stream(device, stream)

