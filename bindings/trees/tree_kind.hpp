#pragma once

// One binding for both tree kinds. TreeKind<Tree>, specialised in each kind's file, says what
// differs: the class name, docstring and default criterion, the criterion names it takes, the
// targets fit reads and how it grows the tree on them, the predictions, a node's outputs, the
// pickle record, the methods and properties only one kind has, and how a node's loss reads y.
// Everything else is written once here.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "bindings/common/criterion.hpp"
#include "bindings/discretizers/conversion.hpp"
#include "bindings/trees/inspection.hpp"
#include "bindings/trees/shared_methods.hpp"
#include "bindings/trees/tree_state.hpp"
#include "trees/tree_fit.hpp"
#include "trees/tree_records.hpp"
#include "trees/tree_settings.hpp"

template <typename Tree>
struct TreeKind;

template <typename Tree>
std::unique_ptr<Tree> makeTree(const std::string& criterion, std::uint64_t maxDepth,
                               std::uint64_t minLeafSize, double minGainSplit,
                               std::uint64_t maxLeafNodes, std::uint64_t maxBranches) {
  auto tree = std::make_unique<Tree>();
  tree->criterion = TreeKind<Tree>::criterionOf(criterion);
  qft::applySettings(*tree, {maxDepth, minLeafSize, minGainSplit, maxLeafNodes, maxBranches});
  return tree;
}

// Checks in this order: no refinement running, X, y, their lengths, the weights, then what the
// kind checks of its targets before it grows the tree.
template <typename Tree>
void fit(Tree& tree, const FloatArray& X, const py::object& y, const py::object& sample_weight,
         const qft::FitOptions& options) {
  using Kind = TreeKind<Tree>;
  requireNotRefining(tree, Kind::kName);
  const arma::Mat<float> samples = convertSamples(X);
  const auto targets = Kind::convertTargets(y);
  requireLength(targets.n_elem, samples.n_cols);
  const arma::Row<float> weights = convertSampleWeights(sample_weight, samples.n_cols);
  Kind::grow(tree, samples, targets, weights, options);
}

template <typename Tree>
py::array_t<typename TreeKind<Tree>::Prediction> predictRows(const Tree& tree,
                                                             const py::object& X) {
  using Kind = TreeKind<Tree>;
  const RowMajorSamples samples = samplesFor(tree, X, Kind::kName);
  py::array_t<typename Kind::Prediction> out(samples.shape(0));
  Kind::predict(tree, samples.data(), rowCount(samples), out.mutable_data());
  return out;
}

template <typename Tree>
py::dict describeTree(const Tree& tree, std::uint64_t index) {
  requireNotRefining(tree, TreeKind<Tree>::kName);
  requireFitted(tree, TreeKind<Tree>::kName);
  py::dict d = describeNode(tree, index);
  TreeKind<Tree>::addOutputs(d, tree, index);
  return d;
}

template <typename Tree>
py::tuple getState(const Tree& tree) {
  requireNotRefining(tree, TreeKind<Tree>::kName);
  return stateOf(qft::recordOf(tree));
}

template <typename Tree>
std::unique_ptr<Tree> setState(const py::tuple& state) {
  return restored<Tree>(TreeKind<Tree>::recordOfState(state));
}

template <typename Tree>
py::dict structure(const Tree& tree, const std::vector<std::string>& featureNames, int decimals) {
  return structureOf(tree, TreeKind<Tree>::kName, &describeTree<Tree>, featureNames, decimals);
}

// The training loss of every node for (X, y, sample_weight), and the feature importances made
// of them; `extra` are the kind's own arguments (the number of class totals).
template <typename Tree, typename... Extra>
py::array_t<double> nodeLosses(const Tree& tree, const py::object& X, const py::object& y,
                               const py::object& sample_weight, Extra... extra) {
  const RoutedSample sample = routedSample(tree, TreeKind<Tree>::kName, X, sample_weight);
  return doubles(TreeKind<Tree>::losses(tree, sample, y, extra...));
}

template <typename Tree, typename... Extra>
py::array_t<double> featureImportances(const Tree& tree, const py::object& X, const py::object& y,
                                       const py::object& sample_weight, Extra... extra) {
  const RoutedSample sample = routedSample(tree, TreeKind<Tree>::kName, X, sample_weight);
  const std::vector<double> losses = TreeKind<Tree>::losses(tree, sample, y, extra...);
  return doubles(qft::featureImportances(tree, sample.rows, losses, tree.numFeatures));
}

template <typename Tree>
void bindTree(py::module_& m) {
  using Kind = TreeKind<Tree>;
  const char* name = Kind::kName;
  py::class_<Tree> cls(m, name, Kind::kDoc);
  cls.def(py::init(&makeTree<Tree>), py::arg("criterion") = Kind::kDefaultCriterion,
          py::arg("maxDepth") = 0, py::arg("minLeafSize") = 1, py::arg("minGainSplit") = 0.0,
          py::arg("maxLeafNodes") = 0, py::arg("maxBranches") = 2)
      .def("predict", onTree<Tree>(name, &predictRows<Tree>), py::arg("X"));
  Kind::bindMethods(cls);
  cls.def("node", onTree<Tree>(name, &describeTree<Tree>), py::arg("index"))
      .def("_structure", onTree<Tree>(name, &structure<Tree>),
           py::arg("featureNames") = std::vector<std::string>(), py::arg("decimals") = 2);
  Kind::bindLosses(cls);
  Kind::bindProperties(cls);
  cls.def_property_readonly(
      "criterion", onTree<Tree>(name, [](const Tree& t) { return criterionName(t.criterion); }));
  bindCommon<Tree>(cls, name, &fit<Tree>, &getState<Tree>, &setState<Tree>);
}
