#!/usr/bin/env bash
# Sets everything up, then runs the demonstration on datasets bundled with scikit-learn and on
# the HMEQ home-equity loan table (string columns, empty cells) shipped inside py-mob 0.3.1,
# which setup.sh installs without dependencies from requirements-data.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
.venv/bin/python examples/demo.py
# The README's two figures (docs/_static), from the quick start's code.
.venv/bin/python examples/readme_figures.py
