"""Initial trees of the TAO estimators beyond the first, and the choice among the refined ones.

The refinement only moves a tree to a better tree nearby, so where it ends depends on where it
starts. Start 0 is the estimator's own initial tree (the tree module's or `init_tree`); the
others are:

- "bootstrap": the tree module's tree, with the estimator's settings, grown on
  a bootstrap resample of the rows (n rows drawn with replacement);
- "random": a tree of depth max_depth (the first start's depth when max_depth is None) whose
  nodes route on a feature drawn at random, at the median of the node's rows;
- "lookahead": a tree of that depth grown top-down, each node routing as the root of the best
  tree of depth 2 below it over candidate thresholds (exact, by pair counts of the partitions),
  the last two levels that whole tree: a greedy tree's splits, one level wiser.

Trees other than bootstrap ones are binary whatever max_branches is; a node whose rows cannot
be split in two parts of at least min_samples_leaf rows is a leaf.

Every start is refined on all the rows with the same budget and penalty, and the estimator
keeps the refined tree of the lowest training objective (the loss the refinement lowers plus
alpha times the total weight for every non-constant routing), the earliest start on ties, so
that one start, or starts that do no better than the first, give the single-start tree.
"""

import os
from concurrent.futures import ThreadPoolExecutor

import numpy as np

# The fields of a tree's state that say how it was grown and how the refinement trains routings.
_SETTINGS = (
    "criterion",
    "minLeafSize",
    "minGainSplit",
    "routingMaxDepth",
    "maxBranches",
    "maxDepth",
    "maxLeafNodes",
)
INIT_KINDS = ("bootstrap", "random", "lookahead")
# The estimators' multi-start parameters at their defaults: one start, today's tree.
SINGLE_START = {"n_init": 1, "init": "mixed", "random_state": None, "n_jobs": None}


def start_kinds(init, n_init):
    """The kinds of starts 1 .. n_init - 1: `init` repeated ("mixed": one lookahead start,
    then bootstrap starts; a list: its names in turn)."""
    if init == "mixed":
        return ["lookahead", *["bootstrap"] * (n_init - 2)][: n_init - 1]
    cycle = [init] if isinstance(init, str) else list(init)
    return [cycle[i % len(cycle)] for i in range(n_init - 1)]


def check_init(init):
    """ValueError unless `init` is "mixed", a kind, or a non-empty list of kinds."""
    if isinstance(init, str):
        if init == "mixed" or init in INIT_KINDS:
            return
    elif (
        isinstance(init, (list, tuple))
        and init
        and all(isinstance(k, str) and k in INIT_KINDS for k in init)
    ):
        return
    raise ValueError(
        f"init must be 'mixed', one of {list(INIT_KINDS)} or a non-empty list of "
        f"those; got {init!r}"
    )


def effective_jobs(n_jobs, n_tasks):
    """Threads for n_tasks starts: n_jobs (None: 1; negative: cores + 1 + n_jobs), at least 1,
    at most n_tasks."""
    if n_jobs is None:
        jobs = 1
    elif n_jobs < 0:
        jobs = max(1, (os.cpu_count() or 1) + 1 + n_jobs)
    else:
        jobs = n_jobs
    return max(1, min(jobs, n_tasks))


def settings_of(tree):
    """What `restated` and `random_tree` take from the first tree: its class, criterion and
    settings, read once (the first tree may be being refined while other starts are made)."""
    _, fields = tree.__getstate__()
    return type(tree), {name: fields[name] for name in _SETTINGS}


def _node_paths(fields, leaves):
    """Per row, the nodes from its leaf up to the root (padded with -1), from the leaf each row
    reaches; rows are in the given order, so per node they are met in ascending row order."""
    nodes = fields["nodes"]
    parent = np.full(len(nodes), -1, dtype=np.int64)
    for i, node in enumerate(nodes):
        for c in node["children"]:
            parent[c] = i
    paths = [[i] for i in range(len(nodes))]
    for i in range(len(nodes)):
        while parent[paths[i][-1]] >= 0:
            paths[i].append(int(parent[paths[i][-1]]))
    longest = max(len(p) for p in paths)
    up = np.full((len(nodes), longest), -1, dtype=np.int64)
    for i, p in enumerate(paths):
        up[i, : len(p)] = p
    return up[leaves]


def _weighted_median(values, weights):
    """The tree module's weighted median of one leaf: the smallest value whose cumulative
    weight in ascending order passes half the total, or the midpoint with the largest value
    below it when the weight strictly below it is half the total within 1e-12."""
    total = 0.0
    for w in weights.astype(np.float64):  # summed in row order, as the module sums it
        total += w
    if not total > 0:
        return 0.0
    if np.isnan(values).any():
        return float("nan")
    order = np.argsort(values, kind="stable")
    v, w = values[order].astype(np.float64), weights[order].astype(np.float64)
    half = total * 0.5
    below = np.concatenate(([0.0], np.cumsum(w)))
    passed = np.nonzero(below[1:] > half)[0]
    k = int(passed[0]) if len(passed) else len(v) - 1
    lower = int(np.searchsorted(v, v[k], side="left"))
    if lower > 0 and abs(below[lower] - half) <= 1e-12:
        return (v[lower - 1] + v[k]) * 0.5
    return float(v[k])


def restated(tree, like, X, y, w, classifier, n_classes=0):
    """A new tree with `tree`'s structure, the settings of `like` (settings_of's pair), and
    every node's statistics
    from the rows (X, y, w) as the refinement's refresh computes them: the refinement reads a
    tree's stored statistics until its first change, so they must be those of these rows."""
    kind, settings = like
    _, fields = tree.__getstate__()
    fields.update(settings)
    if classifier:
        # A resample can miss a class: the tree keeps every class of the rows.
        fields["numClasses"] = n_classes
    count = len(fields["nodes"])
    paths = _node_paths(fields, np.asarray(tree.apply(X), dtype=np.int64))
    reached = paths >= 0
    rows = np.broadcast_to(np.arange(len(X))[:, None], paths.shape)[reached]
    at = paths[reached]
    w64 = w.astype(np.float64)
    # np.bincount adds in input order, row by row: per node the rows come in ascending order,
    # the order in which the refresh adds them.
    if classifier:
        keys = at * n_classes + y.astype(np.int64)[rows]
        totals = np.bincount(keys, weights=w64[rows], minlength=count * n_classes)
        totals = totals.reshape(count, n_classes)
        for i, node in enumerate(fields["nodes"]):
            node["classWeights"] = [float(t) for t in totals[i]]
    else:
        counts = np.bincount(at, minlength=count)
        squared = "statistics" in fields["nodes"][0] and fields["criterion"] == "squared_error"
        if squared:
            wy = w64[rows] * y.astype(np.float64)[rows]
            W = np.bincount(at, weights=w64[rows], minlength=count)
            A = np.bincount(at, weights=wy, minlength=count)
            Q = np.bincount(at, weights=wy * y.astype(np.float64)[rows], minlength=count)
        else:
            members = np.argsort(at, kind="stable")
            starts = np.searchsorted(at[members], np.arange(count + 1))
        for i, node in enumerate(fields["nodes"]):
            node["sampleCount"] = int(counts[i])
            if squared:
                node["value"] = float(A[i] / W[i]) if W[i] > 0.0 else 0.0
                node["statistics"] = [float(np.float32(A[i])), float(np.float32(Q[i]))]
            else:
                mine = rows[members[starts[i] : starts[i + 1]]]
                node["value"] = _weighted_median(y[mine], w[mine])
                node["statistics"] = []
    out = kind.__new__(kind)
    out.__setstate__((2, fields))
    return out


def random_tree(like, X, y, w, depth, min_leaf, rng, classifier, n_classes=0):
    """A tree of depth `depth` routing every node on a random feature at the median of its
    rows (see the module's docstring), with the settings of `like` (settings_of's pair) and
    statistics from the rows."""
    left, right, feature, threshold = [], [], [], []

    def grow(rows, level):
        index = len(left)
        left.append(-1)
        right.append(-1)
        feature.append(-2)
        threshold.append(-2.0)
        if level == depth or len(rows) < 2 * min_leaf:
            return index
        for f in rng.permutation(X.shape[1]):
            column = X[rows, f]
            finite = np.sort(column[np.isfinite(column)])
            if len(finite) < 2 * min_leaf:
                continue
            # The median's value, moved down to the largest value below it when every row
            # would otherwise go left (ties at the top).
            t = finite[(len(finite) - 1) // 2]
            if t == finite[-1]:
                below = finite[finite < t]
                if len(below) == 0:
                    continue
                t = below[-1]
            goes_left = column <= t
            # Missing values go left, as the arrays below say by default.
            goes_left |= ~np.isfinite(column)
            n_left = int(goes_left.sum())
            if n_left < min_leaf or len(rows) - n_left < min_leaf:
                continue
            feature[index], threshold[index] = int(f), float(t)
            left[index] = grow(rows[goes_left], level + 1)
            right[index] = grow(rows[~goes_left], level + 1)
            return index
        return index

    grow(np.arange(len(X)), 0)
    return _from_splits(like, X, y, w, left, right, feature, threshold, classifier, n_classes)


def _from_splits(like, X, y, w, left, right, feature, threshold, classifier, n_classes):
    """The binary tree of scikit-learn-like split arrays (missing values left), with the
    settings of `like` and statistics from the rows."""
    count = len(left)
    arrays = (
        np.asarray(left, dtype=np.int64),
        np.asarray(right, dtype=np.int64),
        np.asarray(feature, dtype=np.int64),
        np.asarray(threshold, dtype=np.float64),
        None,
    )
    kind, settings = like
    criterion = settings["criterion"]
    # Placeholder statistics: restated below from the rows.
    if classifier:
        tree = kind._from_arrays(criterion, X.shape[1], *arrays, np.ones((count, n_classes)))
    else:
        width = 2 if criterion == "squared_error" else 0
        tree = kind._from_arrays(
            criterion,
            X.shape[1],
            *arrays,
            np.zeros(count),
            np.ones(count, dtype=np.uint64),
            np.zeros((count, width), dtype=np.float32),
        )
    return restated(tree, like, X, y, w, classifier, n_classes)


# The lookahead start: at most this many candidate thresholds over all features, at most
# LOOKAHEAD_PER_FEATURE per feature, searched on at most LOOKAHEAD_ROWS rows.
LOOKAHEAD_CANDIDATES = 512
LOOKAHEAD_PER_FEATURE = 32
LOOKAHEAD_ROWS = 16384


def _candidates(X, per_feature):
    """(feature, threshold) pairs: every finite value of a feature but its largest when it has
    at most per_feature + 1 of them, else its quantiles at levels k / (per_feature + 1) taken
    as values of the rows (so each pair is a partition "x <= t" of the rows)."""
    pairs = []
    for f in range(X.shape[1]):
        values = X[:, f][np.isfinite(X[:, f])]
        if len(values) == 0:
            continue
        distinct = np.unique(values)
        if len(distinct) > per_feature + 1:
            levels = np.arange(1, per_feature + 1) / (per_feature + 1)
            distinct = np.unique(np.quantile(values, levels, method="lower"))
        pairs.extend((f, float(t)) for t in distinct[distinct < values.max()])
    return pairs


def _part_scores(sums, classifier):
    """What a leaf is worth, from its channels (last axis): the weight of its majority class
    (the classes' weights), or S1**2 / W (W, S1: weight and weighted sum of y), the squared
    error it removes from the sum of w * y**2. Larger is better."""
    if classifier:
        return sums[..., :-1].max(axis=-1)
    weight, total = sums[..., 0], sums[..., 1]
    with np.errstate(divide="ignore", invalid="ignore"):
        return np.where(weight > 0, total * total / weight, 0.0)


def _best_depth_two(X, channels, pairs, min_leaf, classifier, depth=2):
    """The best tree of depth at most `depth` (1 or 2) over the candidate partitions, exactly:
    (root pair index or None, left child's pair index or None, right child's). channels holds
    per row the per-leaf sums (class weights, or weight and weighted y) and a count, the last
    column. Every leaf keeps at least min_leaf rows."""
    if not pairs:
        return None, None, None
    B = np.empty((len(X), len(pairs)))
    for j, (f, t) in enumerate(pairs):
        # Missing values go left, as in the trees built from these pairs.
        B[:, j] = ~(X[:, f] > t)
    # Per channel, the sums over the rows in both of two partitions' left parts; the diagonal
    # holds each partition's left part.
    both = np.stack([B.T @ (B * channels[:, [c]]) for c in range(channels.shape[1])], axis=2)
    left = np.stack([np.diagonal(both[:, :, c]) for c in range(channels.shape[1])], axis=1)
    total = channels.sum(axis=0)
    quarters = (
        both,
        left[:, None, :] - both,
        left[None, :, :] - both,
        total - left[:, None, :] - left[None, :, :] + both,
    )
    fits = [q[..., -1] >= min_leaf for q in quarters]
    worth = [_part_scores(q, classifier) for q in quarters]
    # Under the root's left part (its rows in a): split again by b, or not.
    split_left = np.where(fits[0] & fits[1], worth[0] + worth[1], -np.inf)
    split_right = np.where(fits[2] & fits[3], worth[2] + worth[3], -np.inf)
    right_sums = total - left
    keep_left = _part_scores(left, classifier)
    keep_right = _part_scores(right_sums, classifier)
    best_left, best_right = split_left.argmax(axis=1), split_right.argmax(axis=1)
    rows = np.arange(len(pairs))
    gain_left = split_left[rows, best_left] > keep_left
    gain_right = split_right[rows, best_right] > keep_right
    if depth == 1:
        gain_left[:] = gain_right[:] = False
    score = np.where(gain_left, split_left[rows, best_left], keep_left) + np.where(
        gain_right, split_right[rows, best_right], keep_right
    )
    score[(left[:, -1] < min_leaf) | (right_sums[:, -1] < min_leaf)] = -np.inf
    root = int(score.argmax())  # the first of equal ones
    if not np.isfinite(score[root]):
        return None, None, None
    return (
        root,
        int(best_left[root]) if gain_left[root] else None,
        int(best_right[root]) if gain_right[root] else None,
    )


def lookahead_tree(like, X, y, w, depth, min_leaf, rng, classifier, n_classes=0):
    """A tree of depth `depth` grown top-down, each node routing as the root of the best tree
    of depth 2 below it (found exactly over candidate thresholds), the last two levels that
    whole tree: what a greedy tree cannot see one split ahead. Chosen by misclassified weight
    (classifier) or squared error (regressor), on at most LOOKAHEAD_ROWS rows drawn with rng
    when there are more; statistics from all the rows."""
    search = np.arange(len(X))
    if len(X) > LOOKAHEAD_ROWS:
        search = np.sort(rng.choice(len(X), LOOKAHEAD_ROWS, replace=False))
    Xs = X[search]
    w64 = w[search].astype(np.float64)
    if classifier:
        channels = np.zeros((len(search), n_classes + 1))
        channels[np.arange(len(search)), y[search].astype(np.int64)] = w64
    else:
        channels = np.stack(
            [w64, w64 * y[search].astype(np.float64), np.zeros(len(search))], axis=1
        )
    channels[:, -1] = 1.0
    per_feature = max(1, min(LOOKAHEAD_PER_FEATURE, LOOKAHEAD_CANDIDATES // X.shape[1]))
    left, right, feature, threshold = [], [], [], []

    def leaf():
        left.append(-1)
        right.append(-1)
        feature.append(-2)
        threshold.append(-2.0)
        return len(left) - 1

    def route(index, pair):
        feature[index], threshold[index] = pair

    def grow(rows, remaining):
        index = leaf()
        if remaining == 0 or len(rows) < 2 * min_leaf:
            return index
        pairs = _candidates(Xs[rows], per_feature)
        root, below_left, below_right = _best_depth_two(
            Xs[rows], channels[rows], pairs, min_leaf, classifier, min(remaining, 2)
        )
        if root is None:
            return index
        route(index, pairs[root])
        f, t = pairs[root]
        goes_left = ~(Xs[rows, f] > t)
        if remaining > 2:
            left[index] = grow(rows[goes_left], remaining - 1)
            right[index] = grow(rows[~goes_left], remaining - 1)
            return index
        for side, below in ((left, below_left), (right, below_right)):
            child = leaf()
            side[index] = child
            if remaining == 2 and below is not None:
                route(child, pairs[below])
                left[child], right[child] = leaf(), leaf()
        return index

    grow(np.arange(len(search)), depth)
    return _from_splits(like, X, y, w, left, right, feature, threshold, classifier, n_classes)


def objective(tree, X, y, w, alpha, classifier, criterion):
    """The training objective the refinement lowers: the weighted loss of the leaves'
    predictions (misclassified weight, squared or absolute error) plus alpha times the total
    weight for every internal node whose routing is not constant."""
    w64 = w.astype(np.float64)
    predicted = np.asarray(tree.predict(X))
    if classifier:
        loss = float(np.dot(w64, predicted.astype(np.int64) != y.astype(np.int64)))
    else:
        diff = predicted.astype(np.float64) - y.astype(np.float64)
        loss = float(np.dot(w64, diff * diff if criterion == "squared_error" else np.abs(diff)))
    if alpha > 0:
        routings = sum(
            1
            for i in range(tree.numNodes)
            if not tree.node(i)["isLeaf"] and len(set(tree.node(i)["binToPartition"])) > 1
        )
        loss += alpha * float(w64.sum()) * routings
    return loss


def start_seeds(random_state, n_init):
    """One seed per start after the first, drawn before any start runs, so that each start's
    tree is a function of its own seed whatever the threads do."""
    from sklearn.utils import check_random_state

    rng = check_random_state(random_state)
    return [int(s) for s in rng.randint(0, 2**32 - 1, size=n_init - 1, dtype=np.uint64)]


class Starts:
    """Makes and refines the starts of one fit. `first` is the estimator's initial tree,
    `grow(X, y, w)` the tree module's tree with the estimator's settings on given rows (w None
    when the fit has no sample weights), `refine(tree)` the estimator's refinement in place,
    returning its sweep count."""

    def __init__(
        self,
        first,
        grow,
        refine,
        X,
        y,
        w,
        *,
        weighted,
        depth,
        min_leaf,
        alpha,
        classifier,
        n_classes,
    ):
        self.first, self.grow, self.refine = first, grow, refine
        self.like = settings_of(first)
        self.X, self.y, self.w, self.weighted = X, y, w, weighted
        self.depth, self.min_leaf, self.alpha = depth, min_leaf, alpha
        self.classifier, self.n_classes = classifier, n_classes

    def make(self, kind, seed):
        """The unrefined start of this kind and seed."""
        rng = np.random.default_rng(seed)
        X, y, w = self.X, self.y, self.w
        if kind == "bootstrap":
            # In row order: the same resample gives the same tree.
            rows = np.sort(rng.integers(0, len(X), size=len(X)))
            grown = self.grow(
                np.ascontiguousarray(X[rows]), y[rows], w[rows] if self.weighted else None
            )
            return restated(grown, self.like, X, y, w, self.classifier, self.n_classes)
        build = lookahead_tree if kind == "lookahead" else random_tree
        return build(
            self.like, X, y, w, self.depth, self.min_leaf, rng, self.classifier, self.n_classes
        )

    def objective(self, tree):
        return objective(
            tree, self.X, self.y, self.w, self.alpha, self.classifier, self.like[1]["criterion"]
        )

    def run(self, kinds, seeds, n_jobs):
        """(kept tree, its sweep count): start 0 is `first`, start i the kind kinds[i - 1] of
        seed seeds[i - 1]; each refined, the lowest objective kept, the earliest on ties."""

        def one(i):
            tree = self.first if i == 0 else self.make(kinds[i - 1], seeds[i - 1])
            sweeps = self.refine(tree)
            value = self.objective(tree)
            return tree, sweeps, value if value == value else float("inf")  # NaN last

        count = len(kinds) + 1
        jobs = effective_jobs(n_jobs, count)
        if jobs == 1:
            results = [one(i) for i in range(count)]
        else:
            with ThreadPoolExecutor(max_workers=jobs) as pool:
                results = list(pool.map(one, range(count)))
        best = min(range(count), key=lambda i: (results[i][2], i))
        return results[best][0], results[best][1]
