#pragma once

#include <cstdint>
#include <vector>

#include "core/common/armadillo.hpp"

// Outputs and sample-to-bin mapping shared by every discretizer. A trained discretizer has
// numLeaves_ tree bins plus one extra last bin; each per-bin vector has one entry per bin.
// The extra bin's index is always leafStats.size() - 1, never derived from numLeaves_, which
// callers may overwrite.
//
// Discretizers are shared across module boundaries behind pointers to this class, and code
// built elsewhere calls them by virtual-table slot: keep the virtual operations in this
// order, the destructor last.
template <typename StatT>
class InnerDiscretizerBase {
 public:
  virtual std::uint64_t numLeaves() const { return numLeaves_; }
  virtual void transform(const arma::Mat<float>& X, arma::Row<arma::uword>& out) const = 0;
  virtual std::uint64_t binForFeatureValues(const std::vector<float>& featureValues) const = 0;
  virtual ~InnerDiscretizerBase() = default;

  bool trained = false;
  std::vector<std::vector<arma::uword>> inSampleDiscretizations;
  std::vector<std::uint64_t> leafSampleCounts;
  std::vector<double> leafNodeWeights;
  std::vector<std::vector<StatT>> leafStats;
  // The leaf count; named apart from numLeaves() because C++ cannot overload a data member
  // with a function.
  std::uint64_t numLeaves_ = 0;
};

// Compiled once, in univariate_families.cpp.
extern template class InnerDiscretizerBase<double>;
