// GenericTensor: the untyped holder of one typed tensor storage. Graphs, contexts, operators
// and the engine pass tensors around as GenericTensor pointers.
//
// Threads: a GenericTensor is used by one thread at a time, or only read (const methods) by
// several; distinct tensors are independent (the buffer pool behind their storage is thread-safe).
#ifndef LEARNING_TARVEX_TENSOR_H_
#define LEARNING_TARVEX_TENSOR_H_

#include <memory>
#include <utility>

#include "base/logging.h"
#include "learning/tarvex/tensor_storage.h"

namespace okalune {
namespace tarvex {

// Owns at most one storage; empty when default-constructed. Setting a new storage deletes the
// previous one.
class GenericTensor {
 public:
  GenericTensor() = default;
  explicit GenericTensor(std::unique_ptr<TensorStorageBase> storage)
      : tensor_(std::move(storage)) {}
  virtual ~GenericTensor() = default;

  GenericTensor(GenericTensor&&) = default;
  GenericTensor& operator=(GenericTensor&&) = default;
  GenericTensor(const GenericTensor&) = delete;
  GenericTensor& operator=(const GenericTensor&) = delete;

  // The typed storage, for reading. Fatal when the holder is empty ("Check failed: tensor_ !=
  // nullptr Tensor not initialized.") or holds another element type.
  template <typename T>
  TensorStorage<T>* Get() const {
    CHECK(tensor_ != nullptr) << "Tensor not initialized.";
    CHECK(tensor_->IsOfType<T>()) << "Trying to access tensor with a wrong type.";
    return static_cast<TensorStorage<T>*>(tensor_.get());
  }

  // The typed storage, for writing. An empty holder, or one holding another element type,
  // first receives a new empty owning TensorStorage<T> (shape 0x0x0x0).
  template <typename T>
  TensorStorage<T>* GetMutable() {
    if (tensor_ == nullptr || !tensor_->IsOfType<T>()) {
      tensor_ = std::make_unique<TensorStorage<T>>();
    }
    return static_cast<TensorStorage<T>*>(tensor_.get());
  }

  // The storage whatever its element type; fatal when the holder is empty.
  TensorStorageBase* tensor() const {
    if (tensor_ == nullptr) LOG(FATAL) << "'tensor_' Must be non NULL";
    return tensor_.get();
  }

  // True when the holder has no storage.
  bool empty() const { return tensor_ == nullptr; }

  // Replaces the storage (deleting the previous one); null empties the holder.
  void set_tensor(std::unique_ptr<TensorStorageBase> storage) { tensor_ = std::move(storage); }

 private:
  std::unique_ptr<TensorStorageBase> tensor_;
};

}  // namespace tarvex
}  // namespace okalune

#endif  // LEARNING_TARVEX_TENSOR_H_
