"""JSON documents of fitted TAO CV estimators: the parameters, the grid, the split results
(scores and leaves; the rest of cv_results_, the choice and best_score_ are recomputed from
them on the way in, so they cannot disagree) and the refitted estimator's own document."""

import inspect
import json

import numpy as np

from . import _tao_json
from ._json import Field, classes_in, classes_out, float_out, load_document

FORMAT = "discretizers_sklearn.TAOTreeCV"
VERSION = 1
VERSIONS = (1,)
# Splitters of sklearn.model_selection a document may name; their parameters are plain data.
_SPLITTERS = (
    "KFold",
    "StratifiedKFold",
    "GroupKFold",
    "StratifiedGroupKFold",
    "RepeatedKFold",
    "RepeatedStratifiedKFold",
    "ShuffleSplit",
    "StratifiedShuffleSplit",
    "GroupShuffleSplit",
    "LeaveOneOut",
    "LeavePOut",
)


def _cv_out(cv):
    if cv is None or (isinstance(cv, int) and not isinstance(cv, bool)):
        return cv
    name = type(cv).__name__
    if name in _SPLITTERS and type(cv).__module__.startswith("sklearn.model_selection"):
        # The splitters are not estimators: their parameters are their __init__'s, kept
        # under the same names (as their repr reads them).
        names = [
            p.name
            for p in inspect.signature(type(cv).__init__).parameters.values()
            if p.name != "self" and p.kind not in (p.VAR_POSITIONAL, p.VAR_KEYWORD)
        ]
        params = {name: getattr(cv, name) for name in names}
        return {
            "splitter": name,
            "params": {k: _tao_json._plain(v, f"cv.{k}") for k, v in sorted(params.items())},
        }
    raise ValueError(
        f"cv = {cv!r:.60} cannot be stored in JSON: only None, an int or one of "
        f"scikit-learn's splitters {', '.join(_SPLITTERS)} can"
    )


def _scoring_out(scoring):
    if scoring is None or isinstance(scoring, str):
        return scoring
    raise ValueError(
        f"scoring = {scoring!r:.60} cannot be stored in JSON: only None or a scorer's name can"
    )


def dump(estimator):
    params = estimator.get_params(deep=False)
    stored = {}
    for name, value in sorted(params.items()):
        if name == "init_tree":
            stored[name] = _tao_json._init_tree_document(estimator)
        elif name == "cv":
            stored[name] = _cv_out(value)
        elif name == "scoring":
            stored[name] = _scoring_out(value)
        else:
            stored[name] = _tao_json._plain(value, name)
    results = estimator.cv_results_
    n_splits = estimator.n_splits_
    doc = {
        "format": FORMAT,
        "version": VERSION,
        "estimator": type(estimator).__name__,
        "params": stored,
        "alphas_": [float_out(a) for a in estimator.alphas_],
        "alpha_": float_out(estimator.alpha_),
        "split_test_scores": [
            [float_out(v) for v in results[f"split{i}_test_score"]] for i in range(n_splits)
        ],
        "split_n_leaves": [
            [float_out(v) for v in results[f"split{i}_n_leaves"]] for i in range(n_splits)
        ],
        "best_estimator_": (
            json.loads(estimator.best_estimator_.to_json())
            if hasattr(estimator, "best_estimator_")
            else None
        ),
        "n_features_in_": int(estimator.n_features_in_),
        "feature_names_in_": (
            None
            if not hasattr(estimator, "feature_names_in_")
            else [str(n) for n in estimator.feature_names_in_]
        ),
    }
    if estimator._classifier:
        doc["classes_"] = classes_out(np.asarray(estimator.classes_))
    return json.dumps(doc, allow_nan=False)


def _cv_in(field):
    if field.is_null or (isinstance(field.value, int) and not isinstance(field.value, bool)):
        return field.value
    field.only_keys(("splitter", "params"))
    name = field.get("splitter").as_str(_SPLITTERS)
    import sklearn.model_selection

    params = field.get("params")
    try:
        return getattr(sklearn.model_selection, name)(**params.as_dict())
    except (TypeError, ValueError) as error:
        params.fail(str(error))


def _estimator(cls, params):
    params.only_keys(sorted(cls().get_params(deep=False)))
    plain = dict(params.as_dict())
    cv = _cv_in(params.get("cv"))
    # The base reader checks everything else (init_tree included) against the constraints.
    plain["cv"] = None
    estimator = _tao_json._estimator(cls, Field(plain, params.path))
    estimator.cv = cv
    try:
        estimator._validate_params()
    except ValueError as error:
        params.get("cv").fail(str(error))
    return estimator


def _split_rows(field, n_alphas, lo=None):
    rows = field.items()
    if not rows:
        field.fail("at least one split")
    return np.array([r.as_floats(n_alphas, allow_nan=lo is None, lo=lo) for r in rows])


def load(cls, text):
    root = load_document(text, FORMAT, VERSIONS)
    classifier = cls._classifier
    root.only_keys(
        (
            "format",
            "version",
            "estimator",
            "params",
            "alphas_",
            "alpha_",
            "split_test_scores",
            "split_n_leaves",
            "best_estimator_",
            "n_features_in_",
            "feature_names_in_",
        )
        + (("classes_",) if classifier else ())
    )
    name = root.get("estimator")
    if name.value != cls.__name__:
        name.fail(f"a {name.value!r:.40} document cannot make a {cls.__name__}")
    estimator = _estimator(cls, root.get("params"))
    alphas_field = root.get("alphas_")
    alphas = alphas_field.as_floats(lo=0.0, increasing=True)
    if len(alphas) == 0:
        alphas_field.fail("at least one alpha")
    scores = _split_rows(root.get("split_test_scores"), len(alphas))
    leaves = _split_rows(root.get("split_n_leaves"), len(alphas), lo=0.0)
    if len(leaves) != len(scores):
        root.get("split_n_leaves").fail(f"expected {len(scores)} splits, as the scores")
    estimator._install_results(alphas, scores, leaves)
    alpha = root.get("alpha_")
    if alpha.as_float(lo=0.0) != estimator.alpha_:
        alpha.fail(f"the split scores choose {estimator.alpha_!r} by select={estimator.select!r}")

    n_features = root.get("n_features_in_").as_int(1, 2**63 - 1)
    names = root.get("feature_names_in_")
    if not names.is_null:
        entries = names.items()
        if len(entries) != n_features or not all(isinstance(e.value, str) for e in entries):
            names.fail(f"expected {n_features} strings")
    classes = classes_in(root.get("classes_")) if classifier else None

    best_field = root.get("best_estimator_")
    if best_field.is_null:
        if estimator.refit:
            best_field.fail("refit=True needs the refitted estimator")
    else:
        if not estimator.refit:
            best_field.fail("refit=False keeps no refitted estimator")
        best = cls._base.from_json(json.dumps(best_field.value))
        expected = estimator._base_estimator(estimator.n_jobs).set_params(alpha=estimator.alpha_)
        if best.get_params(deep=False).keys() != expected.get_params(deep=False).keys() or any(
            repr(best.get_params(deep=False)[k]) != repr(v)
            for k, v in expected.get_params(deep=False).items()
        ):
            best_field.get("params").fail("differ from the CV estimator's, alpha=alpha_")
        if best.n_features_in_ != n_features:
            best_field.get("n_features_in_").fail(f"differs from n_features_in_ ({n_features})")
        if classifier and not np.array_equal(best.classes_, classes):
            best_field.get("classes_").fail("differ from classes_")
        estimator.best_estimator_ = best
        for attribute in ("tree_", "n_iter_", "feature_importances_"):
            setattr(estimator, attribute, getattr(best, attribute))
    estimator.n_features_in_ = n_features
    if not names.is_null:
        estimator.feature_names_in_ = np.array(names.value, dtype=object)
    if classifier:
        estimator.classes_ = classes
        estimator.n_classes_ = len(classes)
    return estimator
