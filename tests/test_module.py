"""The operator as Python sees it: binding, checks, the two paths, launches and their records."""
import ctypes
import re

import numpy as np
import pytest
import torch

import morvane
from fp16_reference import assert_same_fp16, qlinear
from helpers import DTYPES, XPU, fp16_values, random_problem, to_xpu

XPU1 = torch.device("xpu:1")


def zeros(*shape, dtype=torch.half, device=XPU):
    return torch.zeros(*shape, dtype=dtype, device=device)


def misaligned(*shape):
    """A contiguous half tensor whose data begin 2 bytes past a 4-byte boundary."""
    return zeros(torch.Size(shape).numel() + 1)[1:].view(shape)


def raises(message):
    """A RuntimeError whose text begins with the whole line `message`."""
    return pytest.raises(RuntimeError, match=f"^{re.escape(message)}($|\n)")


def test_binding_surface():
    assert [name for name in dir(morvane) if not name.startswith("_")] == ["forward"]
    # The signature line spells the tensor type as PyTorch's caster names it.
    signature, *rest = morvane.forward.__doc__.splitlines()
    assert re.fullmatch(r"forward\(arg0: (\S+Tensor), arg1: \1\) -> \1", signature), signature
    assert rest == ["", "Linear forward (XPU)"]


def test_host_functions_are_exported():
    module = ctypes.CDLL(morvane.__file__)
    # linear_forward(at::Tensor, at::Tensor), linear_xpu_forward(at::Tensor, at::Tensor),
    # xpu_forward_fp16(at::Tensor, at::Tensor, long, long, long)
    for symbol in ("_Z14linear_forwardN2at6TensorES0_", "_Z18linear_xpu_forwardN2at6TensorES0_",
                   "_Z16xpu_forward_fp16N2at6TensorES0_lll"):
        assert hasattr(module, symbol), symbol


CALLS = {
    "one argument": lambda x, w: morvane.forward(x),
    "three arguments": lambda x, w: morvane.forward(x, w, w),
    "keywords": lambda x, w: morvane.forward(input=x, weight=w),
    "number as weight": lambda x, w: morvane.forward(x, 1.0),
    "None as input": lambda x, w: morvane.forward(None, w),
    "numpy array as input": lambda x, w: morvane.forward(x.cpu().numpy(), w),
}


@pytest.mark.parametrize("call", CALLS.values(), ids=list(CALLS))
def test_arguments_other_than_two_tensors_are_refused(launches, call):
    with pytest.raises(TypeError, match="incompatible function arguments"):
        call(zeros(1, 4096), zeros(16, 4096))
    assert launches() == []


# Input device and transposition, weight device and transposition, message.
ENTRY_CHECKS = [
    ("cpu", False, "xpu", False, "input must be a XPU tensor"),
    ("cpu", False, "cpu", False, "input must be a XPU tensor"),
    ("cpu", True, "cpu", True, "input must be a XPU tensor"),
    ("xpu", True, "cpu", True, "input must be contiguous"),
    ("xpu", False, "cpu", False, "weights must be a XPU tensor"),
    ("xpu", False, "cpu", True, "weights must be a XPU tensor"),
    ("xpu", False, "xpu", True, "weights must be contiguous"),
]


@pytest.mark.parametrize("input_on, input_t, weight_on, weight_t, message", ENTRY_CHECKS)
def test_entry_checks_in_order(launches, input_on, input_t, weight_on, weight_t, message):
    def matrix(rows, cols, device, transposed):
        if transposed:
            return zeros(cols, rows, device=device).t()
        return zeros(rows, cols, device=device)

    with raises(message):
        morvane.forward(matrix(2, 4096, input_on, input_t), matrix(16, 4096, weight_on, weight_t))
    assert launches() == []


@pytest.mark.parametrize("dtype", DTYPES, ids=str)
@pytest.mark.parametrize("rows", (4, 0))
def test_other_row_counts_take_pytorchs_linear(launches, rows, dtype):
    generator = torch.Generator().manual_seed(rows)
    x = torch.randn(rows, 4096, generator=generator).to(dtype).to(XPU)
    w = torch.randn(32, 4096, generator=generator).to(dtype).to(XPU)
    output = morvane.forward(x, w)
    expected = torch.nn.functional.linear(x, w)
    assert (output.shape, output.dtype, output.device) == ((rows, 32), dtype, XPU)
    assert torch.equal(output.cpu(), expected.cpu())
    assert launches() == []


@pytest.mark.parametrize("dtype", DTYPES, ids=str)
@pytest.mark.parametrize("rows", (2, 5))
def test_other_row_counts_give_the_exact_product_rounded_once(rows, dtype):
    # Small integers: every product and partial sum is exact in fp32, in any order, so the result
    # is the exact product, computed here in integers, rounded once to the element type.
    rng = np.random.default_rng(rows)
    x = rng.integers(-16, 17, size=(rows, 4096))
    w = rng.integers(-16, 17, size=(48, 4096))
    output = morvane.forward(torch.from_numpy(x).to(dtype).to(XPU),
                             torch.from_numpy(w).to(dtype).to(XPU))
    assert torch.equal(output.cpu(), torch.from_numpy(x @ w.T).to(dtype))


def test_tiled_weight_with_other_row_counts_is_pytorchs_to_refuse(launches):
    with raises("t() expects a tensor with <= 2 dimensions, but self is 3D"):
        morvane.forward(zeros(4, 4096), zeros(1, 4096, 16))
    assert launches() == []


KERNEL_NAMES = {
    (torch.double, 4096): "_ZTSZZ23qlinear_xpu_kernel_fp16IdEvPKT_S2_PS0_mmmENKUlRN4sycl3_V17handlerEE_clES7_EUlNS5_7nd_itemILi1EEEE_",
    (torch.double, 11008): "_ZTSZZ23qlinear_xpu_kernel_fp16IdEvPKT_S2_PS0_mmmENKUlRN4sycl3_V17handlerEE0_clES7_EUlNS5_7nd_itemILi1EEEE_",
    (torch.float, 4096): "_ZTSZZ23qlinear_xpu_kernel_fp16IfEvPKT_S2_PS0_mmmENKUlRN4sycl3_V17handlerEE_clES7_EUlNS5_7nd_itemILi1EEEE_",
    (torch.float, 11008): "_ZTSZZ23qlinear_xpu_kernel_fp16IfEvPKT_S2_PS0_mmmENKUlRN4sycl3_V17handlerEE0_clES7_EUlNS5_7nd_itemILi1EEEE_",
    (torch.half, 4096): "_ZTSZZ23qlinear_xpu_kernel_fp16IN3c104HalfEEvPKT_S4_PS2_mmmENKUlRN4sycl3_V17handlerEE_clES9_EUlNS7_7nd_itemILi1EEEE_",
    (torch.half, 11008): "_ZTSZZ23qlinear_xpu_kernel_fp16IN3c104HalfEEvPKT_S4_PS2_mmmENKUlRN4sycl3_V17handlerEE0_clES9_EUlNS7_7nd_itemILi1EEEE_",
}


@pytest.mark.parametrize("dtype, k", KERNEL_NAMES, ids=str)
def test_each_launch_records_its_kernel(launches, dtype, k):
    morvane.forward(zeros(1, k, dtype=dtype), zeros(16, k, dtype=dtype))
    (record,) = launches()
    assert record["label"] == "dpcpp_kernel"
    assert record["kernel_name"] == KERNEL_NAMES[dtype, k]
    assert (record["global_size"], record["local_size"]) == (128, 128)
    assert record["start_ns"] <= record["end_ns"]


@pytest.mark.parametrize("k, n, groups", [(4096, 11008, 688), (11008, 4096, 256)])
def test_one_work_group_per_tile(launches, k, n, groups):
    morvane.forward(zeros(1, k), zeros(n, k))
    assert [(r["global_size"], r["local_size"]) for r in launches()] == [(128 * groups, 128)]


@pytest.mark.parametrize("dtype, name", [(torch.bfloat16, "BFloat16"), (torch.int32, "Int")])
def test_other_element_types_are_not_dispatched(launches, dtype, name):
    with raises(f"\"qlinear_forward_xpu\" not implemented for '{name}'"):
        morvane.forward(zeros(1, 4096, dtype=dtype), zeros(16, 4096, dtype=dtype))
    assert launches() == []


def test_weight_of_another_type_fails_in_typed_data_access(launches):
    with pytest.raises(RuntimeError, match="expected scalar type Half but found Float"):
        morvane.forward(zeros(1, 4096), zeros(16, 4096, dtype=torch.float))
    assert launches() == []


# Each case also breaks every later check that it can, so that the order shows.
SINGLE_ROW_CHECKS = {
    "features": (
        lambda: zeros(1, 1000), lambda: zeros(20, 7, device=XPU1),
        "a single-row input must have 4096 or 11008 features, got 1000"),
    "features of a 3-D input": (
        lambda: zeros(1, 1, 4096), lambda: zeros(16, 4096),
        "a single-row input must have 4096 or 11008 features, got 1"),
    "whole tiles": (
        lambda: zeros(1, 4096), lambda: zeros(20, 7, device=XPU1),
        "the number of output features must be a multiple of 16, got 20"),
    "32-bit offsets, 4096": (
        lambda: zeros(1, 4096), lambda: zeros(32769, 1, 16, device=XPU1),
        "at most 524288 output features are supported for 4096 input features, got 524304"),
    "32-bit offsets, 11008": (
        lambda: zeros(1, 11008), lambda: zeros(12193, 1, 16, device=XPU1),
        "at most 195072 output features are supported for 11008 input features, got 195088"),
    # Refused before an output row of 2^40 elements is allocated.
    "32-bit offsets, no weights": (
        lambda: zeros(1, 4096), lambda: zeros(2**40, 0, device=XPU1),
        "at most 524288 output features are supported for 4096 input features, got 1099511627776"),
    "weight size": (
        lambda: zeros(1, 4096), lambda: zeros(16, 4095, device=XPU1),
        "the weight must hold 16 x 4096 = 65536 elements, got 65520"),
    "weight size of a 3-D weight": (
        lambda: zeros(1, 4096), lambda: zeros(1, 2048, 16),
        "the weight must hold 16 x 4096 = 65536 elements, got 32768"),
    "weight shape": (
        lambda: zeros(1, 4096, 0), lambda: zeros(1, 4096, 32, device=XPU1),
        "the weight must have shape [32, 4096] or [2, 4096, 16], got [1, 4096, 32]"),
    "input size": (
        lambda: zeros(1, 4096, 0), lambda: zeros(16, 4096, device=XPU1),
        "the input must hold at least 4096 elements, got 0"),
    "devices": (
        lambda: misaligned(1, 4096), lambda: zeros(16, 4096, device=XPU1),
        "the weight must be on the input's device xpu:0, got xpu:1"),
    "input alignment": (
        lambda: misaligned(1, 4096), lambda: zeros(16, 4096),
        "input, weight and output data must be 4-byte aligned"),
    "weight alignment": (
        lambda: zeros(1, 11008), lambda: misaligned(16, 11008),
        "input, weight and output data must be 4-byte aligned"),
    "alignment with no output features": (
        lambda: misaligned(1, 4096), lambda: zeros(0, 4096),
        "input, weight and output data must be 4-byte aligned"),
}


@pytest.mark.parametrize("make_input, make_weight, message", SINGLE_ROW_CHECKS.values(),
                         ids=list(SINGLE_ROW_CHECKS))
def test_single_row_checks_in_order(launches, make_input, make_weight, message):
    with raises(message):
        morvane.forward(make_input(), make_weight())
    assert launches() == []


# Weights of N x K elements that are neither [N, K] nor [N/16, K, 16], nor read as either.
WRONG_SHAPES = {
    (1, 4096, 32): "[32, 4096] or [2, 4096, 16]",
    (2, 4096, 8): "[16, 4096] or [1, 4096, 16]",
    (16, 4096, 1): "[16, 4096] or [1, 4096, 16]",
    (4, 4096, 4, 1): "[16, 4096] or [1, 4096, 16]",
    (1, 4096, 16, 1): "[16, 4096] or [1, 4096, 16]",
    (0, 7, 16): "[0, 4096] or [0, 4096, 16]",
    (0, 7): "[0, 4096] or [0, 4096, 16]",
    (0,): "[0, 4096] or [0, 4096, 16]",
}


@pytest.mark.parametrize("shape", WRONG_SHAPES, ids=str)
def test_weights_of_other_shapes_are_refused(launches, shape):
    shown = str(list(shape))
    with raises(f"the weight must have shape {WRONG_SHAPES[shape]}, got {shown}"):
        morvane.forward(zeros(1, 4096), zeros(*shape))
    assert launches() == []


def test_output_features_beyond_64_bits_are_refused(launches):
    # No elements, but 2^59 x 32 output features.
    with raises("the number of output features must fit in 64 bits, got 576460752303423488 x 32"):
        morvane.forward(zeros(1, 4096), zeros(2**59, 0, 32))
    assert launches() == []


@pytest.mark.parametrize("dtype", DTYPES, ids=str)
@pytest.mark.parametrize("k, weight_shape", [(4096, (0, 4096)), (11008, (0, 11008, 16))])
def test_no_output_features_launch_no_work_group(launches, k, weight_shape, dtype):
    output = morvane.forward(zeros(1, k, dtype=dtype), zeros(*weight_shape, dtype=dtype))
    assert (output.shape, output.dtype, output.device) == ((1, 0), dtype, XPU)
    assert [(r["label"], r["kernel_name"], r["global_size"], r["local_size"])
            for r in launches()] == [("dpcpp_kernel", KERNEL_NAMES[dtype, k], 0, 128)]


NEGATED = {
    "input": lambda x, w: (torch._neg_view(x), w, -1, 1),
    "weight": lambda x, w: (x, torch._neg_view(w), 1, -1),
    "both": lambda x, w: (torch._neg_view(x), torch._neg_view(w), -1, -1),
}


@pytest.mark.parametrize("dtype", DTYPES, ids=str)
@pytest.mark.parametrize("negate", NEGATED.values(), ids=list(NEGATED))
def test_negated_views_are_read_as_their_values(negate, dtype):
    x, tiled = random_problem(4096, 32, seed=5)
    input_, weight, x_sign, w_sign = negate(to_xpu(x.reshape(1, -1), dtype), to_xpu(tiled, dtype))
    output = morvane.forward(input_, weight)
    assert_same_fp16(fp16_values(output), qlinear(x_sign * x, w_sign * tiled))


@pytest.mark.parametrize("rows", (1, 4))
def test_profiler_scope_records_the_input_only(rows):
    x, w = zeros(rows, 4096), zeros(16, 4096)
    with torch.autograd.profiler.profile(record_shapes=True) as profile:
        morvane.forward(x, w)
    scopes = [e for e in profile.function_events if e.name == "wexor_linear_fp16_forward"]
    assert [e.input_shapes for e in scopes] == [[[rows, 4096]]]


def test_three_dimensional_weight_holds_sixteen_outputs_per_tile():
    x, tiled = random_problem(4096, 48, seed=3)
    output = morvane.forward(to_xpu(x.reshape(1, -1)), to_xpu(tiled))
    assert output.shape == (1, 48)
    assert_same_fp16(fp16_values(output), qlinear(x, tiled))


def test_output_is_on_the_inputs_device(launches):
    x, tiled = random_problem(11008, 32, seed=4)
    output = morvane.forward(to_xpu(x.reshape(1, -1), device=XPU1), to_xpu(tiled, device=XPU1))
    assert output.device == XPU1
    assert_same_fp16(fp16_values(output), qlinear(x, tiled))
    assert len(launches()) == 1


@pytest.mark.parametrize("dtype", (torch.float, torch.double), ids=str)
@pytest.mark.parametrize("k", (4096, 11008))
def test_float_and_double_compute_on_their_half_roundings(dtype, k):
    generator = torch.Generator().manual_seed(k)
    x = torch.randn(1, k, generator=generator, dtype=dtype)
    w = torch.randn(2, k, 16, generator=generator, dtype=dtype) / 16
    output = morvane.forward(x.to(XPU), w.to(XPU))
    assert output.dtype == dtype
    assert_same_fp16(fp16_values(output), qlinear(x.half().numpy(), w.half().numpy()))
