/*
 * Registers the categorical classification class with pybind11, sending construction and Train
 * straight to the owner object before a shared helper adds the output members.
 */
#include "bindings/discretizers/bind_classes.hpp"
#include "bindings/discretizers/bind_outputs.hpp"
#include "bindings/discretizers/categorical_classification_discretizer_py.hpp"

void bindCategoricalClassificationDiscretizer(py::module_& m) {
  py::class_<CategoricalClassificationDiscretizerPy> cls(m, "CategoricalClassificationDiscretizer");
  // An unknown criterion name throws std::invalid_argument from the constructor, which Python sees
  // as ValueError.
  cls.def(py::init<const std::string&>(), py::arg("criterion") = "gini")
      .def("Train", &CategoricalClassificationDiscretizerPy::Train, py::arg("X"),
           py::arg("features"), py::arg("y"), py::arg("numClasses"), py::arg("minLeafSize") = 1,
           py::arg("minGainSplit") = 1e-7, py::arg("maxDepth") = 0, py::arg("maxLeafNodes") = 0,
           py::arg("sample_weight") = py::none());
  bindOutputs(cls);
}
