#!/usr/bin/env bash
# Builds the C++ tests (with the probe module of the Python cross-module tests) and the three
# extension modules with AddressSanitizer and UndefinedBehaviorSanitizer, runs the C++ tests,
# then the whole Python test suite against the instrumented modules (the sanitizer runtimes
# preloaded into the interpreter).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
export PATH="$PWD/.venv/bin:$PATH"  # CMake, Ninja and CTest of the project's environment

export ASAN_OPTIONS="abort_on_error=1:detect_leaks=0:check_initialization_order=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

cmake -S . -B build/cpp-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DDISCRETIZERS_BUILD_PYTHON=OFF -DDISCRETIZERS_BUILD_TESTS=ON -DDISCRETIZERS_SANITIZE=ON \
  -DPython_EXECUTABLE="$PWD/.venv/bin/python" \
  -Dpybind11_DIR="$(.venv/bin/python -m pybind11 --cmakedir)" >/dev/null
cmake --build build/cpp-sanitize -j 2
ASAN_OPTIONS="$ASAN_OPTIONS:detect_leaks=1" ctest --test-dir build/cpp-sanitize --output-on-failure -j 2

cmake -S . -B build/py-sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DDISCRETIZERS_BUILD_PYTHON=ON -DDISCRETIZERS_BUILD_TESTS=OFF -DDISCRETIZERS_SANITIZE=ON \
  -DPython_EXECUTABLE="$PWD/.venv/bin/python" \
  -Dpybind11_DIR="$(.venv/bin/python -m pybind11 --cmakedir)" >/dev/null
cmake --build build/py-sanitize -j 2
# The interpreter itself is not instrumented, so the runtimes are preloaded; leak checking is
# off because CPython keeps its arenas to the end. The cross-module tests' probe module comes
# from the instrumented C++ test build.
LD_PRELOAD="$(g++ -print-file-name=libasan.so):$(g++ -print-file-name=libubsan.so)" \
  PYTHONPATH="$PWD/build/py-sanitize" DISCRETIZERS_PROBE_DIR="$PWD/build/cpp-sanitize/tests/python" \
  .venv/bin/python -m pytest -q -p no:cacheprovider tests/python "$@"
