#pragma once

#include <cstdint>
#include <mutex>

#include "bindings/discretizers/conversion.hpp"
#include "core/univariate/classification_discretizer.hpp"
#include "core/univariate/regression_discretizer.hpp"

// The Train methods of every class: convert and check the arrays (X, features, y, the length of
// y, sample_weight, in that order) with the interpreter lock released (taken again only to cast
// sample_weight), then train the core discretizer
// through its interface with the interpreter lock released and `guard` (the object's own lock)
// held. A failed check leaves the discretizer untouched.
void trainClassifier(ClassificationDiscretizer& discretizer, const FloatArray& X,
                     const IndexArray& features, const IndexArray& y, std::uint64_t numClasses,
                     std::uint64_t minLeafSize, double minGainSplit, std::uint64_t maxDepth,
                     std::uint64_t maxLeafNodes, const py::object& sample_weight,
                     std::mutex& guard);

void trainRegressor(RegressionDiscretizer& discretizer, const FloatArray& X,
                    const IndexArray& features, const FloatArray& y, std::uint64_t minLeafSize,
                    double minGainSplit, std::uint64_t maxDepth, std::uint64_t maxLeafNodes,
                    const py::object& sample_weight, std::mutex& guard);
