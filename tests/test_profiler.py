"""Launches in PyTorch's profiler: each one an event under the operator's range, timed as the
kernel ran, in the tables and in the exported trace; nothing where no profiler is active."""
import json
import threading

import pytest
import torch

import morvane
from helpers import random_problem, to_xpu

OPERATOR = "wexor_linear_fp16_forward"
LAUNCH = "dpcpp_kernel"
CALLS = 3
# The profiler keeps whole microseconds; the event is rounded inward to lie within the operator.
ROUNDING_US = 3

PROFILERS = {
    "torch.profiler": torch.profiler.profile,
    "torch.autograd.profiler": torch.autograd.profiler.profile,
}


def launch_events(profile):
    """The profile's launch events in the order they started."""
    if isinstance(profile, torch.profiler.profile):
        profile = profile.profiler  # the autograd profiler it drives
    events = (e for e in profile.function_events if e.name == LAUNCH)
    return sorted(events, key=lambda e: e.time_range.start)


@pytest.fixture(params=(4096, 11008), ids=lambda k: f"K={k}")
def operands(request):
    k = request.param
    x, tiled = random_problem(k, 64, seed=k)
    return to_xpu(x.reshape(1, k)), to_xpu(tiled)


@pytest.fixture(params=PROFILERS.values(), ids=list(PROFILERS))
def profiled_calls(request, operands, launches):
    """CALLS calls of forward under the profiler, and the launch records they made."""
    with request.param() as profile:
        for _ in range(CALLS):
            morvane.forward(*operands)
    records = launches()
    assert len(records) == CALLS
    return profile, records


def kernel_us(record):
    return (record["end_ns"] - record["start_ns"]) / 1000


def test_each_launch_is_an_event_timed_as_its_kernel_under_the_operator(profiled_calls):
    profile, records = profiled_calls
    events = launch_events(profile)
    assert len(events) == CALLS
    for event, record in zip(events, records):
        assert event.cpu_parent is not None and event.cpu_parent.name == OPERATOR
        assert event in event.cpu_parent.cpu_children
        assert kernel_us(record) - ROUNDING_US <= event.cpu_time_total <= kernel_us(record)
        # The allocation before the launch is the operator's, not the kernel's.
        assert event.cpu_children == []


def test_launches_are_a_row_of_the_table(profiled_calls):
    profile, records = profiled_calls
    rows = {row.key: row for row in profile.key_averages()}
    assert rows[LAUNCH].count == rows[OPERATOR].count == CALLS
    total_us = sum(kernel_us(r) for r in records)
    assert total_us - CALLS * ROUNDING_US <= rows[LAUNCH].cpu_time_total <= total_us
    assert LAUNCH in profile.key_averages().table()


def test_launches_are_in_the_exported_trace_within_the_operator(profiled_calls, tmp_path):
    profile, records = profiled_calls
    path = tmp_path / "trace.json"
    profile.export_chrome_trace(str(path))
    trace = json.loads(path.read_text())
    operators = [e for e in trace if e["name"] == OPERATOR]
    launches = [e for e in trace if e["name"] == LAUNCH]
    assert len(operators) == len(launches) == CALLS
    for launch, record in zip(sorted(launches, key=lambda e: e["ts"]), records):
        assert kernel_us(record) - ROUNDING_US <= launch["dur"] <= kernel_us(record)
        assert any(
            op["tid"] == launch["tid"]
            and op["ts"] <= launch["ts"]
            and launch["ts"] + launch["dur"] <= op["ts"] + op["dur"]
            for op in operators
        )


def test_launches_outside_the_profilers_active_steps_are_not_recorded(operands):
    schedule = torch.profiler.schedule(wait=1, warmup=1, active=2, repeat=1)
    with torch.profiler.profile(schedule=schedule) as profile:
        for _ in range(5):
            morvane.forward(*operands)
            profile.step()
    assert len(launch_events(profile)) == 2


def test_a_thread_the_profiler_does_not_watch_records_nothing(operands):
    with torch.profiler.profile() as profile:
        worker = threading.Thread(target=morvane.forward, args=operands)
        worker.start()
        worker.join()
    assert launch_events(profile) == []


def test_the_legacy_profiler_takes_no_launch_events_and_runs_on(operands, launches):
    with torch.autograd.profiler_legacy.profile() as profile:
        morvane.forward(*operands)
    assert [e.name for e in profile.function_events] == [OPERATOR, "aten::empty"]
    assert len(launches()) == 1
