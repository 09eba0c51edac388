// The Pellworth module: converts and checks the arguments, finds the tree's native type in
// pybind11's shared registry, and runs the sweeps with the interpreter lock released.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#define NPY_NO_DEPRECATED_API NPY_1_23_API_VERSION
#include <numpy/arrayobject.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include "bindings/common/numpy.hpp"
#include "bindings/refinement/refine_context.hpp"
#include "core/common/zero_weight_partition.hpp"
#include "tao/classification_tao_adapter.hpp"
#include "tao/regression_tao_adapter.hpp"
#include "tao/run_sweeps.hpp"
#include "trees/quenford_tree.hpp"

namespace {

using qft::bindings::ClassificationQuenfordTreePy;
using qft::bindings::RegressionQuenfordTreePy;

template <typename T>
using CArray = CContiguousArray<T>;

void requireDimensions(const py::array& a, const char* name, const char* expected,
                       py::ssize_t ndim) {
  if (a.ndim() != ndim) {
    throw std::invalid_argument(std::string(name) + " must be " + expected +
                                "; got ndim=" + std::to_string(a.ndim()));
  }
}

void requireWriteable(const py::array& a) {
  if (!a.writeable()) throw std::domain_error("array is not writeable");
}

// The Python type registered for T by another module under the same pybind11 internals, or
// nullptr when none was registered (the tree module was never imported, or was built against
// other internals).
PyTypeObject* registeredType(const std::type_info& type) {
  py::detail::type_info* info = py::detail::get_type_info(std::type_index(type));
  return info == nullptr ? nullptr : info->type;
}

bool isInstanceOf(const py::object& obj, PyTypeObject* type) {
  if (type == nullptr) return false;
  const int result = PyObject_IsInstance(obj.ptr(), reinterpret_cast<PyObject*>(type));
  if (result < 0) throw py::error_already_set();
  return result == 1;
}

// The native tree of an instance of a registered tree type. pybind11 would hand out raw,
// unconstructed memory for an instance made without its constructor (cls.__new__(cls)).
template <typename Tree>
Tree& constructedTree(const py::object& tree) {
  auto* instance = reinterpret_cast<py::detail::instance*>(tree.ptr());
  const py::detail::value_and_holder v_h =
      instance->get_value_and_holder(py::detail::get_type_info(typeid(Tree)), false);
  if (!v_h || !v_h.holder_constructed() || v_h.value_ptr() == nullptr) {
    throw py::type_error(
        "Pellworth: the tree was never initialised; create trees with their constructor, "
        "from_sklearn or pickle.loads");
  }
  return *v_h.value_ptr<Tree>();
}

// A leaf value refitted from a non-finite target is not finite either, and such a tree could
// not be pickled back or trusted; fit refuses these targets too.
void requireFiniteTargets(const arma::Row<float>& targets) {
  for (arma::uword s = 0; s < targets.n_elem; ++s) {
    if (!std::isfinite(targets[s])) {
      throw std::invalid_argument("Pellworth: regression targets must be finite; sample " +
                                  std::to_string(s) + " holds " +
                                  (std::isnan(targets[s]) ? "nan"
                                   : targets[s] > 0       ? "inf"
                                                          : "-inf"));
    }
  }
}

void requireSampleCount(py::ssize_t length, py::ssize_t n) {
  if (length != n) {
    throw std::invalid_argument("y.shape[0] must equal X.shape[0] (number of samples)");
  }
}

// Labels index the class totals of every node; a label the tree does not know is refused
// before anything changes.
void requireKnownLabels(const arma::Row<arma::uword>& labels, std::uint64_t numClasses) {
  for (arma::uword s = 0; s < labels.n_elem; ++s) {
    if (labels[s] >= numClasses) {
      throw std::invalid_argument("Pellworth: class label " + std::to_string(labels[s]) +
                                  " of sample " + std::to_string(s) +
                                  " must be < the tree's numClasses (" +
                                  std::to_string(numClasses) + ")");
    }
  }
}

// The tree's routings read X by column index and the refined tree must still predict on rows
// of the width it was fitted with: a narrower X would fail part-way through the sweeps, a
// wider one could get routings on columns the tree does not know.
void requireFittedWidth(arma::uword columns, std::uint64_t numFeatures) {
  if (columns != numFeatures) {
    throw std::invalid_argument("Pellworth: X has " + std::to_string(columns) +
                                " features, but the tree was fitted with " +
                                std::to_string(numFeatures));
  }
}

// Marks the tree as being refined from construction to destruction, both with the
// interpreter lock held; the tree module refuses every use of a marked tree, and a second
// refinement of it is refused here.
class RefinementHold {
 public:
  explicit RefinementHold(qft::bindings::RefinementMark& mark) : mark_(mark) {
    if (mark_.held()) {
      throw std::runtime_error(
          "Pellworth: this tree is already being refined in another thread; wait for that "
          "call to return");
    }
    mark_.hold();
  }
  ~RefinementHold() { mark_.release(); }
  RefinementHold(const RefinementHold&) = delete;
  RefinementHold& operator=(const RefinementHold&) = delete;

 private:
  qft::bindings::RefinementMark& mark_;
};

// Lets Ctrl-C end a long refinement between two sweeps: the lock is taken back for the check
// at most five times a second, and the tree is then whole, as the finished sweeps left it.
class InterruptCheck {
 public:
  void operator()() {
    const auto now = std::chrono::steady_clock::now();
    if (now < next_) return;
    next_ = now + std::chrono::milliseconds(200);
    py::gil_scoped_acquire gil;
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
  }

 private:
  std::chrono::steady_clock::time_point next_{};
};

// The one conversion, check and run behind both entries.
tao::SweepSummary runRefinement(const py::object& tree, const py::array& X, const py::array& y,
                                const py::object& sample_weight, std::uint64_t n_runs,
                                double lambda_) {
  RefineContext context;

  // X is read in place: row-major (n_samples, n_features) is column-major
  // (n_features, n_samples), one column per sample.
  CArray<float> x(X);
  requireDimensions(x, "X", "2-D (n_samples, n_features)", 2);
  requireWriteable(x);
  const py::ssize_t n = x.shape(0);
  const auto numFeatures = static_cast<arma::uword>(x.shape(1));

  arma::Row<float> weights;
  if (sample_weight.is_none()) {
    weights.ones(static_cast<arma::uword>(n));
  } else {
    py::object asArray = py::isinstance<py::array>(sample_weight)
                             ? sample_weight
                             : py::module_::import("numpy").attr("asarray")(sample_weight);
    CArray<float> w(asArray);
    requireDimensions(w, "sample_weight", "1-D", 1);
    requireWriteable(w);
    if (w.shape(0) != n) {
      throw std::invalid_argument("sample_weight length must equal X.shape[0]");
    }
    weights = arma::Row<float>(w.data(), static_cast<arma::uword>(n));
  }

  const bool classification =
      isInstanceOf(tree, registeredType(typeid(ClassificationQuenfordTreePy)));
  if (!classification && !isInstanceOf(tree, registeredType(typeid(RegressionQuenfordTreePy)))) {
    throw std::runtime_error(
        "Pellworth: tree type is not supported; expected a ClassificationQuenfordTree or "
        "RegressionQuenfordTree from QuenfordTrees");
  }

  qft::bindings::RefinementMark* mark = nullptr;
  context.xArray = x;
  context.X = arma::Mat<float>(x.mutable_data(), numFeatures, static_cast<arma::uword>(n),
                               /*copy_aux_mem=*/false, /*strict=*/true);
  context.sampleWeights = std::move(weights);

  if (classification) {
    auto& native = constructedTree<ClassificationQuenfordTreePy>(tree);
    CArray<std::uint64_t> labels(y);
    requireDimensions(labels, "y", "1-D", 1);
    requireSampleCount(labels.shape(0), n);
    context.labels = arma::Row<arma::uword>(reinterpret_cast<const arma::uword*>(labels.data()),
                                            static_cast<arma::uword>(n));
    context.fitted = native.fitted;
    context.adapter = std::make_unique<tao::ClassificationTaoAdapter>(
        &native, &context.X, &context.labels, &context.sampleWeights);
    if (!context.fitted) throw std::logic_error("Pellworth: model is not fitted");
    requireKnownLabels(context.labels, native.numClasses);
    requireFittedWidth(numFeatures, native.numFeatures);
    mark = &native.refinementsInProgress;
  } else {
    auto& native = constructedTree<RegressionQuenfordTreePy>(tree);
    CArray<float> targets(y);
    requireDimensions(targets, "y", "1-D", 1);
    requireWriteable(targets);
    requireSampleCount(targets.shape(0), n);
    context.yArray = targets;
    context.targets = arma::Row<float>(targets.mutable_data(), static_cast<arma::uword>(n),
                                       /*copy_aux_mem=*/false, /*strict=*/true);
    context.fitted = native.fitted;
    context.adapter = std::make_unique<tao::RegressionTaoAdapter>(
        &native, &context.X, &context.targets, &context.sampleWeights);
    if (!context.fitted) throw std::logic_error("Pellworth: model is not fitted");
    requireFittedWidth(numFeatures, native.numFeatures);
    requireFiniteTargets(context.targets);
    mark = &native.refinementsInProgress;
  }

  // Released after the lock is taken back (declared before `release`), also on failure.
  // `tree` keeps the Python object, and so the native tree, alive until the call returns,
  // whatever other threads do with their references meanwhile.
  const RefinementHold hold(*mark);
  // The lock is taken back when `release` goes out of scope, also when the sweeps throw, so
  // the exception reaches Python with the lock held.
  py::gil_scoped_release release;
  tao::SweepOptions options;
  options.betweenSweeps = InterruptCheck{};
  return tao::runSweeps(*context.adapter, n_runs, lambda_, options);
}

void refine(const py::object& tree, const py::array& X, const py::array& y,
            const py::object& sample_weight, std::uint64_t n_runs, double lambda_) {
  runRefinement(tree, X, y, sample_weight, n_runs, lambda_);
}

// The same refinement, with what the sweeps did: the scikit-learn layer's n_iter_ is
// "sweeps_counted", without replaying the sweeps one call at a time to count them.
py::dict refineWithSummary(const py::object& tree, const py::array& X, const py::array& y,
                           const py::object& sample_weight, std::uint64_t n_runs, double lambda_) {
  const tao::SweepSummary summary = runRefinement(tree, X, y, sample_weight, n_runs, lambda_);
  py::dict d;
  d["sweeps_run"] = summary.sweepsRun;
  d["node_changes"] = summary.nodeChanges;
  d["stopped_early"] = summary.stoppedOnRepeatingSweep;
  d["cycle_found"] = summary.period != 0;
  d["period"] = summary.period;
  d["last_sweep_kept_tree"] = summary.lastSweepKeptTree;
  d["sweeps_counted"] = tao::sweepsCounted(summary, n_runs);
  return d;
}

}  // namespace

PYBIND11_MODULE(Pellworth, m) {
  if (_import_array() < 0) {
    PyErr_Clear();
    throw py::import_error(
        "Pellworth: numpy.core.multiarray failed to import; ensure numpy is installed and "
        "importable before importing this module");
  }
  m.doc() = "Tree-Alternating Optimization (TAO) refinement for fitted quenford trees.";
  // A leaf of vanishing weight reaches Python as the tree module's class for it, the one the
  // scikit-learn layer catches (a plain RuntimeError when the tree module cannot be imported):
  // the trees come from that module, and this module adds no public name.
  py::register_local_exception_translator([](std::exception_ptr failure) {
    try {
      if (failure) std::rethrow_exception(failure);
    } catch (const ZeroWeightPartitionError& error) {
      py::object type = py::reinterpret_borrow<py::object>(PyExc_RuntimeError);
      try {
        type = py::module_::import("QuenfordTrees").attr("_ZeroWeightPartitionError");
      } catch (const py::error_already_set&) {
      }
      PyErr_SetString(type.ptr(), error.what());
    }
  });
  m.def("Pellworth", &refine, py::arg("tree"), py::arg("X"), py::arg("y"),
        py::arg("sample_weight") = py::none(), py::arg("n_runs") = 10, py::arg("lambda_") = 0.0,
        "Refine a fitted ClassificationQuenfordTree or RegressionQuenfordTree in place. X is "
        "(n_samples, n_features) float32; y is 1-D class labels (uint) or float targets matching "
        "the tree type. Runs up to n_runs bottom-up sweeps; lambda_ penalizes non-constant "
        "routing splits by lambda_ * totalSampleWeight in weighted reward units.");
  m.def("_refine", &refineWithSummary, py::arg("tree"), py::arg("X"), py::arg("y"),
        py::arg("sample_weight") = py::none(), py::arg("n_runs") = 10, py::arg("lambda_") = 0.0,
        "Pellworth, returning a dict of what the sweeps did: sweeps_run, node_changes, "
        "stopped_early (before the budget, on a sweep that left the tree as it found it or on "
        "a cycle), cycle_found and its period (0 without one), last_sweep_kept_tree, and "
        "sweeps_counted (the sweeps the budget counts as run: the whole budget once the trees "
        "cycle, else those up to the first that leaves the tree unchanged).");
}
