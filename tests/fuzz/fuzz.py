"""Coverage-guided fuzzing of one class family with atheris: scripts/fuzz.sh runs it.

python tests/fuzz/fuzz.py <family> [libFuzzer options] [corpus directories]
"""

import sys

import atheris

# Imported first so that only the harness and the scikit-learn layer get Python coverage.
import numpy  # noqa: F401
import pandas  # noqa: F401
import sklearn.base  # noqa: F401
import sklearn.model_selection  # noqa: F401
import sklearn.utils.validation  # noqa: F401

try:
    import polars  # noqa: F401
except ImportError:
    pass

import Discretizers  # noqa: F401  native coverage comes from the fuzz build itself
import Pellworth  # noqa: F401
import QuenfordTrees  # noqa: F401

with atheris.instrument_imports():
    import harness


def main():
    if len(sys.argv) < 2 or sys.argv[1] not in harness.FAMILIES:
        sys.exit(f"usage: fuzz.py {{{','.join(harness.FAMILIES)}}} [libFuzzer options]")
    family = sys.argv.pop(1)
    atheris.Setup(sys.argv, lambda data: harness.one_input(data, family))
    atheris.Fuzz()


if __name__ == "__main__":
    main()
