#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/categorical/categorical_classification_splitter.hpp"
#include "core/criteria/class_weights.hpp"
#include "core/univariate/entropy_splitter.hpp"
#include "core/univariate/gini_splitter.hpp"

namespace {

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A class-weight vector with the total passed beside it, which need not be the sum of the
// entries (the categorical engine totals the sample weights instead).
struct PolicyCase {
  std::string name;
  std::vector<double> classWeights;
  double total;
  double gini;
  double entropy;
  std::uint64_t majority;
};

void PrintTo(const PolicyCase& c, std::ostream* os) { *os << c.name; }

class ClassWeightPolicies : public ::testing::TestWithParam<PolicyCase> {};

TEST_P(ClassWeightPolicies, ImpuritiesAndMajority) {
  const PolicyCase& c = GetParam();
  EXPECT_NEAR(GiniCriterion::impurity(c.classWeights, c.total), c.gini, 1e-15);
  EXPECT_NEAR(EntropyCriterion::impurity(c.classWeights, c.total), c.entropy, 1e-15);
  EXPECT_NEAR(EntropyCriterion::impurityOfNegatedTerms(c.classWeights, c.total), c.entropy, 1e-15);
  EXPECT_EQ(majorityClass(c.classWeights), c.majority);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClassWeightPolicies,
    ::testing::Values(PolicyCase{"two_equal_classes", {1, 1}, 2, 0.5, 1.0, 0},
                      PolicyCase{"one_to_three", {1, 3}, 4, 0.375, 0.8112781244591328, 1},
                      // The total is taken as given: two classes of a quarter each.
                      PolicyCase{"total_larger_than_the_entries", {1, 1}, 4, 0.875, 1.0, 0},
                      PolicyCase{"tie_after_a_zero_class", {0, 5, 5, 0}, 10, 0.5, 1.0, 1},
                      PolicyCase{"zero_total", {0, 0, 0}, 0, 0.0, 0.0, 0},
                      PolicyCase{"negative_total", {-1, 0.5}, -0.5, 0.0, 0.0, 1},
                      PolicyCase{"entropy_skips_non_positive_entries", {2, -1}, 1, -4.0, -2.0, 0},
                      PolicyCase{"single_class", {7}, 7, 0.0, 0.0, 0},
                      PolicyCase{"empty_vector", {}, 1, 1.0, 0.0, 0},
                      PolicyCase{"largest_last", {1, 2, 3, 4}, 10, 0.7, 1.8464393446710154, 3}),
    [](const ::testing::TestParamInfo<PolicyCase>& info) { return info.param.name; });

TEST(ClassWeightTotal, AddsTheEntriesInClassOrder) {
  EXPECT_EQ(classWeightTotal(std::vector<double>{}), 0.0);
  EXPECT_EQ(classWeightTotal(std::vector<double>{1.5, 2.5, -1}), 3.0);
  // 1 + 2^53 rounds back to 2^53 before the second 1 is added: order matters.
  const double big = 9007199254740992.0;
  EXPECT_EQ(classWeightTotal(std::vector<double>{big, 1, 1}), big);
  EXPECT_EQ(classWeightTotal(std::vector<double>{1, 1, big}), big + 2);
}

// A pure node has entropy zero in both forms, but with opposite signs: the numeric form
// negates the sum at the end, the categorical one negates every term.
TEST(EntropyCriterion, TheTwoFormsDifferOnlyInTheSignOfAZeroEntropy) {
  for (const std::vector<double>& pure : {std::vector<double>{0, 5, 0}, std::vector<double>{3}}) {
    const double total = classWeightTotal(pure);
    const double numeric = EntropyCriterion::impurity(pure, total);
    const double categorical = EntropyCriterion::impurityOfNegatedTerms(pure, total);
    EXPECT_EQ(numeric, 0.0);
    EXPECT_TRUE(std::signbit(numeric));
    EXPECT_EQ(categorical, 0.0);
    EXPECT_FALSE(std::signbit(categorical));
  }
  std::mt19937 rng(3);
  for (int trial = 0; trial < 500; ++trial) {
    std::vector<double> v(1 + rng() % 6);
    for (double& s : v) s = (rng() % 4 == 0) ? 0.0 : std::ldexp(double(rng() % 1000), -3);
    const double total = classWeightTotal(v);
    const double numeric = EntropyCriterion::impurity(v, total);
    const double categorical = EntropyCriterion::impurityOfNegatedTerms(v, total);
    if (numeric != 0.0) EXPECT_TRUE(sameBits(numeric, categorical)) << trial;
  }
}

// Both engines reach the criteria through these policies: the numeric splitters with the
// class-order total, the categorical splitter with the sample weights summed in list order.
TEST(ClassWeightPolicies, BothEnginesComputeThroughThePolicies) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> weight(0.0f, 4.0f);
  for (int trial = 0; trial < 300; ++trial) {
    SCOPED_TRACE(trial);
    const std::uint64_t numClasses = 1 + rng() % 17;
    const arma::uword n = 1 + rng() % 40;
    const arma::Row<float> values(n, arma::fill::zeros);
    arma::Row<float> weights(n);
    arma::Row<arma::uword> labels(n);
    for (arma::uword s = 0; s < n; ++s) {
      weights[s] = trial % 5 == 0 ? 1.0f : weight(rng);
      labels[s] = trial % 7 == 0 ? 0 : rng() % numClasses;
    }
    GiniSplitter gini(values, weights, labels, numClasses);
    EntropySplitter entropy(values, weights, labels, numClasses);
    const arma::Mat<float> X(1, n, arma::fill::zeros);
    const std::vector<arma::uword> rows = {0};
    CategoricalClassificationSplitter catGini(X, weights, rows, labels, numClasses,
                                              SplitCriterion::Gini);
    CategoricalClassificationSplitter catEntropy(X, weights, rows, labels, numClasses,
                                                 SplitCriterion::Entropy);
    std::vector<arma::uword> list;
    std::vector<double> classWeights(numClasses, 0.0);
    for (arma::uword j = 0; j < n; ++j) {
      const arma::uword s = (j * 7) % n;
      list.push_back(s);
      classWeights[labels[s]] += weights[s];
      const double classOrder = classWeightTotal(classWeights);
      const double listOrder = catGini.weightOf(list);
      EXPECT_TRUE(sameBits(gini.impurity(classWeights, 0, 0),
                           GiniCriterion::impurity(classWeights, classOrder)));
      EXPECT_TRUE(sameBits(entropy.impurity(classWeights, 0, 0),
                           EntropyCriterion::impurity(classWeights, classOrder)));
      EXPECT_TRUE(
          sameBits(catGini.impurity(list), GiniCriterion::impurity(classWeights, listOrder)));
      EXPECT_TRUE(sameBits(catEntropy.impurity(list),
                           EntropyCriterion::impurityOfNegatedTerms(classWeights, listOrder)));
      EXPECT_EQ(catGini.leafValue(list), majorityClass(classWeights));
    }
  }
}

// Sample order and class order total differently: with weights 1, 2^53, 1 on classes 0, 1, 0
// the sample-order sum loses both ones, the class-order sum keeps them. The categorical
// splitter uses the former, and so finds the node pure.
TEST(ClassWeightPolicies, TheCategoricalSplitterTotalsInSampleOrder) {
  const arma::Mat<float> X(1, 3, arma::fill::zeros);
  const arma::Row<float> weights = {1.0f, 9007199254740992.0f, 1.0f};
  const arma::Row<arma::uword> labels = {0, 1, 0};
  const std::vector<arma::uword> rows = {0};
  CategoricalClassificationSplitter gini(X, weights, rows, labels, 2, SplitCriterion::Gini);
  const std::vector<double> classWeights = gini.classWeights({0, 1, 2});
  ASSERT_NE(gini.weightOf({0, 1, 2}), classWeightTotal(classWeights));
  EXPECT_EQ(gini.impurity({0, 1, 2}), 0.0);
  EXPECT_GT(GiniCriterion::impurity(classWeights, classWeightTotal(classWeights)), 0.0);
}

}  // namespace
