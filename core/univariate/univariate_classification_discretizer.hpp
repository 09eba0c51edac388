#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "core/common/label_check.hpp"
#include "core/common/statistics_budget.hpp"
#include "core/univariate/classification_discretizer.hpp"
#include "core/univariate/entropy_splitter.hpp"
#include "core/univariate/gini_splitter.hpp"
#include "core/univariate/univariate_discretizer.hpp"

// S is GiniSplitter or EntropySplitter.
template <typename S>
class UnivariateClassificationDiscretizer : public UnivariateDiscretizer<double, unsigned long long>,
                                            public ClassificationDiscretizer {
 public:
  void Train(const arma::Mat<float>& X, const arma::Col<arma::uword>& features,
             const arma::Row<arma::uword>& y, std::uint64_t numClasses,
             std::uint64_t minLeafSize, double minGainSplit, std::uint64_t maxDepth,
             std::uint64_t maxLeafNodes, const arma::Row<float>& sample_weights) override {
    const std::uint64_t f = checkedFeature(X, features, y.n_elem);
    requireLabelsBelow(y, numClasses);
    // Fails before anything changes when even the first split search could not fit; larger
    // trees are checked as they grow.
    StatisticsBudget budget;
    budget.require(numClasses, X.n_cols == 0 ? 1 : statisticsHeld(0, 1));
    feature = f;
    const SampleOrder order = orderAndSummarise(
        X, sample_weights, numClasses,
        [this, &y](arma::uword s, double w) { nonFiniteStats[y[s]] += w; });
    if (order.numFinite == 0) return;

    const SortedRows<arma::uword> rows = gatherRows(order, y, sample_weights);
    S splitter(rows.values, rows.weights, rows.targets, numClasses);
    buildTree(splitter, minLeafSize, minGainSplit, maxDepth, maxLeafNodes, budget);
    processLeaves(rows.sortedIdx, splitter);
  }
};

// Compiled once, in univariate_families.cpp.
extern template class UnivariateClassificationDiscretizer<GiniSplitter>;
extern template class UnivariateClassificationDiscretizer<EntropySplitter>;
