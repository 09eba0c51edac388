"""Trees pickled in format 1 (fixtures/format1, written by fixtures/make_format1.py: every kind,
both criteria of each, many classes, multiway, best-first, imported from scikit-learn with a
split of missing values, refined by Pellworth, unfitted) load and return what they returned
when they were pickled, to the last bit."""

import json
import pathlib
import pickle

import numpy as np
import pytest

HERE = pathlib.Path(__file__).resolve().parent
FORMAT1 = sorted((HERE / "fixtures" / "format1").glob("*.pickle"))


def described(tree):
    """The tree's properties, text and nodes as the fixtures keep them (through JSON)."""
    names = ["fitted", "numNodes", "numFeatures", "rootIndex", "maxDepth", "maxLeafNodes",
             "minLeafSize", "minGainSplit", "maxBranches", "criterion"]
    if tree.fitted:
        names += ["numLeaves", "depth"]
    out = {name: getattr(tree, name) for name in names}
    if hasattr(tree, "numClasses"):
        out["numClasses"] = tree.numClasses
    if tree.fitted:
        out["export_text"] = tree.export_text()
        out["nodes"] = [tree.node(i) for i in range(tree.numNodes)]
    return json.loads(json.dumps(out))


@pytest.mark.parametrize("path", FORMAT1, ids=[p.stem for p in FORMAT1])
def test_format1_pickle_returns_what_it_returned(path):
    tree = pickle.loads(path.read_bytes())
    expected = np.load(path.with_suffix(".npz"))
    assert described(tree) == json.loads(str(expected["described"]))
    outputs = [name for name in ("apply", "predict", "predict_proba") if name in expected]
    assert bool(outputs) == tree.fitted
    for name in outputs:
        got = getattr(tree, name)(expected["X"])
        assert got.dtype == expected[name].dtype and got.shape == expected[name].shape
        assert got.tobytes() == expected[name].tobytes(), name


def test_every_kind_of_tree_has_a_fixture():
    assert {p.stem.split("-")[0] for p in FORMAT1} == {
        "classification", "regression", "imported", "refined", "unfitted"}
