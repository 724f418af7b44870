// Typed tensor storage: a four-dimensional shape (batch, height, width, depth; depth varies
// fastest), a dequantisation scale and the element buffer, owned (from the tensor buffer
// pool) or borrowed (a mapped weights file, a caller's array). Converts from and to
// TensorProto in its three encodings.
//
// Threads: a storage is used by one thread at a time, or only read (const methods) by several;
// distinct storages are independent (the buffer pool they allocate from is thread-safe).
#ifndef LEARNING_TARVEX_TENSOR_STORAGE_H_
#define LEARNING_TARVEX_TENSOR_STORAGE_H_

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <initializer_list>
#include <memory>

#include "Eigen/Core"
#include "base/logging.h"
#include "learning/tarvex/tarvex.pb.h"
#include "learning/tarvex/tensor_buffer_pool.h"

namespace okalune {
namespace tarvex {

// The identity of an element type: the address of a one-byte tag that exists once per type.
// Compared for equality only.
using TypeIdentity = const void*;

template <typename T>
TypeIdentity TypeIdOf() {
  static const char tag = 0;
  return &tag;
}

// A 16-bit IEEE 754 binary16 value, kept as its bits.
struct Half {
  uint16_t bits;
};

// Exact binary16 -> binary32 conversion (subnormals, infinities, signed zeros and NaN payloads
// included).
float HalfToFloat(uint16_t half);

// binary32 -> binary16, rounded to nearest with ties away from zero; magnitudes beyond the
// half range become infinity; a NaN keeps its sign and the top ten bits of its payload (so a
// NaN whose top ten payload bits are zero becomes infinity).
uint16_t FloatToHalf(float value);

// The largest byte size of a tensor's elements: sizes are kept in 32-bit ints.
constexpr int64_t kMaxTensorBytes = 0x7fffffff;

namespace internal {
// The element count of the shape. Fatal when a dimension is negative ("Check failed: batch >= 0
// " and so on, in the order batch, height, width, depth) or when the elements would take more
// than kMaxTensorBytes bytes (the record names the shape).
int CheckedCount(int batch, int height, int width, int depth, size_t element_size);
// Fatal unless count elements of element_size bytes fit kMaxTensorBytes.
void CheckResizeCount(int64_t count, size_t element_size);
}  // namespace internal

// The untyped interface of a storage, through which GenericTensor owns it.
class TensorStorageBase {
 public:
  virtual ~TensorStorageBase() = default;

  // A new owning storage with the same shape and elements.
  virtual std::unique_ptr<TensorStorageBase> Clone() const = 0;
  // Takes the message's shape and values (see TensorStorage).
  virtual void FromProto(const TensorProto& tensor_proto) = 0;
  virtual void ToProto(TensorProto* proto) const = 0;
  virtual TypeIdentity TypeId() const = 0;
  // Makes the buffer hold count elements (the shape is not touched).
  virtual void Resize(int count, bool discard) = 0;

  template <typename T>
  bool IsOfType() const {
    return TypeId() == TypeIdOf<T>();
  }
};

// Elements of type T (float in practice; uint8_t and Half have conversions as well). Element
// (n, y, x, d) is at ((n * height + y) * width + x) * depth + d.
//
// An owning storage takes its buffer from TensorBufferPool and gives it back; a non-owning one
// points at memory someone else keeps alive and can only be resized to its current capacity
// (0), so reshaping it to any non-empty shape is fatal.
template <typename T>
class TensorStorage : public TensorStorageBase {
 public:
  using Vector = Eigen::Map<Eigen::Matrix<T, Eigen::Dynamic, 1>>;
  using ConstVector = Eigen::Map<const Eigen::Matrix<T, Eigen::Dynamic, 1>>;
  using Matrix = Eigen::Map<Eigen::Matrix<T, Eigen::Dynamic, Eigen::Dynamic, Eigen::ColMajor>>;
  using ConstMatrix =
      Eigen::Map<const Eigen::Matrix<T, Eigen::Dynamic, Eigen::Dynamic, Eigen::ColMajor>>;

  // Shape 0x0x0x0, owning, no buffer.
  TensorStorage() = default;
  // Owning, with a zero-filled buffer of batch * height * width * depth elements.
  TensorStorage(int batch, int height, int width, int depth);
  // Non-owning view of data, which must hold batch * height * width * depth elements and
  // outlive the storage.
  TensorStorage(T* data, int batch, int height, int width, int depth);
  // A non-owning source gives another view of the same data; an owning source a deep copy
  // of its whole buffer (capacity, not just count) with the same scale.
  TensorStorage(const TensorStorage& other);
  // As the copy constructor. A destination that owned a buffer gives it back first when the
  // source is non-owning.
  TensorStorage& operator=(const TensorStorage& other);
  ~TensorStorage() override;

  int batch() const { return batch_; }
  int height() const { return height_; }
  int width() const { return width_; }
  int depth() const { return depth_; }
  // batch * height * width * depth. The shape is checked to fit whenever it is set; a shape
  // with a zero dimension may have other dimensions as large as an int.
  int count() const { return Product(batch_, height_, width_, depth_); }
  // The number of elements the owned buffer holds.
  int capacity() const { return capacity_; }
  bool owns_data() const { return owns_data_; }
  float scale() const { return scale_; }
  void set_scale(float scale) { scale_ = scale; }
  T* data() { return data_; }
  const T* data() const { return data_; }

  // Sets the shape (each dimension >= 0, else fatal "Check failed: batch >= 0 " and so on),
  // then Resize(count, discard).
  void Reshape(int batch, int height, int width, int depth, bool discard);
  void Resize(int count) { Resize(count, false); }

  // Nothing happens when count equals the capacity. Otherwise a non-owning storage is fatal
  // ("Non-owning Tensors can't be resized."); an owning one takes a new buffer of count
  // elements, copies the old elements that fit and zeroes the rest (unless discard, when
  // the new contents are whatever the pool hands out) and releases the old buffer.
  void Resize(int count, bool discard) override;

  // An owning copy with the same shape and elements; its scale is 1.0.
  std::unique_ptr<TensorStorageBase> Clone() const override;
  // Takes the message's shape (the Reshape checks) and values by its compress mode; see the
  // specialisations in tensor_storage.cc.
  void FromProto(const TensorProto& tensor_proto) override;
  // Clears the message, then writes the shape and the values.
  void ToProto(TensorProto* proto) const override;
  TypeIdentity TypeId() const override { return TypeIdOf<T>(); }

  // Views of the elements; they alias data() and copy nothing.
  Vector AsVector() { return Vector(data_, count()); }
  ConstVector AsVector() const { return ConstVector(data_, count()); }
  // height * width * depth rows, one column per batch item.
  Matrix AsSampleMatrix() { return Matrix(data_, SampleSize(), batch_); }
  ConstMatrix AsSampleMatrix() const { return ConstMatrix(data_, SampleSize(), batch_); }
  // depth rows, one column per pixel (batch * height * width columns).
  Matrix AsDepthMatrix() { return Matrix(data_, depth_, PixelCount()); }
  ConstMatrix AsDepthMatrix() const { return ConstMatrix(data_, depth_, PixelCount()); }

  // Depth-major copies: for every batch item, element (y, x, d) goes to
  // d * height * width + y * width + x of the item's block. Every read stays in the tensor.
  //
  // Into a caller's buffer of count() elements.
  void CopyDepthMajor(T* out) const;
  // Into a new array; *count receives its element count.
  std::unique_ptr<T[]> DepthMajorCopy(int* count) const;
  // Into a new array that *copy receives, viewed as a column-major matrix of
  // height * width * depth rows and one column per batch item.
  ConstMatrix DepthMajorSampleMatrix(std::unique_ptr<T[]>* copy) const;

 private:
  // The product of non-negative dimensions; 0 when it does not fit an int (only possible
  // for dimensions of a tensor without elements).
  static int Product(uint64_t a, uint64_t b, uint64_t c, uint64_t d = 1) {
    if (a == 0 || b == 0 || c == 0 || d == 0) return 0;
    uint64_t product = a;
    for (uint64_t factor : {b, c, d}) {
      product *= factor;  // both below 2^32: no wrap
      if (product > 0x7fffffff) return 0;
    }
    return static_cast<int>(product);
  }
  int SampleSize() const { return Product(height_, width_, depth_); }
  int PixelCount() const { return Product(batch_, height_, width_); }

  int32_t batch_ = 0;
  int32_t height_ = 0;
  int32_t width_ = 0;
  int32_t depth_ = 0;
  float scale_ = 1.0f;
  bool owns_data_ = true;
  T* storage_ = nullptr;  // the owned buffer, or null
  int32_t capacity_ = 0;  // elements in storage_
  T* data_ = nullptr;     // where the elements are read and written
};

// The encodings each element type reads and writes.
template <>
void TensorStorage<float>::FromProto(const TensorProto& tensor_proto);
template <>
void TensorStorage<float>::ToProto(TensorProto* proto) const;
template <>
void TensorStorage<uint8_t>::FromProto(const TensorProto& tensor_proto);
template <>
void TensorStorage<uint8_t>::ToProto(TensorProto* proto) const;
template <>
void TensorStorage<Half>::FromProto(const TensorProto& tensor_proto);
template <>
void TensorStorage<Half>::ToProto(TensorProto* proto) const;

// ---- Implementation of the templates.

template <typename T>
TensorStorage<T>::TensorStorage(int batch, int height, int width, int depth)
    : batch_(batch), height_(height), width_(width), depth_(depth) {
  const int count = internal::CheckedCount(batch, height, width, depth, sizeof(T));
  storage_ = static_cast<T*>(TensorBufferPool::Allocate(static_cast<size_t>(count) * sizeof(T)));
  if (count > 0) memset(storage_, 0, static_cast<size_t>(count) * sizeof(T));
  capacity_ = count;
  data_ = storage_;
}

template <typename T>
TensorStorage<T>::TensorStorage(T* data, int batch, int height, int width, int depth)
    : batch_(batch), height_(height), width_(width), depth_(depth), owns_data_(false), data_(data) {
  internal::CheckedCount(batch, height, width, depth, sizeof(T));
}

template <typename T>
TensorStorage<T>::TensorStorage(const TensorStorage& other)
    : batch_(other.batch_),
      height_(other.height_),
      width_(other.width_),
      depth_(other.depth_),
      scale_(other.scale_),
      owns_data_(other.owns_data_) {
  if (!owns_data_) {
    data_ = other.data_;
    return;
  }
  const size_t bytes = static_cast<size_t>(other.capacity_) * sizeof(T);
  storage_ = static_cast<T*>(TensorBufferPool::Allocate(bytes));
  if (bytes > 0) memcpy(storage_, other.storage_, bytes);
  capacity_ = other.capacity_;
  data_ = storage_;
}

template <typename T>
TensorStorage<T>& TensorStorage<T>::operator=(const TensorStorage& other) {
  if (this == &other) return *this;
  if (!other.owns_data_) {
    // Give back what this storage owned, then alias the source's data.
    if (owns_data_) Resize(0, true);
    batch_ = other.batch_;
    height_ = other.height_;
    width_ = other.width_;
    depth_ = other.depth_;
    scale_ = other.scale_;
    owns_data_ = false;
    storage_ = nullptr;
    capacity_ = 0;
    data_ = other.data_;
    return *this;
  }
  batch_ = other.batch_;
  height_ = other.height_;
  width_ = other.width_;
  depth_ = other.depth_;
  scale_ = other.scale_;
  if (!owns_data_) {
    // A view becomes an owner of a buffer of its own.
    owns_data_ = true;
    data_ = nullptr;
  }
  Resize(other.capacity_, false);
  if (other.capacity_ > 0) {
    memcpy(storage_, other.storage_, static_cast<size_t>(other.capacity_) * sizeof(T));
  }
  return *this;
}

template <typename T>
TensorStorage<T>::~TensorStorage() {
  CHECK(!storage_ || owns_data_);
  TensorBufferPool::Release(storage_, static_cast<size_t>(capacity_) * sizeof(T));
}

template <typename T>
void TensorStorage<T>::Reshape(int batch, int height, int width, int depth, bool discard) {
  const int count = internal::CheckedCount(batch, height, width, depth, sizeof(T));
  batch_ = batch;
  height_ = height;
  width_ = width;
  depth_ = depth;
  Resize(count, discard);
}

template <typename T>
void TensorStorage<T>::Resize(int count, bool discard) {
  if (count == capacity_) return;
  if (!owns_data_) LOG(FATAL) << "Non-owning Tensors can't be resized.";
  internal::CheckResizeCount(count, sizeof(T));
  T* buffer = static_cast<T*>(TensorBufferPool::Allocate(static_cast<size_t>(count) * sizeof(T)));
  if (!discard) {
    const int kept = std::min(count, capacity_);
    if (kept > 0) memcpy(buffer, storage_, static_cast<size_t>(kept) * sizeof(T));
    if (count > kept) memset(buffer + kept, 0, static_cast<size_t>(count - kept) * sizeof(T));
  }
  TensorBufferPool::Release(storage_, static_cast<size_t>(capacity_) * sizeof(T));
  storage_ = buffer;
  data_ = buffer;
  capacity_ = count;
}

template <typename T>
std::unique_ptr<TensorStorageBase> TensorStorage<T>::Clone() const {
  auto clone = std::make_unique<TensorStorage<T>>(batch_, height_, width_, depth_);
  const int n = count();
  if (n > 0) memcpy(clone->data_, data_, static_cast<size_t>(n) * sizeof(T));
  return clone;
}

template <typename T>
void TensorStorage<T>::CopyDepthMajor(T* out) const {
  if (count() == 0) return;
  const int plane = height_ * width_;
  const int item = plane * depth_;
  for (int n = 0; n < batch_; ++n) {
    const T* in = data_ + static_cast<size_t>(n) * item;
    T* dst = out + static_cast<size_t>(n) * item;
    for (int p = 0; p < plane; ++p) {
      for (int d = 0; d < depth_; ++d) dst[d * plane + p] = in[p * depth_ + d];
    }
  }
}

template <typename T>
std::unique_ptr<T[]> TensorStorage<T>::DepthMajorCopy(int* count) const {
  *count = this->count();
  std::unique_ptr<T[]> copy(new T[*count]);
  CopyDepthMajor(copy.get());
  return copy;
}

template <typename T>
typename TensorStorage<T>::ConstMatrix TensorStorage<T>::DepthMajorSampleMatrix(
    std::unique_ptr<T[]>* copy) const {
  int n = 0;
  *copy = DepthMajorCopy(&n);
  return ConstMatrix(copy->get(), SampleSize(), batch_);
}

}  // namespace tarvex
}  // namespace okalune

#endif  // LEARNING_TARVEX_TENSOR_STORAGE_H_
