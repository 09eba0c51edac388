#include <limits>
#include <string>

#include "bindings/common/criterion.hpp"
#include "bindings/discretizers/conversion.hpp"
#include "bindings/trees/shared_methods.hpp"
#include "bindings/trees/tree_state.hpp"
#include "bindings/trees/trees_module.hpp"
#include "core/criteria/class_weights.hpp"
#include "trees/tree_fit.hpp"
#include "trees/tree_records.hpp"
#include "trees/tree_settings.hpp"

namespace {

using Tree = qft::bindings::ClassificationQuenfordTreePy;
constexpr const char* kName = "ClassificationQuenfordTree";

std::unique_ptr<Tree> makeTree(const std::string& criterion, std::uint64_t maxDepth,
                               std::uint64_t minLeafSize, double minGainSplit,
                               std::uint64_t maxLeafNodes, std::uint64_t maxBranches) {
  auto tree = std::make_unique<Tree>();
  tree->criterion =
      parseCriterion(criterion, CriterionTask::Classification, kClassificationCriterionNames);
  qft::applySettings(*tree, {maxDepth, minLeafSize, minGainSplit, maxLeafNodes, maxBranches});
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
  qft::predictClasses(tree, samples.data(), rowCount(samples), labels.mutable_data());
  return labels;
}

py::array_t<double> predictProba(const Tree& tree, const py::object& X) {
  const RowMajorSamples samples = samplesFor(tree, X, kName);
  py::array_t<double> proba({static_cast<py::ssize_t>(samples.shape(0)),
                             static_cast<py::ssize_t>(tree.numClasses)});
  qft::predictProbabilities(tree, samples.data(), rowCount(samples), proba.mutable_data());
  return proba;
}

py::dict describe(const Tree& tree, std::uint64_t index) {
  requireNotRefining(tree, kName);
  requireFitted(tree, kName);
  py::dict d = describeNode(tree, index);
  const std::vector<double>& w = tree.nodeClassWeights.at(index);
  d["classWeights"] = toList(w);
  d["weight"] = classWeightTotal(w);
  d["predictedClass"] = qft::predictedClass(w);
  return d;
}

py::tuple getState(const Tree& tree) {
  requireNotRefining(tree, kName);
  return stateOf(qft::recordOf(tree));
}

std::unique_ptr<Tree> setState(const py::tuple& state) {
  const qft::ClassificationTreeRecord record = classificationRecordOf(state);
  auto tree = std::make_unique<Tree>();
  qft::restoreTree(*tree, record);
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
  qft::ClassificationTreeRecord record;
  record.criterion = parseCriterion(py::str(estimator.attr("criterion")),
                                    CriterionTask::Classification, kClassificationCriterionNames);
  importSklearnCommon(record, estimator);

  const py::object t = estimator.attr("tree_");
  const std::vector<double> weighted = vectorAttribute<double>(t, "weighted_n_node_samples");
  const CContiguousArray<double> value(t.attr("value"));
  const std::uint64_t k = labels.size();
  const std::uint64_t count = record.nodes.size();
  if (value.ndim() != 3 || static_cast<std::uint64_t>(value.shape(0)) != count ||
      value.shape(1) != 1 || static_cast<std::uint64_t>(value.shape(2)) != k ||
      weighted.size() != count) {
    throw std::invalid_argument("tree_.value must have shape (node_count, 1, n_classes)");
  }
  // Since scikit-learn 1.4 value holds class fractions; earlier versions the weighted counts.
  const bool fractions = sklearnVersionAtLeast(1, 4);
  record.numClasses = k;
  record.classWeights.assign(count, std::vector<double>(k));
  for (std::uint64_t n = 0; n < count; ++n) {
    for (std::uint64_t c = 0; c < k; ++c) {
      const double v = value.at(n, 0, c);
      record.classWeights[n][c] = fractions ? v * weighted[n] : v;
    }
  }
  auto tree = std::make_unique<Tree>();
  qft::restoreTree(*tree, record);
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
