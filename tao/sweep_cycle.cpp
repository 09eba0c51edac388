/*
 * Finds out when the tree at the start of a sweep repeats an earlier one. imageOfNodes copies the
 * parts of each node that sameNode compares, and observe matches that copy and the statistics
 * against a single held image, which it replaces from time to time. The sweep numbers passed to
 * observe must rise by one per call, because the replacement waits for an exact distance.
 */
#include "tao/sweep_cycle.hpp"

#include <cstring>
#include <typeinfo>
#include <utility>

#include "core/univariate/univariate_thresholds.hpp"

namespace tao {
namespace {

bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

bool sameRows(const std::vector<std::vector<double>>& a,
              const std::vector<std::vector<double>>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!sameBits(a[i], b[i])) return false;
  }
  return true;
}

bool sameNode(const SweepStartImage::Node& a, const SweepStartImage::Node& b) {
  return a.isLeaf == b.isLeaf && a.numPartitions == b.numPartitions &&
         a.routingFeatures == b.routingFeatures && a.binToPartition == b.binToPartition &&
         a.hasRouting == b.hasRouting && a.routingType == b.routingType && a.trained == b.trained &&
         a.numBins == b.numBins && sameBits(a.thresholds, b.thresholds) &&
         sameRows(a.binStatistics, b.binStatistics) && a.binSampleCounts == b.binSampleCounts &&
         sameBits(a.binWeights, b.binWeights);
}

}  // namespace

std::optional<std::vector<SweepStartImage::Node>> imageOfNodes(
    const std::vector<qft::TreeNode>& nodes) {
  std::vector<SweepStartImage::Node> image;
  image.reserve(nodes.size());
  for (const qft::TreeNode& node : nodes) {
    SweepStartImage::Node n;
    n.isLeaf = node.isLeaf;
    n.numPartitions = node.numPartitions;
    n.routingFeatures = node.routingFeatures;
    n.binToPartition = node.binToPartition;
    if (const InnerDiscretizerBase<double>* routing = node.innerDiscretizer.get()) {
      const auto* intervals = dynamic_cast<const UnivariateThresholds*>(routing);
      // One discretizer of another kind gives up the image of the whole tree, as its thresholds
      // cannot be copied here and a difference could go unnoticed. runSweeps then stops watching
      // for cycles.
      if (intervals == nullptr) return std::nullopt;
      n.hasRouting = true;
      // Takes the dynamic type, so a class derived from UnivariateThresholds does not compare
      // equal to its base.
      n.routingType = typeid(*routing);
      n.trained = routing->trained;
      n.numBins = routing->leafStats.size();
      n.thresholds = intervals->thresholds();
      n.binStatistics = routing->leafStats;
      n.binSampleCounts = routing->leafSampleCounts;
      n.binWeights = routing->leafNodeWeights;
    }
    image.push_back(std::move(n));
  }
  return image;
}

bool sameImage(const SweepStartImage& a, const std::vector<SweepStartImage::Node>& nodes,
               const StatisticsSnapshot& statistics) {
  if (a.nodes.size() != nodes.size()) return false;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (!sameNode(a.nodes[i], nodes[i])) return false;
  }
  return bitwiseEqual(a.statistics, statistics);
}

std::uint64_t SweepCycleFinder::observe(std::uint64_t sweep,
                                        std::vector<SweepStartImage::Node> nodes,
                                        const StatisticsSnapshot& statistics) {
  // The comparison comes before any replacement, and the distance to the held image is the period:
  // an image held from sweep 4 that matches at sweep 10 gives 6.
  if (saved_ && sameImage(*saved_, nodes, statistics)) return sweep - savedAt_;
  // The held image moves forward at doubling distances: once it lies on the cycle and the
  // distance reaches the period, the cycle closes on it.
  if (!saved_ || sweep - savedAt_ == power_) {
    // With savedAt_ 3 and power_ 4, the image is replaced at sweep 7 and then stays until sweep
    // 15, leaving room for periods up to 8.
    if (saved_) power_ *= 2;
    saved_ = SweepStartImage{std::move(nodes), statistics};
    savedAt_ = sweep;
  }
  return 0;
}

}  // namespace tao
