"""The leaves of a fitted TAO tree as rules: per leaf the set of values each feature takes on
the way there, what the leaf predicts and the training weight it holds.

A node sends a value v (read as float32, as predict reads it) to the partition whose branch
holds it: a finite v lies in one of the branch's intervals lower < v <= upper (doubles, the
tree's own thresholds), a non-finite one (NaN, +inf, -inf: "missing") goes where the branch
says `nonFinite`. Along a path the branches of one feature intersect: the intervals pairwise,
the missing flags by `and`; the result is exact, as both bounds stay the tree's doubles."""

import math
from collections import namedtuple

import numpy as np

from ._sql import float32_floor
from ._tao_categories import branch_categories, category_label

Condition = namedtuple("Condition", ["feature", "intervals", "categories", "missing"])
Condition.__doc__ = """What a rule asks of one feature: a value v meets it when v (read as
float32) is finite and lower < v <= upper for one (lower, upper) of `intervals`, or when v is
missing (NaN, +inf or -inf) and `missing` is True. For a categorical feature `intervals` is
None and `categories` lists the categories that meet it (then `missing` covers missing and
unseen categories)."""

_EVERYTHING = ((-math.inf, math.inf),)


def preorder(nodes, root):
    """Reachable node indices, every parent before its children, children in order."""
    order, stack = [], [root]
    while stack:
        n = stack.pop()
        order.append(n)
        stack.extend(reversed(nodes[n]["children"]))
    return order


def _holds_a_float32(lower, upper):
    # Some float32 v has lower < v <= upper exactly when the float32 floors differ.
    floors = float32_floor([lower, upper])
    return bool(floors[1] > floors[0])


def _intersect(a, b):
    """The intervals (lower, upper] of both lists, merged where they touch, without those
    that hold no float32."""
    out = []
    for lo1, hi1 in a:
        for lo2, hi2 in b:
            lo, hi = max(lo1, lo2), min(hi1, hi2)
            if lo < hi and _holds_a_float32(lo, hi):
                out.append((lo, hi))
    out.sort()
    merged = []
    for lo, hi in out:
        if merged and merged[-1][1] >= lo:
            merged[-1] = (merged[-1][0], max(merged[-1][1], hi))
        else:
            merged.append((lo, hi))
    return tuple(merged)


def _branches(node, index):
    branches = node["branches"]
    if branches is None or len(node["routingFeatures"]) != 1:
        raise ValueError(
            f"node {index} of the tree routes without thresholds on one feature; its "
            f"conditions cannot be written as rules"
        )
    return branches


def leaf_regions(nodes, root):
    """[(leaf index, {feature: (intervals, missing)})] in the text's order (preorder): per
    leaf, the values of each feature routed on along its path that reach it."""
    out, stack = [], [(root, {})]
    while stack:
        n, region = stack.pop()
        node = nodes[n]
        if node["isLeaf"]:
            out.append((n, region))
            continue
        branches = _branches(node, n)
        f = int(node["routingFeatures"][0])
        below = []
        for child, branch in zip(node["children"], branches):
            intervals, missing = region.get(f, (_EVERYTHING, True))
            taken = [(float(lo), float(hi)) for lo, hi in branch["intervals"]]
            narrowed = dict(region)
            narrowed[f] = (_intersect(intervals, taken), missing and bool(branch["nonFinite"]))
            below.append((child, narrowed))
        stack.extend(reversed(below))
    return out


def _branch_categories(categories, intervals, missing):
    # A branch as the tree's structure gives them: the merged intervals of the path.
    branch = {"intervals": [tuple(i) for i in intervals], "nonFinite": missing}
    chosen, receives_missing = branch_categories(categories, branch)
    return tuple(chosen), bool(receives_missing)


def conditions(region, names, categories):
    """The Conditions of a leaf's region, in path order; a feature left unrestricted (every
    value and missing) gives none."""
    out = []
    for f, (intervals, missing) in region.items():
        if intervals == _EVERYTHING and missing:
            continue
        cats = None if categories is None else categories[f]
        if cats is not None:
            chosen, missing = _branch_categories(cats, intervals, missing)
            if missing and len(chosen) == len(cats):
                continue  # every category and missing: no restriction
            out.append(Condition(names[f], None, chosen, missing))
        else:
            out.append(Condition(names[f], intervals, None, missing))
    return out


def _number(x, decimals):
    return f"{x:.{decimals}f}"


def condition_text(c, decimals, quote_strings=False):
    """`0.20 < age <= 1.50`, `(age <= 1.50 or age is missing)`, `city in {a, b}`, ...
    Categories are written as export_text writes them (`category_label`); `quote_strings`:
    the column also holds numbers, so its strings are quoted."""
    name = c.feature
    if c.categories is not None:
        listed = ", ".join(category_label(v, quote_strings) for v in c.categories)
        parts = [f"{name} in {{{listed}}}"] if c.categories else []
    elif c.intervals == _EVERYTHING:
        parts = [f"{name} is not missing"] if not c.missing else []
        return parts[0] if parts else f"{name} is any value"
    else:
        parts = []
        for lo, hi in c.intervals:
            if lo == -math.inf:
                parts.append(f"{name} <= {_number(hi, decimals)}")
            elif hi == math.inf:
                parts.append(f"{name} > {_number(lo, decimals)}")
            else:
                parts.append(f"{_number(lo, decimals)} < {name} <= {_number(hi, decimals)}")
    if c.missing:
        parts.append(f"{name} is missing")
    if not parts:
        return f"{name} takes no value"
    return parts[0] if len(parts) == 1 else "(" + " or ".join(parts) + ")"


def rule_text(conds, decimals, quoted=frozenset()):
    """The conditions joined; `quoted`: the features whose strings are quoted."""
    if not conds:
        return "(all rows)"
    return " and ".join(condition_text(c, decimals, c.feature in quoted) for c in conds)


def class_rates(node, n_classes):
    """The leaf's class weights over their sum, as predict_proba gives them (uniform over the
    tree's classes for a leaf of no weight), one per class of the estimator."""
    w = np.asarray(node["classWeights"], dtype=np.float64)
    total = 0.0
    for x in w:  # in class order, one addition at a time, as the tree adds them
        total += float(x)
    rates = w / total if total > 0 else np.full(len(w), 1.0 / len(w))
    return np.pad(rates, (0, n_classes - len(w)))


def leaf_summary(node, labels, decimals, show_rates, show_weights):
    """The classifier's leaf line of export_text after `class: <label>`: the class rates
    (for two classes the rate of the second) and the leaf's training weight."""
    parts = []
    if show_rates:
        rates = class_rates(node, len(labels))
        if len(labels) == 2:
            parts.append(f"rate of {labels[1]}: {_number(rates[1], decimals)}")
        else:
            listed = ", ".join(f"{c} {_number(r, decimals)}" for c, r in zip(labels, rates))
            parts.append(f"rates: {listed}")
    if show_weights:
        parts.append(f"weight: {_number(float(node['weight']), decimals)}")
    return f" ({'; '.join(parts)})" if parts else ""


def rules_frame(estimator, names, decimals):
    """TAOTree*.rules: one row per leaf, in export_text's order."""
    import pandas as pd

    nodes = estimator.tree_._structure(list(names), int(decimals))["nodes"]
    root = int(estimator.tree_.rootIndex)
    if not names:
        names = [f"feature_{f}" for f in range(estimator.n_features_in_)]
    categories = getattr(estimator, "categories_", None)
    # A column of numbers and strings: its strings quoted, so that "1" and 1 read apart.
    quoted = {
        names[f]
        for f, cats in enumerate(categories or ())
        if cats is not None and any(not isinstance(c, str) for c in cats)
    }
    rows = []
    for leaf, region in leaf_regions(nodes, root):
        node = nodes[leaf]
        conds = conditions(region, names, categories)
        row = {"leaf": leaf, "rule": rule_text(conds, decimals, quoted), "conditions": conds}
        if estimator._classifier:
            row["prediction"] = estimator.classes_[int(node["predictedClass"])]
            rates = class_rates(node, estimator.n_classes_)
            for c, r in zip(estimator.classes_, rates):
                row[f"rate_{c}"] = float(r)
            row["weight"] = float(node["weight"])
        else:
            row["prediction"] = float(node["value"])
            row["samples"] = int(node["sampleCount"])
        rows.append(row)
    frame = pd.DataFrame(rows)
    amount = frame["weight" if estimator._classifier else "samples"]
    total = float(amount.sum())
    frame["share"] = amount / total if total > 0 else 0.0
    frame["leaf"] = frame["leaf"].astype(np.int64)
    return frame
