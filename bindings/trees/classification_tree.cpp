#include <limits>
#include <optional>
#include <string>

#include "bindings/common/criterion.hpp"
#include "bindings/discretizers/conversion.hpp"
#include "bindings/trees/inspection.hpp"
#include "bindings/trees/shared_methods.hpp"
#include "bindings/trees/sklearn_import.hpp"
#include "bindings/trees/tree_state.hpp"
#include "bindings/trees/trees_module.hpp"
#include "core/criteria/class_weights.hpp"
#include "trees/tree_fit.hpp"
#include "trees/tree_records.hpp"
#include "trees/tree_settings.hpp"

namespace {

using Tree = qft::bindings::ClassificationQuenfordTreePy;
constexpr const char* kName = "ClassificationQuenfordTree";

SplitCriterion criterionOf(const std::string& name) {
  return parseCriterion(name, CriterionTask::Classification, kClassificationCriterionNames);
}

std::unique_ptr<Tree> makeTree(const std::string& criterion, std::uint64_t maxDepth,
                               std::uint64_t minLeafSize, double minGainSplit,
                               std::uint64_t maxLeafNodes, std::uint64_t maxBranches) {
  auto tree = std::make_unique<Tree>();
  tree->criterion = criterionOf(criterion);
  qft::applySettings(*tree, {maxDepth, minLeafSize, minGainSplit, maxLeafNodes, maxBranches});
  return tree;
}

void fit(Tree& tree, const FloatArray& X, const py::object& y, const py::object& sample_weight,
         const qft::FitOptions& options) {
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
  qft::fitTree(tree, samples, labels, numClasses, weights, options);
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

// The training loss of every node for (X, y, sample_weight), and the feature importances made
// of them. The class totals have n_classes entries (None: the tree's numClasses).
struct Losses {
  RoutedSample sample;
  std::vector<double> losses;
};

Losses lossesOf(const Tree& tree, const py::object& X, const py::object& y,
                const py::object& sample_weight, std::optional<std::uint64_t> n_classes) {
  Losses out{routedSample(tree, kName, X, sample_weight), {}};
  const arma::Row<arma::uword> labels = convertClassLabels(y);
  requireRowCount(labels.n_elem, out.sample.weights.size());
  const std::uint64_t numClasses = n_classes.value_or(tree.numClasses);
  for (arma::uword s = 0; s < labels.n_elem; ++s) {
    if (labels[s] >= numClasses) {
      throw std::invalid_argument("class label " + std::to_string(labels[s]) + " of sample " +
                                  std::to_string(s) + " must be < n_classes (" +
                                  std::to_string(numClasses) + ")");
    }
  }
  out.losses = qft::nodeLosses(tree, out.sample.rows,
                               reinterpret_cast<const std::uint64_t*>(labels.memptr()),
                               out.sample.weights.data(), numClasses);
  return out;
}

py::array_t<double> nodeLosses(const Tree& tree, const py::object& X, const py::object& y,
                               const py::object& sample_weight,
                               std::optional<std::uint64_t> n_classes) {
  return doubles(lossesOf(tree, X, y, sample_weight, n_classes).losses);
}

py::array_t<double> featureImportances(const Tree& tree, const py::object& X,
                                       const py::object& y, const py::object& sample_weight,
                                       std::optional<std::uint64_t> n_classes) {
  const Losses l = lossesOf(tree, X, y, sample_weight, n_classes);
  return doubles(qft::featureImportances(tree, l.sample.rows, l.losses, tree.numFeatures));
}

py::dict structure(const Tree& tree, const std::vector<std::string>& featureNames, int decimals) {
  return structureOf(tree, kName, &describe, featureNames, decimals);
}

py::tuple getState(const Tree& tree) {
  requireNotRefining(tree, kName);
  return stateOf(qft::recordOf(tree));
}

std::unique_ptr<Tree> setState(const py::tuple& state) {
  return restored<Tree>(classificationRecordOf(state));
}

// A fitted binary tree from arrays in scikit-learn's layout and one class-weight row per node.
std::unique_ptr<Tree> fromArrays(const std::string& criterion, std::uint64_t numFeatures,
                                 const py::object& childrenLeft, const py::object& childrenRight,
                                 const py::object& feature, const py::object& threshold,
                                 const py::object& missingGoToLeft,
                                 const py::object& classWeights, std::uint64_t minLeafSize,
                                 std::uint64_t maxDepth, std::uint64_t maxLeafNodes) {
  qft::ClassificationTreeRecord record;
  record.criterion = criterionOf(criterion);
  readBinaryTree(record, numFeatures, childrenLeft, childrenRight, feature, threshold,
                 missingGoToLeft, minLeafSize, maxDepth, maxLeafNodes);
  const CContiguousArray<double> weights(classWeights);
  record.classWeights = rowsArgument<double>(weights, "class_weights");
  record.numClasses = static_cast<std::uint64_t>(weights.shape(1));
  return restored<Tree>(record);
}

std::unique_ptr<Tree> fromSklearn(const py::object& estimator) {
  const py::dict a = readSklearnTree("classifier_arrays", estimator);
  return fromArrays(a["criterion"].cast<std::string>(), a["numFeatures"].cast<std::uint64_t>(),
                    a["children_left"], a["children_right"], a["feature"], a["threshold"],
                    a["missing_go_to_left"], a["class_weights"],
                    a["minLeafSize"].cast<std::uint64_t>(), a["maxDepth"].cast<std::uint64_t>(),
                    a["maxLeafNodes"].cast<std::uint64_t>());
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
      .def_static("_from_arrays", &fromArrays, py::arg("criterion"), py::arg("numFeatures"),
                  py::arg("children_left"), py::arg("children_right"), py::arg("feature"),
                  py::arg("threshold"), py::arg("missing_go_to_left"), py::arg("class_weights"),
                  py::arg("minLeafSize") = 1, py::arg("maxDepth") = 0,
                  py::arg("maxLeafNodes") = 0)
      .def("node", onTree<Tree>(kName, &describe), py::arg("index"))
      .def("_structure", onTree<Tree>(kName, &structure),
           py::arg("featureNames") = std::vector<std::string>(), py::arg("decimals") = 2)
      .def("_node_losses", onTree<Tree>(kName, &nodeLosses), py::arg("X"), py::arg("y"),
           py::arg("sample_weight") = py::none(), py::arg("n_classes") = py::none())
      .def("_feature_importances", onTree<Tree>(kName, &featureImportances), py::arg("X"),
           py::arg("y"), py::arg("sample_weight") = py::none(), py::arg("n_classes") = py::none())
      .def_property_readonly("numClasses",
                             onTree<Tree>(kName, [](const Tree& t) { return t.numClasses; }))
      .def_property_readonly("criterion", onTree<Tree>(kName, [](const Tree& t) {
        return criterionName(t.criterion);
      }));
  bindCommon<Tree>(cls, kName, &fit, &getState, &setState);
}
