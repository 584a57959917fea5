"""Kernel images: an image runs only with the build of its module that made it, each module runs
only its own kernels, images are found beside the module's real file, and no image file, however
broken, takes the process down. Fixture modules and programs with images are launched in their
own processes, so that a crash fails one test."""
import os
import pathlib
import shutil
import subprocess

import pytest
import xpu_host

from test_instruction_sets import AVX2, AVX512_FP16

FIXTURES = pathlib.Path(xpu_host.__file__).parent / "tests" / "images"
IMAGE_SETS = ("avx2_f16c", "avx512_fp16")
# The image this CPU runs, and what its kernels report.
WIDEST = "avx512_fp16" if AVX512_FP16 else "avx2_f16c"

pytestmark = pytest.mark.skipif(not AVX2, reason="this CPU runs no kernel image")


def copy_module(directory, name="image_fixture", images_of=None):
    """`name`.so in `directory`, with the images of `images_of` (by default its own) under its
    images' names; None leaves them out."""
    directory.mkdir(parents=True, exist_ok=True)
    shutil.copy(FIXTURES / f"{name}.so", directory)
    if images_of is not None:
        for image_set in IMAGE_SETS:
            shutil.copy(FIXTURES / f"{images_of}_kernels_{image_set}.so",
                        directory / f"{name}_kernels_{image_set}.so")
    return directory / f"{name}.so"


def run(*command, cwd=None, env=None):
    done = subprocess.run([str(part) for part in command], capture_output=True, text=True,
                          cwd=cwd, env=env, timeout=600)
    assert done.returncode == 0, done.stdout + done.stderr
    return done


def launch(mode, *modules):
    return run(FIXTURES / "image_launcher", mode, *modules).stdout.splitlines()


def test_each_module_runs_its_own_kernels_and_each_source_its_own(tmp_path):
    """Two builds of a module, from two directories, whose sources each have a kernel of one type
    name: every launch runs the kernel of its own source and module, in its own image."""
    first = copy_module(tmp_path / "a", images_of="image_fixture")
    other = copy_module(tmp_path / "b", "image_fixture_other", images_of="image_fixture_other")
    assert launch("modules", first, other) == [
        "own 4001 baseline",
        f"{first} first 1001 {WIDEST}",
        f"{first} second 1007 {WIDEST}",
        f"{other} first 2001 {WIDEST}",
        f"{other} second 2007 {WIDEST}",
    ]


def test_an_image_of_another_build_is_refused_before_any_of_it_runs(tmp_path):
    """The other build's kernel takes a larger argument: run with this build's, it would read a
    wild pointer."""
    module = copy_module(tmp_path, images_of="image_fixture_other")
    own, first, second = launch("modules", module)
    assert own == "own 4001 baseline"
    for line in (first, second):
        assert line.startswith(f"{module} ") and (
            f"error: cannot load the kernel image {tmp_path}/image_fixture_kernels_{WIDEST}.so: "
            "it comes from another build of its module (build ") in line
        assert line.endswith("): rebuild the module and its images together")


def test_an_image_that_cannot_be_loaded_fails_only_its_own_modules_launches(tmp_path):
    alone = copy_module(tmp_path / "alone")
    whole = copy_module(tmp_path / "whole", images_of="image_fixture")
    assert launch("modules", alone, whole) == [
        "own 4001 baseline",
        *(f"{alone} {kernel} error: cannot load the kernel image {tmp_path}/alone/"
          f"image_fixture_kernels_{WIDEST}.so: No such file or directory"
          for kernel in ("first", "second")),
        f"{whole} first 1001 {WIDEST}",
        f"{whole} second 1007 {WIDEST}",
    ]


@pytest.mark.parametrize("cut", [0, 32, 1000, "half"])
def test_a_truncated_image_fails_launches_not_the_process(tmp_path, cut):
    module = copy_module(tmp_path, images_of="image_fixture")
    image = tmp_path / f"image_fixture_kernels_{WIDEST}.so"
    size = image.stat().st_size
    os.truncate(image, size // 2 if cut == "half" else cut)
    own, first, second = launch("modules", module)
    reason = "it is not an ELF file" if cut == 0 else "it is truncated: "
    for line in (first, second):
        assert f"error: cannot load the kernel image {image}: {reason}" in line


def test_images_are_found_beside_the_real_file_of_a_module_reached_through_a_symlink(tmp_path):
    link = tmp_path / "image_fixture.so"
    link.symlink_to(FIXTURES / "image_fixture.so")
    assert launch("modules", link)[1:] == [f"{link} first 1001 {WIDEST}",
                                           f"{link} second 1007 {WIDEST}"]


def test_a_program_started_through_path_finds_its_images_and_never_looks_in_the_current_directory(
        tmp_path):
    """Through PATH and a symlink, from a directory that holds a library under each image's name."""
    (tmp_path / "bin").mkdir()
    (tmp_path / "bin" / "image_program").symlink_to(FIXTURES / "image_program")
    (tmp_path / "cwd").mkdir()
    for image_set in IMAGE_SETS:
        shutil.copy(FIXTURES / "planted_library.so",
                    tmp_path / "cwd" / f"image_program_kernels_{image_set}.so")
    done = run("image_program", cwd=tmp_path / "cwd",
               env=dict(os.environ, PATH=f"{tmp_path / 'bin'}{os.pathsep}{os.environ['PATH']}"))
    assert done.stdout == f"3001 {WIDEST}\n"


def test_modules_registering_images_while_another_loads_its_own_each_run_their_own(tmp_path):
    pairs = []
    for pair in range(8):
        pairs += [copy_module(tmp_path / f"a{pair}", images_of="image_fixture"),
                  copy_module(tmp_path / f"b{pair}", "image_fixture_other",
                              images_of="image_fixture_other")]
    assert launch("concurrent", *pairs) == [f"{b} first 2001 {WIDEST}" for b in pairs[1::2]]


# GCC 12's AddressSanitizer takes no lock of its allocator's around fork: a child may wait for ever
# in its operator new on a lock another thread held.
@pytest.mark.skipif("libasan" in open("/proc/self/maps").read(),
                    reason="AddressSanitizer's allocator is not fork-safe")
def test_a_child_forked_during_first_launches_makes_its_own_launches(tmp_path):
    modules = [copy_module(tmp_path / str(copy), images_of="image_fixture") for copy in range(30)]
    assert launch("fork", *modules) == [f"{module} child launched" for module in modules]


@pytest.mark.skipif(shutil.which("nm") is None, reason="nm is not installed")
@pytest.mark.parametrize("image", [
    *(f"morvane_kernels_{image_set}.so" for image_set in IMAGE_SETS),
    *(f"image_fixture_kernels_{image_set}.so" for image_set in IMAGE_SETS),
])
def test_an_image_exports_only_what_the_runtime_looks_up(image):
    import morvane
    directory = pathlib.Path(morvane.__file__).parent if image.startswith("morvane") else FIXTURES
    symbols = run("nm", "-D", "--defined-only", directory / image).stdout.split()
    assert symbols[2::3] == ["xpu_host_kernel_image_builds"]


def test_a_launcher_shared_inline_by_targets_declared_apart_is_named():
    done = run(FIXTURES / "mixed_modes_program")
    assert "_ZTSZZ19launch_two_barriersv" in done.stderr
    assert "is compiled both by targets declared with xpu_host_work_items_wait_at_most_once and " \
           "by targets that are not" in done.stderr
    assert done.stderr.count("Declare every target that compiles it alike.") == 1
