"""A refinement whose node training copies cannot fit in memory raises MemoryError before it
allocates them, and leaves the tree as it was.

The tree is a root with K leaf children, K - 1 of which predict class 0: every sample labelled
0 has K - 1 best children and so K - 1 training copies of all its features. The sample matrix
is n x d zeros that NumPy leaves untouched (no page of it is ever written), so the test holds
about d * n * 4 bytes of address space but next to no memory, while the root's copies would
need (K - 1) times that: more than the machine has.
"""

import pickle
import resource

import numpy as np
import pytest

import QuenfordTrees as Q
from Pellworth import Pellworth

K = 33
N = 1024
D = 1 << 18  # X: 1 GiB of address space; the root's copies: 32 GiB


def _mem_total_bytes():
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("MemTotal:"):
                return int(line.split()[1]) * 1024
    return None


def _root_with_leaves(num_features):
    """A classification tree restored from its state: the root splits feature 0 into K
    children."""
    X = np.array([[0.0], [1.0]], np.float32)
    version, fields = (
        Q.ClassificationQuenfordTree().fit(X, np.array([0, 1], np.uint64)).__getstate__()
    )
    root = {
        "isLeaf": False,
        "numPartitions": K,
        "routingFeatures": [0],
        "binToPartition": list(range(K)) + [K - 1],
        "thresholds": [j + 0.5 for j in range(K - 1)] + [np.inf],
        "children": list(range(1, K + 1)),
        "classWeights": [float(N), 0.0],
    }
    leaves = [
        {
            "isLeaf": True,
            "numPartitions": 0,
            "routingFeatures": [],
            "binToPartition": [],
            "thresholds": [],
            "children": [],
            "classWeights": weights,
        }
        for weights in [[1.0, 0.0]] * (K - 1) + [[0.0, 1.0]]
    ]
    fields.update(numFeatures=num_features, rootIndex=0, numClasses=2, nodes=[root] + leaves)
    tree = Q.ClassificationQuenfordTree.__new__(Q.ClassificationQuenfordTree)
    tree.__setstate__((version, fields))
    return tree


def test_root_copies_beyond_memory_raise_memory_error_before_allocating():
    total = _mem_total_bytes()
    need = N * (K - 1) * (4 * D + 76)
    if total is None or need < 1.2 * total:
        pytest.skip("the machine has more memory than the copies would need")
    tree = _root_with_leaves(D)
    before = pickle.dumps(tree)
    X = np.zeros((N, D), np.float32)  # never written: untouched pages
    y = np.zeros(N, np.uint64)
    peak_before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
    with pytest.raises(
        MemoryError,
        match="^not enough memory to refine: the training copies of one node need [0-9]+ bytes",
    ):
        Pellworth(tree, X, y, n_runs=1)
    grown = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024 - peak_before
    assert grown < 512 << 20, f"the refusal came after {grown} bytes were taken"
    assert pickle.dumps(tree) == before
    small = np.zeros((3, D), np.float32)
    small[1, 0] = 5.0
    small[2, 0] = K + 1.0
    assert tree.predict(small).tolist() == [0, 0, 1]


def test_the_same_tree_refines_when_its_copies_fit():
    tree = _root_with_leaves(4)
    X = np.zeros((N, 4), np.float32)
    y = np.zeros(N, np.uint64)
    Pellworth(tree, X, y, n_runs=1)
    assert tree.predict(X).tolist() == [0] * N
