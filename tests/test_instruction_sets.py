"""One build runs on any x86-64 CPU: the module's own code uses no vector instructions beyond the
baseline, its kernels are also built for wider ones, and a launch runs the widest build the CPU
has (XPU_HOST_CPU_CAPABILITY caps it, so that this machine runs what a smaller CPU would; the
kernel tests run again under each cap). Under an emulated CPU that lacks this one's instructions,
the same build imports and computes."""
import os
import re
import shutil
import subprocess
import sys

import pytest

import morvane


def cpu_flags():
    with open("/proc/cpuinfo") as cpuinfo:
        for line in cpuinfo:
            if line.startswith("flags"):
                return set(line.split(":", 1)[1].split())
    return set()


AVX2 = {"avx2", "f16c"} <= cpu_flags()
AVX512_FP16 = {"avx512f", "avx512bw", "avx512vl", "avx512_fp16"} <= cpu_flags()


@pytest.mark.skipif(shutil.which("objdump") is None, reason="objdump is not installed")
def test_the_module_itself_uses_no_vector_instructions():
    listing = subprocess.run(["objdump", "-d", "--no-show-raw-insn", morvane.__file__],
                             capture_output=True, text=True, check=True).stdout
    # AVX instructions, and only they, are VEX or EVEX encoded: their mnemonics begin with v.
    wide = [line for line in listing.splitlines() if re.match(r"\s+[0-9a-f]+:\s+v", line)]
    assert not wide, "\n".join(wide[:5])


ONE_LAUNCH = """
import torch, morvane, xpu_host
x = torch.ones(1, 4096).half().to("xpu")
w = torch.full((4096, 4096), 0.5).half().to("xpu")
assert bool((morvane.forward(x, w).cpu() == 2048).all())
images = {line.rsplit("/", 1)[-1] for line in open("/proc/self/maps") if "_kernels_" in line}
print(xpu_host.half_arithmetic(), *sorted(images))
"""


def run_launch(*prefix, **env):
    return subprocess.run([*prefix, sys.executable, "-c", ONE_LAUNCH], capture_output=True,
                          text=True,
                          env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path), **env))


@pytest.mark.parametrize("capability, runs, expected", [
    ("default", True, "portable"),
    ("avx2", AVX2, "F16C morvane_kernels_avx2_f16c.so"),
    ("avx512", AVX512_FP16, "native fp16 morvane_kernels_avx512_fp16.so"),
])
def test_a_launch_runs_the_widest_kernel_build_the_cpu_has(capability, runs, expected):
    if not runs:
        pytest.skip(f"this CPU cannot run what {capability} allows")
    run = run_launch(XPU_HOST_CPU_CAPABILITY=capability)
    assert run.returncode == 0, run.stderr
    assert run.stdout.strip() == expected


# QEMU's user-mode emulation runs the process on a CPU model of its own: "max" has AVX2 and F16C
# but no AVX-512, Nehalem has no AVX at all. An instruction the model lacks raises SIGILL.
@pytest.mark.skipif(shutil.which("qemu-x86_64") is None, reason="qemu-user is not installed")
@pytest.mark.skipif("libasan" in open("/proc/self/maps").read(),
                    reason="AddressSanitizer cannot run under QEMU's emulation")
@pytest.mark.parametrize("model, expected", [
    ("max", "F16C morvane_kernels_avx2_f16c.so"),
    ("Nehalem", "portable"),
])
def test_the_build_runs_on_an_emulated_cpu_without_this_ones_instructions(model, expected):
    run = run_launch("qemu-x86_64", "-cpu", model)
    assert run.returncode == 0, run.stderr
    assert run.stdout.strip() == expected


TWO_LAUNCHES = """
import torch, morvane
x = torch.ones(1, 4096).half().to("xpu")
w = torch.ones(4096, 4096).half().to("xpu")
for launch in range(2):
    try:
        morvane.forward(x, w)
    except RuntimeError as e:
        print(e)
"""


@pytest.mark.skipif(not AVX2, reason="this CPU runs no kernel image")
def test_a_kernel_image_that_cannot_be_loaded_fails_each_launch_not_the_process(tmp_path):
    """The module alone, without its images beside it."""
    shutil.copy(morvane.__file__, tmp_path)
    path = [str(tmp_path)] + [p for p in sys.path if p != os.path.dirname(morvane.__file__)]
    run = subprocess.run([sys.executable, "-c", TWO_LAUNCHES], capture_output=True, text=True,
                         env=dict(os.environ, PYTHONPATH=os.pathsep.join(path)))
    assert run.returncode == 0, run.stderr
    errors = run.stdout.splitlines()
    assert len(errors) == 2
    for error in errors:
        assert error.startswith(f"cannot load the kernel image {tmp_path}/morvane_kernels_"), error


@pytest.mark.parametrize("value", ["AVX2", "Default", "sse", ""])
def test_an_unknown_capability_value_caps_nothing_and_is_warned_of_once(value):
    run = run_launch(XPU_HOST_CPU_CAPABILITY=value)
    assert run.returncode == 0, run.stderr
    warning = (f'xpu_host: warning: ignoring invalid value for XPU_HOST_CPU_CAPABILITY: "{value}" '
               "(accepted: default, avx2, avx512)\n")
    assert run.stderr.count(warning) == 1 and run.stderr.count("warning") == 1, run.stderr
    widest = "native fp16 morvane_kernels_avx512_fp16.so" if AVX512_FP16 else \
        "F16C morvane_kernels_avx2_f16c.so" if AVX2 else "portable"
    assert run.stdout.strip() == widest
