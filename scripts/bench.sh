#!/usr/bin/env bash
# Sets everything up, then runs every benchmark in benchmarks/ (each prints its medians and
# the ratios against the references it measures in the same run). Pass a benchmark's file
# name to run only that one. bench_binning_peers.py needs optbinning, which lives only in the
# environment of scripts/bench-peers.sh; here it prints that it is skipped.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
if [ $# -gt 0 ]; then
  for name in "$@"; do .venv/bin/python "benchmarks/$name"; done
else
  for bench in benchmarks/bench_*.py; do .venv/bin/python "$bench"; done
fi
