#include <string>

#include "bindings/common/criterion.hpp"
#include "bindings/discretizers/conversion.hpp"
#include "bindings/trees/shared_methods.hpp"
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

std::unique_ptr<Tree> makeTree(const std::string& criterion, std::uint64_t maxDepth,
                               std::uint64_t minLeafSize, double minGainSplit,
                               std::uint64_t maxLeafNodes, std::uint64_t maxBranches) {
  auto tree = std::make_unique<Tree>();
  tree->criterion =
      parseCriterion(criterion, CriterionTask::Regression, kTreeRegressionCriterionNames);
  qft::applySettings(*tree, {maxDepth, minLeafSize, minGainSplit, maxLeafNodes, maxBranches});
  return tree;
}

void fit(Tree& tree, const FloatArray& X, const py::object& y, const py::object& sample_weight) {
  requireNotRefining(tree, kName);
  const arma::Mat<float> samples = convertSamples(X);
  const arma::Row<float> targets = convertRegressionTargets(y);
  requireLength(targets.n_elem, samples.n_cols);
  const arma::Row<float> weights = convertSampleWeights(sample_weight, samples.n_cols);
  qft::fitTree(tree, samples, targets, weights);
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

py::tuple getState(const Tree& tree) {
  requireNotRefining(tree, kName);
  return stateOf(qft::recordOf(tree));
}

std::unique_ptr<Tree> setState(const py::tuple& state) {
  const qft::RegressionTreeRecord record = regressionRecordOf(state);
  auto tree = std::make_unique<Tree>();
  qft::restoreTree(*tree, record);
  return tree;
}

std::unique_ptr<Tree> fromSklearn(const py::object& estimator) {
  const py::object sklearnTree = py::module_::import("sklearn.tree");
  if (!py::isinstance(estimator, sklearnTree.attr("DecisionTreeRegressor"))) {
    throw py::type_error("from_sklearn expects a fitted sklearn.tree.DecisionTreeRegressor");
  }
  if (!py::hasattr(estimator, "tree_")) {
    throw std::invalid_argument("the DecisionTreeRegressor is not fitted");
  }
  if (estimator.attr("n_outputs_").cast<std::int64_t>() != 1) {
    throw std::invalid_argument("only single-output trees can be imported");
  }
  // friedman_mse grows with another split score, but its leaves hold weighted means and its
  // impurity is the variance, as with squared error.
  const std::string criterion = py::str(estimator.attr("criterion"));
  if (criterion != "squared_error" && criterion != "friedman_mse" &&
      criterion != "absolute_error") {
    throw std::invalid_argument("cannot import a tree grown with criterion '" + criterion + "'");
  }
  qft::RegressionTreeRecord record;
  record.criterion = criterion == "absolute_error" ? SplitCriterion::AbsoluteError
                                                   : SplitCriterion::SquaredError;
  importSklearnCommon(record, estimator);

  const py::object t = estimator.attr("tree_");
  const std::vector<double> weighted = vectorAttribute<double>(t, "weighted_n_node_samples");
  const std::vector<double> impurity = vectorAttribute<double>(t, "impurity");
  const std::vector<std::uint64_t> counts = vectorAttribute<std::uint64_t>(t, "n_node_samples");
  const CContiguousArray<double> value(t.attr("value"));
  const std::uint64_t count = record.nodes.size();
  if (value.ndim() != 3 || static_cast<std::uint64_t>(value.shape(0)) != count ||
      value.shape(1) != 1 || value.shape(2) != 1 || weighted.size() != count ||
      impurity.size() != count || counts.size() != count) {
    throw std::invalid_argument("tree_.value must have shape (node_count, 1, 1)");
  }
  const bool squared = record.criterion == SplitCriterion::SquaredError;
  record.values.resize(count);
  record.statistics.assign(count, {});
  record.sampleCounts = counts;
  for (std::uint64_t n = 0; n < count; ++n) {
    const double mean = value.at(n, 0, 0);
    record.values[n] = mean;
    // Sums of w*y and w*y*y back from the weighted mean and variance.
    if (squared) {
      record.statistics[n] = {static_cast<float>(weighted[n] * mean),
                              static_cast<float>(weighted[n] * (impurity[n] + mean * mean))};
    }
  }
  auto tree = std::make_unique<Tree>();
  qft::restoreTree(*tree, record);
  return tree;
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
      .def("node", onTree<Tree>(kName, &describe), py::arg("index"))
      .def_property_readonly("criterion", onTree<Tree>(kName, [](const Tree& t) {
        return criterionName(t.criterion);
      }));
  bindCommon<Tree>(cls, kName, &fit, &getState, &setState);
}
