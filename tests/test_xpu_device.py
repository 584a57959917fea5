"""The XPU device on host memory, used through torch as a user would."""
import copy
import ctypes
import io
import mmap
import os
import pickle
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


@pytest.mark.parametrize("numel,dtype", [
    (2**62 + 1, torch.float),  # wraps to 4 bytes
    (2**61, torch.float),  # 2^63 bytes
    (2**63 - 1, torch.int16),
])
def test_guarded_memory_refuses_sizes_whose_bytes_overflow(numel, dtype):
    with pytest.raises(RuntimeError, match="Storage size calculation overflowed"):
        xpu_host.guarded_empty(numel, dtype)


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


INDEXING = {
    "mask": lambda t, on: t[on(t > 40)],
    "indices": lambda t, on: t[on(torch.tensor([3, 0, 3]))],
    "two index tensors": lambda t, on: t.view(4, 6)[on(torch.tensor([1, 3])),
                                                    on(torch.tensor([0, 5]))],
    "slice and indices": lambda t, on: t.view(4, 6)[1:, on(torch.tensor([5, 2]))],
    "put at mask": lambda t, on: t.__setitem__(on(t > 40), t.new_tensor(-1.0)) or t,
    "accumulate": lambda t, on: t.index_put_(
        (on(torch.tensor([1, 1, 2])),), t.new_tensor([1.0, 2.0, 3.0]), accumulate=True),
}


@pytest.mark.parametrize("index_device", ["xpu:1", "cpu"])
@pytest.mark.parametrize("op", INDEXING.values(), ids=INDEXING.keys())
def test_indexing_with_xpu_or_cpu_indices_matches_cpu(op, index_device):
    cpu = torch.arange(24.0) ** 1.5
    xpu = cpu.to("xpu:1")
    got = op(xpu, lambda t: t.to(index_device))
    want = op(cpu, lambda t: t)
    assert got.device == xpu.device and same_bits(got.cpu(), want)
    assert same_bits(xpu.cpu(), cpu)


@pytest.mark.parametrize("op", [torch.cat, torch.stack], ids=["cat", "stack"])
@pytest.mark.parametrize("devices", [("xpu:0", "cpu"), ("cpu", "xpu:1"), ("xpu:0", "xpu:1")],
                         ids="-".join)
def test_operations_on_tensors_of_two_devices_are_refused(op, devices):
    expected = "Expected all tensors to be on the same device, but found at least two devices, " \
        f"{devices[0]} and {devices[1]}!"
    with pytest.raises(RuntimeError, match=expected):
        op(list(torch.ones(2, device=d) for d in devices))


# PyTorch lets a zero-dim CPU tensor act as a scalar beside tensors of any device.
CPU_SCALARS = {
    "operand": lambda t: t + torch.tensor(2.0),
    "first operand": lambda t: torch.tensor(2.0) * t,
    "where": lambda t: torch.where(t > 2, t, torch.tensor(-1.0)),
    "fill": lambda t: t.clone().masked_fill_(t > 2, torch.tensor(7.0)),
}


@pytest.mark.parametrize("op", CPU_SCALARS.values(), ids=CPU_SCALARS.keys())
def test_zero_dim_cpu_tensors_pass_as_scalars(op):
    cpu = torch.arange(6.0)
    got = op(cpu.to("xpu:1"))
    assert got.device == torch.device("xpu", 1) and same_bits(got.cpu(), op(cpu))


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


# Shared storage and serialization


SET_TO = {
    "tensor": lambda a, b: a.set_(b),
    "storage": lambda a, b: a.set_(b.storage()),
    "strided part": lambda a, b: a.set_(b.storage(), 1, (2, 2), (1, 2)),
    # Past the end of b's storage, which grows on its device.
    "grown": lambda a, b: a.set_(b.storage(), 0, (8,))[6:].fill_(5),
    "nothing": lambda a, b: a.set_(),
}


@pytest.mark.parametrize("set_to", SET_TO.values(), ids=SET_TO.keys())
def test_set_shares_storage_like_cpu(set_to):
    cpu_a, cpu_b = torch.zeros(3), torch.arange(6.0)
    a, b = cpu_a.to("xpu:1"), cpu_b.to("xpu:1")
    set_to(a, b)
    set_to(cpu_a, cpu_b)
    # Writes through either tensor show in the other where they share memory.
    b.mul_(-1)
    a.add_(10)
    cpu_b.mul_(-1)
    cpu_a.add_(10)
    assert a.device == a.storage().device == torch.device("xpu", 1)
    assert a.stride() == cpu_a.stride() and a.storage_offset() == cpu_a.storage_offset()
    assert same_bits(a.cpu(), cpu_a) and same_bits(b.cpu(), cpu_b)
    assert a.is_set_to(b) == cpu_a.is_set_to(cpu_b)


@pytest.mark.parametrize("source", ["cpu", "xpu:0"])
def test_set_to_memory_of_another_device_is_refused(source):
    a = torch.zeros(3, device="xpu:1")
    with pytest.raises(RuntimeError, match="the devices must match"):
        a.set_(torch.arange(3.0, device=source))


def test_storage_items_and_lists_reach_device_memory():
    cpu = sample(torch.int16, (3, 4))
    xpu = cpu.to("xpu:1")
    storage = xpu.storage()
    assert storage.device == torch.device("xpu", 1)
    assert [storage[i] for i in range(cpu.numel())] == cpu.view(-1).tolist()
    storage[5] = 7
    cpu.view(-1)[5] = 7
    assert xpu.tolist() == cpu.tolist() and storage.tolist() == cpu.view(-1).tolist()


def deep_copied(tensors):
    return copy.deepcopy(tensors)


def pickled(tensors):
    return pickle.loads(pickle.dumps(tensors))


# torch.save's current format and its legacy one, which pickling also uses.
FORMATS = {"current": True, "legacy": False}


def saved_and_loaded(new_format):
    def copy_of(tensors):
        buffer = io.BytesIO()
        torch.save(tensors, buffer, _use_new_zipfile_serialization=new_format)
        buffer.seek(0)
        return torch.load(buffer)
    return copy_of


COPIES = {"deepcopy": deep_copied, "pickle": pickled,
          **{f"save, {name} format": saved_and_loaded(new) for name, new in FORMATS.items()}}


@pytest.mark.parametrize("copy_of", COPIES.values(), ids=COPIES.keys())
@pytest.mark.parametrize("dtype", [torch.half, torch.int64, torch.complex64], ids=str)
def test_copies_keep_device_layout_and_sharing_like_cpu(copy_of, dtype):
    original = sample(dtype, (4, 6))
    copies = []
    for base in (original.clone(), original.to("xpu:1")):
        new_base, new_view = copy_of([base, base.t()[1:]])
        # Shows in the copied view where it still shares the copied base's storage.
        new_base.view(-1)[7:9] = 3
        assert same_bits(base.cpu(), original)
        copies.append((new_base, new_view))
    for got, want in zip(copies[1], copies[0]):
        assert got.device == torch.device("xpu", 1)
        assert got.stride() == want.stride() and got.storage_offset() == want.storage_offset()
        assert same_bits(got.cpu(), want)


@pytest.mark.parametrize("new_format", FORMATS.values(), ids=FORMATS.keys())
@pytest.mark.parametrize("source,map_location,device", [
    ("xpu:1", None, "xpu:1"), ("xpu:1", "xpu:0", "xpu:0"), ("xpu:1", "cpu", "cpu"),
    ("xpu:1", {"xpu:1": "xpu:0"}, "xpu:0"), ("cpu", "xpu:1", "xpu:1")])
def test_load_restores_the_device_or_the_mapped_one(tmp_path, new_format, source, map_location,
                                                     device):
    # A real file, whose descriptor PyTorch reads and writes directly.
    path = tmp_path / "saved.pt"
    torch.save(torch.arange(5.0, device=source), path, _use_new_zipfile_serialization=new_format)
    loaded = torch.load(path, map_location=map_location)
    assert loaded.device == torch.device(device) and torch.equal(loaded.cpu(), torch.arange(5.0))


def test_storages_pickle_to_their_device():
    storage = torch.arange(5.0, device="xpu:1").storage()
    restored = pickle.loads(pickle.dumps(storage))
    assert restored.device == torch.device("xpu", 1) and restored.dtype == torch.float
    assert restored.tolist() == storage.tolist()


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


def test_one_stream_object_entered_twice_restores_each_level():
    inner = xpu_host.stream(0, 2)
    with xpu_host.stream(0, 1):
        with inner:
            with inner:
                assert xpu_host.current_stream(0) == 2
            assert xpu_host.current_stream(0) == 2
            with xpu_host.stream(0, 3), inner:
                assert xpu_host.current_stream(0) == 2
            assert xpu_host.current_stream(0) == 2
        assert xpu_host.current_stream(0) == 1
    assert xpu_host.current_stream(0) == 0


def test_one_stream_object_in_two_threads_restores_each_threads_stream():
    shared = xpu_host.stream(0, 2)
    seen = []
    inside, leave = threading.Event(), threading.Event()

    def other_thread():
        with xpu_host.stream(0, 3):
            with shared:
                inside.set()
                leave.wait(10)
            seen.append(xpu_host.current_stream(0))

    worker = threading.Thread(target=other_thread)
    with xpu_host.stream(0, 1):
        with shared:
            worker.start()
            assert inside.wait(10)
        # Left while the other thread is still inside.
        seen.append(xpu_host.current_stream(0))
        leave.set()
        worker.join()
    assert seen == [1, 3]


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

