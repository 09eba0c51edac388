#include <cmath>
#include <limits>
#include <string>

#include "bindings/discretizers/conversion.hpp"
#include "bindings/common/criterion.hpp"
#include "bindings/trees/common.hpp"
#include "bindings/trees/trees_module.hpp"
#include "core/common/statistics_budget.hpp"

namespace {

using Tree = qft::bindings::ClassificationQuenfordTreePy;
constexpr const char* kName = "ClassificationQuenfordTree";

std::unique_ptr<Tree> makeTree(const std::string& criterion, std::uint64_t maxDepth,
                               std::uint64_t minLeafSize, double minGainSplit,
                               std::uint64_t maxLeafNodes, std::uint64_t maxBranches) {
  auto tree = std::make_unique<Tree>();
  tree->criterion =
      parseCriterion(criterion, CriterionTask::Classification, kClassificationCriterionNames);
  applySettings(*tree, maxDepth, minLeafSize, minGainSplit, maxLeafNodes, maxBranches);
  return tree;
}

void fit(Tree& tree, const FloatArray& X, const py::object& y, const py::object& sample_weight) {
  requireNotRefining(tree, kName);
  const arma::Mat<float> samples = convertSamples(X);
  const arma::Row<arma::uword> labels = convertClassLabels(y);
  requireLength(labels.n_elem, samples.n_cols);
  const arma::Row<float> weights = convertSampleWeights(sample_weight, samples.n_cols);
  const arma::uword largest = labels.n_elem == 0 ? 0 : labels.max();
  if (largest == std::numeric_limits<arma::uword>::max()) {  // numClasses would wrap to 0
    throw std::invalid_argument("class label " + std::to_string(largest) + " of sample " +
                                std::to_string(labels.index_max()) +
                                " is too large: labels must be 0..k-1");
  }
  const std::uint64_t numClasses = labels.n_elem == 0 ? 0 : largest + 1;
  qft::fitTree(tree, samples, labels, numClasses, weights);
}

py::array_t<std::uint64_t> predict(const Tree& tree, const py::object& X) {
  const RowMajorSamples samples = samplesFor(tree, X, kName);
  py::array_t<std::uint64_t> labels(samples.shape(0));
  std::uint64_t* out = labels.mutable_data();
  std::vector<std::uint64_t> classOf(tree.nodeClassWeights.size());
  for (std::size_t n = 0; n < classOf.size(); ++n) {
    classOf[n] = qft::predictedClass(tree.nodeClassWeights[n]);
  }
  forEachLeaf(tree, samples, [&](py::ssize_t r, std::uint64_t leaf) { out[r] = classOf.at(leaf); });
  return labels;
}

// Class weights of the leaf over their sum; uniform for a leaf without weight.
py::array_t<double> predictProba(const Tree& tree, const py::object& X) {
  const RowMajorSamples samples = samplesFor(tree, X, kName);
  const std::uint64_t k = tree.numClasses;
  py::array_t<double> proba({static_cast<py::ssize_t>(samples.shape(0)), static_cast<py::ssize_t>(k)});
  double* out = proba.mutable_data();
  forEachLeaf(tree, samples, [&](py::ssize_t r, std::uint64_t leaf) {
    const std::vector<double>& w = tree.nodeClassWeights.at(leaf);
    if (w.size() != k) throw std::runtime_error("leaf class weights do not match numClasses");
    double total = 0.0;
    for (double v : w) total += v;
    double* row = out + static_cast<std::uint64_t>(r) * k;
    for (std::uint64_t c = 0; c < k; ++c) row[c] = total > 0 ? w[c] / total : 1.0 / k;
  });
  return proba;
}

py::dict describe(const Tree& tree, std::uint64_t index) {
  requireNotRefining(tree, kName);
  requireFitted(tree, kName);
  py::dict d = describeNode(tree, index);
  const std::vector<double>& w = tree.nodeClassWeights.at(index);
  double total = 0.0;
  for (double v : w) total += v;
  d["classWeights"] = toList(w);
  d["weight"] = total;
  d["predictedClass"] = qft::predictedClass(w);
  return d;
}

py::tuple getState(const Tree& tree) {
  requireNotRefining(tree, kName);
  py::list weights;
  for (const auto& w : tree.nodeClassWeights) weights.append(toList(w));
  return commonState(tree, py::make_tuple(tree.numClasses, weights));
}

std::unique_ptr<Tree> setState(const py::tuple& state) {
  auto tree = std::make_unique<Tree>();
  const std::int32_t code = state.size() > 1 ? state[1].cast<std::int32_t>() : -1;
  if (code != static_cast<std::int32_t>(SplitCriterion::Gini) &&
      code != static_cast<std::int32_t>(SplitCriterion::Entropy)) {
    throw std::invalid_argument("invalid classification tree state: unknown criterion");
  }
  tree->criterion = static_cast<SplitCriterion>(code);
  const py::object outputs = restoreCommon(*tree, state);
  if (!tree->fitted) return tree;
  const py::tuple o = outputs.cast<py::tuple>();
  if (o.size() != 2) throw std::invalid_argument("invalid classification tree state");
  tree->numClasses = o[0].cast<std::uint64_t>();
  StatisticsBudget budget;
  budget.require(tree->numClasses, tree->nodes.size());
  for (const py::handle& w : o[1].cast<py::list>()) {
    tree->nodeClassWeights.push_back(fromList<double>(w));
  }
  qft::checkOutputs(*tree);
  return tree;
}

std::unique_ptr<Tree> fromSklearn(const py::object& estimator) {
  const py::object sklearnTree = py::module_::import("sklearn.tree");
  if (!py::isinstance(estimator, sklearnTree.attr("DecisionTreeClassifier"))) {
    throw py::type_error("from_sklearn expects a fitted sklearn.tree.DecisionTreeClassifier");
  }
  if (!py::hasattr(estimator, "tree_")) {
    throw std::invalid_argument("the DecisionTreeClassifier is not fitted");
  }
  if (estimator.attr("n_outputs_").cast<std::int64_t>() != 1) {
    throw std::invalid_argument("only single-output trees can be imported");
  }
  // Labels must already be the class indices 0..k-1: predictions are class indices here.
  const py::array classes = py::array::ensure(estimator.attr("classes_"));
  const char kind = classes ? classes.dtype().kind() : 'O';
  if (kind != 'i' && kind != 'u' && kind != 'b' && kind != 'f') {
    throw std::invalid_argument("classes_ must be the integers 0..k-1 (got non-numeric labels)");
  }
  const std::vector<double> labels = vectorAttribute<double>(estimator, "classes_");
  for (std::size_t c = 0; c < labels.size(); ++c) {
    if (labels[c] != static_cast<double>(c)) {
      throw std::invalid_argument("classes_ must be the integers 0..k-1; encode the labels first");
    }
  }
  const std::string criterion = py::str(estimator.attr("criterion"));
  auto tree = makeTree(criterion, 0, 1, 0.0, 0, 2);
  importSklearnInto(*tree, estimator);

  const py::object t = estimator.attr("tree_");
  const std::vector<double> weighted = vectorAttribute<double>(t, "weighted_n_node_samples");
  const CContiguousArray<double> value(t.attr("value"));
  const std::uint64_t k = labels.size();
  const std::uint64_t count = tree->nodes.size();
  if (value.ndim() != 3 || static_cast<std::uint64_t>(value.shape(0)) != count ||
      value.shape(1) != 1 || static_cast<std::uint64_t>(value.shape(2)) != k ||
      weighted.size() != count) {
    throw std::invalid_argument("tree_.value must have shape (node_count, 1, n_classes)");
  }
  // Since scikit-learn 1.4 value holds class fractions; earlier versions the weighted counts.
  const bool fractions = sklearnVersionAtLeast(1, 4);
  tree->numClasses = k;
  tree->nodeClassWeights.assign(count, std::vector<double>(k));
  for (std::uint64_t n = 0; n < count; ++n) {
    for (std::uint64_t c = 0; c < k; ++c) {
      const double v = value.at(n, 0, c);
      tree->nodeClassWeights[n][c] = fractions ? v * weighted[n] : v;
    }
  }
  qft::checkOutputs(*tree);
  tree->fitted = true;
  return tree;
}

}  // namespace

void bindClassificationTree(py::module_& m) {
  py::class_<Tree> cls(m, kName,
                       "A decision tree classifier whose nodes route with univariate "
                       "discretizers; labels are 0..k-1.\n\n" QUENFORD_REFINEMENT_NOTE);
  cls.def(py::init(&makeTree), py::arg("criterion") = "gini", py::arg("maxDepth") = 0,
          py::arg("minLeafSize") = 1, py::arg("minGainSplit") = 0.0, py::arg("maxLeafNodes") = 0,
          py::arg("maxBranches") = 2)
      .def("predict", onTree<Tree>(kName, &predict), py::arg("X"))
      .def("predict_proba", onTree<Tree>(kName, &predictProba), py::arg("X"))
      .def_static("from_sklearn", &fromSklearn, py::arg("estimator"))
      .def("node", onTree<Tree>(kName, &describe), py::arg("index"))
      .def_property_readonly("numClasses",
                             onTree<Tree>(kName, [](const Tree& t) { return t.numClasses; }))
      .def_property_readonly("criterion", onTree<Tree>(kName, [](const Tree& t) {
        return criterionName(t.criterion);
      }));
  bindCommon<Tree>(cls, kName, &fit, &getState, &setState);
}
