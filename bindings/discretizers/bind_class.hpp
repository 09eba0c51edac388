#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "bindings/discretizers/conversion.hpp"
#include "bindings/discretizers/discretizer_py.hpp"
#include "core/univariate/inner_discretizer_base.hpp"

// Binding of the four classes. Output members are shared by all of them, bound in the order
// Python lists them.
// Py must offer inner() (the held discretizer's InnerDiscretizerBase), binPredictions() (a copy
// of the bins' predictions) and mutex() (the object's own lock).
template <typename Py>
InnerDiscretizerBase<double>& requireTrained(Py& self) {
  InnerDiscretizerBase<double>& d = self.inner();
  if (!d.trained) {
    throw std::runtime_error("Cannot use discretizer outputs without first training it");
  }
  return d;
}

// Runs use() on the object with its lock held and the interpreter lock released; use() must not
// touch Python objects. Threads sharing one object thus take turns (Train included, which
// converts its arrays before it takes the lock), and no thread ever waits for the object's lock
// while it holds the interpreter lock, nor the reverse, so they cannot deadlock. Results are
// copied out and become Python objects after the object's lock is let go.
template <typename Py, typename Use>
auto withLock(Py& self, Use&& use) {
  const py::gil_scoped_release released;
  const std::lock_guard<std::mutex> lock(self.mutex());
  return use();
}

inline py::array_t<std::uint64_t> predictionsToArray(const std::vector<arma::uword>& values) {
  return indicesToArray(values);
}

inline py::array_t<float> predictionsToArray(const std::vector<float>& values) {
  return floatsToArray(values);
}

// The number of samples the in-sample lists hold.
inline std::size_t listedSamples(const InnerDiscretizerBase<double>& d) {
  std::size_t n = 0;
  for (const auto& members : d.inSampleDiscretizations) n += members.size();
  return n;
}

// bins[s] = the index of the in-sample list that holds sample s, for the n samples the lists
// hold; the lists must hold each of 0..n-1 once. Bin is narrower than the output when it can
// be: a list holds its samples in the order of their values, so the writes land anywhere in
// the array, and a small one stays in cache.
template <typename Bin>
void fillInSampleBins(const InnerDiscretizerBase<double>& d, Bin* bins, std::size_t n) {
  const std::size_t numBins = d.inSampleDiscretizations.size();
  const Bin unset = static_cast<Bin>(numBins);
  std::fill(bins, bins + n, unset);
  for (std::size_t bin = 0; bin < numBins; ++bin) {
    for (const arma::uword s : d.inSampleDiscretizations[bin]) {
      if (s >= n || bins[s] != unset) {
        throw std::runtime_error("the in-sample discretizations do not list every sample once");
      }
      bins[s] = static_cast<Bin>(bin);
    }
  }
}

template <typename Bin>
void fillInSampleBinsVia(const InnerDiscretizerBase<double>& d, std::uint64_t* out, std::size_t n) {
  std::vector<Bin> bins(n);
  fillInSampleBins(d, bins.data(), n);
  std::copy(bins.begin(), bins.end(), out);
}

inline void fillInSampleBins(const InnerDiscretizerBase<double>& d, std::uint64_t* out,
                             std::size_t n) {
  // One value beyond the last bin marks an unset entry.
  const std::size_t numBins = d.inSampleDiscretizations.size();
  if (numBins < 0xFF) {
    fillInSampleBinsVia<std::uint8_t>(d, out, n);
  } else if (numBins < 0xFFFF) {
    fillInSampleBinsVia<std::uint16_t>(d, out, n);
  } else {
    fillInSampleBins<std::uint64_t>(d, out, n);
  }
}

// The per-sample form of getInSampleDiscretizations. The array is made under the interpreter
// lock and filled without it, under the object's lock; a Train in between (which changes the
// number of samples) makes it start again.
template <typename Py>
py::array_t<std::uint64_t> inSampleBins(Py& self) {
  for (;;) {
    const std::size_t n = withLock(self, [&] { return listedSamples(requireTrained(self)); });
    py::array_t<std::uint64_t> out(static_cast<py::ssize_t>(n));
    std::uint64_t* data = out.mutable_data();
    const bool filled = withLock(self, [&] {
      const InnerDiscretizerBase<double>& d = requireTrained(self);
      if (listedSamples(d) != n) return false;
      fillInSampleBins(d, data, n);
      return true;
    });
    if (filled) return out;
  }
}

// The first and last sample of each in-sample list, n for both of an empty one, n the number
// of samples the lists hold: a univariate discretizer's bin extremes without the lists.
inline std::vector<std::uint64_t> inSampleBinEnds(const InnerDiscretizerBase<double>& d) {
  const std::size_t n = listedSamples(d);
  std::vector<std::uint64_t> ends;
  ends.reserve(2 * d.inSampleDiscretizations.size());
  for (const auto& members : d.inSampleDiscretizations) {
    ends.push_back(members.empty() ? n : members.front());
    ends.push_back(members.empty() ? n : members.back());
  }
  return ends;
}

template <typename Py>
void bindOutputs(py::class_<Py>& cls) {
  cls.def("getLeafNodeWeights", [](Py& self) -> py::list {
    return doublesToList(withLock(self, [&] { return requireTrained(self).leafNodeWeights; }));
  });
  cls.def(
      "transform",
      [](Py& self, const FloatArray& X) -> py::array_t<std::uint64_t> {
        const arma::Mat<float> samples = convertSamples(X);
        const arma::Row<arma::uword> bins = withLock(self, [&] {
          arma::Row<arma::uword> out;
          self.inner().transform(samples, out);
          return out;
        });
        return indicesToArray(bins);
      },
      py::arg("X"));
  cls.def("getInSampleDiscretizations", [](Py& self) -> py::list {
    return indexListsToList(
        withLock(self, [&] { return requireTrained(self).inSampleDiscretizations; }));
  });
  cls.def("getInSampleBins", [](Py& self) { return inSampleBins(self); });
  cls.def("getInSampleBinEnds", [](Py& self) {
    const std::vector<std::uint64_t> ends =
        withLock(self, [&] { return inSampleBinEnds(requireTrained(self)); });
    const py::ssize_t numBins = static_cast<py::ssize_t>(ends.size() / 2);
    py::array_t<std::uint64_t> out({numBins, py::ssize_t{2}});
    std::copy(ends.begin(), ends.end(), out.mutable_data());
    return out;
  });
  cls.def("getBinPredictions", [](Py& self) {
    return predictionsToArray(withLock(self, [&] {
      requireTrained(self);
      return self.binPredictions();
    }));
  });
  cls.def_property(
      "numLeaves",
      [](Py& self) -> std::uint64_t {
        return withLock(self, [&] { return self.inner().numLeaves(); });
      },
      [](Py& self, std::uint64_t value) {
        withLock(self, [&] { self.inner().numLeaves_ = value; });
      });
}

// Train of a classification class: with numClasses, after y.
template <typename Py>
void bindTrain(py::class_<Py>& cls, ClassificationTask) {
  cls.def(
      "Train",
      [](Py& self, const FloatArray& X, const IndexArray& features, const IndexArray& y,
         std::uint64_t numClasses, std::uint64_t minLeafSize, double minGainSplit,
         std::uint64_t maxDepth, std::uint64_t maxLeafNodes, const py::object& sample_weight) {
        self.visit([&](auto& d) {
          trainClassifier(d, X, features, y, numClasses, minLeafSize, minGainSplit, maxDepth,
                          maxLeafNodes, sample_weight, self.mutex());
        });
      },
      py::arg("X"), py::arg("features"), py::arg("y"), py::arg("numClasses"),
      py::arg("minLeafSize") = 1, py::arg("minGainSplit") = 1e-7, py::arg("maxDepth") = 0,
      py::arg("maxLeafNodes") = 0, py::arg("sample_weight") = py::none());
}

// Train of a regression class: without numClasses.
template <typename Py>
void bindTrain(py::class_<Py>& cls, RegressionTask) {
  cls.def(
      "Train",
      [](Py& self, const FloatArray& X, const IndexArray& features, const FloatArray& y,
         std::uint64_t minLeafSize, double minGainSplit, std::uint64_t maxDepth,
         std::uint64_t maxLeafNodes, const py::object& sample_weight) {
        self.visit([&](auto& d) {
          trainRegressor(d, X, features, y, minLeafSize, minGainSplit, maxDepth, maxLeafNodes,
                         sample_weight, self.mutex());
        });
      },
      py::arg("X"), py::arg("features"), py::arg("y"), py::arg("minLeafSize") = 1,
      py::arg("minGainSplit") = 1e-7, py::arg("maxDepth") = 0, py::arg("maxLeafNodes") = 0,
      py::arg("sample_weight") = py::none());
}

inline const char* defaultCriterion(ClassificationTask) { return "gini"; }
inline const char* defaultCriterion(RegressionTask) { return "squared_error"; }

// The private reads of known_outputs.hpp.
template <typename Py>
void bindKnownOutputs(py::class_<Py>& cls);

// One class of the module: the constructor (criterion defaulting to the task's first), Train,
// then the outputs.
template <typename Py>
void bindClass(py::module_& m, const char* name) {
  using Task = typename Py::TaskType;
  py::class_<Py> cls(m, name);
  cls.def(py::init<const std::string&>(), py::arg("criterion") = defaultCriterion(Task{}));
  bindTrain(cls, Task{});
  bindOutputs(cls);
  bindKnownOutputs(cls);
}
