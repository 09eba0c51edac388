#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "bindings/discretizers/bind_class.hpp"
#include "core/categorical/categorical_discretizer.hpp"
#include "core/univariate/univariate_thresholds.hpp"

// Private reads of what a trained discretizer holds, so that callers need not rebuild it from
// the in-sample lists or by probing: the thresholds of a univariate class, the peel order of a
// categorical one, the per-bin statistics of all four. Each runs under the object's lock like
// the public outputs, and refuses an untrained object with their error.

// The categories a categorical chain peeled off, in bin order, as positions in the trained
// featureIndices (the first position holding the node's category row). Bin k < count - 1 is
// the in-bin of the k-th split; a category reaches it when no earlier split took it, which is
// what a one-hot probe row of that category sees in transform.
template <typename StatT, typename T>
std::vector<std::int64_t> peelOrder(const CategoricalDiscretizer<StatT, T>& d) {
  const std::uint64_t numBins = d.leafStats.size() - 1;  // the tree's bins, no-category left out
  const std::uint64_t peeled = numBins == 0 ? 0 : numBins - 1;
  std::vector<std::int64_t> order(peeled, -1);
  std::vector<bool> seen(d.featureIndices.size(), false);
  std::uint64_t node = 0;
  // A chain visits each node once; the bound only guards a table edited from outside.
  for (std::uint64_t step = 0; step < d.nodes.size() && !d.nodes[node].isLeaf; ++step) {
    const CategoricalNode& split = d.nodes[node];
    std::uint64_t position = 0;
    while (position < d.featureIndices.size() && d.featureIndices[position] != split.category) {
      ++position;
    }
    // A category already taken by an earlier split never reaches this one.
    if (position < d.featureIndices.size() && !seen[position]) {
      seen[position] = true;
      if (split.inLeaf < peeled) order[split.inLeaf] = static_cast<std::int64_t>(position);
    }
    node = split.outChild;
    if (node >= d.nodes.size()) break;
  }
  for (const std::int64_t position : order) {
    if (position < 0)
      throw std::runtime_error("a categorical bin has no category that leads to it");
  }
  return order;
}

// Per bin, the extra bin included: counts, weights and the statistics vectors as the
// discretizer holds them, one row per bin. A row may be empty: the absolute-error discretizers
// keep no sums for their tree bins (their extra bin keeps them).
struct BinStatistics {
  std::vector<std::uint64_t> counts;
  std::vector<double> weights;
  std::vector<std::vector<double>> stats;
};

inline BinStatistics binStatistics(const InnerDiscretizerBase<double>& d) {
  const std::size_t numBins = d.leafStats.size();
  if (d.leafSampleCounts.size() != numBins || d.leafNodeWeights.size() != numBins) {
    throw std::runtime_error("the per-bin statistics of the discretizer differ in length");
  }
  return BinStatistics{d.leafSampleCounts, d.leafNodeWeights, d.leafStats};
}

template <typename Py>
constexpr bool isUnivariate() {
  using First = std::variant_alternative_t<0, typename Py::Variant>;
  return std::is_base_of_v<UnivariateThresholds, First>;
}

template <typename Py>
void bindKnownOutputs(py::class_<Py>& cls) {
  if constexpr (isUnivariate<Py>()) {
    cls.def("_thresholds", [](Py& self) {
      const std::vector<double> thresholds = withLock(self, [&] {
        requireTrained(self);
        return self.visit([](const auto& d) { return d.thresholds(); });
      });
      return toArray<double>(thresholds);
    });
  } else {
    cls.def("_peel_order", [](Py& self) {
      const std::vector<std::int64_t> order = withLock(self, [&] {
        requireTrained(self);
        return self.visit([](const auto& d) { return peelOrder(d); });
      });
      return toArray<std::int64_t>(order);
    });
  }
  cls.def("_bin_statistics", [](Py& self) {
    const BinStatistics s = withLock(self, [&] { return binStatistics(requireTrained(self)); });
    py::dict out;
    out["counts"] = toArray<std::uint64_t>(s.counts);
    out["weights"] = toArray<double>(s.weights);
    const py::ssize_t numBins = static_cast<py::ssize_t>(s.counts.size());
    if constexpr (std::is_same_v<typename Py::TaskType, ClassificationTask>) {
      // One weight per class in every bin.
      const std::size_t width = s.stats.empty() ? 0 : s.stats.front().size();
      py::array_t<double> classWeights({numBins, static_cast<py::ssize_t>(width)});
      double* data = classWeights.mutable_data();
      for (const auto& row : s.stats) {
        if (row.size() != width) {
          throw std::runtime_error("the class weights of the discretizer differ in width");
        }
        data = std::copy(row.begin(), row.end(), data);
      }
      out["class_weights"] = classWeights;
    } else {
      // The sum of w * y of each bin (the first of its sums); NaN for a bin that keeps none.
      py::array_t<double> sums(numBins);
      double* data = sums.mutable_data();
      for (const auto& row : s.stats) {
        *data++ = row.empty() ? std::numeric_limits<double>::quiet_NaN() : row.front();
      }
      out["target_sums"] = sums;
    }
    return out;
  });
}
