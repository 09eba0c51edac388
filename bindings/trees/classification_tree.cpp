/*
 * Supplies what is specific to classification trees and registers the Python class through
 * bindTree. The TreeKind specialization holds the steps for criteria, labels, fitting, node
 * outputs, pickled state and losses. When fitting, the largest label sets the number of classes;
 * when importing, the width of the class-weight array does. An imported scikit-learn tree is first
 * read into a dict of arrays, then gathered into a record from which the tree is restored.
 */
#include <limits>
#include <optional>
#include <string>

#include "bindings/trees/sklearn_import.hpp"
#include "bindings/trees/tree_kind.hpp"
#include "bindings/trees/trees_module.hpp"
#include "core/criteria/class_weights.hpp"

namespace {

using Tree = qft::bindings::ClassificationQuenfordTreePy;
constexpr const char* kName = "ClassificationQuenfordTree";

// A fitted binary tree from arrays in scikit-learn's layout and one class-weight row per node.
std::unique_ptr<Tree> fromArrays(const std::string& criterion, std::uint64_t numFeatures,
                                 const py::object& childrenLeft, const py::object& childrenRight,
                                 const py::object& feature, const py::object& threshold,
                                 const py::object& missingGoToLeft, const py::object& classWeights,
                                 std::uint64_t minLeafSize, std::uint64_t maxDepth,
                                 std::uint64_t maxLeafNodes);

// Both import routes end in fromArrays, so an estimator's arrays are read by the same code as
// arrays passed directly. An entry that does not convert to the requested type makes cast throw
// before any tree is built.
std::unique_ptr<Tree> fromSklearn(const py::object& estimator) {
  const py::dict a = readSklearnTree("classifier_arrays", estimator);
  return fromArrays(a["criterion"].cast<std::string>(), a["numFeatures"].cast<std::uint64_t>(),
                    a["children_left"], a["children_right"], a["feature"], a["threshold"],
                    a["missing_go_to_left"], a["class_weights"],
                    a["minLeafSize"].cast<std::uint64_t>(), a["maxDepth"].cast<std::uint64_t>(),
                    a["maxLeafNodes"].cast<std::uint64_t>());
}

// samplesFor comes first: it refuses a tree that is being refined or not fitted, and a wrong
// column count, before numClasses is read or output allocated. The result has one row per sample
// and one column per class, so 3 samples and 4 classes give shape (3, 4).
py::array_t<double> predictProba(const Tree& tree, const py::object& X) {
  const RowMajorSamples samples = samplesFor(tree, X, kName);
  py::array_t<double> proba(
      {static_cast<py::ssize_t>(samples.shape(0)), static_cast<py::ssize_t>(tree.numClasses)});
  qft::predictProbabilities(tree, samples.data(), rowCount(samples), proba.mutable_data());
  return proba;
}

}  // namespace

template <>
struct TreeKind<Tree> {
  // The qualifier is needed: a plain kName here would name the member being initialised, not the
  // constant above.
  static constexpr const char* kName = ::kName;
  static constexpr const char* kDoc =
      "A decision tree classifier whose nodes route with univariate discretizers; labels are "
      "0..k-1.\n\n" QUENFORD_REFINEMENT_NOTE;
  static constexpr const char* kDefaultCriterion = "gini";
  using Prediction = std::uint64_t;

  static SplitCriterion criterionOf(const std::string& name) {
    return parseCriterion(name, CriterionTask::Classification, kClassificationCriterionNames);
  }

  static arma::Row<arma::uword> convertTargets(const py::object& y) {
    return convertClassLabels(y);
  }

  // The classes are 0..largest label.
  static void grow(Tree& tree, const arma::Mat<float>& samples,
                   const arma::Row<arma::uword>& labels, const arma::Row<float>& weights,
                   const qft::FitOptions& options) {
    // An empty row has no maximum, so it is handled before max() is called.
    const arma::uword largest = labels.n_elem == 0 ? 0 : labels.max();
    if (largest == std::numeric_limits<arma::uword>::max()) {  // numClasses would wrap to 0
      throw std::invalid_argument("class label " + std::to_string(largest) + " of sample " +
                                  std::to_string(labels.index_max()) +
                                  " is too large: labels must be 0..k-1");
    }
    // Labels 0, 2 and 5 give 6 classes, including 1, 3 and 4, which have no samples. Without the
    // empty case, no labels would give 1 class instead of 0.
    const std::uint64_t numClasses = labels.n_elem == 0 ? 0 : largest + 1;
    qft::fitTree(tree, samples, labels, numClasses, weights, options);
  }

  static void predict(const Tree& tree, const float* rows, std::uint64_t numRows,
                      std::uint64_t* out) {
    qft::predictClasses(tree, rows, numRows, out);
  }

  static void addOutputs(py::dict& d, const Tree& tree, std::uint64_t index) {
    // The class weights are kept per node in a vector beside the nodes; at() throws if this index
    // has no entry. The total and the predicted class are computed from that row on each call.
    const std::vector<double>& w = tree.nodeClassWeights.at(index);
    d["classWeights"] = toList(w);
    d["weight"] = classWeightTotal(w);
    d["predictedClass"] = qft::predictedClass(w);
  }

  static qft::ClassificationTreeRecord recordOfState(const py::tuple& state) {
    return classificationRecordOf(state);
  }

  // The class totals have n_classes entries (None: the tree's numClasses); every label must
  // be below that.
  static std::vector<double> losses(const Tree& tree, const RoutedSample& sample,
                                    const py::object& y, std::optional<std::uint64_t> n_classes) {
    const arma::Row<arma::uword> labels = convertClassLabels(y);
    // Must precede the loss computation, which receives bare pointers to labels and weights and no
    // length for either. sample.weights has one entry per row of X, so its size is the expected
    // count.
    requireRowCount(labels.n_elem, sample.weights.size());
    // A caller can pass a larger n_classes to evaluate labels the tree was not fitted with: a tree
    // with 3 classes accepts label 4 only when n_classes is at least 5.
    const std::uint64_t numClasses = n_classes.value_or(tree.numClasses);
    for (arma::uword s = 0; s < labels.n_elem; ++s) {
      if (labels[s] >= numClasses) {
        throw std::invalid_argument("class label " + std::to_string(labels[s]) + " of sample " +
                                    std::to_string(s) + " must be < n_classes (" +
                                    std::to_string(numClasses) + ")");
      }
    }
    // The cast changes only the pointer type, since arma::uword and std::uint64_t can be distinct
    // types of the same width. It relies on uword being 64 bits wide.
    return qft::nodeLosses(tree, sample.rows,
                           reinterpret_cast<const std::uint64_t*>(labels.memptr()),
                           sample.weights.data(), numClasses);
  }

  static void bindMethods(py::class_<Tree>& cls) {
    // predict_proba goes through onTree, which rejects an instance whose constructor never ran.
    // The two static functions make a new tree and have no self to check. pybind11 pairs the
    // argument names with fromArrays' parameters by position, so both lists must keep the same
    // order.
    cls.def("predict_proba", onTree<Tree>(kName, &predictProba), py::arg("X"))
        .def_static("from_sklearn", &fromSklearn, py::arg("estimator"))
        .def_static("_from_arrays", &fromArrays, py::arg("criterion"), py::arg("numFeatures"),
                    py::arg("children_left"), py::arg("children_right"), py::arg("feature"),
                    py::arg("threshold"), py::arg("missing_go_to_left"), py::arg("class_weights"),
                    py::arg("minLeafSize") = 1, py::arg("maxDepth") = 0,
                    py::arg("maxLeafNodes") = 0);
  }

  static void bindLosses(py::class_<Tree>& cls) {
    using NumClasses = std::optional<std::uint64_t>;
    // Without sample_weight each row weighs 1.0. Without n_classes the optional stays empty and
    // losses uses the tree's own numClasses. The NumClasses template argument adds this parameter
    // to the functions shared with the other kind.
    cls.def("_node_losses", onTree<Tree>(kName, &nodeLosses<Tree, NumClasses>), py::arg("X"),
            py::arg("y"), py::arg("sample_weight") = py::none(), py::arg("n_classes") = py::none())
        .def("_feature_importances", onTree<Tree>(kName, &featureImportances<Tree, NumClasses>),
             py::arg("X"), py::arg("y"), py::arg("sample_weight") = py::none(),
             py::arg("n_classes") = py::none());
  }

  static void bindProperties(py::class_<Tree>& cls) {
    // Read without requireNotRefining, so it stays available during a refinement, as the class
    // docstring promises.
    cls.def_property_readonly("numClasses",
                              onTree<Tree>(kName, [](const Tree& t) { return t.numClasses; }));
  }
};

namespace {

// Defined after TreeKind<Tree> because it calls criterionOf from that specialization; the
// declaration near the top lets fromSklearn call it earlier.
std::unique_ptr<Tree> fromArrays(const std::string& criterion, std::uint64_t numFeatures,
                                 const py::object& childrenLeft, const py::object& childrenRight,
                                 const py::object& feature, const py::object& threshold,
                                 const py::object& missingGoToLeft, const py::object& classWeights,
                                 std::uint64_t minLeafSize, std::uint64_t maxDepth,
                                 std::uint64_t maxLeafNodes) {
  qft::ClassificationTreeRecord record;
  record.criterion = TreeKind<Tree>::criterionOf(criterion);
  readBinaryTree(record, numFeatures, childrenLeft, childrenRight, feature, threshold,
                 missingGoToLeft, minLeafSize, maxDepth, maxLeafNodes);
  // The array is kept because the vectors made from it lose the width when there are no rows.
  // rowsArgument also checks for two dimensions, so it must run before shape(1) is read. An array
  // of shape (5, 3) gives weights for 5 nodes and numClasses 3.
  const CContiguousArray<double> weights(classWeights);
  record.classWeights = rowsArgument<double>(weights, "class_weights");
  record.numClasses = static_cast<std::uint64_t>(weights.shape(1));
  return restored<Tree>(record);
}

}  // namespace

void bindClassificationTree(py::module_& m) { bindTree<Tree>(m); }
