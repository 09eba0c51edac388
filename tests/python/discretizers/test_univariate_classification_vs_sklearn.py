"""Differential check: on one feature with distinct finite values and positive weights, our
bins partition the training samples exactly as scikit-learn's leaves do, with the same
predictions. Both grow trees by the same rules (1e-7 gap, midpoint thresholds, leftmost tie,
epsilon in the gain test, gain scaled by the node's weight share)."""

import numpy as np
import pytest

import Discretizers

sklearn_tree = pytest.importorskip("sklearn.tree")

# Many classes on few samples are what this file asks for, not a sign of a regression problem.
pytestmark = pytest.mark.filterwarnings("ignore:The number of unique classes:UserWarning")


def assert_same_partition(ours, leaves):
    pairs = set(zip(ours.tolist(), leaves.tolist()))
    assert len(pairs) == len(set(ours.tolist())) == len(set(leaves.tolist())), pairs
    return dict(pairs)


# Class counts beyond the few of most problems take other class-weight buffers in the split
# scan (fixed-size up to 4 and up to 16 classes, on the heap above that).
@pytest.mark.parametrize("criterion", ["gini", "entropy"])
@pytest.mark.parametrize("best_first", [False, True], ids=["depth-first", "best-first"])
@pytest.mark.parametrize(
    "num_classes",
    [None, 5, 16, 17, 33, 40],
    ids=lambda k: "2-4-classes" if k is None else f"{k}-classes",
)
def test_same_tree_as_sklearn(criterion, best_first, num_classes):
    rng = np.random.default_rng(11 + best_first + 100 * (num_classes or 0))
    for trial in range(60 if num_classes is None else 12):
        n = int(rng.integers(2, 400))
        k = int(rng.integers(2, 5)) if num_classes is None else num_classes
        x = (rng.permutation(n) * rng.uniform(0.5, 3.0)).astype(np.float32)
        y = rng.integers(0, k, n)
        # Make the labels depend on x a little, so that trees have some depth.
        y = np.where(rng.random(n) < 0.5, (x > np.median(x)).astype(int) % k, y).astype(np.uint64)
        w = rng.uniform(0.1, 3.0, n).astype(np.float32)
        min_leaf = int(rng.integers(1, 6))
        max_depth = int(rng.integers(0, 6))
        max_leaves = int(rng.integers(2, 12)) if best_first else 0
        min_gain = float(rng.choice([0.0, 1e-7, 1e-3, 0.01]))

        ours = Discretizers.UnivariateClassificationDiscretizer(criterion)
        ours.Train(
            x[:, None],
            np.array([0], dtype=np.uint64),
            y,
            k,
            minLeafSize=min_leaf,
            minGainSplit=min_gain,
            maxDepth=max_depth,
            maxLeafNodes=max_leaves,
            sample_weight=w,
        )
        ref = sklearn_tree.DecisionTreeClassifier(
            criterion=criterion,
            min_samples_leaf=min_leaf,
            min_impurity_decrease=min_gain,
            max_depth=max_depth or None,
            max_leaf_nodes=max_leaves or None,
            random_state=0,
        )
        ref.fit(x[:, None], y, sample_weight=w)

        bin_to_leaf = assert_same_partition(ours.transform(x[:, None]), ref.apply(x[:, None]))
        assert ours.numLeaves == ref.get_n_leaves()
        leaf_class = ref.classes_[np.argmax(ref.tree_.value[:, 0, :], axis=1)]
        predictions = ours.getBinPredictions()
        for b, leaf in bin_to_leaf.items():
            assert predictions[b] == leaf_class[leaf], (trial, b)
        weights = ours.getLeafNodeWeights()
        for b, leaf in bin_to_leaf.items():
            assert weights[b] == pytest.approx(ref.tree_.weighted_n_node_samples[leaf], rel=1e-6)
