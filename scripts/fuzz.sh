#!/usr/bin/env bash
# Coverage-guided fuzzing of one class family for a given time:
#   scripts/fuzz.sh <family> <seconds>
# families: univariate-classification, univariate-regression, categorical-classification,
# categorical-regression, quenford-trees (the tree module), refinement (Pellworth on small trees),
# sklearn-layer (TreeBinner and the TAO estimators on tables, targets and JSON documents).
# Builds the extension with clang, libFuzzer coverage counters and
# AddressSanitizer, preloads atheris's ASan+libFuzzer runtime into the interpreter and runs
# tests/fuzz/fuzz.py. The growing corpus and any crashing input land in build/fuzz-*/<family>;
# inputs kept as regression cases live in tests/fuzz/corpus/<family> (replayed by pytest).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -ne 2 ]; then
  echo "usage: scripts/fuzz.sh <family> <seconds>" >&2
  exit 2
fi
family="$1"
seconds="$2"
scripts/setup.sh
export PATH="$PWD/.venv/bin:$PATH"  # CMake, Ninja and CTest of the project's environment

if ! command -v clang++ >/dev/null; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq clang >/dev/null
fi
.venv/bin/python -c "import atheris" 2>/dev/null || .venv/bin/python -m pip install -q atheris

CXX=clang++ cmake -S . -B build/py-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DDISCRETIZERS_BUILD_PYTHON=ON -DDISCRETIZERS_BUILD_TESTS=OFF -DDISCRETIZERS_FUZZ=ON \
  -DPython_EXECUTABLE="$PWD/.venv/bin/python" \
  -Dpybind11_DIR="$(.venv/bin/python -m pybind11 --cmakedir)" >/dev/null
cmake --build build/py-fuzz -j 2

corpus="build/fuzz-corpus/$family"
artifacts="build/fuzz-artifacts/$family"
kept="tests/fuzz/corpus/$family"
mkdir -p "$corpus" "$artifacts" "$kept"
# The interpreter is not instrumented: the sanitizer runtime comes preloaded. Leak checking is
# off because CPython keeps its arenas to the end; an allocation too large to make (a huge
# numClasses, say) must surface as MemoryError, not as a sanitizer abort.
LD_PRELOAD="$(.venv/bin/python -c 'import atheris; print(atheris.path())')/asan_with_fuzzer.so" \
  ASAN_OPTIONS="detect_leaks=0:allocator_may_return_null=1:quarantine_size_mb=64" \
  PYTHONPATH="$PWD/build/py-fuzz" \
  .venv/bin/python tests/fuzz/fuzz.py "$family" -max_total_time="$seconds" -timeout=30 \
  -rss_limit_mb=6144 -max_len=2048 -len_control=0 -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" "$kept"
