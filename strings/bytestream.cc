// Byte sinks and sources over strings and arrays.

#include "strings/bytestream.h"

#include <string.h>

#include <algorithm>

#include "base/logging.h"

// The array is allocated even for an empty view; the copy is skipped there because an empty view's
// data pointer may be null, which memcpy must not receive.
MemBlock::MemBlock(StringPiece bytes) : data_(new char[bytes.size()]), length_(bytes.size()) {
  if (!bytes.empty()) memcpy(data_, bytes.data(), bytes.size());
}

MemBlock::~MemBlock() { delete[] data_; }

namespace strings {

ByteSink::~ByteSink() {}

// The bytes are copied before release runs, so the caller may free them inside release; release
// runs once, before this returns.
void ByteSink::AppendExternalMemory(StringPiece data, void* arg, void (*release)(void*)) {
  Append(data.data(), data.size());
  release(arg);
}

// The delete goes through MemBlock's virtual destructor, so a derived block's own destructor runs
// too, as the test's CountedBlock counts.
void ByteSink::AppendMemBlock(MemBlock* block) {
  Append(block->data(), block->length());
  delete block;
}

size_t ByteSink::MinAppendMemBlockLength() const { return 512; }

// The hint is ignored; the caller fills scratch and passes it to Append, which copies it like any
// other bytes.
char* ByteSink::GetAppendBuffer(size_t min_capacity, size_t, char* scratch, size_t scratch_capacity,
                                size_t* result_capacity) {
  CHECK(min_capacity >= 1);
  CHECK(scratch_capacity >= min_capacity);
  *result_capacity = scratch_capacity;
  return scratch;
}

void ByteSink::Flush() {}

CordByteSink* ByteSink::ToCordByteSink() { return nullptr; }

ByteSource::~ByteSource() {}

// Each round copies at most one peeked run. On overrun the bytes already appended stay in the
// sink: a 3-byte source asked for 10 appends 3, then finds Peek empty with 7 still wanted.
void ByteSource::CopyTo(ByteSink* sink, size_t n) {
  while (n > 0) {
    StringPiece piece = Peek();
    if (piece.empty()) {
      LOG(ERROR) << "ByteSource::CopyTo() overran input.";
      return;
    }
    const size_t k = std::min(n, piece.size());
    sink->Append(piece.data(), k);
    Skip(k);
    n -= k;
  }
}

void StringByteSink::Append(const char* bytes, size_t n) { dest_->append(bytes, n); }

char* StringByteSink::GetAppendBuffer(size_t, size_t, char* scratch, size_t scratch_capacity,
                                      size_t* result_capacity) {
  *result_capacity = scratch_capacity;
  return scratch;
}

void UncheckedArrayByteSink::Append(const char* bytes, size_t n) {
  // The bytes may already be in place, written into a buffer from GetAppendBuffer.
  if (bytes != dest_ && n > 0) memcpy(dest_, bytes, n);
  dest_ += n;
}

// The scratch is never used and the grant is what the caller asked for, since the sink knows no
// bound.
char* UncheckedArrayByteSink::GetAppendBuffer(size_t min_capacity, size_t desired_capacity_hint,
                                              char*, size_t scratch_capacity,
                                              size_t* result_capacity) {
  CHECK(min_capacity >= 1);
  CHECK(scratch_capacity >= min_capacity);
  *result_capacity = std::max(min_capacity, desired_capacity_hint);
  return dest_;
}

// Clamps to the room left; overflowed_ is only ever set. With capacity 4 and an append of 6, 4
// bytes land and the flag is set.
void CheckedArrayByteSink::Append(const char* bytes, size_t n) {
  const size_t room = capacity_ - size_;
  if (n > room) {
    n = room;
    overflowed_ = true;
  }
  if (n > 0 && bytes != outbuf_ + size_) memcpy(outbuf_ + size_, bytes, n);
  size_ += n;
}

// The grant is the whole free room, not the hint: with 16 free bytes and min_capacity 4 the caller
// gets 16. When the room is too small, Append later clamps the scratch copy.
char* CheckedArrayByteSink::GetAppendBuffer(size_t min_capacity, size_t, char* scratch,
                                            size_t scratch_capacity, size_t* result_capacity) {
  CHECK(min_capacity >= 1);
  CHECK(scratch_capacity >= min_capacity);
  const size_t room = capacity_ - size_;
  if (min_capacity <= room) {
    *result_capacity = room;
    return outbuf_ + size_;
  }
  *result_capacity = scratch_capacity;
  return scratch;
}

GrowingArrayByteSink::GrowingArrayByteSink(size_t estimated_size)
    : capacity_(estimated_size), buf_(new char[estimated_size]), size_(0) {}

GrowingArrayByteSink::~GrowingArrayByteSink() { delete[] buf_; }

// Grows by the shortfall; Expand's 1.5x floor keeps repeated small appends from reallocating each
// time.
void GrowingArrayByteSink::Append(const char* bytes, size_t n) {
  const size_t room = capacity_ - size_;
  if (room < n) Expand(n - room);
  if (n > 0 && bytes != buf_ + size_) memcpy(buf_ + size_, bytes, n);
  size_ += n;
}

// Growth leaves at least max(min_capacity, hint) free: capacity 10 with 7 written and a request of
// 8, hint 20, calls Expand(17), reaching 27 and granting 20.
char* GrowingArrayByteSink::GetAppendBuffer(size_t min_capacity, size_t desired_capacity_hint,
                                            char*, size_t scratch_capacity,
                                            size_t* result_capacity) {
  CHECK(min_capacity >= 1);
  CHECK(scratch_capacity >= min_capacity);
  const size_t room = capacity_ - size_;
  if (room < min_capacity) Expand(std::max(min_capacity, desired_capacity_hint) - room);
  *result_capacity = capacity_ - size_;
  return buf_ + size_;
}

// With capacity_ 0 afterwards, the next Append grows to exactly its own length (1.5 times 0 is 0).
char* GrowingArrayByteSink::GetBuffer(size_t* nbytes) {
  ShrinkToFit();
  *nbytes = size_;
  char* b = buf_;
  buf_ = nullptr;
  capacity_ = 0;
  size_ = 0;
  return b;
}

// Only the size_ written bytes are copied. From capacity 100, Expand(5) gives 150 and Expand(60)
// gives 160.
void GrowingArrayByteSink::Expand(size_t amount) {
  const size_t new_capacity = std::max(capacity_ + amount, (3 * capacity_) / 2);
  char* bigger = new char[new_capacity];
  if (size_ > 0) memcpy(bigger, buf_, size_);
  delete[] buf_;
  buf_ = bigger;
  capacity_ = new_capacity;
}

// A 1000-byte array holding 300 bytes is cut to 300; an array of 256 bytes or less is never
// shrunk.
void GrowingArrayByteSink::ShrinkToFit() {
  if (capacity_ <= 256 || size_ >= (3 * capacity_) / 4) return;
  char* just_enough = new char[size_];
  if (size_ > 0) memcpy(just_enough, buf_, size_);
  delete[] buf_;
  buf_ = just_enough;
  capacity_ = size_;
}

void ArrayByteSource::Skip(size_t n) {
  n = std::min(n, left_);
  input_ += n;
  left_ -= n;
}

size_t LimitByteSource::Available() const { return std::min(source_->Available(), limit_); }

StringPiece LimitByteSource::Peek() {
  StringPiece piece = source_->Peek();
  if (piece.size() > limit_) piece.remove_suffix(piece.size() - limit_);
  return piece;
}

// The limit drops by the clamped count, so skipping past it leaves the limit at 0 and the
// underlying source exactly limit bytes further on.
void LimitByteSource::Skip(size_t n) {
  n = std::min(n, limit_);
  source_->Skip(n);
  limit_ -= n;
}

// Forwarding lets the underlying source's own CopyTo do the copying, cut to the limit.
void LimitByteSource::CopyTo(ByteSink* sink, size_t n) {
  n = std::min(n, limit_);
  source_->CopyTo(sink, n);
  limit_ -= n;
}

}  // namespace strings
