#include "trees/tree_builder.hpp"

#include <cmath>
#include <limits>
#include <queue>
#include <utility>

#include "core/frontiers/gain_order.hpp"
#include "core/frontiers/grow_tree.hpp"
#include "core/frontiers/stack.hpp"
#include "trees/node_split.hpp"

namespace qft {

namespace {

// The fields growTree reads, and the node they stand for.
struct Candidate {
  std::uint64_t node = 0;
  std::uint64_t depth = 0;
  double impurity = 0.0;
  double gain = 0.0;
};

// Best-first order of tree nodes: largest gain first, equal gains by the lower node index. The
// core's Heap leaves equal gains to its sift rules, which fix the discretizers' trees; the
// tree's nodes are ordered by index instead.
class NodeIndexHeap final : public frontiers::IFrontier<Candidate> {
 public:
  Candidate& top() override {
    top_ = queue_.top();
    return top_;
  }
  void pop() override { queue_.pop(); }
  void push(const Candidate& c) override { queue_.push(c); }
  std::uint64_t size() const override { return queue_.size(); }
  bool empty() const override { return queue_.empty(); }

 private:
  struct Later {
    bool operator()(const Candidate& a, const Candidate& b) const {
      if (frontiers::gainLess(a.gain, b.gain)) return true;
      if (frontiers::gainLess(b.gain, a.gain)) return false;
      return a.node > b.node;
    }
  };
  std::priority_queue<Candidate, std::vector<Candidate>, Later> queue_;
  Candidate top_;
};

class Builder {
 public:
  // A node reads one feature of its samples at a time: samples by features keeps each
  // feature's values contiguous.
  Builder(const arma::Mat<float>& X, const FitSettings& settings, NodeCriterion& criterion,
          std::uint64_t threads)
      : columns_(X.t()),
        settings_(settings),
        criterion_(criterion),
        pool_(fitThreads(threads, X.n_rows)) {}

  GrownStructure grow(std::uint64_t maxDepth, std::uint64_t maxLeafNodes) {
    Samples all(columns_.n_rows);
    for (arma::uword s = 0; s < columns_.n_rows; ++s) all[s] = s;
    const std::uint64_t root = addNode(std::move(all), kNoParent, 0);
    totalWeight_ = summaries_[root].weight;
    const Candidate rootCandidate{root, 0, summaries_[root].impurity, 0.0};

    GrowthLimits limits;
    limits.minLeafSize = settings_.minLeafSize;
    limits.maxDepth = maxDepth;
    limits.maxLeafNodes = maxLeafNodes;
    // Node limits act inside chooseNodeSplit; the tree itself has no gain threshold.
    limits.minGainSplit = -std::numeric_limits<double>::infinity();
    auto trySplit = [this](Candidate& c, std::uint64_t) {
      NodeSplit split;
      const bool found = chooseNodeSplit(columns_, settings_, criterion_, samples_[c.node],
                                         summaries_[c.node], totalWeight_, pool_, split);
      Samples().swap(samples_[c.node]);  // a leaf's, or held by the split's children now
      if (!found) return false;
      c.gain = split.gain;
      splits_[c.node] = std::move(split);
      return true;
    };
    auto splitCandidate = [this](const Candidate& c) {
      return std::vector<Candidate>(splits_[c.node].children.size(),
                                    Candidate{0, c.depth + 1, 0.0, 0.0});
    };
    auto replaceLeaf = [this](const Candidate& c, std::vector<Candidate>& children) {
      NodeSplit split = std::move(splits_[c.node]);
      TreeNode& n = nodes_[c.node];
      n.isLeaf = false;
      n.numPartitions = split.children.size();
      n.routingFeatures = {split.feature};
      n.binToPartition = std::move(split.binToPartition);
      n.innerDiscretizer = std::move(split.routing);
      children_[c.node].assign(split.children.size(), 0);
      for (std::size_t p = 0; p < children.size(); ++p) {
        children[p].node = addNode(std::move(split.children[p]), c.node, p);
        children[p].impurity = summaries_[children[p].node].impurity;
      }
    };
    if (maxLeafNodes == 0) {
      frontiers::Stack<Candidate> frontier;
      growTree(limits, frontier, rootCandidate, trySplit, splitCandidate, replaceLeaf);
      return preOrder();
    }
    NodeIndexHeap frontier;
    growTree(limits, frontier, rootCandidate, trySplit, splitCandidate, replaceLeaf);
    return {std::move(nodes_), std::move(children_)};
  }

 private:
  static constexpr std::uint64_t kNoParent = std::numeric_limits<std::uint64_t>::max();

  std::uint64_t addNode(Samples samples, std::uint64_t parent, std::uint64_t position) {
    const std::uint64_t node = nodes_.size();
    nodes_.emplace_back();
    children_.emplace_back();
    splits_.emplace_back();
    if (parent != kNoParent) children_[parent][position] = node;
    summaries_.push_back(criterion_.addNode(node, samples));
    samples_.push_back(std::move(samples));
    return node;
  }

  // Renumbers the nodes (creation order) in pre-order, the outputs with them.
  GrownStructure preOrder() {
    std::vector<std::uint64_t> order;
    order.reserve(nodes_.size());
    std::vector<std::uint64_t> stack{0};
    while (!stack.empty()) {
      const std::uint64_t n = stack.back();
      stack.pop_back();
      order.push_back(n);
      const std::vector<std::uint64_t>& kids = children_[n];
      for (std::size_t p = kids.size(); p-- > 0;) stack.push_back(kids[p]);
    }
    std::vector<std::uint64_t> index(nodes_.size());
    for (std::uint64_t k = 0; k < order.size(); ++k) index[order[k]] = k;
    GrownStructure out;
    out.nodes.reserve(order.size());
    out.children.reserve(order.size());
    for (std::uint64_t old : order) {
      out.nodes.push_back(std::move(nodes_[old]));
      std::vector<std::uint64_t> kids = std::move(children_[old]);
      for (std::uint64_t& c : kids) c = index[c];
      out.children.push_back(std::move(kids));
    }
    criterion_.reorder(order);
    return out;
  }

  const arma::Mat<float> columns_;
  const FitSettings& settings_;
  NodeCriterion& criterion_;
  WorkerPool pool_;
  std::vector<TreeNode> nodes_;
  std::vector<std::vector<std::uint64_t>> children_;
  std::vector<NodeSummary> summaries_;
  // A node's samples until its split is chosen; its split until it is made.
  std::vector<Samples> samples_;
  std::vector<NodeSplit> splits_;
  double totalWeight_ = 0.0;
};

}  // namespace

GrownStructure buildTree(const arma::Mat<float>& X, const FitSettings& settings,
                         std::uint64_t maxDepth, std::uint64_t maxLeafNodes,
                         NodeCriterion& criterion, std::uint64_t threads) {
  return Builder(X, settings, criterion, threads).grow(maxDepth, maxLeafNodes);
}

}  // namespace qft
