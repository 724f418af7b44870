// The operator registry: operator type strings (OperatorProto.type) mapped to the creators
// of their operators. Every operator unit registers its creators from a static initialiser
// when the library is loaded:
//
//   TARVEX_REGISTER_TENSOR_OP("Relu", NewTensorOp<ReluOp>);
//
// Nothing registers later, so after start-up the registry is only read (from any thread).
#ifndef LEARNING_TARVEX_REGISTRY_H_
#define LEARNING_TARVEX_REGISTRY_H_

#include <string>
#include <unordered_map>

#include "learning/tarvex/tarvex.pb.h"
#include "learning/tarvex/tensor_op.h"

namespace okalune {
namespace tarvex {

class TensorOpRegistry {
 public:
  using Map = std::unordered_map<std::string, TensorOpCreator>;

  // The process-wide map, created on first use and never destroyed, so it serves static
  // initialisers of any unit and stays valid through exit. Registration is
  // Get()[key] = creator; a key registered again gets the new creator.
  static Map& Get();

  // A new operator from the creator registered under key, owned by the caller. Fatal when no
  // creator is: "Check failed: registry_.count(key) != 0 Key <key> not found.".
  static TensorOp* Create(const std::string& key, const OperatorProto& proto);
};

// Create(proto.type(), proto).
TensorOp* CreateTensorOp(const OperatorProto& proto);

// The creator of an operator class constructed from its OperatorProto.
template <typename Op>
TensorOp* NewTensorOp(const OperatorProto& proto) {
  return new Op(proto);
}

// Registers a creator when constructed; meant for namespace-scope statics (see the macro).
class TensorOpRegistration {
 public:
  TensorOpRegistration(const char* key, TensorOpCreator creator);
};

#define TARVEX_REGISTER_TENSOR_OP(key, creator) \
  TARVEX_REGISTER_TENSOR_OP_UNIQUE_(key, creator, __COUNTER__)
#define TARVEX_REGISTER_TENSOR_OP_UNIQUE_(key, creator, n) \
  TARVEX_REGISTER_TENSOR_OP_NAMED_(key, creator, n)
#define TARVEX_REGISTER_TENSOR_OP_NAMED_(key, creator, n)                                     \
  static const ::okalune::tarvex::TensorOpRegistration tarvex_tensor_op_registration_##n(key, \
                                                                                         creator)

}  // namespace tarvex
}  // namespace okalune

#endif  // LEARNING_TARVEX_REGISTRY_H_
