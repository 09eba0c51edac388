#pragma once

#include <cstdint>

#include "core/criteria/squared_error.hpp"
#include "core/univariate/regression_discretizer.hpp"
#include "core/univariate/squared_error_splitter.hpp"
#include "core/univariate/univariate_discretizer.hpp"

// S is SquaredErrorSplitter or AbsoluteErrorSplitter. The non-finite bin keeps the sums of
// w*y and w*y*y of its samples for either criterion.
template <typename S>
class UnivariateRegressionDiscretizer : public UnivariateDiscretizer<double, float>,
                                        public RegressionDiscretizer {
 public:
  void Train(const arma::Mat<float>& X, const arma::Col<arma::uword>& features,
             const arma::Row<float>& y, std::uint64_t minLeafSize, double minGainSplit,
             std::uint64_t maxDepth, std::uint64_t maxLeafNodes,
             const arma::Row<float>& sample_weights) override {
    const std::uint64_t f = checkedFeature(X, features, y.n_elem);
    S::requireUsableTargets(X, f, y);
    feature = f;
    const SampleOrder order =
        orderAndSummarise(X, sample_weights, 2, [this, &y](arma::uword s, double w) {
          const SquaredErrorTerms t = squaredErrorTerms(w, static_cast<double>(y[s]));
          nonFiniteStats[0] += t.wy;
          nonFiniteStats[1] += t.wyy;
        });
    if (order.numFinite == 0) return;

    const SortedRows<float> rows = gatherRows(order, y, sample_weights);
    S splitter(rows.values, rows.weights, rows.targets);
    StatisticsBudget budget;
    buildTree(splitter, minLeafSize, minGainSplit, maxDepth, maxLeafNodes, budget);
    processLeaves(rows.sortedIdx, splitter);
  }
};

// Compiled once, in univariate_families.cpp; the absolute-error family is compiled where its
// splitter lives (core/absolute_error/absolute_error_discretizer.hpp).
extern template class UnivariateRegressionDiscretizer<SquaredErrorSplitter>;
