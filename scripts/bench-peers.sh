#!/usr/bin/env bash
# Runs a benchmark against optbinning: benchmarks/bench_binning_peers.py, or the file named by
# a first argument ending in .py (a name in benchmarks/, such as bench_scorecard_peers.py, or a
# path from the repository's root). optbinning and its solvers stay out of the project's
# environment: they go into build/bench-peers-venv, a venv that sees the project's packages
# through a .pth file and adds benchmarks/requirements-peers.txt on top.
#
# PROJECT_VENV names an environment that already has the project installed; by default the
# project's .venv, set up (and rebuilt when needed) by scripts/setup.sh. The other arguments are
# passed to the benchmark (for example --rows 100000).
set -euo pipefail
cd "$(dirname "$0")/.."

bench=benchmarks/bench_binning_peers.py
if [ $# -gt 0 ] && [[ "$1" == *.py ]]; then
  bench="$1"
  shift
  [ -f "$bench" ] || bench="benchmarks/$bench"
  if [ ! -f "$bench" ]; then
    echo "scripts/bench-peers.sh: no benchmark $bench" >&2
    exit 2
  fi
fi

if [ -z "${PROJECT_VENV:-}" ]; then
  scripts/setup.sh
  PROJECT_VENV=.venv
fi
PROJECT_VENV="$(cd "$PROJECT_VENV" && pwd)"
PEERS=build/bench-peers-venv

if [ ! -x "$PEERS/bin/python" ]; then
  mkdir -p build
  "$PROJECT_VENV/bin/python" -m venv "$PEERS"
fi
# The project's site-packages go after the peer venv's own, so pip sees numpy, scikit-learn,
# pandas and matplotlib as installed and adds only what optbinning needs besides them.
"$PROJECT_VENV/bin/python" -c 'import sysconfig; p = sysconfig.get_paths(); print(p["purelib"]); print(p["platlib"])' \
  | sort -u > "$("$PEERS/bin/python" -c 'import sysconfig; print(sysconfig.get_paths()["purelib"])')/project-venv.pth"

stamp="$PEERS/.peers-installed"
wanted="$(sha256sum benchmarks/requirements-peers.txt | cut -d' ' -f1) $PROJECT_VENV"
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$wanted" ]; then
  start=$(date +%s)
  "$PEERS/bin/python" -m pip install -q -r benchmarks/requirements-peers.txt
  echo "bench-peers: installed benchmarks/requirements-peers.txt in $(( $(date +%s) - start )) s"
  echo "$wanted" > "$stamp"
fi
"$PEERS/bin/python" "$bench" "$@"
