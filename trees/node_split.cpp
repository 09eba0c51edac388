#include "trees/node_split.hpp"

#include <algorithm>
#include <limits>
#include <utility>

namespace qft {

bool chooseNodeSplit(const arma::Mat<float>& X, const FitSettings& settings,
                     const NodeCriterion& criterion, const Samples& samples,
                     const NodeSummary& summary, double totalWeight, NodeSplit& best) {
  const std::uint64_t count = samples.size();
  // The discretizers would refuse these too; checking first saves one training per feature.
  if (summary.weight <= 0 || settings.minLeafSize > count / 2) return false;
  NodeRows rows;
  rows.samples = &samples;
  criterion.gatherRows(rows);
  arma::Mat<float> values(1, count);
  double bestScore = std::numeric_limits<double>::infinity();
  std::size_t bestHeavy = 0;
  bool found = false;
  for (arma::uword f = 0; f < X.n_rows; ++f) {
    for (std::size_t k = 0; k < count; ++k) values[k] = X.at(f, samples[k]);
    Routing d = criterion.train(values, rows, settings);
    if (!d->trained || d->leafStats.size() < 3) continue;  // fewer than two tree bins
    const std::size_t bins = d->leafStats.size() - 1;
    std::size_t heavy = 0;
    for (std::size_t b = 1; b < bins; ++b) {
      if (d->leafNodeWeights[b] > d->leafNodeWeights[heavy]) heavy = b;
    }
    const bool extra = d->leafSampleCounts.back() > 0;
    double score = 0.0;
    for (std::size_t b = 0; b < bins; ++b) {
      score += criterion.weightedChildImpurity(*d, b, extra && b == heavy, rows);
    }
    // Strictly lower only: the lowest feature index wins ties. A NaN score never wins.
    if (!(score < bestScore)) continue;
    bestScore = score;
    bestHeavy = heavy;
    best.feature = f;
    best.routing = std::move(d);
    found = true;
  }
  if (!found) return false;

  InnerDiscretizerBase<double>& d = *best.routing;
  const std::size_t bins = d.leafStats.size() - 1;
  best.binToPartition.resize(bins + 1);
  best.children.assign(bins, {});
  for (std::size_t b = 0; b <= bins; ++b) {
    const std::size_t child = b < bins ? b : bestHeavy;
    best.binToPartition[b] = child;
    for (arma::uword k : d.inSampleDiscretizations[b]) {
      best.children[child].push_back(samples[k]);
    }
    // The positions index this node's training call only and would cost O(node size) per
    // node for as long as the tree lives.
    std::vector<arma::uword>().swap(d.inSampleDiscretizations[b]);
  }
  for (Samples& c : best.children) std::sort(c.begin(), c.end());
  const double w = summary.weight;
  best.gain = totalWeight > 0 ? (w / totalWeight) * (summary.impurity - bestScore / w) : 0.0;
  return true;
}

}  // namespace qft
