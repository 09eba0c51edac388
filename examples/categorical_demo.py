"""Categorical discretizers on two datasets bundled with scikit-learn (nothing is downloaded).

Neither dataset has a categorical column, so one is derived from a numeric column and the
derivation is printed. The column is one-hot encoded (one indicator column per category seen
in training), and the discretizer peels the categories off one at a time: the order of the
chain is the order in which a category best separated the targets from the rest.
"""

import numpy as np
from sklearn.datasets import load_diabetes, load_iris

import Discretizers


def one_hot(codes, categories):
    """Indicator matrix with one column per category; unknown codes get an all-zero row."""
    return (np.asarray(codes)[:, None] == np.asarray(categories)[None, :]).astype(np.float32)


def describe_chain(discretizer, categories, label, describe_prediction):
    """Prints the bins in order with the categories that fall into each and their prediction."""
    bin_of_category = discretizer.transform(np.eye(len(categories), dtype=np.float32))
    predictions = discretizer.getBinPredictions()
    members = discretizer.getInSampleDiscretizations()
    weights = discretizer.getLeafNodeWeights()
    num_leaves = discretizer.numLeaves
    for b in range(num_leaves):
        names = [label(c) for c, cb in zip(categories, bin_of_category) if cb == b]
        step = f"bin {b}, peeled {b + 1}." if b < num_leaves - 1 else f"bin {b}, chain end:"
        print(
            f"    {step:20s} {', '.join(names):10s} -> {describe_prediction(predictions[b]):>10s}"
            f"   ({len(members[b])} samples, weight {weights[b]:g})"
        )
    print(
        f"    {f'bin {num_leaves}, no category:':20s} {'':10s} -> {predictions[-1]!s:>10s}"
        "   (placeholder: this bin, for samples with none of the categories, is empty in training)"
    )


def iris_example():
    iris = load_iris()
    petal_length = iris.data[:, iris.feature_names.index("petal length (cm)")]
    codes = np.floor(petal_length).astype(int)
    categories = np.unique(codes)
    X = one_hot(codes, categories)
    print("Iris: species from petal length in whole centimetres")
    print(
        "  category = petal length rounded down to a whole cm; seen in training:",
        ", ".join(f"{c} cm" for c in categories),
    )
    d = Discretizers.CategoricalClassificationDiscretizer("gini")
    d.Train(
        X,
        np.arange(len(categories), dtype=np.uint64),
        iris.target.astype(np.uint64),
        len(iris.target_names),
    )
    describe_chain(d, categories, lambda c: f"{c} cm", lambda p: str(iris.target_names[int(p)]))
    new_flower = one_hot([2], categories)  # no flower in the data has a petal of 2.x cm
    print(
        f"  a new flower with a 2.5 cm petal has no trained category -> bin "
        f"{int(d.transform(new_flower)[0])} (the no-category bin)"
    )


def diabetes_example():
    diabetes = load_diabetes(scaled=False)
    age = diabetes.data[:, diabetes.feature_names.index("age")]
    codes = (age // 10).astype(int) * 10
    categories = np.unique(codes)
    X = one_hot(codes, categories)
    y = diabetes.target.astype(np.float32)
    print("Diabetes: disease progression after one year from the age decade")
    print(
        "  category = age in whole years, grouped by decade; seen in training:",
        ", ".join(f"{c}s" for c in categories),
    )
    for criterion, what in (("squared_error", "mean"), ("absolute_error", "median")):
        d = Discretizers.CategoricalRegressionDiscretizer(criterion)
        d.Train(X, np.arange(len(categories), dtype=np.uint64), y)
        print(f"  criterion {criterion} (bin prediction = weighted {what}):")
        describe_chain(d, categories, lambda c: f"{c}s", lambda p: f"{p:.2f}")


def run():
    iris_example()
    print()
    diabetes_example()


if __name__ == "__main__":
    run()
