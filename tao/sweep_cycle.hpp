#pragma once

#include <cstdint>
#include <optional>
#include <typeindex>
#include <vector>

#include "tao/statistics_snapshot.hpp"
#include "trees/quenford_tree.hpp"

namespace tao {

// Everything of a tree that the next sweep reads: per node its leaf flag, partitions, routing
// features, bin map and routing (known by its type, trained flag, bin count and thresholds),
// and the statistics. Two trees with equal images make the same decisions in the next sweep,
// since a sweep reads a routing only through binForFeatureValues, which for a univariate
// routing depends on nothing else. The routings' per-bin training summaries are part of the
// image too, so that a tree that comes back is the same tree in every member, not only in
// what the sweeps read (the per-sample training positions are left out: they are O(n)).
struct SweepStartImage {
  struct Node {
    bool isLeaf = true;
    std::uint64_t numPartitions = 0;
    std::vector<std::uint64_t> routingFeatures;
    std::vector<std::uint64_t> binToPartition;
    bool hasRouting = false;
    std::type_index routingType = typeid(void);
    bool trained = false;
    std::uint64_t numBins = 0;
    std::vector<double> thresholds;
    std::vector<std::vector<double>> binStatistics;
    std::vector<std::uint64_t> binSampleCounts;
    std::vector<double> binWeights;
  };
  std::vector<Node> nodes;
  StatisticsSnapshot statistics;
};

// The node part of the image. None when a node routes through something other than value
// intervals: its behaviour cannot be compared, and the caller sweeps on without this shortcut.
std::optional<std::vector<SweepStartImage::Node>> imageOfNodes(
    const std::vector<qft::TreeNode>& nodes);

// Bit-for-bit (NaN equals the same NaN; 0.0 differs from -0.0).
bool sameImage(const SweepStartImage& a, const std::vector<SweepStartImage::Node>& nodes,
               const StatisticsSnapshot& statistics);

// Brent's cycle finding over the trees at the start of successive sweeps. Sweeps are a
// deterministic function of that tree (with X, y, weights and lambda_ fixed), so once a tree
// comes back every later one repeats with the same period. One image is held at a time.
class SweepCycleFinder {
 public:
  // Called at the start of sweep `sweep` (0, 1, 2, ... in order) with that tree's image (the
  // statistics are the caller's snapshot, copied only when this image is the one held).
  // Returns the period once the tree equals the one at an earlier sweep's start, 0 before.
  std::uint64_t observe(std::uint64_t sweep, std::vector<SweepStartImage::Node> nodes,
                        const StatisticsSnapshot& statistics);

 private:
  std::optional<SweepStartImage> saved_;
  std::uint64_t savedAt_ = 0;
  std::uint64_t power_ = 1;
};

}  // namespace tao
