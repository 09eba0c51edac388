#pragma once

// The private entries the scikit-learn layer reads a fitted tree through: its structure as
// plain data, and the training loss of every node for a sample (what feature importances are
// made of). Both kinds share them; the kinds add their node outputs and read their own y.

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "bindings/common/numpy.hpp"
#include "bindings/trees/shared_methods.hpp"
#include "trees/node_losses.hpp"
#include "trees/tree_predict.hpp"
#include "trees/tree_text.hpp"

// A sample routed through the tree: its rows gathered per node, and a weight per row.
struct RoutedSample {
  qft::NodeRows rows;
  std::vector<double> weights;
};

template <typename Tree>
RoutedSample routedSample(const Tree& tree, const char* className, const py::object& X,
                          const py::object& sample_weight) {
  const RowMajorSamples samples = samplesFor(tree, X, className);
  const std::uint64_t n = rowCount(samples);
  RoutedSample sample;
  sample.weights.assign(n, 1.0);
  if (!sample_weight.is_none()) {
    const CastArray<double> w(sample_weight);
    if (w.ndim() != 1 || static_cast<std::uint64_t>(w.shape(0)) != n) {
      throw std::invalid_argument(
          "sample_weight must be one-dimensional with one weight per row of X");
    }
    copyElements(w, sample.weights.data(), [](double v) {
      if (!std::isfinite(v) || v < 0) {
        throw std::invalid_argument("sample_weight must be finite and non-negative");
      }
      return v;
    });
  }
  std::vector<std::uint64_t> leaves(n);
  qft::applyRows(tree, tree.numFeatures, samples.data(), n, leaves.data());
  sample.rows = qft::gatherNodeRows(tree, leaves.data(), n);
  return sample;
}

inline void requireRowCount(std::uint64_t yLength, std::uint64_t n) {
  if (yLength != n) throw std::invalid_argument("y must have one entry per row of X");
}

inline py::array_t<double> doubles(const std::vector<double>& values) {
  return toArray<double>(values);
}

// The tree as plain data: rootIndex and, per node, what node(i) gives, with per partition the
// values it receives ("branches": intervals (lower, upper] of finite values and whether the
// non-finite ones go there; None for a routing without thresholds) and the export_text line
// of that partition ("conditions", with featureNames and decimals as export_text takes them).
template <typename Tree, typename Describe>
py::dict structureOf(const Tree& tree, const char* className, Describe describe,
                     const std::vector<std::string>& featureNames, int decimals) {
  requireNotRefining(tree, className);
  requireFitted(tree, className);
  checkFeatureNames(tree, featureNames);
  if (decimals < 0 || decimals > 17) throw std::invalid_argument("decimals must be in 0..17");
  auto nameOf = [&featureNames](std::uint64_t f) {
    return f < featureNames.size() ? featureNames[f] : "feature_" + std::to_string(f);
  };
  py::list nodes;
  for (std::uint64_t i = 0; i < tree.nodes.size(); ++i) {
    py::dict d = describe(tree, i);
    const qft::TreeNode& node = tree.nodes[i];
    const std::uint64_t numChildren = node.isLeaf ? 0 : tree.children.at(i).size();
    py::list conditions;
    py::object branches = py::none();
    if (!node.isLeaf) {
      std::string name;
      for (std::uint64_t f : node.routingFeatures) name += (name.empty() ? "" : ", ") + nameOf(f);
      for (std::uint64_t p = 0; p < numChildren; ++p) {
        conditions.append(qft::partitionCondition(node, p, name, decimals));
      }
      const std::vector<qft::Branch> found = qft::branchesOf(node, numChildren);
      if (!found.empty()) {
        py::list list;
        for (const qft::Branch& b : found) {
          py::list intervals;
          for (const auto& interval : b.intervals) {
            intervals.append(py::make_tuple(interval.first, interval.second));
          }
          py::dict branch;
          branch["intervals"] = intervals;
          branch["nonFinite"] = b.nonFinite;
          list.append(branch);
        }
        branches = list;
      }
    }
    d["conditions"] = conditions;
    d["branches"] = branches;
    nodes.append(d);
  }
  py::dict out;
  out["rootIndex"] = tree.rootIndex;
  out["nodes"] = nodes;
  return out;
}
