#include <string>

#include "bindings/common/criterion.hpp"
#include "bindings/discretizers/conversion.hpp"
#include "bindings/trees/inspection.hpp"
#include "bindings/trees/shared_methods.hpp"
#include "bindings/trees/sklearn_import.hpp"
#include "bindings/trees/tree_state.hpp"
#include "bindings/trees/trees_module.hpp"
#include "trees/tree_fit.hpp"
#include "trees/tree_records.hpp"
#include "trees/tree_settings.hpp"

namespace {

using Tree = qft::bindings::RegressionQuenfordTreePy;
constexpr const char* kName = "RegressionQuenfordTree";

// The tree names the aliases in its message.
constexpr const char* kTreeRegressionCriterionNames =
    "'squared_error', 'mse', 'absolute_error', or 'mae'";

SplitCriterion criterionOf(const std::string& name) {
  return parseCriterion(name, CriterionTask::Regression, kTreeRegressionCriterionNames);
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
  const arma::Row<float> targets = convertRegressionTargets(y);
  requireLength(targets.n_elem, samples.n_cols);
  const arma::Row<float> weights = convertSampleWeights(sample_weight, samples.n_cols);
  qft::fitTree(tree, samples, targets, weights, options);
}

py::array_t<double> predict(const Tree& tree, const py::object& X) {
  const RowMajorSamples samples = samplesFor(tree, X, kName);
  py::array_t<double> values(samples.shape(0));
  qft::predictValues(tree, samples.data(), rowCount(samples), values.mutable_data());
  return values;
}

py::dict describe(const Tree& tree, std::uint64_t index) {
  requireNotRefining(tree, kName);
  requireFitted(tree, kName);
  py::dict d = describeNode(tree, index);
  d["value"] = tree.nodeValues.at(index);
  d["sampleCount"] = tree.nodeSampleCounts.at(index);
  d["statistics"] = toList(tree.nodeStatistics.at(index));
  return d;
}

// The training loss of every node for (X, y, sample_weight), and the feature importances made
// of them.
struct Losses {
  RoutedSample sample;
  std::vector<double> losses;
};

Losses lossesOf(const Tree& tree, const py::object& X, const py::object& y,
                const py::object& sample_weight) {
  Losses out{routedSample(tree, kName, X, sample_weight), {}};
  const CastArray<double> targets(y);
  if (targets.ndim() != 1) throw std::invalid_argument("y must be a 1D array");
  requireRowCount(static_cast<std::uint64_t>(targets.shape(0)), out.sample.weights.size());
  std::vector<double> values(out.sample.weights.size());
  copyElements(targets, values.data());
  out.losses = qft::nodeLosses(tree, out.sample.rows, values.data(), out.sample.weights.data());
  return out;
}

py::array_t<double> nodeLosses(const Tree& tree, const py::object& X, const py::object& y,
                               const py::object& sample_weight) {
  return doubles(lossesOf(tree, X, y, sample_weight).losses);
}

py::array_t<double> featureImportances(const Tree& tree, const py::object& X,
                                       const py::object& y, const py::object& sample_weight) {
  const Losses l = lossesOf(tree, X, y, sample_weight);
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
  return restored<Tree>(regressionRecordOf(state));
}

// A fitted binary tree from arrays in scikit-learn's layout and per node a value, a sample
// count and a row of statistics.
std::unique_ptr<Tree> fromArrays(const std::string& criterion, std::uint64_t numFeatures,
                                 const py::object& childrenLeft, const py::object& childrenRight,
                                 const py::object& feature, const py::object& threshold,
                                 const py::object& missingGoToLeft, const py::object& values,
                                 const py::object& sampleCounts, const py::object& statistics,
                                 std::uint64_t minLeafSize, std::uint64_t maxDepth,
                                 std::uint64_t maxLeafNodes) {
  qft::RegressionTreeRecord record;
  record.criterion = criterionOf(criterion);
  readBinaryTree(record, numFeatures, childrenLeft, childrenRight, feature, threshold,
                 missingGoToLeft, minLeafSize, maxDepth, maxLeafNodes);
  record.values = vectorArgument<double>(values, "values");
  record.sampleCounts = vectorArgument<std::uint64_t>(sampleCounts, "sample_counts");
  record.statistics = rowsArgument<float>(statistics, "statistics");
  return restored<Tree>(record);
}

std::unique_ptr<Tree> fromSklearn(const py::object& estimator) {
  const py::dict a = readSklearnTree("regressor_arrays", estimator);
  return fromArrays(a["criterion"].cast<std::string>(), a["numFeatures"].cast<std::uint64_t>(),
                    a["children_left"], a["children_right"], a["feature"], a["threshold"],
                    a["missing_go_to_left"], a["values"], a["sample_counts"], a["statistics"],
                    a["minLeafSize"].cast<std::uint64_t>(), a["maxDepth"].cast<std::uint64_t>(),
                    a["maxLeafNodes"].cast<std::uint64_t>());
}

}  // namespace

void bindRegressionTree(py::module_& m) {
  py::class_<Tree> cls(m, kName,
                       "A decision tree regressor whose nodes route with univariate "
                       "discretizers; leaves predict the weighted mean or median.\n\n" QUENFORD_REFINEMENT_NOTE);
  cls.def(py::init(&makeTree), py::arg("criterion") = "squared_error", py::arg("maxDepth") = 0,
          py::arg("minLeafSize") = 1, py::arg("minGainSplit") = 0.0, py::arg("maxLeafNodes") = 0,
          py::arg("maxBranches") = 2)
      .def("predict", onTree<Tree>(kName, &predict), py::arg("X"))
      .def_static("from_sklearn", &fromSklearn, py::arg("estimator"))
      .def_static("_from_arrays", &fromArrays, py::arg("criterion"), py::arg("numFeatures"),
                  py::arg("children_left"), py::arg("children_right"), py::arg("feature"),
                  py::arg("threshold"), py::arg("missing_go_to_left"), py::arg("values"),
                  py::arg("sample_counts"), py::arg("statistics"), py::arg("minLeafSize") = 1,
                  py::arg("maxDepth") = 0, py::arg("maxLeafNodes") = 0)
      .def("node", onTree<Tree>(kName, &describe), py::arg("index"))
      .def("_structure", onTree<Tree>(kName, &structure),
           py::arg("featureNames") = std::vector<std::string>(), py::arg("decimals") = 2)
      .def("_node_losses", onTree<Tree>(kName, &nodeLosses), py::arg("X"), py::arg("y"),
           py::arg("sample_weight") = py::none())
      .def("_feature_importances", onTree<Tree>(kName, &featureImportances), py::arg("X"),
           py::arg("y"), py::arg("sample_weight") = py::none())
      .def_property_readonly("criterion", onTree<Tree>(kName, [](const Tree& t) {
        return criterionName(t.criterion);
      }));
  bindCommon<Tree>(cls, kName, &fit, &getState, &setState);
}
