#!/usr/bin/env bash
# Bit-exact record of every module's results, to check that a change keeps them:
#   scripts/golden.sh record [FILE]    on the code before the change
#   scripts/golden.sh compare [FILE]   after it; exits 1 on any difference
# FILE defaults to build/golden/golden.json.gz. Runs the modules installed in .venv (build
# them first with scripts/setup.sh); PYTHON=... picks another interpreter.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -lt 1 ] || { [ "$1" != record ] && [ "$1" != compare ]; }; then
  echo "usage: scripts/golden.sh record|compare [FILE]" >&2
  exit 2
fi
file="${2:-build/golden/golden.json.gz}"
mkdir -p "$(dirname "$file")"
# From outside the checkout, so that the installed modules are imported, not the sources.
exec "${PYTHON:-$PWD/.venv/bin/python}" "$PWD/tests/golden/golden.py" "$1" "$(realpath -m "$file")"
