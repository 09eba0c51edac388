#!/usr/bin/env bash
# Builds the C++ tests with AddressSanitizer and UndefinedBehaviorSanitizer and runs them.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build/cpp-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DDISCRETIZERS_BUILD_PYTHON=OFF -DDISCRETIZERS_BUILD_TESTS=ON -DDISCRETIZERS_SANITIZE=ON >/dev/null
cmake --build build/cpp-sanitize -j 2
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/cpp-sanitize --output-on-failure -j 2
