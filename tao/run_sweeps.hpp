#pragma once

#include <cstdint>
#include <functional>

#include "tao/tao_adapter.hpp"

namespace tao {

struct SweepOptions {
  // Stop after a sweep that changed nodes but left every node routing every sample of X to
  // the same child as at the sweep's start and every statistic bit-for-bit as it found it:
  // the next sweep would start from an indistinguishable tree and repeat the same decisions,
  // so the final tree is the same as after the full budget. Also, once the tree at a sweep's
  // start equals the tree at an earlier sweep's start (every node's routing, bin map and the
  // statistics, bit for bit), the sweeps cycle: only the remainder of the budget modulo the
  // period is run. False sweeps until a sweep changes nothing or the budget is spent, with no
  // shortcut.
  bool stopOnRepeatingSweep = true;
  // After a change, re-route only the changed node's subtree and refresh only its nodes'
  // statistics (once a first whole refresh has made every statistic match its list), instead
  // of recomputing every list and every statistic: the same lists, statistics and errors.
  bool incrementalUpdates = true;

  // Called before every sweep but the first, when the tree is what the sweeps so far left; an
  // exception it throws ends the refinement there (the caller's way to be interrupted).
  std::function<void()> betweenSweeps;

  // The algorithm exactly as stated, without either shortcut (for comparisons).
  static SweepOptions literal() { return SweepOptions{false, false, {}}; }
};

struct SweepSummary {
  std::uint64_t sweepsRun = 0;
  std::uint64_t nodeChanges = 0;         // accepted node changes over all sweeps
  bool stoppedOnRepeatingSweep = false;  // ended before the budget by either shortcut
  std::uint64_t period = 0;              // of the cycle found, 0 if none was found
  // The last sweep run left every node's routing (features, bin map, thresholds) and every
  // statistic bit for bit as it found it: a sweep that changed nothing, or one whose changes
  // only re-made routings identical to the ones they replaced. False when the run ended on
  // the budget or on a cycle.
  bool lastSweepKeptTree = false;
};

// The number of sweeps the budget counts as run, as a driver running one sweep per call and
// comparing whole trees between calls would count them: the sweeps up to and including the
// first that leaves the tree as it found it, or the whole budget once the trees cycle or the
// budget is spent. A run stopped on a sweep that routed every sample alike but changed some
// routing's thresholds counts one sweep more: the next sweep would make the same decisions
// and leave that tree unchanged, which the other driver needs that sweep to see.
std::uint64_t sweepsCounted(const SweepSummary& summary, std::uint64_t n_runs);

// Bottom-up sweeps over the tree behind `adapter`: every internal node reachable from the root
// is re-optimised once per sweep, children before parents and the last child's subtree
// first; the node sample lists are recomputed and the statistics refreshed after every
// accepted change. Stops after a sweep that changes nothing or after n_runs sweeps.
void runSweeps(TaoAdapter& adapter, std::uint64_t n_runs, double lambda_);

SweepSummary runSweeps(TaoAdapter& adapter, std::uint64_t n_runs, double lambda_,
                       const SweepOptions& options);

}  // namespace tao
