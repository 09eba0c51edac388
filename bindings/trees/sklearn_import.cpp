#include <cmath>
#include <cstdio>
#include <string>

#include "bindings/trees/arrays.hpp"
#include "bindings/trees/trees_module.hpp"
#include "trees/tree_records.hpp"
#include "trees/tree_structure.hpp"

namespace {

// An estimator parameter that is None (unlimited) or a positive integer.
std::uint64_t optionalLimit(const py::object& value) {
  if (value.is_none()) return 0;
  const std::int64_t limit = value.cast<std::int64_t>();
  return limit > 0 ? static_cast<std::uint64_t>(limit) : 0;
}

}  // namespace

bool sklearnVersionAtLeast(int major, int minor) {
  const std::string version = py::str(py::module_::import("sklearn").attr("__version__"));
  int ma = 0;
  int mi = 0;
  if (std::sscanf(version.c_str(), "%d.%d", &ma, &mi) != 2) return true;
  return ma > major || (ma == major && mi >= minor);
}

void importSklearnCommon(qft::TreeRecord& record, const py::object& estimator) {
  const py::object t = estimator.attr("tree_");
  record.numFeatures = estimator.attr("n_features_in_").cast<std::uint64_t>();
  std::vector<std::uint8_t> missingLeft;
  if (py::hasattr(t, "missing_go_to_left")) {
    missingLeft = vectorAttribute<std::uint8_t>(t, "missing_go_to_left");
  }
  qft::importBinaryStructure(record, vectorAttribute<std::int64_t>(t, "children_left"),
                             vectorAttribute<std::int64_t>(t, "children_right"),
                             vectorAttribute<std::int64_t>(t, "feature"),
                             vectorAttribute<double>(t, "threshold"), missingLeft);

  // min_samples_leaf as a fraction counts samples of the training set (the root's).
  const py::object leaf = estimator.attr("min_samples_leaf");
  std::uint64_t minLeafSize = 1;
  if (py::isinstance<py::float_>(leaf)) {
    const double rootSamples = vectorAttribute<double>(t, "n_node_samples").at(0);
    minLeafSize = static_cast<std::uint64_t>(std::ceil(leaf.cast<double>() * rootSamples));
  } else {
    minLeafSize = leaf.cast<std::uint64_t>();
  }
  record.settings.minLeafSize = minLeafSize < 1 ? 1 : minLeafSize;
  record.settings.maxDepth = optionalLimit(estimator.attr("max_depth"));
  record.settings.maxLeafNodes = optionalLimit(estimator.attr("max_leaf_nodes"));
  record.fitted = true;
}
