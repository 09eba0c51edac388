"""Trees pickled in format 1 (fixtures/format1, written by fixtures/make_format1.py: every kind,
both criteria of each, many classes, multiway, best-first, imported from scikit-learn with a
split of missing values, refined by Pellworth, unfitted) load and return what they returned
when they were pickled, to the last bit; pickled again they are written in format 2, which
holds the same tree."""

import io
import json
import pathlib
import pickle

import numpy as np
import pytest

import QuenfordTrees as Q
from tree_states import format1

HERE = pathlib.Path(__file__).resolve().parent
FORMAT1 = sorted((HERE / "fixtures" / "format1").glob("*.pickle"))


def described(tree):
    """The tree's properties, text and nodes as the fixtures keep them (through JSON)."""
    names = [
        "fitted",
        "numNodes",
        "numFeatures",
        "rootIndex",
        "maxDepth",
        "maxLeafNodes",
        "minLeafSize",
        "minGainSplit",
        "maxBranches",
        "criterion",
    ]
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


class _RawState:
    """Stands in for a tree class while unpickling: keeps the state it is given."""

    def __setstate__(self, state):
        self.state = state


class _StateUnpickler(pickle.Unpickler):
    def find_class(self, module, name):
        if module == "QuenfordTrees":
            return _RawState
        return super().find_class(module, name)


def raw_state(data):
    """The state a pickled tree holds, read without the tree module."""
    return _StateUnpickler(io.BytesIO(data)).load().state


@pytest.mark.parametrize("path", FORMAT1, ids=[p.stem for p in FORMAT1])
def test_format1_tree_pickles_again_in_format2_with_the_same_content(path):
    data = path.read_bytes()
    written = raw_state(data)
    assert written[0] == 1 and len(written) == 12
    tree = pickle.loads(data)
    state = tree.__getstate__()
    assert state[0] == 2 and isinstance(state[1], dict)
    assert format1(state) == written
    again = pickle.loads(pickle.dumps(tree))
    assert again.__getstate__() == state
    assert described(again) == described(tree)


@pytest.mark.parametrize("cls", [Q.ClassificationQuenfordTree, Q.RegressionQuenfordTree])
def test_format2_names_every_field(cls):
    """The fields of format 2, for a fitted tree of each kind: what _tao_json and other readers
    of the named state may rely on."""
    X = np.array([[0.0], [1.0], [2.0], [3.0]], dtype=np.float32)
    fields = cls().fit(X, [0, 0, 1, 1]).__getstate__()[1]
    outputs = (
        ["classWeights"]
        if cls is Q.ClassificationQuenfordTree
        else ["value", "sampleCount", "statistics"]
    )
    assert list(fields) == (
        [
            "criterion",
            "minLeafSize",
            "minGainSplit",
            "routingMaxDepth",
            "maxBranches",
            "maxDepth",
            "maxLeafNodes",
            "fitted",
            "numFeatures",
            "rootIndex",
        ]
        + (["numClasses"] if cls is Q.ClassificationQuenfordTree else [])
        + ["nodes"]
    )
    assert [list(node) for node in fields["nodes"]] == [
        ["isLeaf", "numPartitions", "routingFeatures", "binToPartition", "thresholds", "children"]
        + outputs
    ] * 3
    assert fields["nodes"][0]["thresholds"] == [1.5, np.inf]
    assert fields["nodes"][1]["thresholds"] == []
    unfitted = cls().__getstate__()[1]
    assert list(unfitted) == list(fields)[:9] and unfitted["fitted"] is False


def test_every_kind_of_tree_has_a_fixture():
    assert {p.stem.split("-")[0] for p in FORMAT1} == {
        "classification",
        "regression",
        "imported",
        "refined",
        "unfitted",
    }
