"""Bit-exact record of what the three modules and the scikit-learn layer return.

    golden.py record FILE    run every case and write the results (gzip JSON)
    golden.py compare FILE   run every case again and report each key that differs

A result is stored to the last bit: arrays as their dtype, shape and raw bytes, floats as
float.hex, exceptions as their class name and exact message (object addresses masked). The
data come from fixed seeds, so two runs of the same build give the same file. `compare` exits
with 1 when any key differs, is missing or is new.
"""

import argparse
import copy
import gzip
import json
import os
import pickle
import re
import sys
import time
import warnings

import numpy as np

import Discretizers as D
import Pellworth as P
import QuenfordTrees as Q

sys.path.insert(
    0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python", "trees")
)
from tree_states import format1  # noqa: E402

# ----------------------------------------------------------------------------------------
# Encoding


def encode(value):
    """A JSON value that holds `value` exactly (types included)."""
    if value is None or isinstance(value, (bool, str)):
        return value
    if isinstance(value, int):
        return {"int": str(value)}
    if isinstance(value, float):
        return {"float": value.hex()}
    if isinstance(value, np.ndarray):
        if value.dtype == object:
            return {"objects": [encode(v) for v in value.tolist()], "shape": list(value.shape)}
        return {
            "array": value.dtype.str,
            "shape": list(value.shape),
            "hex": np.ascontiguousarray(value).tobytes().hex(),
        }
    if isinstance(value, np.generic):
        return {"scalar": value.dtype.str, "hex": value.tobytes().hex()}
    if isinstance(value, bytes):
        return {"bytes": value.hex()}
    if isinstance(value, list):
        return [encode(v) for v in value]
    if isinstance(value, tuple):
        return {"tuple": [encode(v) for v in value]}
    if isinstance(value, dict):
        return {"dict": [[encode(k), encode(v)] for k, v in value.items()]}
    if hasattr(value, "tocsr"):  # scipy.sparse
        m = value.tocsr()
        return {"csr": [list(m.shape), encode(m.data), encode(m.indices), encode(m.indptr)]}
    kind = type(value)
    if kind.__module__ in ("Discretizers", "QuenfordTrees"):  # an object made: its class
        return {"object": f"{kind.__module__}.{kind.__qualname__}"}
    raise TypeError(f"cannot record a {kind.__name__}")


ADDRESS = re.compile(r"0x[0-9a-fA-F]+")


def failure(error):
    return {"raises": type(error).__name__, "message": ADDRESS.sub("0x?", str(error))}


class Record:
    def __init__(self):
        self.results = {}

    def put(self, key, value):
        if key in self.results:
            raise KeyError(f"key recorded twice: {key}")
        self.results[key] = encode(value)

    def failed(self, key):
        result = self.results[key]
        return isinstance(result, dict) and "raises" in result

    def run(self, key, fn):
        """Records fn()'s result, or the exception it raises; returns the result or None."""
        try:
            value = fn()
        except Exception as error:  # noqa: BLE001 - every failure is a result
            if key in self.results:
                raise KeyError(f"key recorded twice: {key}") from None
            self.results[key] = failure(error)
            return None
        self.put(key, value)
        return value


# ----------------------------------------------------------------------------------------
# Data


def numeric_data(seed, n=150, p=3, ties=False, nonfinite=False):
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(n, p)).astype(np.float32)
    if ties:
        X = np.round(X, 1).astype(np.float32)
    if nonfinite:
        X[rng.choice(n, 8, replace=False), 0] = np.nan
        X[rng.choice(n, 4, replace=False), 0] = np.inf
        X[rng.choice(n, 4, replace=False), 0] = -np.inf
        X[rng.choice(n, 5, replace=False), 1] = np.nan
    return X


def labels(X, k, seed):
    rng = np.random.default_rng(seed + 1000)
    score = np.nan_to_num(X[:, 0], nan=0.3, posinf=2.0, neginf=-2.0) + 0.5 * np.nan_to_num(X[:, -1])
    edges = np.quantile(score, np.linspace(0, 1, k + 1)[1:-1]) if k > 1 else []
    y = np.searchsorted(edges, score).astype(np.uint64)
    flip = rng.random(len(y)) < 0.15
    y[flip] = rng.integers(0, k, flip.sum()).astype(np.uint64)
    return y


def targets(X, seed):
    rng = np.random.default_rng(seed + 2000)
    x0 = np.nan_to_num(X[:, 0], nan=0.1, posinf=3.0, neginf=-3.0)
    return (np.sin(2 * x0) + 0.3 * np.nan_to_num(X[:, -1]) + 0.2 * rng.normal(size=len(x0))).astype(
        np.float32
    )


def one_hot(seed, n=150, c=6):
    """One-hot rows; some with no category, a few with two."""
    rng = np.random.default_rng(seed)
    cat = rng.integers(0, c + 1, n)
    X = np.zeros((n, c), dtype=np.float32)
    for r, k in enumerate(cat):
        if k < c:
            X[r, k] = 1.0
    X[rng.choice(n, 5, replace=False), rng.integers(0, c)] = 1.0
    return X, cat


def weight_sets(n, seed):
    rng = np.random.default_rng(seed + 3000)
    w = rng.uniform(0.2, 3.0, n).astype(np.float32)
    wz = w.copy()
    wz[rng.choice(n, n // 5, replace=False)] = 0.0
    return {"none": None, "random": w, "zeros": wz}


def test_rows(seed, p):
    X = numeric_data(seed + 77, n=40, p=p)
    X[0, 0], X[1, 0], X[2, 0], X[3, -1] = np.nan, np.inf, -np.inf, np.nan
    return X


# ----------------------------------------------------------------------------------------
# Discretizers

DISC_KINDS = {
    "UnivariateClassificationDiscretizer": (True, False),
    "UnivariateRegressionDiscretizer": (False, False),
    "CategoricalClassificationDiscretizer": (True, True),
    "CategoricalRegressionDiscretizer": (False, True),
}
CLASS_NAMES = ["gini", "entropy", "log_loss", " GINI\t", "Entropy\n", "\r LOG_loss \f"]
REGRESSION_NAMES = ["squared_error", "absolute_error", "mse", "mae", " MSE ", "\tAbsolute_Error\v"]
LIMITS = {
    "default": {},
    "leaf5": {"minLeafSize": 5},
    "gain0": {"minGainSplit": 0.0},
    "gain01": {"minGainSplit": 0.01},
    "depth2": {"maxDepth": 2},
    "leaves4": {"maxLeafNodes": 4},
    "mixed": {"minLeafSize": 3, "minGainSplit": 0.0, "maxDepth": 3, "maxLeafNodes": 5},
}


def train_disc(d, classification, X, features, y, k, w, limits):
    if classification:
        d.Train(X, features, y, k, sample_weight=w, **limits)
    else:
        d.Train(X, features, y, sample_weight=w, **limits)


def disc_outputs(rec, key, d, X_test):
    rec.run(key + "/numLeaves", lambda: d.numLeaves)
    rec.run(key + "/predictions", d.getBinPredictions)
    rec.run(key + "/weights", d.getLeafNodeWeights)
    rec.run(key + "/members", d.getInSampleDiscretizations)
    rec.run(key + "/transform", lambda: d.transform(X_test))


def disc_data(name, categorical, classification, k, seed):
    if categorical:
        X, _ = one_hot(seed)
        X_test, _ = one_hot(seed + 5, n=30)
        features = np.arange(X.shape[1], dtype=np.uint64)
        score = X @ np.arange(X.shape[1], dtype=np.float32)
        base = np.column_stack([score, score]).astype(np.float32)
    else:
        X = numeric_data(seed, ties=name == "ties", nonfinite=name == "nonfinite")
        X_test = test_rows(seed, X.shape[1])
        features = np.array([0], dtype=np.uint64)
        base = X
    y = labels(base, k, seed) if classification else targets(base, seed)
    return X, X_test, features, y


def record_discretizers(rec):
    for cls_name, (classification, categorical) in DISC_KINDS.items():
        cls = getattr(D, cls_name)
        names = CLASS_NAMES if classification else REGRESSION_NAMES
        canonical = names[:2]
        # Every spelling of every criterion, on one data set.
        X, X_test, features, y = disc_data("basic", categorical, classification, 3, 11)
        for name in names:
            key = f"disc/{cls_name}/alias/{name!r}"
            d = rec.run(key + "/init", lambda: (cls(name), None)[0])
            if d is not None:
                rec.run(
                    key + "/train",
                    lambda: train_disc(d, classification, X, features, y, 3, None, {}),
                )
                disc_outputs(rec, key, d, X_test)
        rec.run(
            f"disc/{cls_name}/default_criterion",
            lambda: (
                lambda d: (
                    train_disc(d, classification, X, features, y, 3, None, {}),
                    d.getBinPredictions(),
                    d.transform(X_test),
                )[1:]
            )(cls()),
        )
        # Data sets x weights x limits under the canonical criteria.
        datasets = (
            {"basic": 3, "ties": 2, "nonfinite": 10}
            if not categorical
            else {"basic": 3, "binary": 2, "many": 10}
        )
        for data_name, k in datasets.items():
            X, X_test, features, y = disc_data(
                data_name, categorical, classification, k, sum(map(ord, data_name))
            )
            for w_name, w in weight_sets(X.shape[0], k).items():
                for lim_name, limits in LIMITS.items():
                    for crit in canonical:
                        key = f"disc/{cls_name}/{crit}/{data_name}/w={w_name}/{lim_name}"
                        d = cls(crit)
                        rec.run(
                            key + "/train",
                            lambda: train_disc(d, classification, X, features, y, k, w, limits),
                        )
                        if rec.failed(key + "/train"):
                            continue
                        disc_outputs(rec, key, d, X_test)
        if classification:
            for k in (2, 3, 10, 40):
                X, X_test, features, y = disc_data("basic", categorical, True, k, 100 + k)
                for crit in canonical:
                    for lim_name in ("default", "leaves4"):
                        key = f"disc/{cls_name}/{crit}/classes{k}/{lim_name}"
                        d = cls(crit)
                        rec.run(
                            key + "/train",
                            lambda: train_disc(d, True, X, features, y, k, None, LIMITS[lim_name]),
                        )
                        disc_outputs(rec, key, d, X_test)
        # Training twice, and an assigned numLeaves.
        X, X_test, features, y = disc_data("basic", categorical, classification, 3, 5)
        d = cls(canonical[0])
        train_disc(d, classification, X, features, y, 3, None, {"maxLeafNodes": 3})
        train_disc(d, classification, X[:60], features, y[:60], 3, None, {})
        disc_outputs(rec, f"disc/{cls_name}/retrained", d, X_test)
        d.numLeaves = 7
        disc_outputs(rec, f"disc/{cls_name}/numLeaves7", d, X_test)
        record_discretizer_errors(rec, cls_name, cls, classification, categorical)


def record_discretizer_errors(rec, cls_name, cls, classification, categorical):
    X, X_test, features, y = disc_data("basic", categorical, classification, 3, 23)
    n = X.shape[0]
    base = f"disc/{cls_name}/error"
    for name in [
        "foo",
        "  Gini Index ",
        "",
        "MSE" if classification else "GINI",
        "log loss",
        "entropy\x00",
        "Ab\tC ",
    ]:
        rec.run(f"{base}/criterion/{name!r}", lambda: cls(name))
    rec.run(f"{base}/criterion/None", lambda: cls(None))
    fresh = cls()
    rec.run(f"{base}/untrained/numLeaves", lambda: fresh.numLeaves)
    for method in ("getBinPredictions", "getLeafNodeWeights", "getInSampleDiscretizations"):
        rec.run(f"{base}/untrained/{method}", getattr(fresh, method))
    rec.run(f"{base}/untrained/transform", lambda: fresh.transform(X_test))

    def bad(label, X=X, features=features, y=y, w=None, k=3, **limits):
        d = cls()

        def call():
            if classification:
                d.Train(X, features, y, k, sample_weight=w, **limits)
            else:
                d.Train(X, features, y, sample_weight=w, **limits)
            return d.numLeaves, d.getLeafNodeWeights()

        rec.run(f"{base}/train/{label}", call)
        rec.run(f"{base}/train/{label}/after", lambda: d.numLeaves)

    bad("X1d", X=X[:, 0])
    bad("X3d", X=X[None])
    bad("Xlist", X=X.tolist())
    bad("Xfloat64_F", X=np.asfortranarray(X.astype(np.float64)))
    bad("Xstrided", X=np.repeat(X, 2, axis=0)[::2])
    bad("Xstr", X=np.array([["a"]]))
    bad("features2d", features=features[None])
    bad("features_empty", features=np.array([], dtype=np.uint64))
    bad("features_out_of_range", features=np.array([99], dtype=np.uint64))
    bad("features_negative", features=np.array([-1]))
    bad("y2d", y=y[:, None])
    bad("y_short", y=y[:-1])
    bad("y_short_bad_w", y=y[:-1], w=np.ones((n, 1)))
    bad("w2d", w=np.ones((n, 1)))
    bad("w0d", w=np.float32(1.0))
    bad("w_short", w=np.ones(n - 1))
    bad("w_str", w=np.array(["x"] * n))
    bad("w_negative", w=-np.ones(n))
    bad("w_nan", w=np.full(n, np.nan))
    bad("w_allzero", w=np.zeros(n))
    bad("minLeafSize_negative", minLeafSize=-1)
    bad("minLeafSize_zero", minLeafSize=0)
    bad("maxDepth_float", maxDepth=1.5)
    bad("minGainSplit_nan", minGainSplit=float("nan"))
    bad("minGainSplit_negative", minGainSplit=-1.0)
    bad("empty", X=X[:0], y=y[:0])
    if classification:
        bad("numClasses_float", k=2.0)
        bad("numClasses_0", k=0)
        bad("numClasses_1", k=1)
        bad("labels_too_large", k=2)
        bad("y_float", y=y.astype(np.float32) + 0.5)
        bad("y_negative", y=-np.ones(n, dtype=np.int64))
    else:
        y_nan = y.copy()
        y_nan[3] = np.nan
        bad("y_nan", y=y_nan)
        y_inf = y.copy()
        y_inf[5] = np.inf
        bad("y_inf", y=y_inf)
        bad("y_uint", y=np.arange(n, dtype=np.uint64))
    d = cls()
    rec.run(f"{base}/numLeaves_negative", lambda: setattr(d, "numLeaves", -1))
    rec.run(f"{base}/numLeaves_after", lambda: d.numLeaves)
    rec.run(
        f"{base}/transform_after_training_bad_X",
        lambda: (train_disc(d, classification, X, features, y, 3, None, {}), d.transform(X[:, 0]))[
            1
        ],
    )


# ----------------------------------------------------------------------------------------
# QuenfordTrees

TREE_CLASS_NAMES = ["gini", "entropy", "log_loss", " Gini ", "ENTROPY\n"]
TREE_REGRESSION_NAMES = ["squared_error", "absolute_error", "mse", "mae", " MAE\n"]
TREE_SETTINGS = {
    "default": {},
    "depth3": {"maxDepth": 3},
    "leaf5": {"minLeafSize": 5},
    "gain": {"minGainSplit": 0.01},
    "bestfirst6": {"maxLeafNodes": 6},
    "branches3": {"maxBranches": 3},
    "branches4_leaves8": {"maxBranches": 4, "maxLeafNodes": 8},
    "branches3_depth2_leaf4": {"maxBranches": 3, "maxDepth": 2, "minLeafSize": 4},
}
TREE_PROPERTIES = [
    "fitted",
    "numNodes",
    "numLeaves",
    "depth",
    "numFeatures",
    "rootIndex",
    "maxDepth",
    "maxLeafNodes",
    "minLeafSize",
    "minGainSplit",
    "maxBranches",
    "criterion",
]


def tree_state(t):
    """The tree's pickle state in the layout of format 1, which every version of the module can
    be recorded in (a module that writes format 1 gives it as it is)."""
    state = t.__getstate__()
    return state if state[0] == 1 else format1(state)


def tree_outputs(rec, key, t, X_test, classification, nodes=True):
    for prop in TREE_PROPERTIES + (["numClasses"] if classification else []):
        rec.run(f"{key}/prop/{prop}", lambda: getattr(t, prop))
    rec.run(f"{key}/criterionCode", t.criterionCode)
    rec.run(f"{key}/predict", lambda: t.predict(X_test))
    if classification:
        rec.run(f"{key}/predict_proba", lambda: t.predict_proba(X_test))
    rec.run(f"{key}/apply", lambda: t.apply(X_test))
    rec.run(f"{key}/export_text", t.export_text)
    names = [f"f{j}" for j in range(t.numFeatures)] if t.fitted else []
    rec.run(f"{key}/export_text_named4", lambda: t.export_text(names, 4))
    rec.run(f"{key}/state", lambda: tree_state(t))
    if nodes and t.fitted:
        rec.run(f"{key}/nodes", lambda: [t.node(i) for i in range(t.numNodes)])
    clone = rec.run(f"{key}/pickle", lambda: pickle.loads(pickle.dumps(t)))
    if clone is None:
        return
    if t.fitted:
        rec.run(f"{key}/pickle/predict", lambda: clone.predict(X_test))
        rec.run(f"{key}/pickle/apply", lambda: clone.apply(X_test))
    rec.run(f"{key}/deepcopy/state", lambda: tree_state(copy.deepcopy(t)))


def tree_data(classification, name, seed, k=3):
    X = numeric_data(seed, n=160, p=4, ties=name == "ties", nonfinite=name == "nonfinite")
    y = labels(X, k, seed) if classification else targets(X, seed)
    return X, y, test_rows(seed, 4)


def record_trees(rec):
    for classification in (True, False):
        cls = Q.ClassificationQuenfordTree if classification else Q.RegressionQuenfordTree
        kind = cls.__name__
        names = TREE_CLASS_NAMES if classification else TREE_REGRESSION_NAMES
        X, y, X_test = tree_data(classification, "basic", 31)
        for name in names:
            key = f"tree/{kind}/alias/{name!r}"
            t = rec.run(key + "/init", lambda: cls(name, maxDepth=4))
            if t is not None:
                rec.run(key + "/fit", lambda: (t.fit(X, y), None)[1])
                tree_outputs(rec, key, t, X_test, classification, nodes=False)
        tree_outputs(rec, f"tree/{kind}/unfitted", cls(), X_test, classification)
        for crit in names[:2]:
            for data_name in ("basic", "ties", "nonfinite"):
                X, y, X_test = tree_data(classification, data_name, sum(map(ord, data_name)))
                for w_name, w in weight_sets(len(y), 7).items():
                    for s_name, settings in TREE_SETTINGS.items():
                        if w_name != "none" and s_name not in (
                            "default",
                            "bestfirst6",
                            "branches3",
                        ):
                            continue
                        key = f"tree/{kind}/{crit}/{data_name}/w={w_name}/{s_name}"
                        t = cls(crit, **settings)
                        rec.run(key + "/fit", lambda: (t.fit(X, y, sample_weight=w), None)[1])
                        tree_outputs(rec, key, t, X_test, classification, nodes=data_name != "ties")
        if classification:
            for k in (2, 10, 40):
                X, y, X_test = tree_data(True, "basic", 200 + k, k=k)
                for crit in ("gini", "entropy"):
                    key = f"tree/{kind}/{crit}/classes{k}"
                    t = cls(crit, maxLeafNodes=12)
                    rec.run(key + "/fit", lambda: (t.fit(X, y), None)[1])
                    tree_outputs(rec, key, t, X_test, True, nodes=False)
        record_from_sklearn(rec, classification)
        record_tree_errors(rec, cls, classification)


def record_from_sklearn(rec, classification):
    from sklearn.tree import DecisionTreeClassifier, DecisionTreeRegressor

    cls = Q.ClassificationQuenfordTree if classification else Q.RegressionQuenfordTree
    kind = cls.__name__
    peer_cls = DecisionTreeClassifier if classification else DecisionTreeRegressor
    criteria = (
        ["gini", "entropy", "log_loss"]
        if classification
        else ["squared_error", "friedman_mse", "absolute_error"]
    )
    peers = {
        "depth4": {"max_depth": 4},
        "leaves7": {"max_leaf_nodes": 7},
        "leaf_fraction": {"min_samples_leaf": 0.05},
        "full": {},
    }
    for crit in criteria:
        for data_name in ("basic", "nonfinite"):
            X, y, X_test = tree_data(classification, data_name, 41)
            X = np.where(np.isinf(X), np.float32(4.0), X)  # scikit-learn takes NaN, not inf
            for p_name, params in peers.items():
                key = f"tree/{kind}/from_sklearn/{crit}/{data_name}/{p_name}"
                peer = peer_cls(criterion=crit, random_state=0, **params).fit(
                    X, y.astype(np.int64) if classification else y
                )
                t = rec.run(key + "/import", lambda: cls.from_sklearn(peer))
                if t is not None:
                    tree_outputs(rec, key, t, X_test, classification, nodes=p_name == "depth4")
    X, y, _ = tree_data(classification, "basic", 43)
    base = f"tree/{kind}/from_sklearn/error"
    other = DecisionTreeRegressor if classification else DecisionTreeClassifier
    rec.run(base + "/unfitted", lambda: cls.from_sklearn(peer_cls()))
    rec.run(
        base + "/other_kind",
        lambda: cls.from_sklearn(other(max_depth=2).fit(X, y.astype(np.int64))),
    )
    rec.run(base + "/not_a_tree", lambda: cls.from_sklearn(object()))
    rec.run(
        base + "/multi_output",
        lambda: cls.from_sklearn(
            peer_cls(max_depth=2).fit(
                X, np.column_stack([y, y]).astype(np.int64 if classification else np.float64)
            )
        ),
    )
    if classification:
        rec.run(
            base + "/string_classes",
            lambda: cls.from_sklearn(
                peer_cls(max_depth=2).fit(X, np.array(["a", "b", "c"])[y.astype(np.int64)])
            ),
        )
        rec.run(
            base + "/shifted_classes",
            lambda: cls.from_sklearn(peer_cls(max_depth=2).fit(X, y.astype(np.int64) + 1)),
        )
    else:
        rec.run(
            base + "/poisson",
            lambda: cls.from_sklearn(
                peer_cls(criterion="poisson", max_depth=2).fit(X, np.abs(y) + 0.1)
            ),
        )


def record_tree_errors(rec, cls, classification):
    kind = cls.__name__
    base = f"tree/{kind}/error"
    X, y, X_test = tree_data(classification, "basic", 51)
    for name in ["foo", "", "MSE" if classification else "gini", "log loss", " Gini Index "]:
        rec.run(f"{base}/criterion/{name!r}", lambda: cls(name))
    for s_name, settings in {
        "branches1": {"maxBranches": 1},
        "branches0": {"maxBranches": 0},
        "leaf0": {"minLeafSize": 0},
        "gain_nan": {"minGainSplit": np.nan},
        "gain_negative": {"minGainSplit": -1.0},
        "depth_negative": {"maxDepth": -1},
        "leaves1": {"maxLeafNodes": 1},
    }.items():
        rec.run(f"{base}/settings/{s_name}", lambda: tree_state(cls(**settings)))
    unfitted = cls()
    for method in ("predict", "apply") + (("predict_proba",) if classification else ()):
        rec.run(f"{base}/unfitted/{method}", lambda: getattr(unfitted, method)(X_test))
    rec.run(f"{base}/unfitted/node", lambda: unfitted.node(0))
    rec.run(f"{base}/unfitted/export_text", unfitted.export_text)
    rec.run(f"{base}/unfitted/numLeaves", lambda: unfitted.numLeaves)
    rec.run(f"{base}/unfitted/depth", lambda: unfitted.depth)
    raw = cls.__new__(cls)
    rec.run(f"{base}/uninitialised/predict", lambda: raw.predict(X_test))
    rec.run(f"{base}/uninitialised/fitted", lambda: raw.fitted)
    rec.run(f"{base}/uninitialised/getstate", lambda: tree_state(raw))

    def bad_fit(label, X=X, y=y, w=None):
        t = cls(maxDepth=3)
        rec.run(f"{base}/fit/{label}", lambda: (t.fit(X, y, sample_weight=w), t.numNodes)[1])

    n = len(y)
    bad_fit("X1d", X=X[:, 0])
    bad_fit("X3d", X=X[None])
    bad_fit("y2d", y=y[:, None])
    bad_fit("y_short", y=y[:-1])
    bad_fit("w_short", w=np.ones(n - 1))
    bad_fit("w2d", w=np.ones((n, 1)))
    bad_fit("w_zeros", w=np.zeros(n))
    bad_fit("empty", X=X[:0], y=y[:0])
    bad_fit("Xlist", X=X.tolist(), y=y.tolist())
    if classification:
        bad_fit("y_negative", y=-np.ones(n, dtype=np.int64))
        bad_fit("y_fraction", y=y.astype(np.float64) + 0.5)
        bad_fit("y_nan", y=np.where(np.arange(n) == 3, np.nan, y.astype(np.float64)))
        bad_fit("y_str", y=np.array(["a"] * n))
        bad_fit("y_huge", y=np.full(n, np.iinfo(np.uint64).max, dtype=np.uint64))
        bad_fit("y_float_whole", y=y.astype(np.float64))
        bad_fit("y_bool", y=(y > 0))
    else:
        y_nan = y.copy()
        y_nan[2] = np.nan
        bad_fit("y_nan", y=y_nan)
        bad_fit("y_int", y=np.arange(n))
    t = cls(maxDepth=3).fit(X, y)
    rec.run(f"{base}/predict/wrong_width", lambda: t.predict(X_test[:, :2]))
    rec.run(f"{base}/predict/X1d", lambda: t.predict(X_test[0]))
    rec.run(f"{base}/predict/list", lambda: t.predict(X_test.tolist()))
    rec.run(f"{base}/predict/float64_F", lambda: t.predict(np.asfortranarray(X_test, np.float64)))
    rec.run(f"{base}/node/out_of_range", lambda: t.node(t.numNodes))
    rec.run(f"{base}/node/negative", lambda: t.node(-1))
    rec.run(f"{base}/export_text/wrong_names", lambda: t.export_text(["a"]))
    rec.run(f"{base}/export_text/decimals0", lambda: t.export_text([], 0))
    rec.run(f"{base}/export_text/decimals_negative", lambda: t.export_text([], -1))
    state = tree_state(t)
    for label, broken in {
        "empty": (),
        "version": (99,) + state[1:],
        "criterion": state[:1] + (3,) + state[2:],
        "short": state[:-1],
        "settings_type": state[:2] + ("x",) + state[3:],
        "structure_none": state[:10] + (None,) + state[11:],
        "outputs_none": state[:11] + (None,),
        "root_out_of_range": state[:10] + ((999,) + tuple(state[10][1:]),) + state[11:],
        "children_cycle": state[:10]
        + ((state[10][0], state[10][1], [[0] * len(c) for c in state[10][2]]),)
        + state[11:],
    }.items():

        def restore(broken=broken):
            clone = cls.__new__(cls)
            clone.__setstate__(broken)
            return clone.predict(X_test)

        rec.run(f"{base}/setstate/{label}", restore)


# ----------------------------------------------------------------------------------------
# Pellworth


def record_refinements(rec):
    for classification in (True, False):
        cls = Q.ClassificationQuenfordTree if classification else Q.RegressionQuenfordTree
        kind = cls.__name__
        criteria = ("gini", "entropy") if classification else ("squared_error", "absolute_error")
        for crit in criteria:
            for data_name in ("basic", "nonfinite"):
                X, y, X_test = tree_data(classification, data_name, 61)
                for w_name, w in weight_sets(len(y), 9).items():
                    for settings_name, settings in (
                        ("depth4", {"maxDepth": 4}),
                        ("branches3", {"maxBranches": 3, "maxDepth": 3}),
                    ):
                        for n_runs, lam in (
                            (0, 0.0),
                            (1, 0.0),
                            (10, 0.0),
                            (10, 0.01),
                            (5, 0.1),
                            (3, -0.01),
                        ):
                            if (w_name != "none" or settings_name != "depth4") and (
                                n_runs,
                                lam,
                            ) not in ((10, 0.0), (10, 0.01)):
                                continue
                            key = (
                                f"pell/{kind}/{crit}/{data_name}/w={w_name}/{settings_name}/"
                                f"runs{n_runs}/lambda{lam!r}"
                            )
                            # Grown on part of the rows, refined on all: the routings
                            # have something to change.
                            t = cls(crit, **settings).fit(
                                X[:90], y[:90], sample_weight=None if w is None else w[:90]
                            )
                            rec.run(
                                key + "/call",
                                lambda: P.Pellworth(
                                    t, X.copy(), y, sample_weight=w, n_runs=n_runs, lambda_=lam
                                ),
                            )
                            rec.run(key + "/predict", lambda: t.predict(X_test))
                            rec.run(key + "/state", lambda: tree_state(t))
        # From a scikit-learn tree, and a huge run budget.
        from sklearn.tree import DecisionTreeClassifier, DecisionTreeRegressor

        X, y, X_test = tree_data(classification, "basic", 63)
        peer = (DecisionTreeClassifier if classification else DecisionTreeRegressor)(
            max_depth=5, random_state=0
        ).fit(X, y.astype(np.int64) if classification else y)
        t = cls.from_sklearn(peer)
        key = f"pell/{kind}/from_sklearn/huge_runs"
        rec.run(key + "/call", lambda: P.Pellworth(t, X.copy(), y, n_runs=2**64 - 1))
        rec.run(key + "/predict", lambda: t.predict(X_test))
        rec.run(key + "/state", lambda: tree_state(t))
        record_refinement_errors(rec, cls, classification)


def record_refinement_errors(rec, cls, classification):
    kind = cls.__name__
    base = f"pell/{kind}/error"
    X, y, _ = tree_data(classification, "basic", 71)
    n = len(y)
    fitted = cls(maxDepth=3).fit(X, y)
    readonly = X.copy()
    readonly.flags.writeable = False

    def bad(label, tree=None, **kwargs):
        args = {"tree": fitted if tree is None else tree, "X": X.copy(), "y": y}
        args.update(kwargs)
        t = args.pop("tree")
        rec.run(f"{base}/{label}", lambda: P.Pellworth(t, **args))

    bad("X1d", X=X[:, 0].copy())
    bad("X3d", X=X[None].copy())
    bad("Xlist", X=X.tolist())
    bad("X_readonly", X=readonly)
    bad("X_readonly_float64", tree=cls(maxDepth=3).fit(X, y), X=readonly.astype(np.float64))
    bad("X_width", X=X[:, :2].copy())
    bad("y_short", y=y[:-1])
    bad("y2d", y=y[:, None])
    bad("w_short", sample_weight=np.ones(n - 1))
    bad("w2d", sample_weight=np.ones((n, 1)))
    bad("w_list", tree=cls(maxDepth=3).fit(X, y), sample_weight=[1.0] * n)
    bad("n_runs_negative", n_runs=-1)
    bad("n_runs_float", n_runs=1.5)
    bad("lambda_str", lambda_="x")
    bad("unfitted", tree=cls())
    bad("unfitted_X1d", tree=cls(), X=X[:, 0].copy())
    bad("not_a_tree", tree=object())
    bad("uninitialised", tree=cls.__new__(cls))
    if classification:
        bad("labels_too_large", y=y + 5)
        bad("y_int32", tree=cls(maxDepth=3).fit(X, y), y=y.astype(np.int32))
    else:
        y_nan = y.copy()
        y_nan[4] = np.nan
        bad("y_nan", y=y_nan)
        y_ro = y.copy()
        y_ro.flags.writeable = False
        bad("y_readonly", y=y_ro)
    rec.run(f"{base}/tree_after", lambda: tree_state(fitted))


# ----------------------------------------------------------------------------------------
# The scikit-learn layer

# Today's parameter names and the names they may take; a value of 0 for the two limits
# becomes None under the new names.
RENAMED = {
    "minLeafSize": "min_samples_leaf",
    "minGainSplit": "min_gain_split",
    "maxDepth": "max_depth",
    "maxLeafNodes": "max_leaf_nodes",
    "n_runs": "max_iter",
    "lambda_": "alpha",
    "maxBranches": "max_branches",
}
ZERO_IS_NONE = {"maxDepth", "maxLeafNodes"}


def estimator(cls, **params):
    """cls built from today's parameter names, mapped to whichever names it has."""
    known = cls().get_params()
    chosen = {}
    for name, value in params.items():
        if name not in known:
            new = RENAMED[name]
            if new not in known:
                raise KeyError(f"{cls.__name__} has neither {name} nor {new}")
            if name in ZERO_IS_NONE and value == 0:
                value = None
            name = new
        chosen[name] = value
    return cls(**chosen)


def record_sklearn_layer(rec):
    from sklearn.tree import DecisionTreeClassifier

    from discretizers_sklearn import TAOTreeClassifier, TAOTreeRegressor, TreeBinner

    X = numeric_data(81, n=160, p=3, nonfinite=True)
    cats, _ = one_hot(82, n=160, c=4)
    Xc = np.column_stack([X, cats]).astype(np.float32)
    X_test = np.column_stack([test_rows(81, 3), one_hot(83, n=40, c=4)[0]]).astype(np.float32)
    y_class = labels(Xc, 3, 81)
    y_reg = targets(Xc, 81)
    w = weight_sets(len(y_class), 81)["zeros"]
    for task, y, criteria in (
        ("classification", y_class, ["auto", "gini", "entropy"]),
        ("binary", (y_class > 0).astype(np.int64), ["gini"]),
        ("regression", y_reg, ["auto", "squared_error", "mae"]),
    ):
        for crit in criteria:
            for encode_name in ("ordinal", "onehot", "onehot-dense", "mean"):
                for cat_name, cat in (("none", None), ("group", [3, 4, 5, 6])):
                    for w_name, weights in (("none", None), ("zeros", w)):
                        if w_name != "none" and encode_name not in ("ordinal", "mean"):
                            continue
                        key = f"sk/TreeBinner/{task}/{crit}/{encode_name}/cat={cat_name}/w={w_name}"
                        b = estimator(
                            TreeBinner,
                            criterion=crit,
                            encode=encode_name,
                            categorical_features=cat,
                            maxLeafNodes=5,
                        )
                        b.fit(Xc, y, sample_weight=weights)
                        rec.run(key + "/transform", lambda: b.transform(X_test))
                        rec.run(key + "/fit_transform", lambda: b.transform(Xc))
                        rec.run(key + "/names", b.get_feature_names_out)
                        rec.run(key + "/n_bins", lambda: b.n_bins_)
    b = estimator(TreeBinner, maxDepth=2, minLeafSize=4, maxLeafNodes=0, minGainSplit=0.0)
    rec.run("sk/TreeBinner/limits/transform", lambda: b.fit(X, y_class).transform(X_test[:, :3]))
    rec.run(
        "sk/TreeBinner/error/no_positive_weight",
        lambda: TreeBinner().fit(X, y_class, sample_weight=np.zeros(len(y_class))),
    )
    rec.run(
        "sk/TreeBinner/error/bad_group",
        lambda: TreeBinner(categorical_features=[[0], [0]]).fit(X, y_class),
    )

    Xt = np.where(np.isinf(X), np.float32(4.0), X)  # scikit-learn takes NaN, not inf
    Xt_test = test_rows(81, 3)
    for est_cls, y, criteria in (
        (TAOTreeClassifier, y_class, ["gini", "entropy"]),
        (TAOTreeRegressor, y_reg, ["squared_error", "absolute_error"]),
    ):
        name = est_cls.__name__
        for crit in criteria:
            for p_name, params in {
                "default": {},
                "lambda": {"lambda_": 0.01, "n_runs": 4, "maxDepth": 3},
                "branches3": {"maxBranches": 3, "maxDepth": 3},
                "leaves6": {"maxDepth": 0, "maxLeafNodes": 6},
            }.items():
                for w_name, weights in (("none", None), ("zeros", w)):
                    key = f"sk/{name}/{crit}/{p_name}/w={w_name}"
                    e = estimator(est_cls, criterion=crit, **params)
                    rec.run(key + "/fit", lambda: (e.fit(Xt, y, sample_weight=weights), None)[1])
                    rec.run(key + "/predict", lambda: e.predict(Xt_test))
                    rec.run(key + "/apply", lambda: e.apply(Xt_test))
                    if est_cls is TAOTreeClassifier:
                        rec.run(key + "/predict_proba", lambda: e.predict_proba(Xt_test))
                    rec.run(key + "/export_text", e.export_text)
                    rec.run(key + "/feature_usage", lambda: e.feature_usage_)
    peer = DecisionTreeClassifier(max_depth=4, random_state=0).fit(Xt, y_class + 3)
    e = estimator(TAOTreeClassifier, init_tree=peer, n_runs=3)
    rec.run("sk/TAOTreeClassifier/init_tree/fit", lambda: (e.fit(Xt, y_class + 3), None)[1])
    rec.run("sk/TAOTreeClassifier/init_tree/predict", lambda: e.predict(Xt_test))
    rec.run("sk/TAOTreeClassifier/init_tree/proba", lambda: e.predict_proba(Xt_test))
    e = estimator(TAOTreeClassifier, init_tree=DecisionTreeClassifier(max_depth=3, random_state=0))
    rec.run(
        "sk/TAOTreeClassifier/init_tree_unfitted/predict",
        lambda: e.fit(Xt, y_class).predict(Xt_test),
    )
    rec.run(
        "sk/TAOTreeClassifier/error/unknown_label",
        lambda: estimator(TAOTreeClassifier, init_tree=peer).fit(Xt, y_class),
    )


# ----------------------------------------------------------------------------------------


def record_all():
    rec = Record()
    warnings.simplefilter("ignore")
    with np.errstate(all="ignore"):
        record_discretizers(rec)
        record_trees(rec)
        record_refinements(rec)
        record_sklearn_layer(rec)
    return rec.results


def short(value, limit=300):
    text = json.dumps(value)
    return text if len(text) <= limit else text[:limit] + f"... ({len(text)} chars)"


def detail(old, new):
    """Where two encoded results first part."""
    if (
        isinstance(old, dict)
        and isinstance(new, dict)
        and "hex" in old
        and "hex" in new
        and old.get("array") == new.get("array")
        and old.get("shape") == new.get("shape")
    ):
        dtype = np.dtype(old["array"])
        a = np.frombuffer(bytes.fromhex(old["hex"]), dtype=dtype)
        b = np.frombuffer(bytes.fromhex(new["hex"]), dtype=dtype)
        width = dtype.itemsize
        raw_a, raw_b = a.tobytes(), b.tobytes()
        differ = [
            i
            for i in range(len(a))
            if raw_a[i * width : (i + 1) * width] != raw_b[i * width : (i + 1) * width]
        ]
        i = differ[0]
        return (
            f"    {len(differ)} of {len(a)} elements ({dtype}) differ; first at flat index "
            f"{i}: recorded {a[i]!r}, now {b[i]!r}"
        )
    return f"    recorded: {short(old)}\n    now:      {short(new)}"


def compare(recorded, current, shown=5):
    missing = [k for k in recorded if k not in current]
    new = [k for k in current if k not in recorded]
    differ = [k for k in recorded if k in current and recorded[k] != current[k]]
    for k in differ[:shown]:
        print(f"DIFFERS {k}\n{detail(recorded[k], current[k])}")
    for k in differ[shown:]:
        print(f"DIFFERS {k}")
    for k in missing:
        print(f"MISSING {k}")
    for k in new:
        print(f"NEW     {k}")
    print(
        f"{len(recorded)} recorded keys, {len(current)} now: {len(differ)} differ, "
        f"{len(missing)} missing, {len(new)} new"
    )
    return not (differ or missing or new)


def main():
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter
    )
    parser.add_argument("mode", choices=["record", "compare"])
    parser.add_argument("file")
    args = parser.parse_args()
    start = time.perf_counter()
    results = record_all()
    elapsed = time.perf_counter() - start
    if args.mode == "record":
        with gzip.open(args.file, "wt", encoding="utf-8") as out:
            json.dump(results, out, sort_keys=False)
        print(f"recorded {len(results)} results in {args.file} ({elapsed:.0f} s)")
        return 0
    with gzip.open(args.file, "rt", encoding="utf-8") as f:
        recorded = json.load(f)
    same = compare(recorded, results)
    print(f"golden compare: {'identical' if same else 'DIFFERENT'} ({elapsed:.0f} s)")
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main())
