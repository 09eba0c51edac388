#pragma once

#include <cstdint>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

// Low-level NumPy helpers of the three modules; each module keeps its own checks and messages.
namespace py = pybind11;

// Array arguments force-cast by pybind11 (NumPy's unsafe casting) into aligned memory:
// unaligned input (a buffer unpickled at an odd offset) is copied first.
constexpr int kForceCastAligned = py::array::forcecast | py::detail::npy_api::NPY_ARRAY_ALIGNED_;
template <typename T>
using CastArray = py::array_t<T, kForceCastAligned>;
// The same, C-contiguous: read in place when the input already is.
template <typename T>
using CContiguousArray = py::array_t<T, py::array::c_style | kForceCastAligned>;

// Copies a one-dimensional array of any strides into out[0..n), each element through
// `convert` (a static_cast by default).
template <typename Array, typename T, typename Convert>
void copyElements(const Array& array, T* out, Convert&& convert) {
  const auto view = array.template unchecked<1>();
  for (py::ssize_t k = 0; k < view.shape(0); ++k) out[k] = convert(view(k));
}

template <typename Array, typename T>
void copyElements(const Array& array, T* out) {
  copyElements(array, out, [](auto v) { return static_cast<T>(v); });
}

// A new one-dimensional array of `values`, each converted to Dst.
template <typename Dst, typename Container>
py::array_t<Dst> toArray(const Container& values) {
  py::array_t<Dst> out(static_cast<py::ssize_t>(values.size()));
  Dst* data = out.mutable_data();
  std::size_t k = 0;
  for (const auto& v : values) data[k++] = static_cast<Dst>(v);
  return out;
}

template <typename T>
py::list toList(const std::vector<T>& values) {
  py::list out;
  for (const T& v : values) out.append(v);
  return out;
}

template <typename T>
std::vector<T> fromList(const py::handle& values) {
  std::vector<T> out;
  for (const py::handle& v : values) out.push_back(v.cast<T>());
  return out;
}
