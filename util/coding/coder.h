// Base-128 variable-length integers (Varint), read and written forwards and backwards, and
// Encoder, a growable output buffer that byte-building code writes into.
//
// The varint format: the value is cut into 7-bit groups, least significant group first;
// each byte holds one group in its low seven bits and sets its high bit (0x80) when another
// byte follows. A 32-bit value takes 1 to 5 bytes, a 64-bit value 1 to 10. Zero is 0x00.
//
// Threads: Varint's functions keep no state and may be called from any thread; an Encoder is used
// by one thread at a time.

#ifndef UTIL_CODING_CODER_H_
#define UTIL_CODING_CODER_H_

#include <cstddef>
#include <cstdint>
#include <string>

class Varint {
 public:
  // Maximum encoded lengths.
  static constexpr int kMax32 = 5;
  static constexpr int kMax64 = 10;

  // Write v's varint at out, which must have room for kMax32 (kMax64) bytes; return the
  // position just after the last byte written.
  static char* Encode32(char* out, uint32_t v);
  static char* Encode64(char* out, uint64_t v);

  // Decode the varint at p and return the position just after it. Meant for varints whose
  // first byte has its continuation bit set (callers read one-byte varints inline), but a
  // one-byte varint is decoded correctly too. Reads at most 5 (10) bytes. Malformed input
  // gives null and leaves *out alone: a fifth byte above 0x0F (32-bit), or a tenth byte
  // other than 0 or 1 (64-bit).
  static const char* Parse32Fallback(const char* p, unsigned int* out);
  static const char* Parse64Fallback(const char* p, unsigned long long* out);

  // Decodes the 64-bit varint at p without reading at or past limit. Returns the position
  // after it, or null (leaving *out alone) when the varint runs into limit or its tenth byte
  // is above 1.
  static const char* Parse64WithLimit(const char* p, const char* limit, unsigned long long* out);

  // p points just after a varint that lies in [base, p). Return where that varint starts
  // (never before base), or null when p == base, when the byte before p has its high bit set,
  // or when the varint would be longer than 5 (10) bytes.
  static const char* Skip32BackwardSlow(const char* p, const char* base);
  static const char* Skip64BackwardSlow(const char* p, const char* base);

  // Skip backwards as above, then decode forwards from the start found. Returns that start,
  // or null (leaving *out alone) when either step rejects the bytes.
  static const char* Parse32BackwardSlow(const char* p, const char* base, unsigned int* out);
  static const char* Parse64BackwardSlow(const char* p, const char* base, unsigned long long* out);

  // Append v's varint to *s, which grows by exactly the varint's length.
  static void Append32Slow(std::string* s, uint32_t v);
  static void Append64Slow(std::string* s, uint64_t v);

  // Appends one 64-bit varint packing a and b by nibbles: byte i of the packed value holds
  // nibble i of a in its low four bits and nibble i of b in its high four bits. Pairs where
  // both values are below 8 take one byte.
  static void EncodeTwo32Values(std::string* s, uint32_t a, uint32_t b);

  // Reads a varint written by EncodeTwo32Values and splits it back into *a and *b. Returns
  // the position after it, or null (leaving *a and *b alone) when its tenth byte is above 1.
  static const char* DecodeTwo32ValuesSlow(const char* p, unsigned int* a, unsigned int* b);

 private:
  // Parse64WithLimit beyond a one-byte varint.
  static const char* Parse64WithLimitSlow(const char* p, const char* limit,
                                          unsigned long long* out);
};

class Encoder {
 public:
  // An empty encoder that owns nothing yet and grows on demand.
  Encoder();
  // Writes into the caller's buffer [buf, buf + size), which must outlive the encoder;
  // it never grows, so ensuring more room than is left is a fatal error.
  Encoder(void* buf, size_t size);
  ~Encoder();

  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  // The written bytes are [base(), base() + length()); avail() bytes are free after them.
  const char* base() const { return start_; }
  size_t length() const { return static_cast<size_t>(write_ - start_); }
  size_t avail() const { return static_cast<size_t>(limit_ - write_); }

  // Makes room for at least n more bytes at ptr(), growing the buffer when needed.
  void Ensure(size_t n) {
    if (avail() < n) EnsureSlowPath(n);
  }
  // Grows the buffer to max(2 * length(), length() + n) bytes, keeping what was written.
  // Fatal for an encoder over a caller's buffer.
  void EnsureSlowPath(size_t n);

  // Where the next byte goes. After writing k bytes there (k <= avail()), call Advance(k).
  char* ptr() { return write_; }
  void Advance(size_t k) { write_ += k; }

  // Ensure room for a varint and write it.
  void putvarint32(uint32_t v) {
    Ensure(Varint::kMax32);
    write_ = Varint::Encode32(write_, v);
  }
  void putvarint64(uint64_t v) {
    Ensure(Varint::kMax64);
    write_ = Varint::Encode64(write_, v);
  }

  // Drops the last n written bytes; n above length() is fatal.
  void RemoveLast(size_t N);
  // Shrinks the written data to its first n bytes; n above length() is fatal.
  void Resize(size_t N);

  // Number of bytes of v's varint, 1 to 5 (10).
  static int varint32_length(uint32_t v) { return ((31 - __builtin_clz(v | 1)) * 9 + 73) / 64; }
  static int varint64_length(uint64_t v) { return ((63 - __builtin_clzll(v | 1)) * 9 + 73) / 64; }

  // Marks an encoder that owns no buffer yet but may grow; only its address is used.
  static unsigned char kEmptyBuffer;

 private:
  bool ensure_allowed() const { return buffer_ != nullptr; }

  char* write_;            // where the next byte goes
  char* limit_;            // end of the usable buffer
  unsigned char* buffer_;  // owned (new[]), &kEmptyBuffer, or null for a caller's buffer
  char* start_;            // first byte of the written data
};

// Implementation details follow. The encoders and the one-byte case of the limited parser
// are inline: they are a handful of instructions, and a call would cost more than the work.

inline char* Varint::Encode32(char* out, uint32_t v) {
  unsigned char* p = reinterpret_cast<unsigned char*>(out);
  const uint32_t B = 0x80;
  if (v < (1u << 7)) {
    *p++ = static_cast<unsigned char>(v);
  } else if (v < (1u << 14)) {
    *p++ = static_cast<unsigned char>(v | B);
    *p++ = static_cast<unsigned char>(v >> 7);
  } else if (v < (1u << 21)) {
    *p++ = static_cast<unsigned char>(v | B);
    *p++ = static_cast<unsigned char>((v >> 7) | B);
    *p++ = static_cast<unsigned char>(v >> 14);
  } else if (v < (1u << 28)) {
    *p++ = static_cast<unsigned char>(v | B);
    *p++ = static_cast<unsigned char>((v >> 7) | B);
    *p++ = static_cast<unsigned char>((v >> 14) | B);
    *p++ = static_cast<unsigned char>(v >> 21);
  } else {
    *p++ = static_cast<unsigned char>(v | B);
    *p++ = static_cast<unsigned char>((v >> 7) | B);
    *p++ = static_cast<unsigned char>((v >> 14) | B);
    *p++ = static_cast<unsigned char>((v >> 21) | B);
    *p++ = static_cast<unsigned char>(v >> 28);
  }
  return reinterpret_cast<char*>(p);
}

inline char* Varint::Encode64(char* out, uint64_t v) {
  // One-byte values are by far the most common; test for them first.
  if (v < 0x80) {
    *out = static_cast<char>(v);
    return out + 1;
  }
  if (v < (uint64_t{1} << 28)) return Encode32(out, static_cast<uint32_t>(v));
  unsigned char* p = reinterpret_cast<unsigned char*>(out);
  const uint64_t B = 0x80;
  // The four low groups always carry a continuation bit here.
  p[0] = static_cast<unsigned char>(v | B);
  p[1] = static_cast<unsigned char>((v >> 7) | B);
  p[2] = static_cast<unsigned char>((v >> 14) | B);
  p[3] = static_cast<unsigned char>((v >> 21) | B);
  if (v < (uint64_t{1} << 35)) {
    p[4] = static_cast<unsigned char>(v >> 28);
    return reinterpret_cast<char*>(p + 5);
  }
  p[4] = static_cast<unsigned char>((v >> 28) | B);
  return Encode32(reinterpret_cast<char*>(p + 5), static_cast<uint32_t>(v >> 35));
}

inline const char* Varint::Parse64WithLimit(const char* p, const char* limit,
                                            unsigned long long* out) {
  if (p < limit && static_cast<unsigned char>(*p) < 0x80) {
    *out = static_cast<unsigned char>(*p);
    return p + 1;
  }
  return Parse64WithLimitSlow(p, limit, out);
}

#endif  // UTIL_CODING_CODER_H_
