// Tensor packs: a weights file of named float tensors whose values are used in place. The
// reader maps the whole file read-only and hands out each tensor as a non-owning storage
// pointing into the mapping; the writer (and ConvertToTensorPack, which moves a graph's
// inline parameters into a pack) produces such files.
//
// Format (numbers in the writing machine's byte order; the header magic detects the other):
//   header  uint64 kTensorPackHeaderMagic, uint32 entry count N
//   N entries, each: uint32 kTensorHeaderMagic, uint32 name length L, uint32 value bytes D,
//            int32 batch, height, width, depth, the L name bytes, zero bytes up to the next
//            16-byte file offset, then D bytes of float values.
// The last value block ends at the end of the file.
//
// Threads: once constructed, a reader is only read: its const methods may be called from several
// threads at once, and the storages it hands out view a read-only mapping. A writer is used by one
// thread at a time.
#ifndef LEARNING_TARVEX_TENSOR_PACK_H_
#define LEARNING_TARVEX_TENSOR_PACK_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "learning/tarvex/tarvex.pb.h"
#include "learning/tarvex/tensor_storage.h"

namespace okalune {
namespace tarvex {

constexpr uint64_t kTensorPackHeaderMagic = 0xd54d78d841b48d48ULL;
constexpr uint32_t kTensorHeaderMagic = 0x858a2b79;

// An open, mapped and parsed pack. Every failure (unreadable file, bad magic, an entry that
// does not fit the file or whose shape needs more than its D bytes, bytes after the last
// entry) is fatal: a reader is complete or the process has stopped. The records name the
// file and the tensors, C-escaped. An allocation that fails while the file is read throws
// std::bad_alloc from the constructor, the file unmapped and closed.
class TensorPackReader {
 public:
  explicit TensorPackReader(const std::string& path);
  // Unmaps and closes the file. Views of its tensors must be gone by then.
  ~TensorPackReader();

  TensorPackReader(const TensorPackReader&) = delete;
  TensorPackReader& operator=(const TensorPackReader&) = delete;

  // Every tensor name, once each (a name that occurs twice keeps its first entry).
  std::vector<std::string> GetNames() const;

  // The non-owning storage of a name of GetNames(); the reader keeps it. Its values are
  // read-only. Null for a name the pack does not hold.
  TensorStorage<float>* GetTensor(const std::string& name) const;

  // Tells the system the mapped pages are not needed now; they are read again from the file
  // when next touched, so every view stays valid.
  void DropPages() const;

 private:
  // Reads the entries of the mapping; path names the file in the records of its failures.
  void Parse(const std::string& path);

  std::unordered_map<std::string, std::unique_ptr<TensorStorage<float>>> named_tensors_;
  int fd_ = -1;
  uint8_t* mmapped_array_ = nullptr;  // read-only mapping
  size_t length_ = 0;
};

// Collects tensors and writes them as a pack. Nothing is opened before Write.
class TensorPackWriter {
 public:
  // The largest pack the writer makes, and the size of its temporary mapping.
  static constexpr uint64_t kMaxLength = 0x40000000;

  explicit TensorPackWriter(const std::string& path) : path_(path) {}

  // Keeps a copy of tensor (a deep copy of an owning storage, a second view of a non-owning
  // one). A name added twice is fatal.
  void AddTensor(const std::string& name, const TensorStorage<float>& tensor);

  // Writes the file (replacing any file there). A pack that would exceed kMaxLength is refused
  // before anything past the mapping is written; every system failure is fatal.
  void Write();

 private:
  std::string path_;
  std::unordered_map<std::string, std::unique_ptr<TensorStorage<float>>> named_tensors_;
};

// Moves the inline parameter tensors of *proto into a pack at path and rewrites *proto to load
// them from it (source TENSOR_PACK, tensor_pack_file path, no parameter tensors). An SSTABLE
// (or unset) source is logged as an ERROR and returns false with nothing written; any source
// but INLINE is otherwise fatal.
bool ConvertToTensorPack(const std::string& path, ComputeGraphProto* proto);

}  // namespace tarvex
}  // namespace okalune

#endif  // LEARNING_TARVEX_TENSOR_PACK_H_
