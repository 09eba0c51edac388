#!/usr/bin/env bash
# Runs benchmarks/bench_tao_peers.py against the optimal-tree solvers pystreed and pydl8-5. The
# solvers stay out of the project's environment: they go into build/bench-tao-peers-venv, a venv
# that sees the project's packages through a .pth file and adds
# benchmarks/requirements-tao-peers.txt on top. The run's output is also written to
# benchmarks/results/tao_peers.txt.
#
# PROJECT_VENV names an environment that already has the project installed; by default the
# project's .venv, set up (and rebuilt when needed) by scripts/setup.sh. Extra arguments are
# passed to the benchmark (for example --quick).
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${PROJECT_VENV:-}" ]; then
  scripts/setup.sh
  PROJECT_VENV=.venv
fi
PROJECT_VENV="$(cd "$PROJECT_VENV" && pwd)"
PEERS=build/bench-tao-peers-venv

if [ ! -x "$PEERS/bin/python" ]; then
  mkdir -p build
  "$PROJECT_VENV/bin/python" -m venv "$PEERS"
fi
# The project's site-packages go after the peer venv's own, so pip sees numpy, scikit-learn and
# pandas as installed and adds only what the solvers need besides them.
"$PROJECT_VENV/bin/python" -c 'import sysconfig; p = sysconfig.get_paths(); print(p["purelib"]); print(p["platlib"])' \
  | sort -u > "$("$PEERS/bin/python" -c 'import sysconfig; print(sysconfig.get_paths()["purelib"])')/project-venv.pth"

stamp="$PEERS/.peers-installed"
wanted="$(sha256sum benchmarks/requirements-tao-peers.txt | cut -d' ' -f1) $PROJECT_VENV"
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$wanted" ]; then
  start=$(date +%s)
  "$PEERS/bin/python" -m pip install -q -r benchmarks/requirements-tao-peers.txt
  # A source package only, whose setup.py imports Cython and cvxpy: built against the ones
  # installed above rather than in an isolated build environment.
  "$PEERS/bin/python" -m pip install -q --no-build-isolation pydl8-5==0.1.8
  echo "bench-tao-peers: installed the solvers in $(( $(date +%s) - start )) s"
  echo "$wanted" > "$stamp"
fi
mkdir -p benchmarks/results
"$PEERS/bin/python" benchmarks/bench_tao_peers.py "$@" | tee benchmarks/results/tao_peers.txt
