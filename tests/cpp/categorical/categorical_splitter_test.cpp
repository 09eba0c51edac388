#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "core/categorical/categorical_classification_splitter.hpp"
#include "core/categorical/categorical_regression_splitter.hpp"
#include "tests/cpp/categorical/one_hot.hpp"

namespace {

using Samples = std::vector<arma::uword>;

// Categories 0, 1, 2 with 10 samples each; every category is pure in its own class.
struct ThreePureCategories {
  std::vector<int> category;
  arma::Mat<float> X;
  arma::Row<arma::uword> labels;
  arma::Row<float> weights;
  ThreePureCategories() {
    for (int c = 0; c < 3; ++c) category.insert(category.end(), 10, c);
    X = oneHot(3, category);
    labels.set_size(30);
    for (arma::uword s = 0; s < 30; ++s) labels[s] = static_cast<arma::uword>(category[s]);
    weights.ones(30);
  }
};

TEST(CategoricalSplitter, PeelsTheEarliestListedCategoryOnEqualGains) {
  ThreePureCategories data;
  // Listed out of row order: the tie is decided by the order of the list, not by the row.
  const std::vector<arma::uword> rows = {2, 0, 1};
  CategoricalClassificationSplitter splitter(data.X, data.weights, rows, data.labels, 3,
                                             SplitCriterion::Gini);
  CategoricalSplitCandidate root;
  splitter.makeRoot(root);
  EXPECT_EQ(root.samples, iota(0, 30));
  EXPECT_EQ(root.categories, rows);
  EXPECT_NEAR(root.impurity, 2.0 / 3.0, 1e-15);

  ASSERT_TRUE(splitter.findBestSplit(root, 1));
  EXPECT_EQ(root.bestCategory, 2u);
  EXPECT_NEAR(root.gain, 1.0 / 3.0, 1e-15);
  EXPECT_EQ(root.inSamples, iota(20, 30));
  EXPECT_EQ(root.outSamples, iota(0, 20));

  const std::vector<CategoricalSplitCandidate> children = splitter.makeChildren(root);
  ASSERT_EQ(children.size(), 2u);
  const CategoricalSplitCandidate& out = children[0];
  const CategoricalSplitCandidate& in = children[1];
  EXPECT_FALSE(out.terminal);
  EXPECT_TRUE(in.terminal);
  EXPECT_EQ(out.depth, 1u);
  EXPECT_EQ(in.depth, 1u);
  EXPECT_EQ(out.categories, (std::vector<arma::uword>{0, 1}));
  EXPECT_TRUE(in.categories.empty());
  EXPECT_EQ(in.impurity, 0.0);
  EXPECT_EQ(out.count, 20u);
  EXPECT_EQ(out.weight, 20.0);

  CategoricalSplitCandidate next = out;
  ASSERT_TRUE(splitter.findBestSplit(next, 1));
  EXPECT_EQ(next.bestCategory, 0u);
  EXPECT_NEAR(next.gain, 0.5, 1e-15);

  // The peeled-off side is never split again, and nothing is written to it.
  CategoricalSplitCandidate terminal = in;
  terminal.gain = 7.0;
  EXPECT_FALSE(splitter.findBestSplit(terminal, 1));
  EXPECT_EQ(terminal.gain, 7.0);
}

TEST(CategoricalSplitter, SkipsSidesBelowMinLeafSizeAndZeroWeightNodes) {
  // Row 0 is held by nobody, row 1 by everybody, row 2 separates the classes.
  arma::Mat<float> X(3, 6, arma::fill::zeros);
  X.row(1).fill(1.0f);
  X(2, 0) = X(2, 1) = X(2, 2) = 1.0f;
  const arma::Row<arma::uword> labels = {1, 1, 1, 0, 0, 0};
  arma::Row<float> weights(6, arma::fill::ones);
  const std::vector<arma::uword> rows = {0, 1, 2};
  CategoricalClassificationSplitter splitter(X, weights, rows, labels, 2, SplitCriterion::Gini);
  CategoricalSplitCandidate root;
  splitter.makeRoot(root);

  CategoricalSplitCandidate c = root;
  ASSERT_TRUE(splitter.findBestSplit(c, 1));
  EXPECT_EQ(c.bestCategory, 2u);
  EXPECT_DOUBLE_EQ(c.gain, 0.5);

  c = root;
  EXPECT_FALSE(splitter.findBestSplit(c, 4));  // no side of any category reaches 4
  EXPECT_EQ(c.gain, 0.0);

  // minLeafSize 0 admits the empty sides; row 2 still wins with the only positive gain.
  c = root;
  ASSERT_TRUE(splitter.findBestSplit(c, 0));
  EXPECT_EQ(c.bestCategory, 2u);

  weights.zeros();
  c = root;
  c.gain = 3.0;
  EXPECT_FALSE(splitter.findBestSplit(c, 1));
  EXPECT_EQ(c.gain, 0.0);
}

TEST(CategoricalClassificationSplitter, ImpurityAndLeafValue) {
  const arma::Mat<float> X(1, 5, arma::fill::zeros);
  const arma::Row<arma::uword> labels = {0, 1, 1, 2, 2};
  const arma::Row<float> weights(5, arma::fill::ones);
  const std::vector<arma::uword> rows = {0};
  CategoricalClassificationSplitter gini(X, weights, rows, labels, 3, SplitCriterion::Gini);
  CategoricalClassificationSplitter entropy(X, weights, rows, labels, 3, SplitCriterion::Entropy);
  EXPECT_EQ(entropy.impurity({0, 1, 1, 0}), 1.0);  // two classes of equal weight, exactly 1 bit
  EXPECT_EQ(gini.impurity({0, 1}), 0.5);
  EXPECT_EQ(gini.impurity({}), 0.0);
  EXPECT_EQ(gini.leafValue({0, 1, 2, 3, 4}), 1u);  // classes 1 and 2 tie: the smaller wins
  EXPECT_EQ(gini.leafValue({}), 0u);
  EXPECT_EQ(gini.stats({0, 3, 4}), (std::vector<double>{1.0, 0.0, 2.0}));

  CategoricalClassificationSplitter bad(X, weights, rows, labels, 3, SplitCriterion::SquaredError);
  try {
    bad.impurity({0});
    FAIL() << "expected invalid_argument";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "CategoricalClassificationSplitter requires Gini or Entropy");
  }
}

// ---- Brute-force cross-check on small random one-hot data ------------------------------

struct RandomNode {
  arma::Mat<float> X;
  arma::Row<arma::uword> labels;
  arma::Row<float> targets;
  arma::Row<float> weights;
  std::vector<arma::uword> rows;  // a random subset of the category rows, in random order
  Samples samples;                // a random subset of the samples, in random order
};

RandomNode randomNode(std::mt19937& rng, std::uint64_t numClasses) {
  RandomNode node;
  const arma::uword numRows = 2 + rng() % 5;
  const arma::uword n = 1 + rng() % 25;
  node.X.zeros(numRows, n);
  node.labels.set_size(n);
  node.targets.set_size(n);
  node.weights.set_size(n);
  for (arma::uword s = 0; s < n; ++s) {
    const arma::uword pick = rng() % (numRows + 1);  // numRows: no category at all
    if (pick < numRows) node.X(pick, s) = 1.0f;
    if (rng() % 8 == 0) node.X(rng() % numRows, s) = 0.75f;  // now and then a second one
    node.labels[s] = rng() % numClasses;
    node.targets[s] = static_cast<float>(rng() % 7) - 2.0f;
    node.weights[s] = static_cast<float>(rng() % 4);  // includes zero weights
  }
  for (arma::uword r = 0; r < numRows; ++r) {
    if (rng() % 4 != 0) node.rows.push_back(r);
  }
  std::shuffle(node.rows.begin(), node.rows.end(), rng);
  for (arma::uword s = 0; s < n; ++s) {
    if (rng() % 5 != 0) node.samples.push_back(s);
  }
  std::shuffle(node.samples.begin(), node.samples.end(), rng);
  return node;
}

// Class-weight impurity written out independently of the splitter.
double handClassImpurity(const RandomNode& d, const Samples& list, std::uint64_t numClasses,
                         bool gini) {
  double total = 0.0;
  std::vector<double> v(numClasses, 0.0);
  for (arma::uword s : list) {
    total += d.weights[s];
    v[d.labels[s]] += d.weights[s];
  }
  if (total <= 0) return 0.0;
  double result = gini ? 1.0 : 0.0;
  for (double vk : v) {
    const double p = vk / total;
    if (gini)
      result -= p * p;
    else if (vk > 0)
      result -= p * std::log2(p);
  }
  return result;
}

// Weighted variance (two-pass) or weighted mean absolute deviation about the weighted median
// found by trying every target as the median candidate.
double handRegressionImpurity(const RandomNode& d, const Samples& list, bool squared) {
  double total = 0.0;
  for (arma::uword s : list) total += d.weights[s];
  if (total <= 0) return 0.0;
  if (squared) {
    double mean = 0.0;
    for (arma::uword s : list) mean += d.weights[s] * d.targets[s];
    mean /= total;
    double var = 0.0;
    for (arma::uword s : list) var += d.weights[s] * (d.targets[s] - mean) * (d.targets[s] - mean);
    return var / total;
  }
  // Any weighted median minimises the absolute deviation, so the minimum over the candidates
  // is the impurity whichever median the tie rule picks.
  double best = std::numeric_limits<double>::infinity();
  for (arma::uword m : list) {
    double dev = 0.0;
    for (arma::uword s : list) dev += d.weights[s] * std::fabs(d.targets[s] - d.targets[m]);
    best = std::min(best, dev / total);
  }
  return best;
}

struct HandSplit {
  bool admissible = false;
  double gain = 0.0;
  Samples in, out;
};

template <typename Impurity>
std::vector<HandSplit> handSplits(const RandomNode& d, std::uint64_t minLeafSize,
                                  Impurity&& impurity) {
  double total = 0.0;
  for (arma::uword s : d.samples) total += d.weights[s];
  std::vector<HandSplit> splits;
  for (arma::uword c : d.rows) {
    HandSplit split;
    for (arma::uword s : d.samples) (d.X(c, s) >= 0.5f ? split.in : split.out).push_back(s);
    split.admissible = split.in.size() >= minLeafSize && split.out.size() >= minLeafSize;
    double wi = 0.0, wo = 0.0;
    for (arma::uword s : split.in) wi += d.weights[s];
    for (arma::uword s : split.out) wo += d.weights[s];
    split.gain = impurity(d.samples) - (impurity(split.in) * wi + impurity(split.out) * wo) / total;
    splits.push_back(split);
  }
  return splits;
}

// The splitter must pick an admissible category of (near) maximal gain, with no earlier
// category clearly better, and report its sides exactly.
void expectAgreesWithHand(CategoricalSplitter<double, unsigned long long>* cls,
                          CategoricalSplitter<double, float>* reg, const RandomNode& d,
                          const std::vector<HandSplit>& hand, std::uint64_t minLeafSize,
                          double tolerance) {
  CategoricalSplitCandidate c;
  c.samples = d.samples;
  c.categories = d.rows;
  const bool found = cls ? cls->findBestSplit(c, minLeafSize) : reg->findBestSplit(c, minLeafSize);

  double total = 0.0;
  for (arma::uword s : d.samples) total += d.weights[s];
  bool anyAdmissible = false;
  double bestGain = -std::numeric_limits<double>::infinity();
  for (const HandSplit& h : hand) {
    if (h.admissible) {
      anyAdmissible = true;
      bestGain = std::max(bestGain, h.gain);
    }
  }
  const bool expectSplit = total > 0 && anyAdmissible;
  ASSERT_EQ(found, expectSplit);
  if (!found) {
    EXPECT_EQ(c.gain, 0.0);
    return;
  }
  std::size_t chosen = 0;
  while (d.rows[chosen] != c.bestCategory) ++chosen;
  const HandSplit& pick = hand[chosen];
  ASSERT_TRUE(pick.admissible);
  EXPECT_NEAR(c.gain, pick.gain, tolerance);
  EXPECT_GE(pick.gain, bestGain - tolerance);
  for (std::size_t earlier = 0; earlier < chosen; ++earlier) {
    if (hand[earlier].admissible) EXPECT_LE(hand[earlier].gain, pick.gain + tolerance);
  }
  EXPECT_EQ(c.inSamples, pick.in);
  EXPECT_EQ(c.outSamples, pick.out);
}

// Class counts on both sides of the fixed-size class-weight buffers (at most 4, at most 16).
const std::uint64_t kClassCounts[] = {2, 3, 4, 5, 16, 17, 33, 40};

// Class weights and the majority class of the node's samples and of every category's side.
// The weights are small integers, so every sum is exact and ties are common: the smallest
// class of the largest weight must win, an all-zero list gives class 0.
void expectClassStatisticsByHand(CategoricalClassificationSplitter& splitter, const RandomNode& d,
                                 std::uint64_t numClasses) {
  std::vector<Samples> lists = {d.samples, {}};
  for (arma::uword c : d.rows) {
    Samples in;
    for (arma::uword s : d.samples) {
      if (d.X(c, s) >= 0.5f) in.push_back(s);
    }
    lists.push_back(in);
  }
  for (const Samples& list : lists) {
    std::vector<double> v(numClasses, 0.0);
    for (arma::uword s : list) v[d.labels[s]] += d.weights[s];
    unsigned long long majority = 0;
    for (std::uint64_t k = 0; k < numClasses; ++k) {
      if (v[k] > v[majority]) majority = k;
    }
    EXPECT_EQ(splitter.stats(list), v);
    EXPECT_EQ(splitter.leafValue(list), majority);
  }
}

TEST(CategoricalSplitter, FindBestSplitAgreesWithTryingEveryCategoryByHand) {
  std::mt19937 rng(20240611);
  for (int trial = 0; trial < 800; ++trial) {
    SCOPED_TRACE(trial);
    const std::uint64_t numClasses = trial < 400 ? 2 + rng() % 3 : kClassCounts[trial % 8];
    const RandomNode d = randomNode(rng, numClasses);
    const std::uint64_t minLeafSize = rng() % 4;
    for (SplitCriterion criterion : {SplitCriterion::Gini, SplitCriterion::Entropy}) {
      CategoricalClassificationSplitter splitter(d.X, d.weights, d.rows, d.labels, numClasses,
                                                 criterion);
      const auto hand = handSplits(d, minLeafSize, [&](const Samples& list) {
        return handClassImpurity(d, list, numClasses, criterion == SplitCriterion::Gini);
      });
      expectAgreesWithHand(&splitter, nullptr, d, hand, minLeafSize, 1e-12);
      expectClassStatisticsByHand(splitter, d, numClasses);
    }
    for (SplitCriterion criterion : {SplitCriterion::SquaredError, SplitCriterion::AbsoluteError}) {
      CategoricalRegressionSplitter splitter(d.X, d.weights, d.rows, d.targets, criterion);
      const auto hand = handSplits(d, minLeafSize, [&](const Samples& list) {
        return handRegressionImpurity(d, list, criterion == SplitCriterion::SquaredError);
      });
      expectAgreesWithHand(nullptr, &splitter, d, hand, minLeafSize, 1e-9);
    }
  }
}

}  // namespace
