#pragma once

// Hand-built trees for the refinement tests: a test-only threshold routing, node builders,
// and a comparison of two trees by everything a refinement can write or a sweep can observe.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/univariate/inner_discretizer_base.hpp"
#include "core/univariate/univariate_thresholds.hpp"
#include "tao/routing.hpp"
#include "trees/quenford_tree.hpp"

namespace taotest {

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Routes on the first feature value: bin = number of thresholds strictly below it (in double),
// non-finite values to the extra last bin. `fixedBin` >= 0 answers every value with that bin.
class ThresholdRouting : public virtual InnerDiscretizerBase<double>, public UnivariateThresholds {
 public:
  explicit ThresholdRouting(std::vector<double> upperBounds, long long fixedBin = -1)
      : bounds_(std::move(upperBounds)), fixedBin_(fixedBin) {
    trained = true;
    numLeaves_ = bounds_.size();
    leafStats.assign(bounds_.size() + 1, {});
    leafSampleCounts.assign(bounds_.size() + 1, 0);
    leafNodeWeights.assign(bounds_.size() + 1, 0.0);
    inSampleDiscretizations.assign(bounds_.size() + 1, {});
  }

  const std::vector<double>& thresholds() const override { return bounds_; }

  void transform(const arma::Mat<float>& X, arma::Row<arma::uword>& out) const override {
    out.set_size(X.n_cols);
    for (arma::uword s = 0; s < X.n_cols; ++s) out[s] = binForFeatureValues({X(0, s)});
  }

  std::uint64_t binForFeatureValues(const std::vector<float>& values) const override {
    if (fixedBin_ >= 0) return static_cast<std::uint64_t>(fixedBin_);
    return thresholdBin(bounds_, leafStats.size() - 1, values.at(0));
  }

 private:
  std::vector<double> bounds_;
  long long fixedBin_;
};

inline qft::TreeNode leaf() { return qft::TreeNode{}; }

// An internal node routing on `feature` by `upperBounds` (+inf is appended), bins to partitions
// by `binToPartition` (one entry per bin, the extra last bin included).
inline qft::TreeNode split(std::uint64_t feature, std::vector<double> upperBounds,
                           std::vector<std::uint64_t> binToPartition) {
  upperBounds.push_back(kInf);
  qft::TreeNode node;
  node.isLeaf = false;
  node.numPartitions = binToPartition.size();
  node.routingFeatures = {feature};
  node.binToPartition = std::move(binToPartition);
  node.innerDiscretizer = std::make_shared<ThresholdRouting>(std::move(upperBounds));
  return node;
}

// Features by samples, from rows given per feature.
inline arma::Mat<float> matrix(const std::vector<std::vector<float>>& rows) {
  arma::Mat<float> X(rows.size(), rows.empty() ? 0 : rows[0].size());
  for (std::size_t f = 0; f < rows.size(); ++f) {
    for (std::size_t s = 0; s < rows[f].size(); ++s) X(f, s) = rows[f][s];
  }
  return X;
}

template <typename T>
std::vector<T> asVector(const arma::Row<T>& row) {
  return std::vector<T>(row.begin(), row.end());
}

inline arma::Row<float> ones(std::size_t n) { return arma::Row<float>(n, arma::fill::ones); }

template <typename F>
std::string messageOf(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "<no exception>";
}

// The partition of every sample at `node`, or a marker of the failure where routing fails.
inline std::vector<std::string> routingOf(const qft::TreeNode& node, const arma::Mat<float>& X) {
  std::vector<std::string> out;
  for (std::uint64_t s = 0; s < X.n_cols; ++s) {
    try {
      out.push_back(std::to_string(routePartition(node, gatherRoutingFeatureValues(node, X, s))));
    } catch (const std::exception& e) {
      out.push_back(std::string("error: ") + e.what());
    }
  }
  return out;
}

template <typename T>
bool sameBits(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// Everything a refinement writes into node records: flags, routing members, thresholds and
// the partition of every sample of X at every internal node.
inline void expectSameNodes(const std::vector<qft::TreeNode>& a,
                            const std::vector<qft::TreeNode>& b, const arma::Mat<float>& X) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t n = 0; n < a.size(); ++n) {
    SCOPED_TRACE("node " + std::to_string(n));
    EXPECT_EQ(a[n].isLeaf, b[n].isLeaf);
    EXPECT_EQ(a[n].numPartitions, b[n].numPartitions);
    EXPECT_EQ(a[n].routingFeatures, b[n].routingFeatures);
    EXPECT_EQ(a[n].binToPartition, b[n].binToPartition);
    ASSERT_EQ(a[n].innerDiscretizer == nullptr, b[n].innerDiscretizer == nullptr);
    if (!a[n].innerDiscretizer) continue;
    const auto* ta = dynamic_cast<const UnivariateThresholds*>(a[n].innerDiscretizer.get());
    const auto* tb = dynamic_cast<const UnivariateThresholds*>(b[n].innerDiscretizer.get());
    ASSERT_EQ(ta == nullptr, tb == nullptr);
    if (ta) {
      EXPECT_TRUE(sameBits(ta->thresholds(), tb->thresholds()));
    }
    EXPECT_EQ(a[n].innerDiscretizer->leafStats, b[n].innerDiscretizer->leafStats);
    if (!a[n].isLeaf) {
      EXPECT_EQ(routingOf(a[n], X), routingOf(b[n], X));
    }
  }
}

}  // namespace taotest
