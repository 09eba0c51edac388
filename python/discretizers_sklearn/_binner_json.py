"""A fitted TreeBinner as a JSON document, and back: every field of a document is checked."""

import math

import numpy as np
from sklearn.utils.validation import check_is_fitted

from . import _json
from ._columns import category_value
from ._encoding import n_tree_bins
from ._event import event_class
from ._fit_state import derive
from ._selection import select_units
from ._settings import ABSOLUTE_ERROR, CLASSIFICATION_CRITERIA, REGRESSION_CRITERIA
from ._units import as_list, is_index

FORMAT = "discretizers_sklearn.TreeBinner"
# Version 2 writes the classes in the class-label encoding of _json (with the string width
# and the byte order), pos_label and neutral_empty; version 1 named the dtype alone and held
# a binner of the earlier rules (event class classes_[1], smoothed empty bins), which it
# keeps. Both are read.
VERSION = 2
VERSIONS = (1, 2)


def params_out(binner):
    p = binner.get_params()
    out = {k: p[k] for k in ("criterion", "encode", "monotonic_trend", "handle_unknown")}
    for k in ("max_leaf_nodes", "max_depth", "n_jobs"):
        out[k] = None if p[k] is None else int(p[k])
    # A splitter or a list of folds is not data: it is written as null (5 folds).
    out["cv"] = int(p["cv"]) if is_index(p["cv"]) else None
    out["min_samples_leaf"] = (
        int(p["min_samples_leaf"])
        if is_index(p["min_samples_leaf"])
        else _json.float_out(p["min_samples_leaf"])
    )
    out["min_gain_split"] = _json.float_out(p["min_gain_split"])
    label = p["pos_label"]
    event = getattr(binner, "pos_label_", None)
    if label is None and event is not None and event != event_class(None, binner.classes_):
        # A binner of the earlier rules (event classes_[1] of any labels) says so.
        label = event
    out["pos_label"] = None if label is None else _json.typed_out(category_value(label))
    out["neutral_empty"] = bool(p["neutral_empty"])
    for k in ("min_iv", "max_iv"):
        out[k] = None if p[k] is None else _json.float_out(p[k])
    k = p["max_selected"]
    out["max_selected"] = None if k is None else int(k) if is_index(k) else _json.float_out(k)
    out["always_keep"] = (
        None if p["always_keep"] is None else [category_value(c) for c in as_list(p["always_keep"])]
    )
    # A RandomState instance is not data: it is written as null.
    out["random_state"] = int(p["random_state"]) if is_index(p["random_state"]) else None
    requested = p["categorical_features"]
    if requested is None or isinstance(requested, str):
        out["categorical_features"] = requested
    else:
        out["categorical_features"] = [
            [category_value(c) for c in e]
            if isinstance(e, (list, tuple, np.ndarray))
            else category_value(e)
            for e in list(requested)
        ]
    requested = p["special_values"]
    if requested is None:
        out["special_values"] = None
    elif isinstance(requested, dict):
        out["special_values"] = {
            "columns": [
                [category_value(key), [_json.typed_out(category_value(v)) for v in as_list(values)]]
                for key, values in requested.items()
            ]
        }
    else:
        out["special_values"] = {
            "all": [_json.typed_out(category_value(v)) for v in as_list(requested)]
        }
    return out


def to_document(binner):
    """TreeBinner.to_json."""
    check_is_fitted(binner)
    names = getattr(binner, "feature_names_in_", None)
    body = {
        "params": params_out(binner),
        "n_features_in": int(binner.n_features_in_),
        "feature_names_in": None if names is None else [str(n) for n in names],
        "task": binner.task_,
        "criterion": binner.criterion_,
    }
    classification = binner.task_ == "classification"
    if classification:
        body["classes"] = _json.classes_out(binner.classes_)
    else:
        body["target_mean"] = _json.float_out(binner.target_mean_)
        body["target_median"] = (
            None if binner.target_median_ is None else _json.float_out(binner.target_median_)
        )
    units = []
    for u, (kind, cols) in enumerate(binner.units_):
        specials = binner.special_values_[u]
        unit = {"kind": kind, "columns": [int(c) for c in cols], "n_tree": n_tree_bins(binner, u)}
        if kind == "numeric":
            unit["thresholds"] = _json.floats_out(binner.thresholds_[u][:-1])
            unit["special_values"] = None if specials is None else _json.floats_out(specials)
        else:
            unit["category_order"] = [int(i) for i in binner.category_order_[u]]
        if kind == "categorical":
            unit["categories"] = [_json.typed_out(c) for c in binner.categories_[u]]
            unit["special_values"] = (
                None if specials is None else [_json.typed_out(v) for v in specials]
            )
        unit["counts"] = [int(c) for c in binner.bin_counts_[u]]
        unit["weights"] = _json.floats_out(binner.bin_weights_[u])
        if classification:
            unit["predictions"] = (
                np.searchsorted(binner.classes_, binner.bin_predictions_[u]).astype(int).tolist()
            )
            unit["class_weights"] = [_json.floats_out(row) for row in binner.bin_class_weights_[u]]
        else:
            medians = binner.bin_target_medians_[u]
            unit.update(
                predictions=_json.floats_out(binner.bin_predictions_[u]),
                means=_json.floats_out(binner.bin_target_means_[u]),
                medians=None if medians is None else _json.floats_out(medians),
                encoding=_json.floats_out(binner.bin_means_[u]),
            )
        units.append(unit)
    body["units"] = units
    return _json.dump_document(FORMAT, VERSION, body)


def from_document(cls, text):
    """TreeBinner.from_json: a fitted binner of class `cls`."""
    root = _json.load_document(text, FORMAT, VERSIONS)
    version = root.get("version").as_int()
    root.only_keys(
        {
            "format",
            "version",
            "params",
            "n_features_in",
            "feature_names_in",
            "task",
            "criterion",
            "classes",
            "target_mean",
            "target_median",
            "units",
        }
    )
    binner = cls(**_params_in(root.get("params"), version))
    try:
        binner._validate_params()
    except ValueError as e:
        raise ValueError(f"$.params: {e}") from None
    n = root.get("n_features_in").as_int(1, 2**31)
    binner.n_features_in_ = n
    names = root.optional("feature_names_in")
    if names is not None:
        names = [f.as_str() for f in names.items(length=n)]
        if len(set(names)) != n:
            root.get("feature_names_in").fail("feature names repeat")
        binner.feature_names_in_ = np.asarray(names, dtype=object)
    task = root.get("task").as_str(("classification", "regression"))
    classification = task == "classification"
    binner.task_ = task
    binner.criterion_ = root.get("criterion").as_str(
        CLASSIFICATION_CRITERIA if classification else REGRESSION_CRITERIA
    )
    absolute = binner.criterion_ in ABSOLUTE_ERROR
    n_classes = 0
    if classification:
        classes = root.get("classes")
        binner.classes_ = _json.classes_in(classes) if version >= 2 else _classes_v1(classes)
        n_classes = len(binner.classes_)
        if n_classes == 2 and version == 1:
            binner.pos_label_ = binner.classes_[1]
        elif n_classes == 2:
            try:
                binner.pos_label_ = event_class(binner.pos_label, binner.classes_)
            except ValueError as e:
                raise ValueError(f"$.params.pos_label: {e}") from None
    else:
        binner.target_mean_ = root.get("target_mean").as_float()
        median = root.optional("target_median")
        if absolute != (median is not None):
            root.fail("target_median is given exactly under absolute error")
        binner.target_median_ = None if median is None else median.as_float()
    if not classification or n_classes != 2:
        binner.pos_label_ = None
        if binner.pos_label is not None:
            root.get("params").get("pos_label").fail("a binary target only has an event class")
    elif binner.pos_label_ is None and (
        binner.encode == "woe" or binner.monotonic_trend is not None
    ):
        root.get("params").fail("the WoE and the monotonic trend need pos_label for these labels")

    fields = root.get("units").items(max_length=n)
    binner.units_, covered, states = [], [], []
    for f in fields:
        state = _unit_in(f, n, classification, n_classes, absolute)
        binner.units_.append((state["kind"], state["columns"]))
        covered += state["columns"]
        states.append(state)
    if sorted(covered) != list(range(n)):
        root.get("units").fail(f"the units must cover each of the {n} columns once")
    if [cols[0] for _, cols in binner.units_] != sorted(c[0] for _, c in binner.units_):
        root.get("units").fail("the units must be in the order of their first column")
    totals = {int(s["counts"].sum()) for s in states}
    if len(totals) != 1 or 0 in totals:
        root.get("units").fail("every unit must count the same positive number of rows")

    def each(key):
        return [s.get(key) for s in states]

    binner.thresholds_ = each("thresholds")
    binner.categories_ = each("categories")
    binner.category_order_ = each("order")
    binner.special_values_ = each("special")
    binner.n_bins_ = np.array([len(s["counts"]) for s in states], dtype=np.int64)
    binner.bin_counts_ = each("counts")
    binner.bin_weights_ = each("weights")
    if classification:
        binner.bin_class_weights_ = each("class_weights")
        binner.bin_predictions_ = [binner.classes_[p] for p in each("predictions")]
    else:
        binner.bin_predictions_ = each("predictions")
        binner.bin_target_means_ = each("means")
        binner.bin_target_medians_ = each("medians")
        binner.bin_means_ = each("encoding")
    derive(binner)
    try:
        select_units(binner)
    except ValueError as e:
        raise ValueError(f"$.params: {e}") from None
    return binner


def _params_in(field, version):
    """The constructor arguments written by `_params_out` (their values are checked by the
    estimator's own parameter validation)."""
    keys = {
        "criterion",
        "max_leaf_nodes",
        "max_depth",
        "min_samples_leaf",
        "min_gain_split",
        "encode",
        "categorical_features",
        "special_values",
        "monotonic_trend",
        "handle_unknown",
        "cv",
        "n_jobs",
        "random_state",
    }
    added = {"pos_label", "neutral_empty", "min_iv", "max_iv", "max_selected", "always_keep"}
    field.only_keys(keys | (added if version >= 2 else set()))
    params = {"pos_label": None, "neutral_empty": False}
    if version >= 2:
        for key in ("min_iv", "max_iv"):
            value = field.optional(key)
            params[key] = None if value is None else value.as_float()
        k = field.optional("max_selected")
        params["max_selected"] = (
            None
            if k is None
            else k.value
            if isinstance(k.value, int) and not isinstance(k.value, bool)
            else k.as_float()
        )
        keep = field.optional("always_keep")
        params["always_keep"] = (
            None
            if keep is None
            else [e.as_str() if isinstance(e.value, str) else e.as_int() for e in keep.items()]
        )
        label = field.optional("pos_label")
        params["pos_label"] = None if label is None else label.as_typed()
        params["neutral_empty"] = field.get("neutral_empty").as_bool()
    for key in ("criterion", "encode", "handle_unknown"):
        params[key] = field.get(key).as_str()
    trend = field.optional("monotonic_trend")
    params["monotonic_trend"] = None if trend is None else trend.as_str()
    for key in ("max_leaf_nodes", "max_depth", "n_jobs", "random_state", "cv"):
        value = field.optional(key)
        params[key] = None if value is None else value.as_int()
    leaf = field.get("min_samples_leaf")
    params["min_samples_leaf"] = (
        leaf.value
        if isinstance(leaf.value, int) and not isinstance(leaf.value, bool)
        else leaf.as_float()
    )
    params["min_gain_split"] = field.get("min_gain_split").as_float(allow_inf=True)

    requested = field.optional("categorical_features")
    if requested is None or isinstance(requested.value, str):
        params["categorical_features"] = None if requested is None else requested.as_str()
    else:

        def entry(e):
            if isinstance(e.value, bool):
                return e.as_bool()
            return e.as_str() if isinstance(e.value, str) else e.as_int()

        params["categorical_features"] = [
            [entry(c) for c in e.items()] if isinstance(e.value, list) else entry(e)
            for e in requested.items()
        ]

    special = field.optional("special_values")
    if special is None:
        params["special_values"] = None
    elif "all" in (special.value if isinstance(special.value, dict) else {}):
        special.only_keys({"all"})
        params["special_values"] = [v.as_typed() for v in special.get("all").items()]
    else:
        special.only_keys({"columns"})
        out = {}
        for pair in special.get("columns").items():
            key, values = pair.items(length=2)
            key = key.as_str() if isinstance(key.value, str) else key.as_int()
            if key in out:
                pair.fail(f"column {key!r} appears twice")
            out[key] = [v.as_typed() for v in values.items()]
        params["special_values"] = out
    return params


def _classes_v1(field):
    """The classes of a version 1 document: the dtype's name without width or byte order
    (strings as wide as the longest label, numbers in the machine's byte order)."""
    field.only_keys({"dtype", "values"})
    dtype = field.get("dtype").as_str(_json.CLASS_DTYPES)
    values = [v.as_typed() for v in field.get("values").items()]
    if not values:
        field.get("values").fail("there must be at least one class")
    try:
        classes = np.array(values, dtype=object if dtype == "object" else dtype)
        ordered = np.unique(classes)
    except (TypeError, ValueError, OverflowError) as e:
        field.fail(f"the classes do not form a {dtype} array: {e}")
    if len(ordered) != len(classes) or not all(a == b for a, b in zip(ordered, classes)):
        field.get("values").fail("the classes must be distinct and in sorted order")
    if dtype != "object" and [category_value(c) for c in classes.tolist()] != values:
        field.get("values").fail(f"the classes do not keep their values as {dtype}")
    return classes


def _distinct_values(field, exclude=()):
    values = [v.as_typed() for v in field.items()]
    if len({*values, *exclude}) != len(values) + len(set(exclude)):
        field.fail("the values must be distinct (and no special value a category)")
    return values


def _unit_in(field, n_features, classification, n_classes, absolute):
    """One unit of a document, checked: its kind, columns, tree and bin statistics."""
    field.only_keys(
        {
            "kind",
            "columns",
            "n_tree",
            "thresholds",
            "categories",
            "category_order",
            "special_values",
            "counts",
            "weights",
            "predictions",
            "class_weights",
            "means",
            "medians",
            "encoding",
        }
    )
    kind = field.get("kind").as_str(("numeric", "categorical", "onehot"))
    columns = field.get("columns").as_ints(lo=0, hi=n_features - 1).tolist()
    if (len(columns) != 1 and kind != "onehot") or not columns:
        field.get("columns").fail(
            f"a {kind} unit has " + ("columns" if kind == "onehot" else "one column")
        )
    if len(set(columns)) != len(columns):
        field.get("columns").fail("a column repeats")
    n_tree = field.get("n_tree").as_int(1, 2**31)
    state = {"kind": kind, "columns": columns}
    special = field.optional("special_values")
    if kind == "numeric":
        thresholds = field.get("thresholds").as_floats(length=n_tree - 1, increasing=True)
        state["thresholds"] = np.append(thresholds, np.inf)
        if special is not None:
            values = special.as_floats(increasing=True)
            with np.errstate(over="ignore"):
                as32 = values.astype(np.float32)
            if not values.size or not np.array_equal(as32, values):
                special.fail("special values are distinct float32 values")
            state["special"] = values
    else:
        n_items = len(columns)
        if kind == "categorical":
            categories = _distinct_values(field.get("categories"))
            if any(
                category_value(c) != c or isinstance(c, float) and math.isnan(c) for c in categories
            ):
                field.get("categories").fail("a category is not a plain value")
            state["categories"] = categories
            n_items = len(categories)
            if special is not None:
                values = _distinct_values(special, exclude=categories)
                if not values:
                    special.fail("an empty list is written as null")
                state["special"] = values
        elif special is not None:
            special.fail("a one-hot group has no special values")
        order = field.get("category_order").as_ints(length=n_tree - 1, lo=0, hi=n_items - 1)
        if len(set(order.tolist())) != len(order):
            field.get("category_order").fail("a category is peeled off twice")
        state["order"] = order
    n_bins = n_tree + (special is not None) + 1
    state["counts"] = field.get("counts").as_ints(length=n_bins, lo=0, hi=2**53)
    state["weights"] = field.get("weights").as_floats(length=n_bins, lo=0.0)
    if classification:
        state["predictions"] = field.get("predictions").as_ints(
            length=n_tree, lo=0, hi=n_classes - 1
        )
        state["class_weights"] = np.array(
            [
                row.as_floats(length=n_classes, lo=0.0)
                for row in field.get("class_weights").items(length=n_bins)
            ],
            dtype=np.float64,
        ).reshape(n_bins, n_classes)
        for key in ("means", "medians", "encoding"):
            if field.optional(key) is not None:
                field.get(key).fail("a classification unit has no regression statistics")
    else:
        state["predictions"] = field.get("predictions").as_floats(length=n_tree)
        state["means"] = field.get("means").as_floats(length=n_bins, allow_nan=True)
        medians = field.optional("medians")
        if absolute != (medians is not None):
            field.fail("medians are given exactly under absolute error")
        state["medians"] = (
            None if medians is None else medians.as_floats(length=n_bins, allow_nan=True)
        )
        state["encoding"] = field.get("encoding").as_floats(length=n_bins)
        if field.optional("class_weights") is not None:
            field.get("class_weights").fail("a regression unit has no class weights")
    return state
