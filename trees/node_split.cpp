#include "trees/node_split.hpp"

#include <algorithm>
#include <limits>
#include <utility>

namespace qft {

namespace {

// Below this many feature values a node is searched on the calling thread alone: handing the
// features out would cost more than it saves.
constexpr std::uint64_t kParallelValues = 1 << 15;

struct FeatureChoice {
  Routing routing;
  double score = std::numeric_limits<double>::infinity();
  std::size_t heavy = 0;
  std::uint64_t feature = 0;
  bool found = false;

  // The rule of a loop over the features in ascending order that keeps a strictly lower
  // score: a NaN or infinite score never wins, the lowest score wins, the lowest feature index
  // among equal scores. Applied to the choices of any grouping of the features, it picks the
  // same feature.
  bool improvedBy(double s, std::uint64_t f) const {
    if (!(s < std::numeric_limits<double>::infinity())) return false;
    return !found || s < score || (s == score && f < feature);
  }
  void take(FeatureChoice&& other) {
    if (other.found && improvedBy(other.score, other.feature)) *this = std::move(other);
  }
};

}  // namespace

bool chooseNodeSplit(const arma::Mat<float>& columns, const FitSettings& settings,
                     const NodeCriterion& criterion, const Samples& samples,
                     const NodeSummary& summary, double totalWeight, WorkerPool& pool,
                     NodeSplit& best) {
  const std::uint64_t count = samples.size();
  // The discretizers would refuse these too; checking first saves one training per feature.
  if (summary.weight <= 0 || settings.minLeafSize > count / 2) return false;
  NodeRows rows;
  rows.samples = &samples;
  criterion.gatherRows(rows);
  const std::uint64_t numFeatures = columns.n_cols;
  const unsigned width = count * numFeatures < kParallelValues ? 1u : pool.size();
  std::vector<FeatureChoice> choices(std::min<std::uint64_t>(width, pool.size()));
  std::vector<arma::Mat<float>> values(choices.size());
  pool.run(numFeatures, width, [&](std::size_t f, unsigned worker) {
    arma::Mat<float>& v = values[worker];
    if (v.n_cols != count) v.set_size(1, count);
    const float* column = columns.colptr(f);
    for (std::size_t k = 0; k < count; ++k) v[k] = column[samples[k]];
    Routing d = criterion.train(v, rows, settings);
    if (!d->trained || d->leafStats.size() < 3) return;  // fewer than two tree bins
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
    FeatureChoice& choice = choices[worker];
    if (!choice.improvedBy(score, f)) return;
    choice.routing = std::move(d);
    choice.score = score;
    choice.heavy = heavy;
    choice.feature = f;
    choice.found = true;
  });
  FeatureChoice chosen;
  for (FeatureChoice& c : choices) chosen.take(std::move(c));
  if (!chosen.found) return false;
  best.feature = chosen.feature;
  best.routing = std::move(chosen.routing);

  InnerDiscretizerBase<double>& d = *best.routing;
  const std::size_t bins = d.leafStats.size() - 1;
  best.binToPartition.resize(bins + 1);
  std::vector<std::size_t> childOf(count);
  std::vector<std::size_t> sizes(bins, 0);
  for (std::size_t b = 0; b <= bins; ++b) {
    const std::size_t child = b < bins ? b : chosen.heavy;
    best.binToPartition[b] = child;
    for (arma::uword k : d.inSampleDiscretizations[b]) childOf[k] = child;
    sizes[child] += d.inSampleDiscretizations[b].size();
    // The positions index this node's training call only and would cost O(node size) per
    // node for as long as the tree lives.
    std::vector<arma::uword>().swap(d.inSampleDiscretizations[b]);
  }
  // Walking the node's samples (ascending) keeps each child's samples ascending.
  best.children.assign(bins, {});
  for (std::size_t c = 0; c < bins; ++c) best.children[c].reserve(sizes[c]);
  for (std::size_t k = 0; k < count; ++k) best.children[childOf[k]].push_back(samples[k]);
  const double w = summary.weight;
  const double bestScore = chosen.score;
  best.gain = totalWeight > 0 ? (w / totalWeight) * (summary.impurity - bestScore / w) : 0.0;
  return true;
}

}  // namespace qft
