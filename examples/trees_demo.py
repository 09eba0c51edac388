"""Decision trees of QuenfordTrees on the breast cancer data: fit one, print it, compare its
held-out accuracy with scikit-learn's tree grown with the same limits, then import
scikit-learn's tree and show that both give the same predictions, NaN rows included."""

import numpy as np
from sklearn.datasets import load_breast_cancer
from sklearn.model_selection import train_test_split
from sklearn.tree import DecisionTreeClassifier

import QuenfordTrees


def run(max_depth=3, min_leaf_size=5):
    data = load_breast_cancer()
    X = data.data.astype(np.float32)
    X_train, X_test, y_train, y_test = train_test_split(
        X, data.target, test_size=0.3, random_state=0, stratify=data.target
    )
    print(
        f"\nDecision trees on breast cancer: {len(y_train)} training and {len(y_test)} test "
        f"samples; depth at most {max_depth}, at least {min_leaf_size} samples per leaf.\n"
    )

    tree = QuenfordTrees.ClassificationQuenfordTree(
        "gini", maxDepth=max_depth, minLeafSize=min_leaf_size
    ).fit(X_train, y_train)
    names = [name.replace(" ", "_") for name in data.feature_names]
    print(tree.export_text(names))
    peer = DecisionTreeClassifier(
        max_depth=max_depth, min_samples_leaf=min_leaf_size, random_state=0
    ).fit(X_train, y_train)
    ours_accuracy = np.mean(tree.predict(X_test) == y_test)
    peer_accuracy = np.mean(peer.predict(X_test) == y_test)
    print(
        f"test accuracy: QuenfordTrees {ours_accuracy:.3f}, scikit-learn {peer_accuracy:.3f} "
        f"({tree.numLeaves} and {peer.get_n_leaves()} leaves; where two features split "
        "equally well, scikit-learn picks one at random, this tree the first)"
    )

    imported = QuenfordTrees.ClassificationQuenfordTree.from_sklearn(peer)
    X_nan = X_test.copy()
    X_nan[::5, :] = np.nan  # every fifth row entirely missing
    same = np.array_equal(imported.predict(X_nan), peer.predict(X_nan))
    same_leaves = np.array_equal(imported.apply(X_nan), peer.apply(X_nan))
    print(
        f"scikit-learn's tree imported: identical predictions {same}, identical leaves "
        f"{same_leaves} on {len(X_nan)} test rows, {len(X_nan[::5])} of them all NaN"
    )


if __name__ == "__main__":
    run()
