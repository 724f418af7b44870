// Tensor-pack files through TensorPackReader: a file the plain reference parser below
// accepts gives exactly its tensors (names, shapes, values in place, 16-byte aligned); any
// other file ends the process through a fatal check, never a read past the mapping.

#include <stddef.h>
#include <stdint.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "fuzz/tarvex_fuzz_support.h"
#include "learning/tarvex/tensor_pack.h"

namespace {

struct Entry {
  int32_t dims[4];
  size_t values;  // offset of the value block
};

uint32_t U32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

// The format, read the plain way; false for a file the reader must refuse.
bool ReferenceParse(const uint8_t* data, size_t size, std::map<std::string, Entry>* entries) {
  if (size < 12) return false;
  uint64_t magic;
  memcpy(&magic, data, 8);
  if (magic != 0xd54d78d841b48d48ULL) return false;
  const uint32_t n = U32(data + 8);
  size_t at = 12;
  for (uint32_t i = 0; i < n; ++i) {
    if (size < at + 28) return false;
    if (U32(data + at) != 0x858a2b79) return false;
    const size_t name_length = U32(data + at + 4);
    const size_t value_bytes = U32(data + at + 8);
    Entry e;
    memcpy(e.dims, data + at + 12, 16);
    if (size - (at + 28) < name_length) return false;
    const std::string name(reinterpret_cast<const char*>(data + at + 28), name_length);
    e.values = (at + 28 + name_length + 15) / 16 * 16;
    if (e.values > size || size - e.values < value_bytes) return false;
    const int64_t count = lumenta_fuzz::FloatCount(e.dims[0], e.dims[1], e.dims[2], e.dims[3]);
    if (count < 0 || static_cast<uint64_t>(count) * 4 > value_bytes) return false;
    entries->emplace(name, e);  // the first entry of a name stays
    at = e.values + value_bytes;
  }
  return at == size;
}

// Inputs whose first byte is odd have their magic numbers put in place wherever the
// reference walk meets them, so that most reach the entries' sizes and shapes.
std::string FileBytes(const uint8_t* data, size_t size) {
  std::string file(reinterpret_cast<const char*>(data), size);
  if (size < 12 || (data[0] & 1) == 0) return file;
  const uint64_t magic = 0xd54d78d841b48d48ULL;
  memcpy(&file[0], &magic, 8);
  const uint32_t n = U32(reinterpret_cast<const uint8_t*>(file.data()) + 8);
  size_t at = 12;
  for (uint32_t i = 0; i < n && size >= at + 28; ++i) {
    const uint32_t entry_magic = 0x858a2b79;
    memcpy(&file[at], &entry_magic, 4);
    const uint8_t* e = reinterpret_cast<const uint8_t*>(file.data()) + at;
    const size_t name_end = at + 28 + U32(e + 4);
    const size_t value_end = (name_end + 15) / 16 * 16 + U32(e + 8);
    if (name_end > size || value_end > size) break;
    at = value_end;
  }
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  static const std::string path = "/tmp/tensor_pack_fuzzer." + std::to_string(getpid());
  const std::string file = FileBytes(input, size);
  const uint8_t* data = reinterpret_cast<const uint8_t*>(file.data());
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) abort();
  if (size > 0 && fwrite(data, 1, size, f) != size) abort();
  fclose(f);

  std::map<std::string, Entry> expected;
  if (!ReferenceParse(data, size, &expected)) {
    if (lumenta_fuzz::ShouldCheckRefusal(data, size, 64)) {
      lumenta_fuzz::ExpectFatal([&] { okalune::tarvex::TensorPackReader reader(path); });
    }
    return 0;
  }
  okalune::tarvex::TensorPackReader reader(path);
  if (reader.GetNames().size() != expected.size()) abort();
  const uint8_t* base = nullptr;
  for (const auto& e : expected) {
    const okalune::tarvex::TensorStorage<float>* t = reader.GetTensor(e.first);
    if (t == nullptr || t->owns_data()) abort();
    if (t->batch() != e.second.dims[0] || t->height() != e.second.dims[1] ||
        t->width() != e.second.dims[2] || t->depth() != e.second.dims[3]) {
      abort();
    }
    if (reinterpret_cast<uintptr_t>(t->data()) % 16 != 0) abort();
    const uint8_t* mapped = reinterpret_cast<const uint8_t*>(t->data()) - e.second.values;
    if (base != nullptr && mapped != base) abort();
    base = mapped;
    if (t->count() > 0 && memcmp(t->data(), data + e.second.values, 4 * t->count()) != 0) abort();
  }
  reader.DropPages();
  return 0;
}
