#pragma once

#include <pybind11/pybind11.h>

#include "core/common/zero_weight_partition.hpp"

namespace py = pybind11;

// Registers the module's private exception class for ZeroWeightPartitionError, translated by
// this module's functions only (each module has its own copy of the C++ type). It derives from
// RuntimeError and shows as RuntimeError: its name, module and pickle are RuntimeError's, so
// that what callers see (tracebacks, reprs, an error sent from a worker process) is what it
// always was, while code that knows the private name can catch it by type.
inline void registerZeroWeightPartitionError(py::module_& m) {
  py::object cls = py::register_local_exception<ZeroWeightPartitionError>(
      m, "_ZeroWeightPartitionError", PyExc_RuntimeError);
  cls.attr("__name__") = "RuntimeError";
  cls.attr("__qualname__") = "RuntimeError";
  cls.attr("__module__") = "builtins";
  cls.attr("__reduce__") = py::cpp_function(
      [](py::handle self) {
        return py::make_tuple(py::handle(PyExc_RuntimeError), self.attr("args"));
      },
      py::is_method(cls));
}
