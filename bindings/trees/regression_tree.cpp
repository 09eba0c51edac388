/*
 * Gives the shared binding templates what is particular to regression trees, then instantiates
 * them for this kind. Calls from Python reach the shared code first, which checks the tree and its
 * arguments and then calls back into the TreeKind specialisation for targets, growth, predictions
 * and node outputs. Imports take another path: the scikit-learn reader returns a dict, fromSklearn
 * unpacks it, and fromArrays fills a record from which a new tree is restored. The order of
 * definitions matters: the specialisation must precede the code that uses TreeKind<Tree>, so
 * fromArrays is declared before it and defined after it.
 */
#include <string>

#include "bindings/trees/sklearn_import.hpp"
#include "bindings/trees/tree_kind.hpp"
#include "bindings/trees/trees_module.hpp"

namespace {

using Tree = qft::bindings::RegressionQuenfordTreePy;
constexpr const char* kName = "RegressionQuenfordTree";

// The tree names the aliases in its message.
constexpr const char* kTreeRegressionCriterionNames =
    "'squared_error', 'mse', 'absolute_error', or 'mae'";

// A fitted binary tree from arrays in scikit-learn's layout and per node a value, a sample
// count and a row of statistics.
std::unique_ptr<Tree> fromArrays(const std::string& criterion, std::uint64_t numFeatures,
                                 const py::object& childrenLeft, const py::object& childrenRight,
                                 const py::object& feature, const py::object& threshold,
                                 const py::object& missingGoToLeft, const py::object& values,
                                 const py::object& sampleCounts, const py::object& statistics,
                                 std::uint64_t minLeafSize, std::uint64_t maxDepth,
                                 std::uint64_t maxLeafNodes);

// Goes through fromArrays, so an imported estimator meets the same checks as arrays passed by
// hand. A key the reader leaves out raises KeyError.
std::unique_ptr<Tree> fromSklearn(const py::object& estimator) {
  const py::dict a = readSklearnTree("regressor_arrays", estimator);
  // The keys mix two spellings, camelCase for the scalar settings and snake_case for the arrays,
  // and must match those the Python reader writes.
  return fromArrays(a["criterion"].cast<std::string>(), a["numFeatures"].cast<std::uint64_t>(),
                    a["children_left"], a["children_right"], a["feature"], a["threshold"],
                    a["missing_go_to_left"], a["values"], a["sample_counts"], a["statistics"],
                    a["minLeafSize"].cast<std::uint64_t>(), a["maxDepth"].cast<std::uint64_t>(),
                    a["maxLeafNodes"].cast<std::uint64_t>());
}

}  // namespace

template <>
struct TreeKind<Tree> {
  // The qualification is needed: a plain kName would name the member being declared.
  static constexpr const char* kName = ::kName;
  static constexpr const char* kDoc =
      "A decision tree regressor whose nodes route with univariate discretizers; leaves predict "
      "the weighted mean or median.\n\n" QUENFORD_REFINEMENT_NOTE;
  // makeTree passes this through criterionOf like a name given by the caller, so it has to be one
  // that parseCriterion accepts for regression.
  static constexpr const char* kDefaultCriterion = "squared_error";
  using Prediction = double;

  // Serves the constructor and the array import. Unpickling does not come here; it matches the
  // criterion's own name or code and takes no alias.
  static SplitCriterion criterionOf(const std::string& name) {
    return parseCriterion(name, CriterionTask::Regression, kTreeRegressionCriterionNames);
  }

  static arma::Row<float> convertTargets(const py::object& y) {
    return convertRegressionTargets(y);
  }

  // The shared fit has already matched targets and weights to samples.n_cols, so samples holds one
  // column per row of X.
  static void grow(Tree& tree, const arma::Mat<float>& samples, const arma::Row<float>& targets,
                   const arma::Row<float>& weights, const qft::FitOptions& options) {
    qft::fitTree(tree, samples, targets, weights, options);
  }

  // Writes through out without a bound of its own; predictRows allocates one double per row and
  // has checked the tree and the shape of X.
  static void predict(const Tree& tree, const float* rows, std::uint64_t numRows, double* out) {
    qft::predictValues(tree, rows, numRows, out);
  }

  // The three arrays run parallel to the nodes. describeNode has already checked index against the
  // nodes, and at() still throws if one of these arrays is shorter.
  static void addOutputs(py::dict& d, const Tree& tree, std::uint64_t index) {
    d["value"] = tree.nodeValues.at(index);
    d["sampleCount"] = tree.nodeSampleCounts.at(index);
    d["statistics"] = toList(tree.nodeStatistics.at(index));
  }

  static qft::RegressionTreeRecord recordOfState(const py::tuple& state) {
    return regressionRecordOf(state);
  }

  // Targets as float64, one per row.
  static std::vector<double> losses(const Tree& tree, const RoutedSample& sample,
                                    const py::object& y) {
    const CastArray<double> targets(y);
    if (targets.ndim() != 1) throw std::invalid_argument("y must be a 1D array");
    // The buffer below is sized by the weights and copyElements is given no capacity, so the
    // lengths must agree before the copy.
    requireRowCount(static_cast<std::uint64_t>(targets.shape(0)), sample.weights.size());
    std::vector<double> values(sample.weights.size());
    copyElements(targets, values.data());
    return qft::nodeLosses(tree, sample.rows, values.data(), sample.weights.data());
  }

  static void bindMethods(py::class_<Tree>& cls) {
    cls.def_static("from_sklearn", &fromSklearn, py::arg("estimator"))
        .def_static("_from_arrays", &fromArrays, py::arg("criterion"), py::arg("numFeatures"),
                    py::arg("children_left"), py::arg("children_right"), py::arg("feature"),
                    py::arg("threshold"), py::arg("missing_go_to_left"), py::arg("values"),
                    py::arg("sample_counts"), py::arg("statistics"), py::arg("minLeafSize") = 1,
                    py::arg("maxDepth") = 0, py::arg("maxLeafNodes") = 0);
  }

  // Both templates are instantiated with an empty Extra pack, so losses receives just the tree,
  // the routed sample and y.
  static void bindLosses(py::class_<Tree>& cls) {
    cls.def("_node_losses", onTree<Tree>(kName, &nodeLosses<Tree>), py::arg("X"), py::arg("y"),
            py::arg("sample_weight") = py::none())
        .def("_feature_importances", onTree<Tree>(kName, &featureImportances<Tree>), py::arg("X"),
             py::arg("y"), py::arg("sample_weight") = py::none());
  }

  // Empty, but required: bindTree calls this hook for either kind.
  static void bindProperties(py::class_<Tree>&) {}
};

namespace {

std::unique_ptr<Tree> fromArrays(const std::string& criterion, std::uint64_t numFeatures,
                                 const py::object& childrenLeft, const py::object& childrenRight,
                                 const py::object& feature, const py::object& threshold,
                                 const py::object& missingGoToLeft, const py::object& values,
                                 const py::object& sampleCounts, const py::object& statistics,
                                 std::uint64_t minLeafSize, std::uint64_t maxDepth,
                                 std::uint64_t maxLeafNodes) {
  qft::RegressionTreeRecord record;
  // An unknown criterion is refused before any array is read.
  record.criterion = TreeKind<Tree>::criterionOf(criterion);
  readBinaryTree(record, numFeatures, childrenLeft, childrenRight, feature, threshold,
                 missingGoToLeft, minLeafSize, maxDepth, maxLeafNodes);
  // Outputs are indexed by node, inner nodes included: one split with two leaves makes 3 nodes and
  // needs 3 values, 3 sample counts and 3 rows of statistics.
  record.values = vectorArgument<double>(values, "values");
  record.sampleCounts = vectorArgument<std::uint64_t>(sampleCounts, "sample_counts");
  record.statistics = rowsArgument<float>(statistics, "statistics");
  return restored<Tree>(record);
}

}  // namespace

void bindRegressionTree(py::module_& m) { bindTree<Tree>(m); }
