/*
 * Default routing discretizer, which a tree adapter may override.
 */
#include "tao/tao_adapter.hpp"

#include "tao/make_classification_discretizer.hpp"

namespace tao {

std::unique_ptr<ClassificationDiscretizer> TaoAdapter::newRoutingDiscretizer() {
  // Virtual call: the derived adapter supplies the criterion.
  return makeClassificationDiscretizer(routingCriterion(), DiscretizerInputKind::Numeric);
}

}  // namespace tao
