#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "bindings/discretizers/conversion.hpp"
#include "core/univariate/inner_discretizer_base.hpp"

// Binding of the four classes. Output members are shared by all of them, bound in the order
// Python lists them.
// Py must offer inner() (the held discretizer's InnerDiscretizerBase) and binPredictions().
template <typename Py>
InnerDiscretizerBase<double>& requireTrained(Py& self) {
  InnerDiscretizerBase<double>& d = self.inner();
  if (!d.trained) {
    throw std::runtime_error("Cannot use discretizer outputs without first training it");
  }
  return d;
}

template <typename Py>
void bindOutputs(py::class_<Py>& cls) {
  cls.def("getLeafNodeWeights",
          [](Py& self) -> py::list { return doublesToList(requireTrained(self).leafNodeWeights); });
  cls.def(
      "transform",
      [](Py& self, const FloatArray& X) -> py::array_t<std::uint64_t> {
        const arma::Mat<float> samples = convertSamples(X);
        arma::Row<arma::uword> bins;
        self.inner().transform(samples, bins);
        return indicesToArray(bins);
      },
      py::arg("X"));
  cls.def("getInSampleDiscretizations", [](Py& self) -> py::list {
    return indexListsToList(requireTrained(self).inSampleDiscretizations);
  });
  cls.def("getBinPredictions", [](Py& self) {
    requireTrained(self);
    return self.binPredictions();
  });
  cls.def_property(
      "numLeaves", [](Py& self) -> std::uint64_t { return self.inner().numLeaves(); },
      [](Py& self, std::uint64_t value) { self.inner().numLeaves_ = value; });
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

