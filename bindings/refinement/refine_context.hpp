#pragma once

#include <memory>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "core/common/armadillo.hpp"
#include "tao/tao_adapter.hpp"

namespace py = pybind11;

// Everything one refinement call owns. The sample matrix (and the regression targets) are
// views of the converted NumPy arrays held here, so the arrays must outlive the adapter:
// members are destroyed in reverse order, the adapter first.
struct RefineContext {
  bool fitted = false;
  py::array xArray;
  arma::Mat<float> X;
  arma::Row<float> sampleWeights;
  arma::Row<arma::uword> labels;
  py::array yArray;
  arma::Row<float> targets;
  std::unique_ptr<tao::TaoAdapter> adapter;
};
