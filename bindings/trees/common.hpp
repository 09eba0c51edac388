#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "bindings/trees/arrays.hpp"
#include "core/univariate/univariate_thresholds.hpp"
#include "trees/quenford_tree.hpp"
#include "trees/tree_fit.hpp"
#include "trees/tree_records.hpp"
#include "trees/tree_structure.hpp"
#include "trees/tree_text.hpp"

namespace py = pybind11;

// The class docstrings' paragraph on refinements in other threads.
#define QUENFORD_REFINEMENT_NOTE                                                                         \
  "While Pellworth refines the tree (in another thread: it releases the interpreter lock), "   \
  "every method and property that reads or changes its nodes (fit, predict, apply, node, "     \
  "export_text, pickling and copying, numNodes, numLeaves, depth, rootIndex) and a second "    \
  "Pellworth on it raise RuntimeError until the refinement returns; the settings, fitted, "    \
  "numFeatures and (for classification) numClasses stay readable."

// Pickle state layout version; bump when the tuple below changes.
constexpr int kStateVersion = 1;

// `self` of a tree method. Loaded only from instances of Tree's Python class (or a subclass):
// anything else, also the other tree kind passed to an unbound method, does not match and
// pybind11 raises its "incompatible function arguments" TypeError. Signatures show the class.
template <typename Tree>
struct TreeSelf {
  py::handle object;
};

namespace pybind11 {
namespace detail {
template <typename Tree>
struct type_caster<TreeSelf<Tree>> {
  PYBIND11_TYPE_CASTER(TreeSelf<Tree>, make_caster<Tree>::name);
  bool load(handle src, bool) {
    const type_info* info = get_type_info(typeid(Tree));
    if (info == nullptr || !PyObject_TypeCheck(src.ptr(), info->type)) return false;
    value.object = src;
    return true;
  }
};
}  // namespace detail
}  // namespace pybind11

// pybind11 lets Python make an instance without running its constructor (cls.__new__(cls),
// or an instance whose __setstate__ failed) and would hand a method raw, unconstructed memory
// for it. Every method takes `self` as a TreeSelf and gets the tree through this check.
template <typename Tree>
Tree& constructedTree(TreeSelf<Tree> self, const char* className) {
  auto* instance = reinterpret_cast<py::detail::instance*>(self.object.ptr());
  const py::detail::value_and_holder v_h =
      instance->get_value_and_holder(py::detail::get_type_info(typeid(Tree)), false);
  if (!v_h || !v_h.holder_constructed() || v_h.value_ptr() == nullptr) {
    throw py::type_error(std::string("this ") + className +
                         " was never initialised: create trees with the constructor, "
                         "from_sklearn or pickle.loads");
  }
  return *v_h.value_ptr<Tree>();
}

// Binds f(tree, args...) as a method whose self is checked by constructedTree.
template <typename Tree, typename TreeRef, typename R, typename... Args>
auto onTree(const char* className, R (*f)(TreeRef, Args...)) {
  return [className, f](TreeSelf<Tree> self, Args... args) -> R {
    return f(constructedTree<Tree>(self, className), std::forward<Args>(args)...);
  };
}

template <typename Tree, typename F, typename R, typename TreeRef, typename... Args>
auto onTreeLambda(const char* className, F f, R (F::*)(TreeRef, Args...) const) {
  return [className, f](TreeSelf<Tree> self, Args... args) -> R {
    return f(constructedTree<Tree>(self, className), std::forward<Args>(args)...);
  };
}

template <typename Tree, typename F>
auto onTree(const char* className, F f) {
  return onTreeLambda<Tree>(className, f, &F::operator());
}

// While Pellworth refines a tree it changes the node arrays without the interpreter lock;
// every method that reads or writes them refuses meanwhile. The mark is only set and cleared
// with the lock held, and this check runs with it held, so the check cannot race the mark.
template <typename Tree>
void requireNotRefining(const Tree& tree, const char* className) {
  if (tree.refinementsInProgress.held()) {
    throw std::runtime_error(std::string("this ") + className +
                             " is being refined by Pellworth in another thread; wait for that "
                             "call to return before using the tree");
  }
}

template <typename Tree>
void requireFitted(const Tree& tree, const char* className) {
  if (!tree.fitted) {
    throw std::runtime_error(std::string("this ") + className +
                             " is not fitted yet; call fit or from_sklearn first");
  }
}

// The settings both tree kinds take, checked before a tree is made.
template <typename Tree>
void applySettings(Tree& tree, std::uint64_t maxDepth, std::uint64_t minLeafSize,
                   double minGainSplit, std::uint64_t maxLeafNodes, std::uint64_t maxBranches) {
  qft::checkFitSettings(minLeafSize, minGainSplit, maxLeafNodes, maxBranches);
  tree.fitSettings.minLeafSize = minLeafSize;
  tree.fitSettings.minGainSplit = minGainSplit;
  tree.fitSettings.maxDepth = 0;
  tree.fitSettings.maxLeafNodes = maxBranches;
  tree.maxDepth = maxDepth;
  tree.maxLeafNodes = maxLeafNodes;
}

template <typename Tree>
void checkFeatureNames(const Tree& tree, const std::vector<std::string>& names) {
  if (!names.empty() && names.size() != tree.numFeatures) {
    throw std::invalid_argument("featureNames must have one name per feature");
  }
}

// The rows to predict, after the fitted and shape checks.
template <typename Tree>
RowMajorSamples samplesFor(const Tree& tree, const py::object& X, const char* className) {
  requireNotRefining(tree, className);
  requireFitted(tree, className);
  return predictionSamples(X, tree.numFeatures);
}

// Calls out(row, leaf) for every row of the samples.
template <typename Tree, typename Out>
void forEachLeaf(const Tree& tree, const RowMajorSamples& samples, Out&& out) {
  const float* data = samples.data();
  const py::ssize_t rows = samples.shape(0);
  const std::uint64_t columns = tree.numFeatures;
  qft::TreeRouter router(tree, columns);
  for (py::ssize_t r = 0; r < rows; ++r) {
    out(r, router.leafFor(data + static_cast<std::uint64_t>(r) * columns));
  }
}

template <typename Tree>
py::array_t<std::uint64_t> applyTree(const Tree& tree, const py::object& X,
                                     const char* className) {
  const RowMajorSamples samples = samplesFor(tree, X, className);
  py::array_t<std::uint64_t> leaves(samples.shape(0));
  std::uint64_t* out = leaves.mutable_data();
  forEachLeaf(tree, samples, [out](py::ssize_t r, std::uint64_t leaf) { out[r] = leaf; });
  return leaves;
}

// Node description shared by both kinds; the kinds add their outputs.
inline py::dict describeNode(const qft::bindings::QuenfordTreePy& tree, std::uint64_t index) {
  if (index >= tree.nodes.size()) throw py::index_error("node index out of range");
  const qft::TreeNode& node = tree.nodes[index];
  py::dict d;
  d["index"] = index;
  d["isLeaf"] = node.isLeaf;
  d["numPartitions"] = node.numPartitions;
  d["routingFeatures"] = toList(node.routingFeatures);
  d["binToPartition"] = toList(node.binToPartition);
  d["children"] = toList(tree.children.at(index));
  const auto* univariate = dynamic_cast<const UnivariateThresholds*>(node.innerDiscretizer.get());
  d["thresholds"] = univariate ? py::object(toList(univariate->thresholds())) : py::object(py::none());
  return d;
}

// The structure part of the pickle state: (rootIndex, nodes, children); nodes as tuples
// (isLeaf, numPartitions, routingFeatures, binToPartition, thresholds).
inline py::tuple structureState(const qft::bindings::QuenfordTreePy& tree) {
  py::list nodes;
  for (std::uint64_t n = 0; n < tree.nodes.size(); ++n) {
    const qft::NodeRecord r = qft::recordOf(tree.nodes[n], n);
    nodes.append(py::make_tuple(r.isLeaf, r.numPartitions, toList(r.routingFeatures),
                                toList(r.binToPartition), toList(r.thresholds)));
  }
  py::list children;
  for (const auto& c : tree.children) children.append(toList(c));
  return py::make_tuple(tree.rootIndex, nodes, children);
}

inline void restoreStructure(qft::bindings::QuenfordTreePy& tree, const py::tuple& state) {
  if (state.size() != 3) throw std::invalid_argument("invalid tree state");
  tree.rootIndex = state[0].cast<std::uint64_t>();
  tree.nodes.clear();
  for (const py::handle& item : state[1].cast<py::list>()) {
    const py::tuple t = item.cast<py::tuple>();
    if (t.size() != 5) throw std::invalid_argument("invalid node state");
    qft::NodeRecord r;
    r.isLeaf = t[0].cast<bool>();
    r.numPartitions = t[1].cast<std::uint64_t>();
    r.routingFeatures = fromList<std::uint64_t>(t[2]);
    r.binToPartition = fromList<std::uint64_t>(t[3]);
    r.thresholds = fromList<double>(t[4]);
    tree.nodes.push_back(qft::nodeFrom(r));
  }
  tree.children.clear();
  for (const py::handle& item : state[2].cast<py::list>()) {
    tree.children.push_back(fromList<std::uint64_t>(item));
  }
}

// (version, criterion code, minLeafSize, minGainSplit, node maxDepth, maxBranches, maxDepth,
// maxLeafNodes, fitted, numFeatures, structure or None, outputs or None)
template <typename Tree>
py::tuple commonState(const Tree& tree, const py::object& outputs) {
  return py::make_tuple(kStateVersion, tree.criterionCode(), tree.fitSettings.minLeafSize,
                        tree.fitSettings.minGainSplit, tree.fitSettings.maxDepth,
                        tree.fitSettings.maxLeafNodes, tree.maxDepth, tree.maxLeafNodes,
                        tree.fitted, tree.numFeatures,
                        tree.fitted ? py::object(structureState(tree)) : py::object(py::none()),
                        tree.fitted ? outputs : py::object(py::none()));
}

// Runs the decoding of a pickle state: an element of the wrong type or out of range (a negative
// count, a string for a list) becomes a ValueError about the state instead of pybind11's
// bare cast error.
template <typename Decode>
auto decodeState(Decode&& decode) {
  try {
    return decode();
  } catch (const py::cast_error&) {
    throw std::invalid_argument(
        "invalid tree state: an element has the wrong type or is out of range (counts, "
        "indices and flags are non-negative integers, lists hold numbers)");
  }
}

// Restores the common part; returns the outputs element (None for an unfitted tree).
template <typename Tree>
py::object restoreCommon(Tree& tree, const py::tuple& state) {
  if (state.size() != 12 || state[0].cast<int>() != kStateVersion) {
    throw std::invalid_argument("unsupported tree state");
  }
  const std::uint64_t minLeafSize = state[2].cast<std::uint64_t>();
  const double minGainSplit = state[3].cast<double>();
  const std::uint64_t maxBranches = state[5].cast<std::uint64_t>();
  qft::checkFitSettings(minLeafSize, minGainSplit, state[7].cast<std::uint64_t>(), maxBranches);
  tree.fitSettings.minLeafSize = minLeafSize;
  tree.fitSettings.minGainSplit = minGainSplit;
  tree.fitSettings.maxDepth = state[4].cast<std::uint64_t>();
  tree.fitSettings.maxLeafNodes = maxBranches;
  tree.maxDepth = state[6].cast<std::uint64_t>();
  tree.maxLeafNodes = state[7].cast<std::uint64_t>();
  tree.fitted = state[8].cast<bool>();
  tree.numFeatures = state[9].cast<std::uint64_t>();
  if (!tree.fitted) return py::none();
  restoreStructure(tree, state[10].cast<py::tuple>());
  qft::checkStructure(tree, tree.numFeatures);
  return state[11];
}

template <typename Tree>
using FitFunction = void (*)(Tree&, const FloatArray&, const py::object&, const py::object&);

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
                       const py::object& sample_weight) {
        fit(constructedTree<Tree>(self, className), X, y, sample_weight);
        return py::reinterpret_borrow<py::object>(self.object);
      },
      py::arg("X"), py::arg("y"), py::arg("sample_weight") = py::none());
  cls.def("export_text",
          onTree<Tree>(className, [className](const Tree& t,
                                              const std::vector<std::string>& featureNames,
                                              int decimals) {
            requireNotRefining(t, className);
            requireFitted(t, className);
            checkFeatureNames(t, featureNames);
            return qft::renderTree(t, featureNames, decimals);
          }),
          py::arg("featureNames") = std::vector<std::string>(), py::arg("decimals") = 2);
  cls.def(py::pickle(onTree<Tree>(className, getState), [setState](const py::tuple& state) {
    return decodeState([&] { return setState(state); });
  }));
  const auto property = [&cls, className](const char* name, auto read) {
    cls.def_property_readonly(name, onTree<Tree>(className, read));
  };
  property("fitted", [](const Tree& t) { return t.fitted; });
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
  property("maxBranches", [](const Tree& t) { return t.fitSettings.maxLeafNodes; });
  cls.def("criterionCode",
          onTree<Tree>(className, [](const Tree& t) { return t.criterionCode(); }));
  cls.def("apply",
          onTree<Tree>(className, [className](const Tree& t, const py::object& X) {
            return applyTree(t, X, className);
          }),
          py::arg("X"));
}
