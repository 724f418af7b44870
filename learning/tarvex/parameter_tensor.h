// ParameterTensor: a graph parameter (a weight), with room for data that operators derive from
// it once and share across the graph's contexts.
//
// Thread safety: a graph's contexts may run on several threads at once and all read its
// parameters; GetOrMakeDerived may be called from any of them without external locking. The
// tensor's values must not change once the graph is built (nothing derived is ever remade).
#ifndef LEARNING_TARVEX_PARAMETER_TENSOR_H_
#define LEARNING_TARVEX_PARAMETER_TENSOR_H_

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "learning/tarvex/tensor.h"

namespace okalune {
namespace tarvex {

// Data an operator derives from parameters, such as a copy of its weights laid out for its
// kernel.
class DerivedData {
 public:
  virtual ~DerivedData() = default;
};

// The graph makes one per parameter and keeps it for its life (see compute_graph.h).
class ParameterTensor : public GenericTensor {
 public:
  ParameterTensor() = default;

  // The data derived under `key` (which names what it was derived from: the operator's weight
  // tensors and storages, say), made by `make` on the first call for the key; later calls get
  // the same data. Concurrent first calls for one key run `make` once, the others wait for it.
  // The data lives as long as the tensor or the last holder of the pointer, whichever is later.
  std::shared_ptr<const DerivedData> GetOrMakeDerived(
      const std::vector<const void*>& key,
      const std::function<std::unique_ptr<DerivedData>()>& make) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::shared_ptr<const DerivedData>& data = derived_[key];
    if (data == nullptr) data = make();
    return data;
  }

 private:
  std::mutex mutex_;
  std::map<std::vector<const void*>, std::shared_ptr<const DerivedData>> derived_;
};

}  // namespace tarvex
}  // namespace okalune

#endif  // LEARNING_TARVEX_PARAMETER_TENSOR_H_
