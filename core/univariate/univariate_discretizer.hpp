#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/common/float_checks.hpp"
#include "core/common/sample_order.hpp"
#include "core/common/statistics_budget.hpp"
#include "core/common/tree_state.hpp"
#include "core/frontiers/grow_tree.hpp"
#include "core/univariate/inner_discretizer_base.hpp"
#include "core/univariate/splitter.hpp"
#include "core/univariate/univariate_split_candidate.hpp"
#include "core/univariate/univariate_thresholds.hpp"

// A one-feature tree whose leaves are value intervals. Bin k is the k-th interval from the
// left; the extra last bin holds the samples whose value is NaN or infinite.
template <typename StatT, typename T>
class UnivariateDiscretizer : public UnivariateThresholds,
                              public virtual InnerDiscretizerBase<StatT> {
 public:
  using Base = InnerDiscretizerBase<StatT>;

  TreeState treeState = TreeState::Untrained;
  std::uint64_t feature = 0;
  std::vector<T> binPredictions;
  // Upper bound of each bin; strictly ascending with +infinity last.
  std::vector<double> thresholds_;
  // Current leaves keyed by their (begin, end) position range: iteration runs left to right.
  std::map<std::pair<std::uint64_t, std::uint64_t>, UnivariateSplitCandidate> leaves;
  std::vector<double> nonFiniteStats;
  std::uint64_t nonFiniteCount = 0;
  double nonFiniteWeight = 0.0;
  std::vector<arma::uword> nonFiniteSamples;

  std::uint64_t numLeaves() const override { return this->numLeaves_; }

  const std::vector<double>& thresholds() const override { return thresholds_; }

  void transform(const arma::Mat<float>& X, arma::Row<arma::uword>& out) const override {
    requireTrained();
    if (binnedFeature_ >= X.n_rows) {
      throw std::invalid_argument("Trained feature must be an index < X.n_rows");
    }
    out.zeros(X.n_cols);
    for (arma::uword i = 0; i < X.n_cols; ++i) out[i] = binOf(X.at(binnedFeature_, i));
  }

  std::uint64_t binForFeatureValues(const std::vector<float>& featureValues) const override {
    requireTrained();
    if (featureValues.empty()) throw std::runtime_error("featureValues is empty");
    return binOf(featureValues[0]);
  }

 protected:
  // The finite training samples in ascending value order, with their rows.
  template <typename Y>
  struct SortedRows {
    arma::Col<arma::uword> sortedIdx;
    arma::Row<Y> targets;
    arma::Row<float> values;
    arma::Row<float> weights;
  };

  // Checks the training shapes and returns the feature to train on; changes nothing.
  static std::uint64_t checkedFeature(const arma::Mat<float>& X,
                                      const arma::Col<arma::uword>& features, arma::uword yLength) {
    if (yLength != X.n_cols) throw std::invalid_argument("y length must equal X.n_cols");
    const arma::uword f = features(0);  // bound-checked: an empty list fails here
    if (f >= X.n_rows) throw std::invalid_argument("features(0) must be < X.n_rows");
    return f;
  }

  static double sampleWeight(const arma::Row<float>& sample_weights, arma::uword s) {
    return sample_weights.n_elem == 0 ? 1.0 : static_cast<double>(sample_weights(s));
  }

  // Orders the samples by `feature` and summarises the non-finite ones: `addNonFinite(s, w)`
  // is called for each of them, after nonFiniteStats has been reset to `statsWidth` zeros.
  template <typename AddNonFinite>
  SampleOrder orderAndSummarise(const arma::Mat<float>& X, const arma::Row<float>& sample_weights,
                                std::uint64_t statsWidth, AddNonFinite&& addNonFinite) {
    // Read in place, one value every X.n_rows floats; a matrix without columns may have no
    // memory at all, and is not touched.
    SampleOrder order =
        orderSamplesByValue(X.n_cols == 0 ? nullptr : X.colptr(0) + feature, X.n_cols, X.n_rows);
    nonFiniteStats.assign(statsWidth, 0.0);
    nonFiniteCount = 0;
    nonFiniteWeight = 0.0;
    nonFiniteSamples.clear();
    for (arma::uword k = order.numFinite; k < order.order.n_elem; ++k) {
      const arma::uword s = order.order[k];
      const double w = sampleWeight(sample_weights, s);
      addNonFinite(s, w);
      ++nonFiniteCount;
      nonFiniteWeight += w;
      nonFiniteSamples.push_back(s);
    }
    return order;
  }

  // The weights of the finite samples, in sorted order (ones when sample_weights is empty).
  static arma::Row<float> sortedWeights(const SampleOrder& order,
                                        const arma::Row<float>& sample_weights) {
    const arma::uword n = order.numFinite;
    arma::Row<float> out(n, arma::fill::none);  // every entry is written below
    const arma::uword* const sampleOf = order.order.memptr();
    float* const w = out.memptr();
    const arma::uword available = sample_weights.n_elem;
    const float* const given = sample_weights.memptr();
    // Unit weights, the common case, need no gather.
    if (available == 0 || (available >= order.order.n_elem && allOnes(given, available))) {
      out.fill(1.0f);
      return out;
    }
    for (arma::uword k = 0; k < n; ++k) {
      const arma::uword s = sampleOf[k];
      if (s >= available) {
        throw std::invalid_argument("sample_weights index out of range for training sample order");
      }
      w[k] = given[s];
    }
    return out;
  }

  // The rows of the finite samples, in sorted order.
  template <typename Y>
  static SortedRows<Y> gatherRows(const SampleOrder& order, const arma::Row<Y>& y,
                                  const arma::Row<float>& sample_weights) {
    const arma::uword n = order.numFinite;
    SortedRows<Y> rows;
    rows.sortedIdx = order.order.head(n);
    rows.targets.set_size(n);
    rows.values = order.sortedValues;
    rows.weights.set_size(n);
    for (arma::uword k = 0; k < n; ++k) {
      const arma::uword s = rows.sortedIdx[k];
      rows.targets[k] = y[s];
      if (sample_weights.n_elem == 0) {
        rows.weights[k] = 1.0f;
      } else if (s >= sample_weights.n_elem) {
        throw std::invalid_argument("sample_weights index out of range for training sample order");
      } else {
        rows.weights[k] = sample_weights[s];
      }
    }
    return rows;
  }

  void buildTree(Splitter<StatT, T>& splitter, std::uint64_t minLeafSize, double minGainSplit,
                 std::uint64_t maxDepth, std::uint64_t maxLeafNodes, StatisticsBudget& budget) {
    leaves.clear();
    GrowthLimits limits;
    limits.minLeafSize = minLeafSize;
    limits.minGainSplit = minGainSplit;
    limits.maxDepth = maxDepth;
    limits.maxLeafNodes = maxLeafNodes;
    const UnivariateSplitCandidate root = splitter.makeRoot();
    leaves[{root.begin, root.end}] = root;
    std::uint64_t splitsFound = 0;
    growTree(
        limits, root,
        [this, &splitter, &splitsFound, &budget](UnivariateSplitCandidate& c,
                                                 std::uint64_t minLeaf) {
          budget.require(splitter.numStats, statisticsHeld(splitsFound, leaves.size()));
          const bool found = splitter.findBestSplit(c, minLeaf);
          if (found) ++splitsFound;
          return found;
        },
        [&splitter](const UnivariateSplitCandidate& c) { return splitter.makeChildren(c); },
        [this](const UnivariateSplitCandidate& c,
               const std::vector<UnivariateSplitCandidate>& children) {
          leaves.erase({c.begin, c.end});
          for (const UnivariateSplitCandidate& child : children) {
            leaves[{child.begin, child.end}] = child;
          }
        });
    // processLeaves copies one vector per leaf while the splitter's store is still alive.
    budget.require(splitter.numStats,
                   statisticsHeld(splitsFound, leaves.size()) - kScanStatistics + 1);
    treeState = TreeState::Grown;
    this->numLeaves_ = leaves.size();
  }

  // Statistics vectors a training holds while it searches a split: nonFiniteStats, the
  // root's, the two sides kept for every split found so far, one per current leaf (the copies
  // processLeaves will make), and the scan's own (running left and right, the best split's two).
  static constexpr std::uint64_t kScanStatistics = 4;
  static std::uint64_t statisticsHeld(std::uint64_t splitsFound, std::uint64_t leafCount) {
    return 2 + 2 * splitsFound + leafCount + kScanStatistics;
  }

  void processLeaves(const arma::Col<arma::uword>& sortedIdx, Splitter<StatT, T>& splitter) {
    if (treeState != TreeState::Grown) {
      throw std::runtime_error("tree must be fit before leaves are processed");
    }
    // Outputs are rebuilt from here on; a failure part-way must not leave a discretizer that
    // answers from half-replaced outputs, so reads are refused until this completes.
    this->trained = false;
    this->inSampleDiscretizations.clear();
    binPredictions.clear();
    thresholds_.clear();
    this->leafStats.clear();
    this->leafSampleCounts.clear();
    this->leafNodeWeights.clear();
    for (const auto& entry : leaves) {
      const UnivariateSplitCandidate& c = entry.second;
      const arma::subview_col<arma::uword> members = sortedIdx.subvec(c.begin, c.end);
      this->inSampleDiscretizations.emplace_back(members.colmem, members.colmem + members.n_elem);
      binPredictions.push_back(splitter.leafValue(c));
      this->leafStats.push_back(splitter.partitionStats(c));
      this->leafSampleCounts.push_back(c.count);
      this->leafNodeWeights.push_back(c.weight);
      thresholds_.push_back(c.upperBound);
    }
    treeState = TreeState::LeavesProcessed;
    this->inSampleDiscretizations.push_back(nonFiniteSamples);
    this->leafStats.emplace_back(nonFiniteStats.begin(), nonFiniteStats.end());
    this->leafSampleCounts.push_back(nonFiniteCount);
    this->leafNodeWeights.push_back(nonFiniteWeight);
    binnedFeature_ = feature;
    this->trained = true;
  }

 private:
  // The feature the current bins were built on. `feature` already names the feature of a
  // training call that has not produced bins (every value non-finite, or a failure before the
  // leaves were processed) while the earlier bins stay readable; transform must keep reading
  // the column those bins belong to.
  std::uint64_t binnedFeature_ = 0;

  void requireTrained() const {
    if (!this->trained) {
      throw std::runtime_error("Cannot use discretizer outputs without first training it");
    }
  }

  std::uint64_t binOf(float value) const {
    return thresholdBin(thresholds_, this->leafStats.size() - 1, value);
  }
};

// Compiled once, in univariate_families.cpp.
extern template class UnivariateDiscretizer<double, unsigned long long>;
extern template class UnivariateDiscretizer<double, float>;
