#include "tao/optimise_node.hpp"

#include <limits>
#include <utility>
#include <vector>

#include "tao/node_scorer.hpp"

namespace tao {
namespace {

std::unique_ptr<ClassificationDiscretizer> trainRouting(TaoAdapter& adapter,
                                                        const NodeProblem& problem,
                                                        std::uint64_t feature,
                                                        std::uint64_t numChildren,
                                                        std::uint64_t maxLeafNodes) {
  std::unique_ptr<ClassificationDiscretizer> d = adapter.newRoutingDiscretizer();
  const qft::FitSettings& settings = adapter.fitSettings();
  const arma::Col<arma::uword> features{feature};
  d->Train(problem.trainX, features, problem.trainLabels, numChildren, settings.minLeafSize,
           settings.minGainSplit, settings.maxDepth, maxLeafNodes, problem.trainWeights);
  return d;
}

// The constant routing: one bin on feature 0, and both bins (the leaf and the extra one) mapped
// to the same child. When no training copy has a finite feature-0 value the discretizer cannot
// train and could not route anything afterwards; a single bin needs no values, so it is then
// trained on a zero column instead.
std::unique_ptr<ClassificationDiscretizer> trainConstantRouting(TaoAdapter& adapter,
                                                                const NodeProblem& problem,
                                                                std::uint64_t numChildren) {
  std::unique_ptr<ClassificationDiscretizer> d = trainRouting(adapter, problem, 0, numChildren, 1);
  if (d->trained) return d;
  NodeProblem zeros;
  zeros.trainX.zeros(1, problem.trainLabels.n_elem);
  zeros.trainLabels = problem.trainLabels;
  zeros.trainWeights = problem.trainWeights;
  return trainRouting(adapter, zeros, 0, numChildren, 1);
}

// Writes a new routing into `target` from parts made beforehand: moves only, so nothing can
// fail once the first member has changed, and a failure while making the parts (training,
// the shared handle, a vector) leaves the node exactly as it was.
void installRouting(qft::TreeNode& target, std::vector<std::uint64_t>& routingFeatures,
                    std::shared_ptr<InnerDiscretizerBase<double>>& discretizer,
                    std::vector<std::uint64_t>& binToPartition,
                    std::uint64_t numPartitions) noexcept {
  target.isLeaf = false;
  target.routingFeatures = std::move(routingFeatures);
  target.innerDiscretizer = std::move(discretizer);
  target.binToPartition = std::move(binToPartition);
  target.numPartitions = numPartitions;
}

}  // namespace

std::shared_ptr<InnerDiscretizerBase<double>> shareDiscretizer(
    std::unique_ptr<ClassificationDiscretizer> discretizer) {
  // Released first: if the control block cannot be allocated, shared_ptr's constructor calls
  // the deleter itself.
  ClassificationDiscretizer* raw = discretizer.release();
  return std::shared_ptr<InnerDiscretizerBase<double>>(
      raw, [](ClassificationDiscretizer* d) { delete d; });
}

bool optimiseNode(TaoAdapter& adapter, const NodeSampleLists& lists, std::uint64_t node,
                  double lambda_) {
  std::vector<qft::TreeNode>& nodes = adapter.nodes();
  const qft::TreeNode& current = nodes.at(node);
  if (current.isLeaf || lists.at(node).empty() || adapter.children().at(node).size() < 2) {
    return false;
  }
  const std::vector<std::uint64_t>& nodeChildren = adapter.children()[node];
  const std::uint64_t numChildren = nodeChildren.size();

  const NodeProblem problem = adapter.buildNodeProblem(lists[node], nodeChildren);
  if (problem.keptSamples.empty()) return false;

  const arma::Row<float>& weights = adapter.sampleWeights();
  double totalWeight = 0.0;
  for (const float w : weights) totalWeight += static_cast<double>(w);
  if (weights.n_elem == 0 || !(totalWeight > 0.0))
    totalWeight = static_cast<double>(adapter.X().n_cols);

  const NodeScorer scorer(problem, adapter.X(), lambda_, totalWeight);
  const double C = scorer.scoreCurrentRouting(current);
  const double D = scorer.scoreConstantRouting();

  const qft::FitSettings& settings = adapter.fitSettings();
  std::unique_ptr<ClassificationDiscretizer> winner;
  std::uint64_t winnerFeature = 0;
  double d = -std::numeric_limits<double>::infinity();
  for (std::uint64_t f = 0; f < adapter.numFeatures(); ++f) {
    std::unique_ptr<ClassificationDiscretizer> candidate =
        trainRouting(adapter, problem, f, numChildren, settings.maxLeafNodes);
    const double score = scorer.scoreCandidate(f, *candidate);
    // Strictly greater: ties keep the lower feature, and -inf or NaN never wins.
    if (score > d) {
      d = score;
      winner = std::move(candidate);
      winnerFeature = f;
    }
  }

  qft::TreeNode& target = nodes[node];
  if (D >= C && D >= d) {
    std::shared_ptr<InnerDiscretizerBase<double>> constant =
        shareDiscretizer(trainConstantRouting(adapter, problem, numChildren));
    std::vector<std::uint64_t> features{0};
    std::vector<std::uint64_t> map{problem.bestConstantPartition, problem.bestConstantPartition};
    installRouting(target, features, constant, map, numChildren);
    return true;
  }
  if (winner && d > C && d > D) {
    std::vector<std::uint64_t> map = NodeScorer::binToPartitionOf(*winner);
    std::vector<std::uint64_t> features{winnerFeature};
    std::shared_ptr<InnerDiscretizerBase<double>> routing = shareDiscretizer(std::move(winner));
    installRouting(target, features, routing, map, numChildren);
    return true;
  }
  return false;
}

}  // namespace tao
