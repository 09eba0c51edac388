#include "bindings/trees/sklearn_import.hpp"

#include <cstdint>
#include <vector>

#include "bindings/trees/arrays.hpp"

void readBinaryArrays(qft::TreeRecord& record, const py::object& childrenLeft,
                      const py::object& childrenRight, const py::object& feature,
                      const py::object& threshold, const py::object& missingGoToLeft) {
  const std::vector<std::int64_t> left = vectorArgument<std::int64_t>(childrenLeft, "children_left");
  const std::vector<std::int64_t> right =
      vectorArgument<std::int64_t>(childrenRight, "children_right");
  const std::vector<std::int64_t> features = vectorArgument<std::int64_t>(feature, "feature");
  const std::vector<double> thresholds = vectorArgument<double>(threshold, "threshold");
  const std::vector<std::uint8_t> missing =
      missingGoToLeft.is_none() ? std::vector<std::uint8_t>()
                                : vectorArgument<std::uint8_t>(missingGoToLeft, "missing_go_to_left");
  qft::importBinaryStructure(record, left, right, features, thresholds, missing);
}

py::object importFromSklearn(const py::object& cls, const char* reader,
                             const py::object& estimator) {
  const py::object arguments = py::module_::import("_quenford_sklearn").attr(reader)(estimator);
  return cls.attr("_from_arrays")(**arguments);
}
