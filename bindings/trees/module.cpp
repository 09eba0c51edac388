#include <pybind11/pybind11.h>

#include "bindings/common/zero_weight_error.hpp"
#include "bindings/trees/trees_module.hpp"

// Decision trees whose nodes route with the core's univariate discretizers; fitted, imported
// from scikit-learn or unpickled, and refined in place by the refinement module.
PYBIND11_MODULE(QuenfordTrees, m) {
  bindClassificationTree(m);
  bindRegressionTree(m);
  // A RuntimeError of its own class for the leaf of vanishing weight, so that the
  // scikit-learn layer can tell it by type. Translated by this module's functions only: the
  // other modules have their own copy of the C++ type (the refinement raises this class too).
  registerZeroWeightPartitionError(m);
}
