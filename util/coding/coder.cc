// Varint coding and the growable Encoder.

#include "util/coding/coder.h"

#include <algorithm>
#include <cstring>

#include "base/logging.h"

namespace {

// Bytes are always handled as unsigned char, so the signedness of char never matters.
inline const unsigned char* U(const char* p) { return reinterpret_cast<const unsigned char*>(p); }
// Casts unsigned byte pointers back to char pointers, so the fallbacks return positions in the
// caller's char buffer.
inline const char* C(const unsigned char* p) { return reinterpret_cast<const char*>(p); }

// Reads a 64-bit varint of 1 to 10 bytes at p; null when the tenth byte is above 1.
inline const char* Parse64(const char* p, unsigned long long* out) {
  // A byte below 0x80 has no continuation bit, so it is the whole varint and its value. Longer
  // varints go to the unrolled fallback, which may return null.
  if (U(p)[0] < 0x80) {
    *out = U(p)[0];
    return p + 1;
  }
  return Varint::Parse64Fallback(p, out);
}

// Shared by the 32- and 64-bit backward skips; max_len is 5 or 10.
inline const char* SkipBackward(const char* p, const char* base, int max_len) {
  // The byte just before p must end the varint, so its high bit must be clear. When p is at base
  // there is no such byte, and both cases are rejected.
  if (p <= base || U(p)[-1] >= 0x80) return nullptr;
  const char* start = p - 1;  // the varint's last byte
  while (true) {
    // Checked before each step back, so a varint of exactly max_len bytes passes and one byte more
    // fails. Six bytes 0x80 0x80 0x80 0x80 0x80 0x01 pass with max_len 10 but fail with 5.
    if (p - start > max_len) return nullptr;
    // A start is found at base, or after a byte with its high bit clear, which ends the varint in
    // front. Only continuation bits are looked at here, never value bits.
    if (start == base || U(start)[-1] < 0x80) return start;
    --start;
  }
}

}  // namespace

// Each byte adds its low seven bits at shift 7 * i, and a clear high bit ends the varint, so 0x80
// 0x01 gives 128. *out is written only at done, so a rejection leaves it alone.
const char* Varint::Parse32Fallback(const char* p, unsigned int* out) {
  const unsigned char* ptr = U(p);
  uint32_t b = *ptr++;
  uint32_t result = b & 0x7F;
  if (b < 0x80) goto done;
  b = *ptr++;
  result |= (b & 0x7F) << 7;
  if (b < 0x80) goto done;
  b = *ptr++;
  result |= (b & 0x7F) << 14;
  if (b < 0x80) goto done;
  b = *ptr++;
  result |= (b & 0x7F) << 21;
  if (b < 0x80) goto done;
  b = *ptr++;
  // Only four value bits are left for the fifth byte.
  if (b > 0x0F) return nullptr;
  result |= b << 28;
done:
  *out = result;
  return C(ptr);
}

const char* Varint::Parse64Fallback(const char* p, unsigned long long* out) {
  // Accumulate in 32-bit pieces of 28, 28 and 8 bits, which is cheaper than 64-bit shifts
  // on 32-bit targets and no slower on 64-bit ones.
  const unsigned char* ptr = U(p);
  uint32_t b;
  uint32_t part0 = 0, part1 = 0, part2 = 0;

  b = *ptr++;
  part0 = b & 0x7F;
  if (b < 0x80) goto done;
  b = *ptr++;
  part0 |= (b & 0x7F) << 7;
  if (b < 0x80) goto done;
  b = *ptr++;
  part0 |= (b & 0x7F) << 14;
  if (b < 0x80) goto done;
  b = *ptr++;
  part0 |= (b & 0x7F) << 21;
  if (b < 0x80) goto done;
  b = *ptr++;
  // Bytes five to eight fill part1, which is shifted to bit 28 of the result.
  part1 = b & 0x7F;
  if (b < 0x80) goto done;
  b = *ptr++;
  part1 |= (b & 0x7F) << 7;
  if (b < 0x80) goto done;
  b = *ptr++;
  part1 |= (b & 0x7F) << 14;
  if (b < 0x80) goto done;
  b = *ptr++;
  part1 |= (b & 0x7F) << 21;
  if (b < 0x80) goto done;
  b = *ptr++;
  // Bytes nine and ten fill part2, which is shifted to bit 56. Byte nine gives bits 56 to 62, and
  // the tenth byte, 0 or 1, gives bit 63.
  part2 = b & 0x7F;
  if (b < 0x80) goto done;
  b = *ptr++;
  // The tenth byte holds the value's top bit only.
  if (b > 1) return nullptr;
  part2 |= b << 7;
done:
  *out = static_cast<unsigned long long>(part0) | (static_cast<unsigned long long>(part1) << 28) |
         (static_cast<unsigned long long>(part2) << 56);
  return C(ptr);
}

const char* Varint::Parse64WithLimitSlow(const char* p, const char* limit,
                                         unsigned long long* out) {
  // With ten or more bytes before limit, even a maximal varint ends before limit, so the unlimited
  // parser is used. Shorter buffers are read byte by byte.
  if (p < limit && limit - p >= kMax64) return Parse64(p, out);
  unsigned long long result = 0;
  for (int i = 0; i < kMax64; ++i) {
    // The limit is tested before every read, so a varint cut off by limit gives null without
    // reading limit's byte. *out is written only on success.
    if (p >= limit) return nullptr;
    const unsigned long long b = U(p)[0];
    ++p;
    // The tenth byte lands at shift 63, where only 0 or 1 fits. Anything larger, a set
    // continuation bit included, is rejected.
    if (i == kMax64 - 1 && b > 1) return nullptr;
    result |= (b & 0x7F) << (7 * i);
    if (b < 0x80) {
      *out = result;
      return p;
    }
  }
  return nullptr;  // not reached: the tenth byte either ends the varint or is rejected
}

const char* Varint::Skip32BackwardSlow(const char* p, const char* base) {
  return SkipBackward(p, base, kMax32);
}

const char* Varint::Skip64BackwardSlow(const char* p, const char* base) {
  return SkipBackward(p, base, kMax64);
}

// The skip checks only continuation bits, so the forward parse can still reject the bytes it
// delimits, such as a fifth byte of 0x1F. The varint's start is returned, not its end.
const char* Varint::Parse32BackwardSlow(const char* p, const char* base, unsigned int* out) {
  const char* start = Skip32BackwardSlow(p, base);
  if (start == nullptr) return nullptr;
  if (Parse32Fallback(start, out) == nullptr) return nullptr;
  return start;
}

const char* Varint::Parse64BackwardSlow(const char* p, const char* base, unsigned long long* out) {
  const char* start = Skip64BackwardSlow(p, base);
  if (start == nullptr) return nullptr;
  if (Parse64(start, out) == nullptr) return nullptr;
  return start;
}

// Encode32 writes at most kMax32 bytes, so the stack buffer always suffices and s grows only by
// the bytes written.
void Varint::Append32Slow(std::string* s, uint32_t v) {
  char buf[kMax32];
  const char* end = Encode32(buf, v);
  s->append(buf, static_cast<size_t>(end - buf));
}

void Varint::Append64Slow(std::string* s, uint64_t v) {
  char buf[kMax64];
  const char* end = Encode64(buf, v);
  s->append(buf, static_cast<size_t>(end - buf));
}

// Each pass puts a's next nibble in the low half of a byte and b's in the high half, until both
// values are used up. For a = 0x12 and b = 0x34 the passes give 0x42 then 0x31, so packed is
// 0x3142. At most eight passes are needed, so shift stays within 64 bits.
void Varint::EncodeTwo32Values(std::string* s, uint32_t a, uint32_t b) {
  uint64_t packed = 0;
  int shift = 0;
  while (a != 0 || b != 0) {
    packed |= static_cast<uint64_t>((a & 0xF) | ((b & 0xF) << 4)) << shift;
    a >>= 4;
    b >>= 4;
    shift += 8;
  }
  // A packed value below 0x80 is its own one-byte varint, for example 0x21 for a = 1 and b = 2.
  if (packed < 0x80) {
    s->push_back(static_cast<char>(packed));
  } else {
    Append64Slow(s, packed);
  }
}

const char* Varint::DecodeTwo32ValuesSlow(const char* p, unsigned int* a, unsigned int* b) {
  unsigned long long packed;
  const char* end = Parse64(p, &packed);
  if (end == nullptr) return nullptr;
  uint32_t low = 0, high = 0;
  // Byte i of packed splits back into nibble i of each value, and eight bytes cover all 32 bits of
  // both. *a and *b are written only after the parse succeeds.
  for (int i = 0; i < 8; ++i) {
    const uint32_t byte = static_cast<uint32_t>(packed >> (8 * i)) & 0xFF;
    low |= (byte & 0xF) << (4 * i);
    high |= (byte >> 4) << (4 * i);
  }
  *a = low;
  *b = high;
  return end;
}

unsigned char Encoder::kEmptyBuffer;

// Pointing buffer_ at the marker makes ensure_allowed true. The null pointers make both length and
// avail 0, so the first Ensure allocates.
Encoder::Encoder() : write_(nullptr), limit_(nullptr), buffer_(&kEmptyBuffer), start_(nullptr) {}

// buffer_ stays null, so ensure_allowed is false and any growth fails its CHECK.
Encoder::Encoder(void* buf, size_t size)
    : write_(static_cast<char*>(buf)),
      limit_(static_cast<char*>(buf) + size),
      buffer_(nullptr),
      start_(static_cast<char*>(buf)) {}

Encoder::~Encoder() {
  // Only a block allocated by EnsureSlowPath is freed, never the marker or a caller's buffer.
  if (buffer_ != nullptr && buffer_ != &kEmptyBuffer) delete[] buffer_;
}

// Copies the written bytes into the new block before freeing the old one. It reallocates even when
// avail() already covers N, so a direct call can shrink the capacity: with 12 bytes written,
// asking for 1 leaves 24 in all.
void Encoder::EnsureSlowPath(size_t N) {
  CHECK(ensure_allowed());
  const size_t len = length();
  const size_t size = std::max(2 * len, len + N);
  unsigned char* block = new unsigned char[size];
  if (len > 0) memcpy(block, start_, len);
  if (buffer_ != &kEmptyBuffer) delete[] buffer_;
  buffer_ = block;
  start_ = reinterpret_cast<char*>(block);
  limit_ = start_ + size;
  write_ = start_ + len;
  CHECK(avail() >= N);
}

// Only the write position moves back. The dropped bytes stay in the buffer until later writes
// cover them.
void Encoder::RemoveLast(size_t N) {
  CHECK(length() >= N);
  write_ -= N;
}

// N equal to length() changes nothing; a smaller N moves the write position back.
void Encoder::Resize(size_t N) {
  CHECK(length() >= N);
  write_ = start_ + N;
}
