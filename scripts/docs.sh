#!/usr/bin/env bash
# Runs the code of the documentation, then builds the site into build/docs/html.
#   1. The Examples sections of the scikit-learn layer's docstrings and the >>> examples of the
#      pages (docs/**/*.rst) as doctests, under pytest (--doctest-modules, --doctest-glob): the
#      same runner, summary and failure output as the other Python tests, on the sources.
#   2. Sphinx with warnings as errors (-W --keep-going): numpydoc's checks fail the build on a
#      public object of the layer without its docstring, Parameters, Returns, See Also or
#      Examples; sphinx-gallery runs docs/examples/plot_*.py and keeps their figures.
# Offline: nothing is fetched. Needs the project's environment (scripts/setup.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
PY=.venv/bin/python

mapfile -t pages < <(find docs -name '*.rst' -not -path 'docs/api/generated/*' \
  -not -path 'docs/auto_examples/*' | sort)
"$PY" -m pytest -q -p no:cacheprovider --doctest-modules --doctest-glob='*.rst' \
  -o doctest_optionflags="NORMALIZE_WHITESPACE ELLIPSIS" \
  python/discretizers_sklearn "${pages[@]}"

# Generated sources are made anew from the docstrings and the examples.
rm -rf docs/api/generated docs/auto_examples docs/sg_execution_times.rst
PYTHONPATH="$PWD/python${PYTHONPATH:+:$PYTHONPATH}" "$PY" -m sphinx -b html -W --keep-going -q \
  -d build/docs/doctrees docs build/docs/html
echo "scripts/docs.sh: the site is in build/docs/html (index.html)"
