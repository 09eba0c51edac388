#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "trees/quenford_tree.hpp"

namespace qft {

// A text rendering in the style of scikit-learn's export_text: one line per partition of each
// internal node ("|--- feature_3 <= 0.50"), indented by depth, and one per leaf ("class: 1",
// "value: 12.50"). featureNames, when not empty, has one name per feature; numbers get
// `decimals` digits after the point. Only the tree predictions walk is rendered.
std::string renderTree(const bindings::ClassificationQuenfordTreePy& tree,
                       const std::vector<std::string>& featureNames, int decimals);
std::string renderTree(const bindings::RegressionQuenfordTreePy& tree,
                       const std::vector<std::string>& featureNames, int decimals);

}  // namespace qft
