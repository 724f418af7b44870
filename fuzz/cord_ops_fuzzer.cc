// A sequence of Cord operations decoded from the input, run on three Cords that share trees
// and mirrored on std::string: the bytes must match and the trees' invariants hold after
// every operation (lengths, depths, balance, reference counts).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "strings/cord.h"
#include "strings/cord_test_util.h"
#include "util/coding/coder.h"

namespace {

// Hands out the input's bytes from the front, one at a time; once they run out every read gives 0,
// so an operation cut short by the end of the input still runs, with zero bytes and lengths.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return size_ == 0; }
  uint8_t Byte() {
    if (size_ == 0) return 0;
    --size_;
    return *data_++;
  }
  // A length that reaches past the FLAT and sharing limits now and then.
  size_t Length() {
    const uint8_t b = Byte();
    // Bytes below 200 are lengths as they stand; the top 56 values step by 700, e.g. 200 gives 700
    // and 255 gives 56 * 700 = 39200.
    return b < 200 ? b : static_cast<size_t>(b - 199) * 700;
  }

 private:
  const uint8_t* data_;
  size_t size_;
};

// Releaser that does nothing: the strings in external own the bytes and live until the function
// returns.
void KeepBytes(void*) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  std::vector<Cord> cords(3);
  std::vector<std::string> model(3);
  // External memory must outlive every Cord that points at it.
  std::vector<std::string> external;
  // Each step reads at least one byte, so there are at most size entries; reserving up front keeps
  // emplace_back from reallocating and moving strings that Cords already point into.
  external.reserve(size + 1);
  for (int step = 0; step < 64 && !in.empty(); ++step) {
    const uint8_t op = in.Byte();
    // i and j may be equal, so several cases act on a Cord with itself.
    const size_t i = in.Byte() % 3, j = in.Byte() % 3;
    Cord& c = cords[i];
    std::string& m = model[i];
    switch (op % 10) {
      case 0: {
        const std::string bytes(in.Length(), static_cast<char>(in.Byte()));
        c.Append(StringPiece(bytes));
        m += bytes;
        break;
      }
      case 1: {
        const std::string bytes(in.Length(), static_cast<char>(in.Byte()));
        c.Prepend(StringPiece(bytes));
        m.insert(0, bytes);
        break;
      }
      case 2: {
        // Copied before m changes, because m is model[j] when i == j.
        const std::string other = model[j];
        if (op & 0x80) {
          c.Prepend(cords[j]);
          m.insert(0, other);
        } else {
          c.Append(cords[j]);
          m += other;
        }
        break;
      }
      case 3: {
        const size_t pos = in.Length(), n = in.Length();
        Cord sub = cords[j].Subcord(pos, n);
        m = pos >= model[j].size() ? std::string() : model[j].substr(pos, n);
        // The Subcord is taken before c is assigned, so when i == j the source is read before it
        // is replaced.
        c = sub;
        break;
      }
      case 4: {
        // Keeps n within 0..m.size(), e.g. a size of 10 and a length of 25 give 25 % 11 = 3.
        const size_t n = in.Length() % (m.size() + 1);
        if (op & 0x80) {
          c.RemovePrefix(n);
          m.erase(0, n);
        } else {
          c.RemoveSuffix(n);
          m.resize(m.size() - n);
        }
        break;
      }
      case 5:
        c = cords[j];
        m = model[j];
        break;
      case 6:
        external.emplace_back(in.Length(), static_cast<char>(in.Byte()));
        c.AppendExternalMemory(external.back(), nullptr, KeepBytes);
        m += external.back();
        break;
      case 7: {
        char* region = nullptr;
        size_t got = 0;
        // got may be less than asked, even 0; the model grows by exactly got bytes.
        c.GetAppendRegion(&region, &got, in.Length());
        const std::string bytes(got, 'r');
        if (got > 0) memcpy(region, bytes.data(), got);
        m += bytes;
        break;
      }
      case 8: {
        // The reader and the sink would work on the same Cord; this case copies only between
        // different Cords.
        if (i == j) break;
        CordReader reader(cords[j]);
        const size_t skip = in.Length() % (model[j].size() + 1);
        reader.Skip(skip);
        // Keeps n within what the reader has left after the skip, so substr below takes the same
        // bytes.
        const size_t n = in.Length() % (reader.Available() + 1);
        CordByteSink sink(&c);
        reader.CopyTo(&sink, n);
        m += model[j].substr(skip, n);
        break;
      }
      default: {
        // The shift is 0..56, so even a byte of 0xFF shifted by 56 fits in 64 bits.
        const uint64_t v = static_cast<uint64_t>(in.Byte()) << (in.Byte() % 57);
        c.AppendVarint64(v);
        CordReader reader(c);
        // m still has the old length, so the reader lands on the first byte of the new varint.
        reader.Skip(m.size());
        unsigned long long back = 0;
        if (!reader.ReadVarint64(&back) || back != v) abort();
        Varint::Append64Slow(&m, v);
        break;
      }
    }
    // Self-appends double a Cord; keep every Cord small enough to check in full.
    if (m.size() > 100000) {
      // A Cord over 100000 bytes is cut back to 50000, on both sides.
      c.RemoveSuffix(m.size() - 50000);
      m.resize(50000);
    }
    if (!cord_test::CheckInvariants({&cords[0], &cords[1], &cords[2]}).empty()) abort();
    for (size_t k = 0; k < 3; ++k) {
      // All three are compared, because an operation on one Cord may share trees with the others.
      if (cords[k].ToString() != model[k]) abort();
    }
  }
  return 0;
}
