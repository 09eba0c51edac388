/*
 * Holds the guards and the Python methods and properties that do not depend on the kind of tree. A
 * bound call first turns self into a constructed tree, then refuses a tree under refinement if it
 * needs the nodes, then an unfitted one, and only then looks at shapes or names. Rows for
 * prediction take that path through samplesFor. The interpreter lock is released here in one
 * place, the outsideCaller that fitOptions installs, and the refinement check has to be repeated
 * after it because the earlier answer may no longer hold.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "bindings/trees/arrays.hpp"
#include "bindings/trees/refinement_guard.hpp"
#include "bindings/trees/tree_self.hpp"
#include "core/univariate/univariate_thresholds.hpp"
#include "trees/quenford_tree.hpp"
#include "trees/tree_fit.hpp"
#include "trees/tree_predict.hpp"
#include "trees/tree_records.hpp"
#include "trees/tree_structure.hpp"
#include "trees/tree_text.hpp"

namespace py = pybind11;

// The class docstrings' paragraph on refinements in other threads.
#define QUENFORD_REFINEMENT_NOTE                                                             \
  "While Pellworth refines the tree (in another thread: it releases the interpreter lock), " \
  "every method and property that reads or changes its nodes (fit, predict, apply, node, "   \
  "export_text, pickling and copying, numNodes, numLeaves, depth, rootIndex) and a second "  \
  "Pellworth on it raise RuntimeError until the refinement returns; the settings, fitted, "  \
  "numFeatures and (for classification) numClasses stay readable."

// Does not notice a running refinement, so callers that go on to read nodes call
// requireNotRefining first.
template <typename Tree>
void requireFitted(const Tree& tree, const char* className) {
  if (!tree.fitted) {
    throw std::runtime_error(std::string("this ") + className +
                             " is not fitted yet; call fit or from_sklearn first");
  }
}

// An empty list passes and means that no names were given. With 3 features, 0 or 3 names are
// accepted and 2 raise ValueError.
template <typename Tree>
void checkFeatureNames(const Tree& tree, const std::vector<std::string>& names) {
  if (!names.empty() && names.size() != tree.numFeatures) {
    throw std::invalid_argument("featureNames must have one name per feature");
  }
}

// The rows to predict, after the fitted and shape checks.
template <typename Tree>
RowMajorSamples samplesFor(const Tree& tree, const py::object& X, const char* className) {
  // Both checks come before numFeatures is used to judge X, so an unfitted tree is reported as
  // such and not as a mismatch of columns.
  requireNotRefining(tree, className);
  requireFitted(tree, className);
  return predictionSamples(X, tree.numFeatures);
}

inline std::uint64_t rowCount(const RowMajorSamples& samples) {
  return static_cast<std::uint64_t>(samples.shape(0));
}

// Node description shared by both kinds; the kinds add their outputs.
inline py::dict describeNode(const qft::bindings::QuenfordTreePy& tree, std::uint64_t index) {
  // The index is unsigned, so Python's negative indexing is not available: pybind11 rejects -1
  // with a TypeError before this line. A tree without nodes refuses every index.
  if (index >= tree.nodes.size()) throw py::index_error("node index out of range");
  const qft::TreeNode& node = tree.nodes[index];
  py::dict d;
  d["index"] = index;
  d["isLeaf"] = node.isLeaf;
  d["numPartitions"] = node.numPartitions;
  d["routingFeatures"] = toList(node.routingFeatures);
  d["binToPartition"] = toList(node.binToPartition);
  d["children"] = toList(tree.children.at(index));
  // The cast gives null both for a node without a discretizer and for one of another type; either
  // way thresholds becomes None.
  const auto* univariate = dynamic_cast<const UnivariateThresholds*>(node.innerDiscretizer.get());
  d["thresholds"] =
      univariate ? py::object(toList(univariate->thresholds())) : py::object(py::none());
  return d;
}

// A new tree restored from the record (qft::restoreTree's checks).
template <typename Tree, typename Record>
std::unique_ptr<Tree> restored(const Record& record) {
  // The unique_ptr frees the tree if restoreTree throws, so no partly restored tree reaches
  // Python.
  auto tree = std::make_unique<Tree>();
  qft::restoreTree(*tree, record);
  return tree;
}

// How fit grows the tree: on n_threads threads (None: one per core), with the interpreter lock
// released, so that other Python threads run meanwhile. A refinement may start on the tree
// then; it is checked again, with the lock back, before the tree is changed.
template <typename Tree>
qft::FitOptions fitOptions(const Tree& tree, const char* className, const py::object& nThreads) {
  qft::FitOptions options;
  // 0 stands for None, one thread per core; a caller cannot pass it, since values below 1 are
  // refused.
  options.threads = 0;
  if (!nThreads.is_none()) {
    // Python's bool is a subclass of int, so without the second test True would be taken as 1
    // thread.
    if (!py::isinstance<py::int_>(nThreads) || py::isinstance<py::bool_>(nThreads)) {
      throw py::type_error("n_threads must be an integer or None");
    }
    // Read as signed so that -2 reaches the range check and gets its ValueError; a cast to an
    // unsigned type would fail with a less telling error.
    const long long threads = nThreads.cast<long long>();
    if (threads < 1)
      throw std::invalid_argument("n_threads must be at least 1 (or None: one per core)");
    options.threads = static_cast<std::uint64_t>(threads);
  }
  // Captures the tree by reference, so the options must not outlive it. Fit uses them within the
  // one call.
  options.outsideCaller = [&tree, className](const std::function<void()>& grow) {
    {
      // The inner block ends the release before the check below, which needs the lock. If grow
      // throws, the lock is taken back too and the exception passes on without the check. Nothing
      // run by grow may touch Python objects.
      py::gil_scoped_release release;
      grow();
    }
    requireNotRefining(tree, className);
  };
  return options;
}

// y stays a Python object because each kind converts its own targets, and sample_weight because it
// may be None.
template <typename Tree>
using FitFunction = void (*)(Tree&, const FloatArray&, const py::object&, const py::object&,
                             const qft::FitOptions&);

// Properties and methods both kinds share, around each kind's own fit and state functions. The
// settings and numFeatures stay readable while a refinement runs (it does not change them);
// what reads the nodes is refused meanwhile.
template <typename Tree, typename Class>
void bindCommon(Class& cls, const char* className, FitFunction<Tree> fit,
                py::tuple (*getState)(const Tree&),
                std::unique_ptr<Tree> (*setState)(const py::tuple&)) {
  cls.def(
      "fit",
      [className, fit](TreeSelf<Tree> self, const FloatArray& X, const py::object& y,
                       const py::object& sample_weight, const py::object& n_threads) {
        Tree& tree = constructedTree<Tree>(self, className);
        // fitOptions is evaluated before the body of fit, so a bad n_threads is reported ahead of
        // a running refinement or mismatched lengths.
        fit(tree, X, y, sample_weight, fitOptions(tree, className, n_threads));
        // Returns the caller's own instance with a new reference, so calls can be chained, as in
        // tree.fit(X, y).predict(X). This is why fit takes the TreeSelf directly and does not go
        // through onTree.
        return py::reinterpret_borrow<py::object>(self.object);
      },
      py::arg("X"), py::arg("y"), py::arg("sample_weight") = py::none(), py::kw_only(),
      py::arg("n_threads") = py::none(),
      "Grows the tree on X (n_samples x n_features) and y, with optional non-negative sample "
      "weights. n_threads threads search each node's features (None: one per core, at most one "
      "per feature); the fitted tree is the same for every thread count. The interpreter lock "
      "is released while the tree grows.");
  cls.def("export_text",
          onTree<Tree>(className,
                       [className](const Tree& t, const std::vector<std::string>& featureNames,
                                   int decimals) {
                         requireNotRefining(t, className);
                         requireFitted(t, className);
                         checkFeatureNames(t, featureNames);
                         return qft::renderTree(t, featureNames, decimals);
                       }),
          py::arg("featureNames") = std::vector<std::string>(), py::arg("decimals") = 2);
  // Saving needs the self check, since Python can ask an unconstructed instance for its state;
  // loading has no tree yet and builds a new one.
  cls.def(py::pickle(onTree<Tree>(className, getState), setState));
  const auto property = [&cls, className](const char* name, auto read) {
    cls.def_property_readonly(name, onTree<Tree>(className, read));
  };
  property("fitted", [](const Tree& t) { return t.fitted; });
  // No fitted check, here or in rootIndex: an empty node array simply counts as 0.
  property("numNodes", [className](const Tree& t) {
    requireNotRefining(t, className);
    return static_cast<std::uint64_t>(t.nodes.size());
  });
  property("numLeaves", [className](const Tree& t) {
    requireNotRefining(t, className);
    requireFitted(t, className);
    return qft::countLeaves(t);
  });
  property("depth", [className](const Tree& t) {
    requireNotRefining(t, className);
    requireFitted(t, className);
    return qft::treeDepth(t);
  });
  property("numFeatures", [](const Tree& t) { return t.numFeatures; });
  property("rootIndex", [className](const Tree& t) {
    requireNotRefining(t, className);
    return t.rootIndex;
  });
  property("maxDepth", [](const Tree& t) { return t.maxDepth; });
  property("maxLeafNodes", [](const Tree& t) { return t.maxLeafNodes; });
  property("minLeafSize", [](const Tree& t) { return t.fitSettings.minLeafSize; });
  property("minGainSplit", [](const Tree& t) { return t.fitSettings.minGainSplit; });
  // Two fields are called maxLeafNodes: the tree's own, read by the property of that name, and the
  // one in fitSettings, which is shown to Python as maxBranches.
  property("maxBranches", [](const Tree& t) { return t.fitSettings.maxLeafNodes; });
  cls.def("criterionCode",
          onTree<Tree>(className, [](const Tree& t) { return t.criterionCode(); }));
  cls.def("apply",
          onTree<Tree>(className,
                       [className](const Tree& t, const py::object& X) {
                         const RowMajorSamples samples = samplesFor(t, X, className);
                         // Allocated only after samplesFor has accepted X, with one element per
                         // row because applyRows writes through the raw pointer. Zero rows give an
                         // empty array.
                         py::array_t<std::uint64_t> leaves(samples.shape(0));
                         qft::applyRows(t, t.numFeatures, samples.data(), rowCount(samples),
                                        leaves.mutable_data());
                         return leaves;
                       }),
          py::arg("X"));
}
