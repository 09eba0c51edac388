"""TAOTreeClassifier / TAOTreeRegressor against the modules they chain (QuenfordTrees,
Pellworth), labels of any type, starting trees from scikit-learn, and model selection."""

import pickle

import numpy as np
import pytest
from sklearn.base import clone
from sklearn.model_selection import GridSearchCV, cross_val_score
from sklearn.tree import DecisionTreeClassifier, DecisionTreeRegressor

import QuenfordTrees as Q
from discretizers_sklearn import TAOTreeClassifier, TAOTreeRegressor
from Pellworth import Pellworth

LABELS = np.array(["low", "mid", "high"])


def problem(seed=0, n=400):
    """Four features (two informative, one with NaNs), string labels and a float target."""
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(n, 4))
    score = X[:, 0] + np.sin(2 * X[:, 1]) + 0.3 * rng.normal(size=n)
    X[rng.choice(n, 10, replace=False), 3] = np.nan
    codes = np.digitize(score, np.quantile(score, [0.33, 0.66]))
    # Encoded in sorted label order: "high" < "low" < "mid".
    return X, LABELS[codes], score


def by_hand(task, X, y, w, n_runs, lambda_, init=None):
    """The chain the estimators wrap: tree (grown or imported), then Pellworth in place."""
    X32 = np.ascontiguousarray(X, dtype=np.float32)
    if task == "classification":
        classes, y_fit = np.unique(y, return_inverse=True)
        y_fit = y_fit.astype(np.uint64)
        tree = (Q.ClassificationQuenfordTree("entropy", maxDepth=4).fit(X32, y_fit, w)
                if init is None else Q.ClassificationQuenfordTree.from_sklearn(init.fit(X32, y_fit, w)))
    else:
        classes, y_fit = None, y.astype(np.float32)
        tree = (Q.RegressionQuenfordTree("absolute_error", maxDepth=4).fit(X32, y_fit, w)
                if init is None else Q.RegressionQuenfordTree.from_sklearn(init.fit(X32, y_fit, w)))
    Pellworth(tree, X32, y_fit, sample_weight=w, n_runs=n_runs, lambda_=lambda_)
    return tree, classes


@pytest.mark.parametrize("start", ["grown", "sklearn"])
@pytest.mark.parametrize("n_runs, lambda_", [(0, 0.0), (10, 0.0), (10, 0.01)])
@pytest.mark.parametrize("weighted", [False, True])
@pytest.mark.parametrize("task", ["classification", "regression"])
def test_estimators_equal_the_module_chain(task, weighted, n_runs, lambda_, start):
    X, labels, score = problem()
    y = labels if task == "classification" else score
    w = np.random.default_rng(5).uniform(0.5, 2.0, len(X)).astype(np.float32) if weighted else None
    X_fit = np.nan_to_num(X) if start == "sklearn" else X
    if task == "classification":
        init = DecisionTreeClassifier(max_depth=4, random_state=0) if start == "sklearn" else None
        est = TAOTreeClassifier(criterion="entropy", max_depth=4, max_iter=n_runs,
                                alpha=lambda_, init_tree=init)
    else:
        init = DecisionTreeRegressor(max_depth=4, random_state=0) if start == "sklearn" else None
        est = TAOTreeRegressor(criterion="absolute_error", max_depth=4, max_iter=n_runs,
                               alpha=lambda_, init_tree=init)
    est.fit(X_fit, y, sample_weight=w)
    tree, classes = by_hand(task, X_fit, y, w, n_runs, lambda_,
                            None if init is None else clone(init))
    X32 = X.astype(np.float32)
    if task == "classification":
        np.testing.assert_array_equal(est.classes_, ["high", "low", "mid"])
        np.testing.assert_array_equal(est.predict(X), classes[tree.predict(X32).astype(int)])
        np.testing.assert_array_equal(est.predict_proba(X), tree.predict_proba(X32))
    else:
        np.testing.assert_array_equal(est.predict(X), tree.predict(X32))
    np.testing.assert_array_equal(est.apply(X), tree.apply(X32))
    assert est.tree_.__getstate__() == tree.__getstate__()


@pytest.mark.parametrize("task", ["classification", "regression"])
def test_refinement_does_not_worsen_the_training_fit(task):
    X, labels, score = problem(seed=1)
    if task == "classification":
        before = TAOTreeClassifier(max_depth=3, max_iter=0).fit(X, labels).score(X, labels)
        after = TAOTreeClassifier(max_depth=3, max_iter=10).fit(X, labels).score(X, labels)
    else:
        before = TAOTreeRegressor(max_depth=3, max_iter=0).fit(X, score).score(X, score)
        after = TAOTreeRegressor(max_depth=3, max_iter=10).fit(X, score).score(X, score)
    assert after >= before


def test_fitted_sklearn_tree_with_string_classes_is_the_start():
    X, labels, _ = problem(seed=2)
    X = np.nan_to_num(X)
    peer = DecisionTreeClassifier(max_depth=3, random_state=0).fit(X, labels)
    est = TAOTreeClassifier(max_iter=0, init_tree=peer).fit(X, labels)
    np.testing.assert_array_equal(est.classes_, peer.classes_)
    np.testing.assert_array_equal(est.predict(X), peer.predict(X))
    np.testing.assert_allclose(est.predict_proba(X), peer.predict_proba(X))
    assert peer.classes_.dtype.kind == "U"  # the given tree itself is left as it was
    with pytest.raises(ValueError, match="does not know"):
        TAOTreeClassifier(init_tree=peer).fit(X, np.where(labels == "low", "other", labels))
    # A clone holds an unfitted copy, fitted anew on each training set.
    cloned = clone(TAOTreeClassifier(max_iter=0, init_tree=peer))
    assert not hasattr(cloned.init_tree, "tree_")


def test_large_lambda_makes_every_routing_constant():
    X, labels, _ = problem(seed=3)
    free = TAOTreeClassifier(max_depth=3, alpha=0.0).fit(X, labels)
    usage = free.feature_usage_
    np.testing.assert_allclose(usage.sum(), 1.0)
    assert usage[:2].sum() > usage[2:].sum()  # the informative features route the most
    charged = TAOTreeClassifier(max_depth=3, alpha=10.0).fit(X, labels)
    np.testing.assert_array_equal(charged.feature_usage_, np.zeros(4))
    assert len(np.unique(charged.predict(X))) == 1


def test_model_selection_pickle_and_text():
    X, labels, _ = problem(seed=4)
    search = GridSearchCV(TAOTreeClassifier(max_iter=3), {"max_depth": [1, 4]}, cv=3).fit(X, labels)
    assert search.best_params_ == {"max_depth": 4}
    scores = cross_val_score(TAOTreeClassifier(max_depth=4), X, labels, cv=3)
    assert scores.mean() > 0.6  # three balanced classes: chance is 0.33
    fitted = search.best_estimator_
    again = pickle.loads(pickle.dumps(fitted))
    np.testing.assert_array_equal(again.predict(X), fitted.predict(X))
    assert again.get_depth() == 4 and again.get_n_leaves() == fitted.tree_.numLeaves
    assert "|---" in again.export_text(["a", "b", "c", "d"])
