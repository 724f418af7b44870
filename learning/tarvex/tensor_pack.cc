/*
 * Reads and writes tensor packs. The reader maps the whole file, and Parse walks the entries from
 * offset 12. It checks each header, name and value block against the file length, then wraps the
 * values in a non-owning storage keyed by name. The writer keeps copies of its tensors until
 * Write, which maps a kMaxLength file, lays out the header and the entries in the map's iteration
 * order, and truncates the file to the bytes used. ConvertToTensorPack decodes a graph's inline
 * parameters, writes them through a writer and points the graph at the new file.
 */
#include "learning/tarvex/tensor_pack.h"

#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/logging.h"
#include "base/port/regular_file.h"
#include "strings/escaping.h"

namespace okalune {
namespace tarvex {
namespace {

// memcpy loads a field at any offset without an aligned pointer; LoadI32 and StoreU32 do the same.
uint32_t LoadU32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, sizeof(v));
  return v;
}

int32_t LoadI32(const uint8_t* p) {
  int32_t v;
  memcpy(&v, p, sizeof(v));
  return v;
}

void StoreU32(uint8_t* p, uint32_t v) { memcpy(p, &v, sizeof(v)); }

// Rounds up to a multiple of 16: 45 becomes 48, 32 stays 32.
uint64_t AlignTo16(uint64_t offset) { return (offset + 15) & ~uint64_t{15}; }

// 4 * batch * height * width * depth when it is at most limit, else limit + 1; the
// dimensions are non-negative.
uint64_t ValueBytesUpTo(const int32_t dims[4], uint64_t limit) {
  // Starts from 4 bytes per float.
  uint64_t bytes = 4;
  for (int i = 0; i < 4; ++i) {
    // A zero dimension means no values; checking it first keeps an earlier large factor from
    // returning limit + 1 for a shape that needs nothing, as with 1000000x1000000x0x1.
    if (dims[i] == 0) return 0;
  }
  for (int i = 0; i < 4; ++i) {
    bytes *= static_cast<uint64_t>(dims[i]);
    // Stopping once past limit keeps the product within 64 bits, since limit comes from a 32-bit
    // field and each factor fits in 31 bits.
    if (bytes > limit) return limit + 1;
  }
  return bytes;
}

// Seven 4-byte fields: magic, name length, value bytes and four dimensions.
const size_t kEntryHeaderSize = 28;

}  // namespace

TensorPackReader::TensorPackReader(const std::string& path) {
  // Never waits in open(): a FIFO, directory or device at the path is refused here.
  std::string why;
  fd_ = base::OpenRegularFileForReading(path, nullptr, &why);
  CHECK(fd_ != -1) << "Cannot open tensor pack '" << ::strings::CEscape(path) << "': it " << why
                   << ".";
  struct stat sb;
  CHECK(fstat(fd_, &sb) != -1);
  length_ = static_cast<size_t>(sb.st_size);
  mmapped_array_ = static_cast<uint8_t*>(mmap(nullptr, length_, PROT_READ, MAP_SHARED, fd_, 0));
  // clang-format off
  CHECK(mmapped_array_ != ((void *)-1));
  // clang-format on
  CHECK(madvise(mmapped_array_, length_, 1) == 0);
  try {
    Parse(path);
  } catch (...) {
    // An allocation that failed while the entries were read (std::bad_alloc): the destructor
    // will not run, so the mapping and the file go back here.
    munmap(mmapped_array_, length_);
    close(fd_);
    throw;
  }
}

void TensorPackReader::Parse(const std::string& path) {
  // Every record about the file's contents ends naming the file.
  const std::string in_pack = " In tensor pack '" + ::strings::CEscape(path) + "'.";
  const uint8_t* p = mmapped_array_;
  // Values are used in place as floats at 16-aligned file offsets, so the mapping itself must
  // start 16-aligned.
  CHECK_AS((reinterpret_cast<uintptr_t>(p) & 0xf) == 0, reinterpret_cast<uintptr_t>(p) & 0xf == 0);
  // 12 bytes: the 8-byte pack magic and the 4-byte entry count.
  CHECK(length_ >= 12) << "A tensor pack of " << length_
                       << " bytes is shorter than its 12-byte header." << in_pack;
  uint64_t magic_number;
  memcpy(&magic_number, p, sizeof(magic_number));
  CHECK(magic_number == kTensorPackHeaderMagic)
      << "Magic number incorrect. Are you reading & writing between "
      << "architectures with different endianness?" << in_pack;
  const uint32_t num_entries = LoadU32(p + 8);
  uint64_t offset = 12;
  for (uint32_t i = 0; i < num_entries; ++i) {
    // Written as a subtraction so nothing overflows; offset is at most length_ here because every
    // earlier entry was checked to end inside the file.
    CHECK(length_ - offset >= kEntryHeaderSize)
        << "Entry " << i << " of " << num_entries << " of the tensor pack, at offset " << offset
        << ", does not fit in the file's " << length_ << " bytes." << in_pack;
    const uint8_t* entry = p + offset;
    magic_number = LoadU32(entry);
    // The record is in_pack without its leading space.
    CHECK(magic_number == kTensorHeaderMagic) << in_pack.substr(1);
    // Widened to 64 bits so the offset sums below cannot overflow.
    const uint64_t name_length = LoadU32(entry + 4);
    const uint64_t value_bytes = LoadU32(entry + 8);
    const int32_t dims[4] = {LoadI32(entry + 12), LoadI32(entry + 16), LoadI32(entry + 20),
                             LoadI32(entry + 24)};
    const uint64_t name_offset = offset + kEntryHeaderSize;
    // name_offset is at most length_ because the entry header fit.
    CHECK(name_length <= length_ - name_offset)
        << "The name of tensor-pack entry " << i << " (" << name_length << " bytes at offset "
        << name_offset << ") runs past the end of the file." << in_pack;
    const std::string name(reinterpret_cast<const char*>(p + name_offset), name_length);
    // Example: an entry at 12 with a 5-byte name has its name at 40, ending at 45, and its values
    // at 48.
    const uint64_t values = AlignTo16(name_offset + name_length);
    // values is checked first because alignment can carry it past length_, which would make
    // length_ - values wrap.
    CHECK(values <= length_ && value_bytes <= length_ - values)
        << "The values of tensor '" << ::strings::CEscape(name) << "' (" << value_bytes
        << " bytes at offset " << values << ") run past the end of the file." << in_pack;
    CHECK(dims[0] >= 0 && dims[1] >= 0 && dims[2] >= 0 && dims[3] >= 0)
        << "Tensor '" << ::strings::CEscape(name) << "' has a negative dimension: " << dims[0]
        << "x" << dims[1] << "x" << dims[2] << "x" << dims[3] << "." << in_pack;
    // The shape must fit in D bytes; a larger D is allowed and its extra bytes are skipped.
    // Example: 1x2x2x1 needs 16 bytes, so D = 12 is fatal.
    CHECK(ValueBytesUpTo(dims, value_bytes) <= value_bytes)
        << "Tensor '" << ::strings::CEscape(name) << "' of shape " << dims[0] << "x" << dims[1]
        << "x" << dims[2] << "x" << dims[3] << " needs more than the " << value_bytes
        << " value bytes of its entry." << in_pack;
    // The storage views the mapping without owning it, so it is valid only while the reader lives.
    auto storage = std::make_unique<TensorStorage<float>>(
        reinterpret_cast<float*>(mmapped_array_ + values), dims[0], dims[1], dims[2], dims[3]);
    // A repeated name keeps its first entry.
    named_tensors_.emplace(name, std::move(storage));
    // The next entry starts right after the values, with no padding between them.
    offset = values + value_bytes;
  }
  p = mmapped_array_ + offset;
  // Bytes after the last entry are fatal; with N = 0 the file must be exactly the 12-byte header.
  CHECK(p == mmapped_array_ + length_) << in_pack.substr(1);
}

TensorPackReader::~TensorPackReader() {
  const int errc = munmap(mmapped_array_, length_);
  CHECK(errc == 0);
  mmapped_array_ = nullptr;
  length_ = 0;
  CHECK(close(fd_) == 0);
  named_tensors_.clear();
}

// The order follows the unordered map and is unspecified.
std::vector<std::string> TensorPackReader::GetNames() const {
  std::vector<std::string> names;
  names.reserve(named_tensors_.size());
  for (const auto& entry : named_tensors_) names.push_back(entry.first);
  return names;
}

TensorStorage<float>* TensorPackReader::GetTensor(const std::string& name) const {
  auto it = named_tensors_.find(name);
  return it == named_tensors_.end() ? nullptr : it->second.get();
}

void TensorPackReader::DropPages() const { CHECK(madvise(mmapped_array_, length_, 4) == 0); }

void TensorPackWriter::AddTensor(const std::string& name, const TensorStorage<float>& tensor) {
  // Checked before inserting, so a second tensor under a name stops the process instead of
  // replacing the first.
  CHECK(named_tensors_.count(name) == 0)
      << "More than one tensor added under name '" << ::strings::CEscape(name) << "'";
  named_tensors_[name] = std::make_unique<TensorStorage<float>>(tensor);
}

void TensorPackWriter::Write() {
  // O_TRUNC discards any earlier file.
  const int fd = open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  CHECK(fd != -1) << "Cannot create tensor pack '" << ::strings::CEscape(path_) << "'.";
  // The file is grown to kMaxLength so every byte of the mapping is backed by the file.
  int errc = ftruncate(fd, kMaxLength);
  CHECK(errc == 0);
  void* mapp = mmap(nullptr, kMaxLength, PROT_WRITE, MAP_SHARED, fd, 0);
  // clang-format off
  CHECK(mapp != ((void *)-1));
  // clang-format on
  uint8_t* const p = static_cast<uint8_t*>(mapp);
  CHECK_AS((reinterpret_cast<uintptr_t>(p) & 0xf) == 0, reinterpret_cast<uintptr_t>(p) & 0xf == 0);
  // The count goes at 8 and the magic at 0; the entries follow from offset 12.
  StoreU32(p + 8, static_cast<uint32_t>(named_tensors_.size()));
  memcpy(p, &kTensorPackHeaderMagic, sizeof(kTensorPackHeaderMagic));

  uint64_t file_sz = 12;
  for (const auto& entry : named_tensors_) {
    const std::string& name = entry.first;
    const TensorStorage<float>& t = *entry.second;
    // Four bytes per float value.
    const uint64_t value_bytes = 4 * static_cast<uint64_t>(t.count());
    const uint64_t entry_start = file_sz;
    // Same layout the reader expects: a 28-byte header, the name, then values at the next 16-byte
    // offset.
    const uint64_t values = AlignTo16(entry_start + kEntryHeaderSize + name.size());
    // Checked before any byte of the entry is written: nothing goes past the mapping.
    file_sz = values + value_bytes;
    CHECK(file_sz <= kMaxLength) << "Tensor '" << ::strings::CEscape(name)
                                 << "' would end the pack at byte " << file_sz
                                 << ", past the largest pack.";
    uint8_t* e = p + entry_start;
    StoreU32(e, kTensorHeaderMagic);
    StoreU32(e + 4, static_cast<uint32_t>(name.size()));
    StoreU32(e + 8, static_cast<uint32_t>(value_bytes));
    const int32_t dims[4] = {t.batch(), t.height(), t.width(), t.depth()};
    memcpy(e + 12, dims, sizeof(dims));
    memcpy(e + kEntryHeaderSize, name.data(), name.size());
    // A tensor with no values adds only its header and name.
    if (value_bytes > 0) memcpy(p + values, t.data(), value_bytes);
  }
  CHECK(file_sz <= kMaxLength);
  errc = munmap(mapp, kMaxLength);
  CHECK(errc == 0);
  // Shrinks the file to the bytes used, so the last value block ends at the end of the file, as
  // Parse requires.
  errc = ftruncate(fd, static_cast<off_t>(file_sz));
  CHECK(errc == 0);
  CHECK(close(fd) == 0);
}

bool ConvertToTensorPack(const std::string& path, ComputeGraphProto* proto) {
  // Constructing the writer opens nothing, so the early return leaves no file.
  TensorPackWriter writer(path);
  switch (proto->parameter_source()) {
    case ComputeGraphProto::SSTABLE:
      LOG(ERROR) << "Android does not support sstable source yet.";
      return false;
    case ComputeGraphProto::INLINE:
      break;
    default:
      LOG(FATAL) << "Unknown source type.";
  }
  // Each tensor is decoded from its proto and copied into the writer; a tensor without a name is
  // fatal.
  for (const TensorProto& tensor_proto : proto->parameter_tensors()) {
    CHECK(tensor_proto.has_name());
    TensorStorage<float> decoded;
    decoded.FromProto(tensor_proto);
    writer.AddTensor(tensor_proto.name(), decoded);
  }
  writer.Write();
  // The proto is rewritten only after Write returns; any failure in Write stops the process before
  // this point.
  proto->set_parameter_source(ComputeGraphProto::TENSOR_PACK);
  proto->clear_parameter_tensors();
  proto->set_tensor_pack_file(path);
  return true;
}

}  // namespace tarvex
}  // namespace okalune
