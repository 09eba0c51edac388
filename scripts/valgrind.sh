#!/usr/bin/env bash
# Runs a representative part of the Python suite under valgrind memcheck against the normal
# build: the hostile-input tables of the discretizers and of the tree module and refinement for
# Gini and both regression criteria (each case trains, transforms or refines and reads every
# output), the kept fuzz inputs, the refinement's argument table and the routings that cross
# between the tree module and the refinement. Fails on any invalid read or
# write, use of freed memory or uninitialised value in a decision.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
if ! command -v valgrind >/dev/null; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq valgrind >/dev/null
fi

log="build/valgrind.log"
mkdir -p build
# PYTHONMALLOC=malloc: CPython's small-object allocator would hide reads past a block from
# memcheck and makes it report its own uninitialised reads.
status=0
PYTHONMALLOC=malloc valgrind --tool=memcheck --error-exitcode=99 --leak-check=no \
  --track-origins=yes --num-callers=30 --suppressions=scripts/valgrind-python.supp \
  --log-file="$log" \
  .venv/bin/python -m pytest -q -p no:cacheprovider tests/python/test_fuzz_corpus.py \
  tests/python/discretizers/test_hostile_input.py tests/python/trees/test_hostile_trees.py \
  tests/python/refinement/test_pellworth_entry.py \
  tests/python/refinement/test_pellworth_cross_module.py \
  -k "gini or squared_error or absolute_error or kept_input or routings_cross" "$@" || status=$?
grep -E "ERROR SUMMARY|Invalid (read|write)|uninitialised|freed" "$log" | sort | uniq -c
if [ "$status" -ne 0 ]; then
  echo "memcheck failed (exit $status); details in $log" >&2
  exit "$status"
fi
