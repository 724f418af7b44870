/*
 * Keeps one process-wide map from operator type strings to creator functions. Registration objects
 * fill it, and Create looks up a creator to build each operator.
 */
#include "learning/tarvex/registry.h"

#include "base/logging.h"
#include "strings/escaping.h"

namespace okalune {
namespace tarvex {

TensorOpRegistry::Map& TensorOpRegistry::Get() {
  // A function-local static is initialised exactly once, even when first calls race; 10 is only an
  // initial bucket hint.
  static Map* const registry = new Map(10);
  return *registry;
}

TensorOp* TensorOpRegistry::Create(const std::string& key, const OperatorProto& proto) {
  const Map& registry_ = Get();
  CHECK(registry_.count(key) != 0) << "Key " << ::strings::CEscape(key) << " not found.";
  return registry_.find(key)->second(proto);
}

TensorOp* CreateTensorOp(const OperatorProto& proto) {
  return TensorOpRegistry::Create(proto.type(), proto);
}

TensorOpRegistration::TensorOpRegistration(const char* key, TensorOpCreator creator) {
  TensorOpRegistry::Get()[key] = creator;
}

}  // namespace tarvex
}  // namespace okalune
