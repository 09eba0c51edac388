#!/usr/bin/env bash
# Sets everything up, then runs every C++ and Python test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
export PATH="$PWD/.venv/bin:$PATH"  # CMake, Ninja and CTest of the project's environment

cmake -S . -B build/cpp-tests -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DDISCRETIZERS_BUILD_PYTHON=OFF -DDISCRETIZERS_BUILD_TESTS=ON >/dev/null
cmake --build build/cpp-tests -j 2
ctest --test-dir build/cpp-tests --output-on-failure -j 2

.venv/bin/python -m pytest -q tests/python
