#!/usr/bin/env bash
# Every test: the C++ tests of the host platform (CTest, then each test program whole, in one
# process, so that no test depends on another's state), then the Python tests (pytest), the
# kernel tests again for each narrower instruction set a CPU may have; then the C++ and Python
# tests again on a build under AddressSanitizer and UndefinedBehaviorSanitizer, where any report
# fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${MORVANE_BUILD_DIR:-build}"
sanitize_build="${MORVANE_SANITIZE_BUILD_DIR:-build-sanitize}"
bash scripts/setup.sh
MORVANE_BUILD_DIR="$sanitize_build" MORVANE_BUILD_TYPE=RelWithDebInfo \
  MORVANE_CMAKE_ARGS="${MORVANE_CMAKE_ARGS:-} -DMORVANE_SANITIZE=ON" bash scripts/setup.sh

whole_programs() {
  for program in "$1"/xpu_host/xpu_host_*tests; do "$program" --gtest_brief=1; done
}
kernel_tests=(tests/test_kernel_4096.py tests/test_kernel_11008.py tests/test_kernels_on_random_data.py)

ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
whole_programs "$build"
MORVANE_BUILD_DIR="$build" /usr/bin/python3 -m pytest -q tests "$@"
for capability in avx2 default; do
  XPU_HOST_CPU_CAPABILITY=$capability MORVANE_BUILD_DIR="$build" \
    /usr/bin/python3 -m pytest -q "${kernel_tests[@]}"
done

export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
ctest --test-dir "$sanitize_build" --output-on-failure -j "$(nproc)"
whole_programs "$sanitize_build"
# The interpreter is not built with ASan: its runtime is preloaded, with libstdc++ so that it can
# intercept C++ throws. Python does not free everything at exit, so leaks are not looked for;
# SIGSEGV is left to the tests that expect it; reports go to the terminal, not to pytest's capture.
LD_PRELOAD="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libstdc++.so)" \
  ASAN_OPTIONS=detect_leaks=0:handle_segv=0 MORVANE_BUILD_DIR="$sanitize_build" \
  /usr/bin/python3 -m pytest -q --capture=sys tests "$@"
