/*
 * Trains a one-feature classification tree that cuts a feature's finite values into intervals.
 * Train checks its input, sorts the samples by value, sums the weights of NaN and infinite samples
 * per class, and gathers weights and labels into sorted order. The splitter S scores splits on
 * those arrays while the inherited buildTree grows the leaves, and processLeaves then turns the
 * leaves into bins.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "core/common/label_check.hpp"
#include "core/common/statistics_budget.hpp"
#include "core/univariate/classification_discretizer.hpp"
#include "core/univariate/entropy_splitter.hpp"
#include "core/univariate/gini_splitter.hpp"
#include "core/univariate/univariate_discretizer.hpp"

// S is GiniSplitter or EntropySplitter.
template <typename S>
class UnivariateClassificationDiscretizer
    : public UnivariateDiscretizer<double, unsigned long long>,
      public ClassificationDiscretizer {
 public:
  void Train(const arma::Mat<float>& X, const arma::Col<arma::uword>& features,
             const arma::Row<arma::uword>& y, std::uint64_t numClasses, std::uint64_t minLeafSize,
             double minGainSplit, std::uint64_t maxDepth, std::uint64_t maxLeafNodes,
             const arma::Row<float>& sample_weights) override {
    const std::uint64_t f = checkedFeature(X, features, y.n_elem);
    // Labels index nonFiniteStats below, so each must be under numClasses before any sample is
    // summed.
    requireLabelsBelow(y, numClasses);
    // Fails before anything changes when even the first split search could not fit; larger
    // trees are checked as they grow.
    StatisticsBudget budget;
    // One leaf and no splits hold 2 + 0 + 1 + 4 = 7 vectors of numClasses entries; without samples
    // only nonFiniteStats is needed.
    budget.require(numClasses, X.n_cols == 0 ? 1 : statisticsHeld(0, 1));
    // Set before the ordering, which reads this member to find its row of X.
    feature = f;
    const SampleOrder order =
        orderAndSummarise(X, sample_weights, numClasses,
                          [this, &y](arma::uword s, double w) { nonFiniteStats[y[s]] += w; });
    // No tree is built here, so a first training stays untrained and transform throws.
    if (order.numFinite == 0) return;

    const arma::uword n = order.numFinite;
    const arma::Row<float> weights = sortedWeights(order, sample_weights);
    // The labels narrowed first, so that the gather in sorted order reads a small array.
    const std::size_t bytes = SortedLabels::bytesFor(numClasses);
    std::unique_ptr<unsigned char[]> sortedLabels(new unsigned char[n * bytes]);
    SortedLabels(sortedLabels.get(), bytes).visit([&](const auto* typed) {
      using Label = std::remove_cv_t<std::remove_pointer_t<decltype(typed)>>;
      Label* const out = reinterpret_cast<Label*>(sortedLabels.get());
      const arma::uword* const labels = y.memptr();
      const arma::uword* const sampleOf = order.order.memptr();
      if constexpr (sizeof(Label) == sizeof(arma::uword)) {
        for (arma::uword k = 0; k < n; ++k) out[k] = labels[sampleOf[k]];
      } else {
        // Covers all of y, since sampleOf holds original sample numbers: labels {2, 0, 1} in order
        // {1, 2, 0} give {0, 1, 2}.
        std::unique_ptr<Label[]> narrow(new Label[y.n_elem]);
        for (arma::uword s = 0; s < y.n_elem; ++s) narrow[s] = static_cast<Label>(labels[s]);
        for (arma::uword k = 0; k < n; ++k) out[k] = narrow[sampleOf[k]];
      }
    });
    // The first n entries of the order, in place.
    const arma::Col<arma::uword> sortedIdx(const_cast<arma::uword*>(order.order.memptr()), n, false,
                                           true);
    // Position k is the same sample in values, weights, labels and sortedIdx, so a leaf's range
    // fits all four.
    S splitter(order.sortedValues, weights, SortedLabels(sortedLabels.get(), bytes), numClasses);
    buildTree(splitter, minLeafSize, minGainSplit, maxDepth, maxLeafNodes, budget);
    processLeaves(sortedIdx, splitter);
  }
};

// Compiled once, in univariate_families.cpp.
extern template class UnivariateClassificationDiscretizer<GiniSplitter>;
extern template class UnivariateClassificationDiscretizer<EntropySplitter>;
