// Byte sinks (something bytes are appended to) and byte sources (something bytes are read
// from), with the ordinary implementations over strings and arrays, and MemBlock, a heap
// block handed over with its ownership. Producers and consumers hand each other whole buffers
// through these interfaces (external memory, MemBlocks, append buffers) where the other side
// can keep them instead of copying.
//
// Threads: a sink or source is used by one thread at a time, as is a MemBlock's owner; distinct
// objects are independent.
#ifndef STRINGS_BYTESTREAM_H_
#define STRINGS_BYTESTREAM_H_

#include <stddef.h>

#include <string>

#include "strings/stringpiece.h"

class CordByteSink;

// A heap block of bytes whose ownership passes with the pointer: whoever receives a MemBlock*
// deletes it (through the virtual destructor) when done with the bytes.
class MemBlock {
 public:
  // A block of length uninitialised bytes.
  explicit MemBlock(size_t length) : data_(new char[length]), length_(length) {}
  // A block holding a copy of the bytes.
  explicit MemBlock(StringPiece bytes);
  virtual ~MemBlock();

  MemBlock(const MemBlock&) = delete;
  MemBlock& operator=(const MemBlock&) = delete;

  char* data() const { return data_; }
  size_t length() const { return length_; }

 private:
  char* data_;
  size_t length_;
};

namespace strings {

// Something bytes are appended to. Only Append is required; the other operations have
// defaults that copy.
class ByteSink {
 public:
  ByteSink() = default;
  ByteSink(const ByteSink&) = delete;
  ByteSink& operator=(const ByteSink&) = delete;
  virtual ~ByteSink();

  // Appends n bytes.
  virtual void Append(const char* bytes, size_t n) = 0;

  // Appends bytes that the caller keeps alive until release(arg) is called. The default
  // copies them and calls release(arg) at once.
  virtual void AppendExternalMemory(StringPiece data, void* arg, void (*release)(void*));

  // Appends a block whose ownership passes to the sink. The default copies its bytes and
  // deletes the block before returning.
  virtual void AppendMemBlock(MemBlock* block);

  // The smallest length for which handing over a MemBlock or external memory is worth more
  // than a copy. 512 by default.
  virtual size_t MinAppendMemBlockLength() const;

  // Returns a buffer of at least min_capacity bytes (its size in *result_capacity) that the
  // caller may fill and then pass to Append with the count written. scratch (of
  // scratch_capacity bytes) is used when the sink has no memory of its own to offer.
  // Requires min_capacity >= 1 and scratch_capacity >= min_capacity (fatal otherwise).
  virtual char* GetAppendBuffer(size_t min_capacity, size_t desired_capacity_hint, char* scratch,
                                size_t scratch_capacity, size_t* result_capacity);

  // Pushes buffered bytes on; nothing by default.
  virtual void Flush();

  // This sink as a Cord sink, or null (the default).
  virtual CordByteSink* ToCordByteSink();
};

// Something bytes are read from, one contiguous run at a time.
class ByteSource {
 public:
  ByteSource() = default;
  ByteSource(const ByteSource&) = delete;
  ByteSource& operator=(const ByteSource&) = delete;
  virtual ~ByteSource();

  // Bytes left.
  virtual size_t Available() const = 0;

  // The next contiguous run of bytes, not consumed; empty only when nothing is left.
  virtual StringPiece Peek() = 0;

  // Consumes n bytes.
  virtual void Skip(size_t n) = 0;

  // Appends the next n bytes to sink and consumes them. The default copies through Peek and
  // Skip; asked for more than is left it copies what there is, logs one ERROR record
  // "ByteSource::CopyTo() overran input." and returns.
  virtual void CopyTo(ByteSink* sink, size_t n);
};

// Appends to a string (not owned).
class StringByteSink : public ByteSink {
 public:
  explicit StringByteSink(std::string* dest) : dest_(dest) {}
  void Append(const char* bytes, size_t n) override;
  // Always the scratch buffer; checks nothing.
  char* GetAppendBuffer(size_t min_capacity, size_t desired_capacity_hint, char* scratch,
                        size_t scratch_capacity, size_t* result_capacity) override;

 private:
  std::string* dest_;
};

// Writes into a caller's array with no bound: the caller guarantees the room.
class UncheckedArrayByteSink : public ByteSink {
 public:
  explicit UncheckedArrayByteSink(char* dest) : dest_(dest) {}
  void Append(const char* bytes, size_t n) override;
  // The write position itself, granted max(min_capacity, hint) bytes.
  char* GetAppendBuffer(size_t min_capacity, size_t desired_capacity_hint, char* scratch,
                        size_t scratch_capacity, size_t* result_capacity) override;

  // Where the next byte goes.
  char* CurrentDestination() const { return dest_; }

 private:
  char* dest_;
};

// Writes into a caller's array of fixed capacity. Bytes beyond the capacity are dropped and
// the sink remembers that it overflowed.
class CheckedArrayByteSink : public ByteSink {
 public:
  CheckedArrayByteSink(char* outbuf, size_t capacity)
      : outbuf_(outbuf), capacity_(capacity), size_(0), overflowed_(false) {}
  void Append(const char* bytes, size_t n) override;
  // The array's free room when it holds min_capacity bytes, else the scratch buffer.
  char* GetAppendBuffer(size_t min_capacity, size_t desired_capacity_hint, char* scratch,
                        size_t scratch_capacity, size_t* result_capacity) override;

  size_t NumberOfBytesWritten() const { return size_; }
  // Whether any Append was cut short; stays set.
  bool Overflowed() const { return overflowed_; }

 private:
  char* outbuf_;
  size_t capacity_;
  size_t size_;
  bool overflowed_;
};

// Writes into an array of its own that grows as needed; GetBuffer hands the array over.
class GrowingArrayByteSink : public ByteSink {
 public:
  // Starts with an array of estimated_size bytes.
  explicit GrowingArrayByteSink(size_t estimated_size);
  ~GrowingArrayByteSink() override;

  void Append(const char* bytes, size_t n) override;
  // Room in the sink's own array, grown first when less than min_capacity is free.
  char* GetAppendBuffer(size_t min_capacity, size_t desired_capacity_hint, char* scratch,
                        size_t scratch_capacity, size_t* result_capacity) override;

  // Gives up the array (shrunk first when much of it is unused) and stores the number of
  // bytes written in *nbytes. The caller owns the array and frees it with delete[]. The sink
  // is left empty, with no array.
  char* GetBuffer(size_t* nbytes);

  size_t NumberOfBytesWritten() const { return size_; }
  size_t capacity() const { return capacity_; }

 private:
  // Grows the array to max(capacity + amount, 1.5 * capacity).
  void Expand(size_t amount);
  // Reallocates to exactly the bytes written when the array is over 256 bytes and less than
  // three quarters full.
  void ShrinkToFit();

  size_t capacity_;
  char* buf_;
  size_t size_;
};

// Reads an array (not owned).
class ArrayByteSource : public ByteSource {
 public:
  explicit ArrayByteSource(StringPiece s) : input_(s.data()), left_(s.size()) {}

  size_t Available() const override { return left_; }
  StringPiece Peek() override { return StringPiece(input_, left_); }
  // Skipping more than is left skips to the end.
  void Skip(size_t n) override;

 private:
  const char* input_;
  size_t left_;
};

// Reads at most limit bytes of another source (not owned).
class LimitByteSource : public ByteSource {
 public:
  LimitByteSource(ByteSource* source, size_t limit) : source_(source), limit_(limit) {}

  size_t Available() const override;
  StringPiece Peek() override;
  // Both skip and copy at most the bytes left under the limit.
  void Skip(size_t n) override;
  void CopyTo(ByteSink* sink, size_t n) override;

 private:
  ByteSource* source_;
  size_t limit_;
};

}  // namespace strings

#endif  // STRINGS_BYTESTREAM_H_
