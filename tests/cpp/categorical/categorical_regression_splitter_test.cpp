/*
 * Checks a regression splitter's leaf value, impurity and statistics against hand-worked numbers.
 * A parameterised table runs both regression criteria over equal, zero and negative weights and
 * empty lists. A separate test checks the statistics per criterion, and that a classification
 * criterion is refused when an operation runs, not at construction.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/categorical/categorical_regression_splitter.hpp"

namespace {

struct LeafCase {
  std::string name;
  SplitCriterion criterion;
  std::vector<float> targets;
  std::vector<float> weights;
  float prediction;
  double impurity;
};

// GoogleTest finds this overload through the namespace of LeafCase, so a failure names the case
// instead of dumping bytes.
void PrintTo(const LeafCase& c, std::ostream* os) { *os << c.name; }

class RegressionLeafTable : public ::testing::TestWithParam<LeafCase> {};

TEST_P(RegressionLeafTable, PredictionAndImpurity) {
  const LeafCase& c = GetParam();
  const arma::uword n = c.targets.size();
  const arma::Mat<float> X(1, n, arma::fill::zeros);
  const arma::Row<float> targets(c.targets);
  const arma::Row<float> weights(c.weights);
  const std::vector<arma::uword> rows = {0};
  CategoricalRegressionSplitter splitter(X, weights, rows, targets, c.criterion);
  std::vector<arma::uword> all;
  for (arma::uword s = 0; s < n; ++s) all.push_back(s);
  EXPECT_EQ(splitter.leafValue(all), c.prediction);
  EXPECT_NEAR(splitter.impurity(all), c.impurity, 1e-12);
}

const SplitCriterion SE = SplitCriterion::SquaredError;
const SplitCriterion AE = SplitCriterion::AbsoluteError;

// In squared_weighted the mean is (3*1 + 1*3) / 4 = 1.5 and the variance (3*0.25 + 1*2.25) / 4 =
// 0.75. In absolute_zero_weight_in_the_middle the expected median is midway between 2 and 3, with
// deviation (1.5 + 0.5) / 2 = 1. Names become test name suffixes, so they must be unique.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegressionLeafTable,
    ::testing::Values(
        LeafCase{"squared_two_equal_weights", SE, {1, 3}, {1, 1}, 2.0f, 1.0},
        LeafCase{"absolute_two_equal_weights_midpoint", AE, {1, 3}, {1, 1}, 2.0f, 1.0},
        LeafCase{"absolute_zero_weight_in_the_middle", AE, {1, 2, 3}, {1, 0, 1}, 2.5f, 1.0},
        LeafCase{"absolute_heavier_lower", AE, {1, 3}, {2, 1}, 1.0f, 2.0 / 3.0},
        LeafCase{"squared_weighted", SE, {1, 3}, {3, 1}, 1.5f, 0.75},
        LeafCase{"absolute_negative_weight", AE, {1, 3, 5}, {1, -1, 1}, 0.0f, 0.0},
        LeafCase{"squared_empty", SE, {}, {}, 0.0f, 0.0},
        LeafCase{"absolute_empty", AE, {}, {}, 0.0f, 0.0},
        LeafCase{"squared_zero_weight", SE, {4, 6}, {0, 0}, 0.0f, 0.0},
        LeafCase{"absolute_zero_weight", AE, {4, 6}, {0, 0}, 0.0f, 0.0}),
    [](const ::testing::TestParamInfo<LeafCase>& info) { return info.param.name; });

TEST(CategoricalRegressionSplitter, StatsAndCriterionCheck) {
  const arma::Mat<float> X(1, 3, arma::fill::zeros);
  const arma::Row<float> targets = {1.0f, 2.0f, 4.0f};
  arma::Row<float> weights = {2.0f, 1.0f, 0.5f};
  const std::vector<arma::uword> rows = {0};
  CategoricalRegressionSplitter squared(X, weights, rows, targets, SplitCriterion::SquaredError);
  CategoricalRegressionSplitter absolute(X, weights, rows, targets, SplitCriterion::AbsoluteError);
  // The pair is the weighted sum 2*1 + 1*2 + 0.5*4 = 6 and the weighted sum of squares 2*1 + 1*4 +
  // 0.5*16 = 14.
  EXPECT_EQ(squared.stats({0, 1, 2}), (std::vector<double>{6.0, 14.0}));
  EXPECT_TRUE(absolute.stats({0, 1, 2}).empty());

  const std::string message =
      "CategoricalRegressionSplitter requires SquaredError or AbsoluteError";
  CategoricalRegressionSplitter bad(X, weights, rows, targets, SplitCriterion::Gini);
  for (int op = 0; op < 3; ++op) {
    try {
      if (op == 0) bad.leafValue({0});
      if (op == 1) bad.impurity({0});
      if (op == 2) bad.stats({0});
      FAIL() << "operation " << op << " accepted a classification criterion";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(e.what(), message);
    }
  }
  // A list of no weight has impurity 0 before the criterion is looked at.
  weights.zeros();
  // Holds only if the splitter reads the caller's weights at call time: a copy taken at
  // construction would still weigh 3 here and throw.
  EXPECT_EQ(bad.impurity({0, 1}), 0.0);
}

}  // namespace
