#pragma once

#include <cstdint>
#include <memory>

#include "core/univariate/classification_discretizer.hpp"
#include "tao/tao_adapter.hpp"

namespace tao {

// One alternating-optimisation step at internal node `node`, the rest of the tree held fixed:
// re-fits the node's routing over its children and installs the best of the new per-feature
// candidates, the current routing and the constant routing. True when it rewrote the node.
bool optimiseNode(TaoAdapter& adapter, const NodeSampleLists& lists, std::uint64_t node,
                  double lambda_);

// Hands a discretizer over to a tree's shared handle; the last reference destroys it through
// its ClassificationDiscretizer view.
std::shared_ptr<InnerDiscretizerBase<double>> shareDiscretizer(
    std::unique_ptr<ClassificationDiscretizer> discretizer);

}  // namespace tao
