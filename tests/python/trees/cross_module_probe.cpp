// A stand-in for the refinement module in the cross-module tests: a separate extension module
// with its own compiled copy of the core that finds the tree types through pybind11's shared
// registry and exchanges node routings with QuenfordTrees. Built with the tests, never installed.
#include <memory>
#include <stdexcept>
#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "core/common/zero_weight_partition.hpp"
#include "core/univariate/gini_splitter.hpp"
#include "core/univariate/univariate_classification_discretizer.hpp"
#include "core/univariate/univariate_thresholds.hpp"
#include "trees/quenford_tree.hpp"

namespace py = pybind11;
using qft::bindings::ClassificationQuenfordTreePy;

namespace {

// A routing type QuenfordTrees has never seen: every value to bin 0 of one bin (plus the extra).
class ConstantRouting : public InnerDiscretizerBase<double> {
 public:
  ConstantRouting() {
    leafStats.assign(2, {});
    trained = true;
  }
  void transform(const arma::Mat<float>& X, arma::Row<arma::uword>& out) const override {
    out.zeros(X.n_cols);
  }
  std::uint64_t binForFeatureValues(const std::vector<float>& values) const override {
    if (values.empty()) throw std::runtime_error("featureValues is empty");
    return 0;
  }
};

qft::TreeNode& nodeOf(ClassificationQuenfordTreePy& tree, std::uint64_t node) {
  if (node >= tree.nodes.size()) throw py::index_error("node index out of range");
  return tree.nodes[node];
}

// A routing that fails as a leaf of vanishing weight fails, from this module's copy of the core.
class ZeroWeightRouting : public ConstantRouting {
 public:
  std::uint64_t binForFeatureValues(const std::vector<float>&) const override {
    throw ZeroWeightPartitionError();
  }
};

}  // namespace

PYBIND11_MODULE(QuenfordTreesProbe, m) {
  // Thresholds of a node's routing, read here through UnivariateThresholds; None if the cast
  // fails.
  m.def("thresholds", [](ClassificationQuenfordTreePy& tree, std::uint64_t node) -> py::object {
    const auto* t =
        dynamic_cast<const UnivariateThresholds*>(nodeOf(tree, node).innerDiscretizer.get());
    return t ? py::cast(t->thresholds()) : py::none();
  });
  m.def("bin", [](ClassificationQuenfordTreePy& tree, std::uint64_t node, float value) {
    const qft::TreeNode& n = nodeOf(tree, node);
    if (!n.innerDiscretizer) throw std::runtime_error("innerDiscretizer is not set");
    return n.innerDiscretizer->binForFeatureValues({value});
  });
  // Trains a Gini discretizer here on (values, labels) and installs it as the node's routing,
  // bins in order and the extra bin to partition 0.
  m.def("install_gini_routing", [](ClassificationQuenfordTreePy& tree, std::uint64_t node,
                                   std::vector<float> values, std::vector<std::uint64_t> labels) {
    qft::TreeNode& n = nodeOf(tree, node);
    arma::Mat<float> X(1, values.size());
    arma::Row<arma::uword> y(labels.size());
    for (std::size_t k = 0; k < values.size(); ++k) X(0, k) = values[k];
    for (std::size_t k = 0; k < labels.size(); ++k) y[k] = labels[k];
    auto d = std::make_shared<UnivariateClassificationDiscretizer<GiniSplitter>>();
    d->Train(X, arma::Col<arma::uword>{0}, y, tree.numClasses, 1, 0.0, 0, n.numPartitions,
             arma::Row<float>());
    const std::size_t bins = d->leafStats.size();
    n.binToPartition.assign(bins, 0);
    for (std::size_t b = 0; b + 1 < bins; ++b) n.binToPartition[b] = b;
    n.innerDiscretizer = d;
    return bins - 1;
  });
  m.def("install_constant_routing",
        [](ClassificationQuenfordTreePy& tree, std::uint64_t node, std::uint64_t partition) {
          qft::TreeNode& n = nodeOf(tree, node);
          n.innerDiscretizer = std::make_shared<ConstantRouting>();
          n.binToPartition = {partition, partition};
        });
  m.def("install_zero_weight_routing", [](ClassificationQuenfordTreePy& tree, std::uint64_t node) {
    qft::TreeNode& n = nodeOf(tree, node);
    n.innerDiscretizer = std::make_shared<ZeroWeightRouting>();
    n.binToPartition = {0, 0};
  });
  // Releases the node's routing here (destroying it when this was the last handle).
  m.def("drop_routing", [](ClassificationQuenfordTreePy& tree, std::uint64_t node) {
    std::shared_ptr<InnerDiscretizerBase<double>> taken;
    taken.swap(nodeOf(tree, node).innerDiscretizer);
    const long owners = taken.use_count();
    taken.reset();
    return owners;
  });
}
