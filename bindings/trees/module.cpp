#include <pybind11/pybind11.h>

#include "bindings/trees/trees_module.hpp"

// Decision trees whose nodes route with the core's univariate discretizers; fitted, imported
// from scikit-learn or unpickled, and refined in place by the refinement module.
PYBIND11_MODULE(QuenfordTrees, m) {
  bindClassificationTree(m);
  bindRegressionTree(m);
}
