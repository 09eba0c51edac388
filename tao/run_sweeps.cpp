#include "tao/run_sweeps.hpp"

#include <cstring>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "core/univariate/univariate_thresholds.hpp"
#include "tao/optimise_node.hpp"
#include "tao/partial_refresh.hpp"
#include "tao/routing.hpp"
#include "tao/statistics_snapshot.hpp"
#include "tao/sweep_cycle.hpp"

namespace tao {
namespace {

constexpr std::uint64_t kUnroutable = std::numeric_limits<std::uint64_t>::max();

// The partition `node` gives sample s, or kUnroutable where routing fails. Two routings that
// agree on every routable sample and fail on the same ones answer every question a sweep
// asks alike: a sweep that completed never asked about a sample its routing could not place.
std::uint64_t partitionOrUnroutable(const qft::TreeNode& node, const arma::Mat<float>& X,
                                    std::uint64_t s) {
  try {
    return routePartition(node, gatherRoutingFeatureValues(node, X, s));
  } catch (const std::exception&) {
    return kUnroutable;
  }
}

bool routesAlike(const qft::TreeNode& before, const qft::TreeNode& after,
                 const arma::Mat<float>& X) {
  for (std::uint64_t s = 0; s < X.n_cols; ++s) {
    if (partitionOrUnroutable(before, X, s) != partitionOrUnroutable(after, X, s)) return false;
  }
  return true;
}

// Thresholds compared bit for bit: NaN equals the same NaN, 0.0 differs from -0.0.
bool sameThresholds(const qft::TreeNode& a, const qft::TreeNode& b) {
  const auto* ta = dynamic_cast<const UnivariateThresholds*>(a.innerDiscretizer.get());
  const auto* tb = dynamic_cast<const UnivariateThresholds*>(b.innerDiscretizer.get());
  if (ta == nullptr || tb == nullptr) return ta == tb && a.innerDiscretizer == b.innerDiscretizer;
  const std::vector<double>& x = ta->thresholds();
  const std::vector<double>& y = tb->thresholds();
  return x.size() == y.size() &&
         (x.empty() || std::memcmp(x.data(), y.data(), x.size() * sizeof(double)) == 0);
}

// What a saved copy of the node holds of its routing.
bool sameRouting(const qft::TreeNode& a, const qft::TreeNode& b) {
  return a.isLeaf == b.isLeaf && a.numPartitions == b.numPartitions &&
         a.routingFeatures == b.routingFeatures && a.binToPartition == b.binToPartition &&
         sameThresholds(a, b);
}

}  // namespace

void runSweeps(TaoAdapter& adapter, std::uint64_t n_runs, double lambda_) {
  runSweeps(adapter, n_runs, lambda_, SweepOptions{});
}

std::uint64_t sweepsCounted(const SweepSummary& summary, std::uint64_t n_runs) {
  if (n_runs == 0) return 0;
  if (summary.period != 0) return n_runs;
  // A tree without nodes: the one call such a driver makes changes nothing.
  if (summary.sweepsRun == 0) return 1;
  if (summary.lastSweepKeptTree || summary.sweepsRun >= n_runs) return summary.sweepsRun;
  return summary.sweepsRun + 1;
}

SweepSummary runSweeps(TaoAdapter& adapter, std::uint64_t n_runs, double lambda_,
                       const SweepOptions& options) {
  std::vector<qft::TreeNode>& nodes = adapter.nodes();
  const std::vector<std::vector<std::uint64_t>>& children = adapter.children();
  const std::uint64_t rootIndex = adapter.rootIndex();
  const arma::Mat<float>& X = adapter.X();

  SweepSummary summary;
  if (nodes.empty() || n_runs == 0) return summary;
  // A fresh account: the limit is read again for every call.
  RefinementMemory& memory = adapter.memory();
  memory = RefinementMemory{};

  const auto* statistics = options.stopOnRepeatingSweep
                               ? dynamic_cast<const StatisticsSnapshotSource*>(&adapter)
                               : nullptr;
  auto* partialRefresh =
      options.incrementalUpdates ? dynamic_cast<PartialStatisticsRefresh*>(&adapter) : nullptr;
  // Until the first whole refresh, statistics may be the tree's stored ones, which need not
  // match the lists: the first refresh after a change must rewrite all of them.
  bool wholeRefreshDone = false;

  SweepCycleFinder cycles;
  bool watchCycles = statistics != nullptr;
  std::uint64_t lastSweep = n_runs;  // one past the last sweep to run

  struct Entry {
    std::uint64_t node;
    bool expanded;
  };
  for (std::uint64_t sweep = 0; sweep < lastSweep; ++sweep) {
    if (sweep > 0 && options.betweenSweeps) options.betweenSweeps();
    // The statistics as the sweep finds them, for both shortcuts (the lists computed below
    // change none of them).
    StatisticsSnapshot statisticsAtStart;
    if (statistics) statisticsAtStart = statistics->statisticsSnapshot();
    if (watchCycles) {
      std::optional<std::vector<SweepStartImage::Node>> image = imageOfNodes(nodes);
      const std::uint64_t period =
          image ? cycles.observe(sweep, std::move(*image), statisticsAtStart) : 0;
      watchCycles = image.has_value() && period == 0;
      if (period != 0) {
        // The trees from here on repeat with this period, so the tree after the whole budget
        // is the one (n_runs - sweep) mod period sweeps on.
        summary.period = period;
        lastSweep = sweep + (n_runs - sweep) % period;
        if (sweep == lastSweep) {
          summary.stoppedOnRepeatingSweep = true;
          break;
        }
      }
    }
    // Also checks the structure: every index in range, no node reached twice. Nodes never
    // become leaves or stop being leaves here, so the walk below stays within the checked part.
    memory.setHeld(0);
    NodeSampleLists lists = computeNodeSamples(nodes, children, rootIndex, X, &memory);
    memory.setHeld(sampleListBytes(lists));
    ++summary.sweepsRun;
    bool changed = false;
    bool routingKept = true;
    bool routingsSame = true;  // every change so far re-made the routing it replaced

    std::vector<Entry> stack{{rootIndex, false}};
    while (!stack.empty()) {
      const Entry entry = stack.back();
      stack.pop_back();
      if (nodes.at(entry.node).isLeaf) continue;
      if (!entry.expanded) {
        stack.push_back({entry.node, true});
        for (const std::uint64_t c : children.at(entry.node)) stack.push_back({c, false});
        continue;
      }
      qft::TreeNode before;
      if (statistics && routingKept) before = nodes[entry.node];
      if (optimiseNode(adapter, lists, entry.node, lambda_)) {
        changed = true;
        ++summary.nodeChanges;
        if (statistics && routingKept) {
          routingKept = routesAlike(before, nodes[entry.node], X);
          routingsSame = routingsSame && sameRouting(before, nodes[entry.node]);
        }
        if (partialRefresh && wholeRefreshDone) {
          // Only the changed node's subtree routes differently; every other list, and so
          // every other statistic, is what a whole recomputation would give.
          const std::vector<std::uint64_t> subtree =
              recomputeSubtreeSamples(nodes, children, entry.node, X, lists);
          partialRefresh->refreshNodeStatistics(lists, subtree);
        } else {
          // The new lists are made while the old ones are still held.
          lists = computeNodeSamples(nodes, children, rootIndex, X, &memory);
          memory.setHeld(sampleListBytes(lists));
          adapter.refreshStatistics(lists);
          wholeRefreshDone = true;
        }
      }
    }
    if (!changed) {
      summary.lastSweepKeptTree = true;
      break;
    }
    if (sweep + 1 == lastSweep && lastSweep != n_runs) summary.stoppedOnRepeatingSweep = true;
    if (statistics && routingKept &&
        bitwiseEqual(statisticsAtStart, statistics->statisticsSnapshot())) {
      summary.stoppedOnRepeatingSweep = true;
      summary.lastSweepKeptTree = routingsSame;
      break;
    }
  }
  return summary;
}

}  // namespace tao
