#pragma once

#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "bindings/discretizers/conversion.hpp"
#include "core/univariate/inner_discretizer_base.hpp"

// Binding of the four classes. Output members are shared by all of them, bound in the order
// Python lists them.
// Py must offer inner() (the held discretizer's InnerDiscretizerBase), binPredictions() (a copy
// of the bins' predictions) and mutex() (the object's own lock).
template <typename Py>
InnerDiscretizerBase<double>& requireTrained(Py& self) {
  InnerDiscretizerBase<double>& d = self.inner();
  if (!d.trained) {
    throw std::runtime_error("Cannot use discretizer outputs without first training it");
  }
  return d;
}

// Runs use() on the object with its lock held and the interpreter lock released; use() must not
// touch Python objects. Threads sharing one object thus take turns (Train included, which
// converts its arrays before it takes the lock), and no thread ever waits for the object's lock
// while it holds the interpreter lock, nor the reverse, so they cannot deadlock. Results are
// copied out and become Python objects after the object's lock is let go.
template <typename Py, typename Use>
auto withLock(Py& self, Use&& use) {
  const py::gil_scoped_release released;
  const std::lock_guard<std::mutex> lock(self.mutex());
  return use();
}

inline py::array_t<std::uint64_t> predictionsToArray(const std::vector<arma::uword>& values) {
  return indicesToArray(values);
}

inline py::array_t<float> predictionsToArray(const std::vector<float>& values) {
  return floatsToArray(values);
}

template <typename Py>
void bindOutputs(py::class_<Py>& cls) {
  cls.def("getLeafNodeWeights", [](Py& self) -> py::list {
    return doublesToList(withLock(self, [&] { return requireTrained(self).leafNodeWeights; }));
  });
  cls.def(
      "transform",
      [](Py& self, const FloatArray& X) -> py::array_t<std::uint64_t> {
        const arma::Mat<float> samples = convertSamples(X);
        const arma::Row<arma::uword> bins = withLock(self, [&] {
          arma::Row<arma::uword> out;
          self.inner().transform(samples, out);
          return out;
        });
        return indicesToArray(bins);
      },
      py::arg("X"));
  cls.def("getInSampleDiscretizations", [](Py& self) -> py::list {
    return indexListsToList(
        withLock(self, [&] { return requireTrained(self).inSampleDiscretizations; }));
  });
  cls.def("getBinPredictions", [](Py& self) {
    return predictionsToArray(withLock(self, [&] {
      requireTrained(self);
      return self.binPredictions();
    }));
  });
  cls.def_property(
      "numLeaves",
      [](Py& self) -> std::uint64_t {
        return withLock(self, [&] { return self.inner().numLeaves(); });
      },
      [](Py& self, std::uint64_t value) {
        withLock(self, [&] { self.inner().numLeaves_ = value; });
      });
}

// A classification class: criterion defaulting to "gini", Train with numClasses.
template <typename Py>
void bindClassificationClass(py::module_& m, const char* name) {
  py::class_<Py> cls(m, name);
  cls.def(py::init<const std::string&>(), py::arg("criterion") = "gini")
      .def("Train", &Py::Train, py::arg("X"), py::arg("features"), py::arg("y"),
           py::arg("numClasses"), py::arg("minLeafSize") = 1, py::arg("minGainSplit") = 1e-7,
           py::arg("maxDepth") = 0, py::arg("maxLeafNodes") = 0,
           py::arg("sample_weight") = py::none());
  bindOutputs(cls);
}

// A regression class: criterion defaulting to "squared_error", Train without numClasses.
template <typename Py>
void bindRegressionClass(py::module_& m, const char* name) {
  py::class_<Py> cls(m, name);
  cls.def(py::init<const std::string&>(), py::arg("criterion") = "squared_error")
      .def("Train", &Py::Train, py::arg("X"), py::arg("features"), py::arg("y"),
           py::arg("minLeafSize") = 1, py::arg("minGainSplit") = 1e-7, py::arg("maxDepth") = 0,
           py::arg("maxLeafNodes") = 0, py::arg("sample_weight") = py::none());
  bindOutputs(cls);
}

