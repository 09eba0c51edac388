#!/usr/bin/env bash
# Builds the three extension modules with ThreadSanitizer and runs the refinement tests (its
# thread tests among them), the discretizers' thread tests, the tree module's tests and the
# trees' hostile-input table against them, the TSan runtime preloaded into the interpreter.
# The 60 000-node chain of the deep-tree test grows past 20 GB under TSan and is left out (it
# has no threads). CPython and NumPy are not instrumented: their own accesses are invisible to
# TSan, but the interpreter lock is a pthread mutex and condition variable, whose ordering TSan
# sees through its interceptors, so accesses of the modules made under the lock are ordered,
# and an access made without it (the refinement's sweeps, the discretizers' Train) that meets
# another thread's access of the same memory is reported.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -x .venv/bin/python ] || scripts/setup.sh
export PATH="$PWD/.venv/bin:$PATH"  # CMake, Ninja and CTest of the project's environment

TSAN_FLAGS="-fsanitize=thread -fno-omit-frame-pointer"
cmake -S . -B build/py-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DDISCRETIZERS_BUILD_PYTHON=ON -DDISCRETIZERS_BUILD_TESTS=ON \
  -DCMAKE_CXX_FLAGS="$TSAN_FLAGS" -DCMAKE_MODULE_LINKER_FLAGS="-fsanitize=thread" \
  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=thread" \
  -DPython_EXECUTABLE="$PWD/.venv/bin/python" \
  -Dpybind11_DIR="$(.venv/bin/python -m pybind11 --cmakedir)" >/dev/null
# The modules and the cross-module tests' probe; the C++ tests are not run here.
cmake --build build/py-tsan -j 2 --target Discretizers QuenfordTrees Pellworth QuenfordTreesProbe

# Reports go to files and are printed at the end: pytest captures the tests' stderr, and the
# halted process would never show it.
report="$PWD/build/py-tsan/report"
rm -f "$report".*
export TSAN_OPTIONS="halt_on_error=1 exitcode=66 report_signal_unsafe=0 log_path=$report"
# pyarrow (pulled in by pandas) allocates with its bundled mimalloc, which is not instrumented and
# whose per-thread heap set-up TSan reports as races; its system pool goes through the
# intercepted malloc instead.
export ARROW_DEFAULT_MEMORY_POOL=system
# TSan needs its own address layout; without address randomisation it always gets it.
status=0
setarch "$(uname -m)" -R env LD_PRELOAD="$(g++ -print-file-name=libtsan.so)" \
  PYTHONPATH="$PWD/build/py-tsan" DISCRETIZERS_PROBE_DIR="$PWD/build/py-tsan/tests/python" \
  .venv/bin/python -m pytest -q -p no:cacheprovider \
  tests/python/refinement tests/python/discretizers/test_threads.py tests/python/trees \
  tests/python/sklearn/test_layer_threads.py \
  --deselect tests/python/trees/test_quenford_trees.py::test_deep_trees_need_no_recursion "$@" || status=$?
if compgen -G "$report.*" >/dev/null; then
  cat "$report".* >&2
  [ "$status" -ne 0 ] || status=66
fi
exit "$status"
