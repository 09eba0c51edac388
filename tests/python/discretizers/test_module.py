"""The module's public surface: exactly its four classes, in order, and nothing else but its
private functions and one private exception class for the package's layer."""

import subprocess
import sys

import Discretizers

CLASSES = [
    "UnivariateClassificationDiscretizer",
    "UnivariateRegressionDiscretizer",
    "CategoricalClassificationDiscretizer",
    "CategoricalRegressionDiscretizer",
]
PRIVATE_FUNCTIONS = ["_bin_block", "_memory_headroom"]


def test_module_defines_exactly_the_four_classes_in_order():
    names = [name for name in vars(Discretizers) if not name.startswith("__")]
    assert [name for name in names if not name.startswith("_")] == CLASSES
    assert [name for name in names if name.startswith("_")] == PRIVATE_FUNCTIONS + [
        "_ZeroWeightPartitionError"
    ]
    assert Discretizers.__doc__ is None
    for name in CLASSES:
        cls = getattr(Discretizers, name)
        assert cls.__module__ == "Discretizers"
        assert cls.__doc__ is None
        assert [b.__name__ for b in cls.__bases__] == ["pybind11_object"]


def test_import_does_not_load_numpy():
    code = "import sys, Discretizers; print('numpy' in sys.modules)"
    out = subprocess.run([sys.executable, "-c", code], check=True, capture_output=True, text=True)
    assert out.stdout.strip() == "False"
