#!/usr/bin/env bash
# Sets everything up, then runs every C++ and Python test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
export PATH="$PWD/.venv/bin:$PATH"  # CMake, Ninja and CTest of the project's environment
scripts/lint.sh  # formatting (clang-format, ruff format) and ruff's lint, before the build

# The C++ tests and the probe module of the Python cross-module tests.
cmake -S . -B build/cpp-tests -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DDISCRETIZERS_BUILD_PYTHON=OFF -DDISCRETIZERS_BUILD_TESTS=ON \
  -DPython_EXECUTABLE="$PWD/.venv/bin/python" \
  -Dpybind11_DIR="$(.venv/bin/python -m pybind11 --cmakedir)" >/dev/null
cmake --build build/cpp-tests -j 2
ctest --test-dir build/cpp-tests --output-on-failure -j 2

DISCRETIZERS_PROBE_DIR="$PWD/build/cpp-tests/tests/python" .venv/bin/python -m pytest -q tests/python

# The documentation: the code of its pages and docstrings as doctests, then the site's build
# with warnings as errors (about a minute).
scripts/docs.sh
