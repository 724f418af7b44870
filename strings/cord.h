// Cord: a byte string stored as a rope. Contents of up to 15 bytes live inside the 16-byte
// value; longer contents live in a tree of reference-counted nodes that copies share, so
// copying, appending, prepending and taking sub-ranges of long strings copy pointers rather
// than bytes. CordReader reads a Cord front to back as a ByteSource; CordByteSink appends to
// a Cord as a ByteSink, sharing the source's nodes when a reader copies into it.
//
// A Cord is used by one thread at a time. Different Cords that share nodes may be used on
// different threads at once: shared nodes are never changed.
#ifndef STRINGS_CORD_H_
#define STRINGS_CORD_H_

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <iosfwd>
#include <string>

#include "strings/bytestream.h"
#include "strings/stringpiece.h"

// Copies through CordReader::CopyTo of at least this many bytes share whole nodes with the
// destination instead of copying them (negative: never). 512; nothing in the library
// changes it.
extern int32_t FLAGS_copy_sharing_threshold;
// 512; read by nothing.
extern int32_t FLAGS_nocopy_sharing_threshold;

// A node of a Cord's tree; its layout is in strings/cord_internal.h.
struct CordRep;

namespace cord_internal {

// A stack that keeps its first 47 entries inside the object (enough for any balanced walk)
// and moves to a heap array that doubles as needed beyond that.
template <typename T>
class InlinedStack {
 public:
  InlinedStack() : data_(inline_), size_(0), capacity_(kInline) {}
  ~InlinedStack() {
    if (data_ != inline_) delete[] data_;
  }
  InlinedStack(const InlinedStack&) = delete;
  InlinedStack& operator=(const InlinedStack&) = delete;

  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }
  void push(T value) {
    if (size_ == capacity_) Grow();
    data_[size_++] = value;
  }
  T& top() { return data_[size_ - 1]; }
  T pop() { return data_[--size_]; }

 private:
  static constexpr size_t kInline = 47;

  void Grow() {
    T* bigger = new T[2 * capacity_];
    for (size_t i = 0; i < size_; ++i) bigger[i] = data_[i];
    if (data_ != inline_) delete[] data_;
    data_ = bigger;
    capacity_ *= 2;
  }

  T inline_[kInline];
  T* data_;
  size_t size_;
  size_t capacity_;
};

}  // namespace cord_internal

class CordByteSink;
class CordReader;

class Cord {
 public:
  // The 16 bytes of a Cord. Byte 15 is the tag: 0 to 15 is the inline form, whose bytes are
  // bytes 0 to 14 and whose length is the tag; 16 is the tree form, whose first 8 bytes hold
  // the root node, of which the Cord owns one reference.
  class InlineRep {
   public:
    // The inline capacity.
    static constexpr size_t N = 15;

    InlineRep() { data_[N] = 0; }

    bool is_tree() const { return data_[N] == kTreeTag; }
    CordRep* tree() const {
      CordRep* rep;
      memcpy(&rep, data_, sizeof(rep));
      return rep;
    }
    // Takes over one reference to rep, which must not be null; whatever was held before is
    // forgotten, not released.
    void set_tree(CordRep* rep) {
      memcpy(data_, &rep, sizeof(rep));
      data_[N] = kTreeTag;
    }
    size_t inline_size() const { return static_cast<unsigned char>(data_[N]); }
    void set_inline_size(size_t n) { data_[N] = static_cast<char>(n); }
    char* inline_data() { return data_; }
    const char* inline_data() const { return data_; }
    // The root when in tree form, else null.
    CordRep* root() const { return is_tree() ? tree() : nullptr; }
    size_t size() const;

    // Appends a copy of n bytes, filling the spare room of a private last node first.
    void AppendArray(const char* data, size_t n);
    // Put a tree (an owned reference, possibly null) after or before the contents.
    void AppendTree(CordRep* tree);
    void PrependTree(CordRep* tree);

    // A FLAT with room for at least n bytes (up to the largest class) holding the inline
    // bytes.
    CordRep* FlatOfInlineBytes(size_t n) const;
    // Takes over rep as the root, or becomes empty for null.
    void SetRootOrEmpty(CordRep* rep);

   private:
    static constexpr char kTreeTag = 16;

    alignas(8) char data_[16];
  };

  // Empty.
  Cord() = default;
  // Shares the other's tree.
  Cord(const Cord& other);
  // A copy of the bytes.
  explicit Cord(StringPiece bytes);
  // The block's bytes without copying; the Cord takes ownership of the block.
  explicit Cord(MemBlock* block);
  ~Cord();

  // Shares the other's tree.
  Cord& operator=(const Cord& other);
  void CopyFrom(const Cord& other);
  // Always builds new nodes for the bytes, which may lie inside this Cord.
  void CopyFrom(const char* data, size_t n);
  // Assignment from bytes that reuses an unshared single-node tree in place when it fits.
  void InitFrom(StringPiece bytes);
  // Becomes empty.
  void Clear();

  size_t size() const { return contents_.size(); }
  bool empty() const { return size() == 0; }

  // Appending. Appended Cords of 512 bytes or more are shared, smaller ones copied.
  void Append(StringPiece bytes) { contents_.AppendArray(bytes.data(), bytes.size()); }
  void Append(const Cord& src);
  // Appends bytes that the caller keeps alive, unchanged, until releaser(data, arg) (or
  // releaser(arg)) is called; that happens when no Cord needs them any more, at once when
  // data is empty, and possibly on another thread.
  void AppendExternalMemory(StringPiece data, void* arg, void (*releaser)(StringPiece, void*));
  void AppendExternalMemory(StringPiece data, void* arg, void (*releaser)(void*));
  // Appends the block's bytes without copying; the block is deleted when no Cord needs it.
  void AppendMemBlock(MemBlock* block);
  // Appends the varint (util/coding/coder.h) of a value.
  void AppendVarint32(unsigned int value);
  void AppendVarint64(unsigned long long value);
  // Extends the Cord by *size bytes, 1 to max_length of them (0 when max_length is 0, and
  // then *region is not written), and sets *region to where they are. The caller must write
  // exactly those bytes before reading the Cord.
  void GetAppendRegion(char** region, size_t* size, size_t max_length);

  void Prepend(const Cord& src);
  // Always gives the tree form, even for one byte.
  void Prepend(StringPiece bytes);

  // Remove the first (last) n bytes; n above size() is fatal.
  void RemovePrefix(size_t n);
  void RemoveSuffix(size_t n);
  // The bytes from pos for n bytes, both clamped to the contents.
  Cord Subcord(size_t pos, size_t n) const;

  // The byte at index i < size() (not checked).
  char Get(size_t i) const;
  // The bytes of a FLAT or EXTERNAL node, or of a SUBSTRING of one; false for a CONCAT.
  static bool GetFlatAux(CordRep* rep, StringPiece* fragment);
  // 1 when inline, else the root's reference count. For tests and debugging.
  int Internal_GetReferenceCount() const;
  // Bytes of memory held: 16 plus every node reached in the tree.
  size_t MemoryUsage() const;
  // One line per node (or "inline [...]"), with the bytes and node addresses when
  // include_contents. For debugging.
  void DumpTreeStructure(bool include_contents, std::ostream* os) const;

  // The same values for the same bytes however they are stored. The fingerprint is never 0
  // or 1; the hash is never 0xFFFFFFFF.
  uint64_t Fingerprint() const;
  uint32_t HashTo32() const;

  // -1, 0 or 1: the first n bytes of this Cord against the first n bytes of rhs, as unsigned
  // bytes; a side with fewer than n bytes takes part with all it has, a proper prefix being
  // smaller.
  int ComparePrefix(StringPiece rhs, size_t n) const;
  int ComparePrefix(const Cord& rhs, size_t n) const;

  // Copying the bytes out.
  void AppendTo(std::string* dest) const;
  std::string ToString() const;
  // *dest becomes exactly the Cord's bytes.
  void CopyTo(std::string* dest) const;
  // dest must have room for size() bytes.
  void CopyToArray(char* dest) const;

 private:
  friend class CordReader;
  friend class CordByteSink;
  friend class CordTestAccess;

  // The contiguous bytes at the front, when the storage has them: inline bytes, a FLAT or
  // EXTERNAL root, or a CONCAT root's left FLAT child; empty otherwise.
  StringPiece LeadingChunk() const;
  // Replaces the root (an owned reference, or null for empty) and releases the old one.
  void ReplaceTree(CordRep* rep);

  InlineRep contents_;
};

// Writes the bytes, unformatted (the stream's width is ignored).
std::ostream& operator<<(std::ostream& os, const Cord& cord);

// Reads a Cord front to back, fragment by fragment. The reader holds no reference to any
// node: the Cord must outlive the reader and stay unchanged while it is read.
class CordReader : public strings::ByteSource {
 public:
  explicit CordReader(const Cord& cord);
  ~CordReader() override = default;

  size_t Available() const override { return size_ - consumed_ + (end_ - pos_); }
  // The rest of the current fragment; empty at the end.
  StringPiece Peek() override;
  // Consumes n bytes; n above Available() is fatal.
  void Skip(size_t n) override;
  // Copies of at least FLAGS_copy_sharing_threshold bytes share nodes where the sink allows
  // (CopyToCord into a Cord sink, CopyToWithSharing into others); shorter ones copy.
  void CopyTo(strings::ByteSink* sink, size_t n) override;

  // Moves to the next non-empty fragment; false at the end.
  bool Advance() { return InternalAdvance(); }
  // Hands out and consumes the rest of the current fragment (the next one when it is used
  // up); false at the end.
  bool ReadFragment(StringPiece* fragment);
  // Copies the next n bytes into dest and consumes them; n above Available() is fatal.
  void ReadN(size_t n, char* dest);
  // Little-endian 4- or 8-byte integers; false, consuming nothing, when fewer remain.
  bool Read32(unsigned int* value);
  bool Read64(unsigned long long* value);
  // One varint of up to 5 (10) bytes, across fragments; bits beyond the value's width are
  // dropped. False when the input ends first or the last allowed byte still has its
  // continuation bit; the bytes taken stay consumed then.
  bool ReadVarint32(unsigned int* value);
  bool ReadVarint64(unsigned long long* value);

  // The sharing copy into any sink: leaves of more than 512 bytes copied whole go to the
  // sink as external memory when it takes blocks that small. Copying more than is available
  // copies what there is and logs one ERROR record.
  void CopyToWithSharing(strings::ByteSink* sink, size_t n);
  // The sharing copy into a Cord: the destination shares the source's nodes (within
  // Cord::Append's rule for small Cords).
  void CopyToCord(CordByteSink* sink, size_t n);

 private:
  bool InternalAdvance();
  // Makes the leaf (a FLAT, EXTERNAL or SUBSTRING of one) the current fragment.
  void SetFragment(CordRep* node);
  // One byte for the slow varint path; false at the end.
  bool TakeByte(unsigned char* byte);
  // Both varint reads: parse() on the fragment when the longest varint fits in it, else
  // byte by byte across fragments.
  template <typename T, int kMaxBytes>
  bool ReadVarint(T* value, const char* (*parse)(const char*, T*));

  size_t size_;
  size_t consumed_;
  cord_internal::InlinedStack<CordRep*> stack_;
  const char* pos_;
  const char* end_;
  CordRep* leaf_;
  [[maybe_unused]] const Cord* cord_;  // the Cord being read; for debugging
};

// A ByteSink that appends to a Cord (not owned).
class CordByteSink : public strings::ByteSink {
 public:
  explicit CordByteSink(Cord* dest) : dest_(dest) {}

  void Append(const char* bytes, size_t n) override;
  void AppendExternalMemory(StringPiece data, void* arg, void (*release)(void*)) override;
  CordByteSink* ToCordByteSink() override { return this; }

  Cord* dest() const { return dest_; }

 private:
  Cord* dest_;
};

// A copy of a Cord's bytes in one array.
class FlattenedCord {
 public:
  FlattenedCord() : buf_(nullptr), size_(0), capacity_(0) {}
  explicit FlattenedCord(const Cord& cord) : FlattenedCord() { InitOutOfLine(cord); }
  ~FlattenedCord() { delete[] buf_; }
  FlattenedCord(const FlattenedCord&) = delete;
  FlattenedCord& operator=(const FlattenedCord&) = delete;

  // Copies the Cord's bytes, reusing the array when it is large enough.
  void InitOutOfLine(const Cord& cord);

  const char* data() const { return buf_; }
  size_t size() const { return size_; }
  StringPiece view() const { return StringPiece(buf_, size_); }

 private:
  char* buf_;
  size_t size_;
  size_t capacity_;
};

#endif  // STRINGS_CORD_H_
