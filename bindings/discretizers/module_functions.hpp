#pragma once

#include "bindings/common/numpy.hpp"

// The module's private functions: _bin_block and _memory_headroom (module_functions.cpp).
void bindModuleFunctions(py::module_& m);
