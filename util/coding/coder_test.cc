/*
 * Checks Varint against protobuf's CodedOutputStream and CodedInputStream as the reference, byte
 * for byte and in both directions, over a shared set of boundary and random values. It then feeds
 * malformed, cut-off and back-to-back inputs to the forward, limited and backward parsers, checks
 * the nibble-packed pairs, and tests the Encoder's growth, shrinking, caller-buffer mode and fatal
 * misuse. Inputs sit in heap copies of exactly their bytes, so AddressSanitizer reports any read
 * past them. Each rejection case also checks that the output, preset to 12345, is left untouched.
 */
#include "util/coding/coder.h"

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "google/protobuf/io/coded_stream.h"
#include "gtest/gtest.h"

namespace {

using google::protobuf::io::CodedInputStream;
using google::protobuf::io::CodedOutputStream;

// protobuf's varint encoding of v: the reference for ours.
std::string ProtobufVarint64(uint64_t v) {
  // Sixteen bytes is more than the ten a 64-bit varint can take, so protobuf's array writer has
  // room for any value.
  uint8_t buf[16];
  uint8_t* end = CodedOutputStream::WriteVarint64ToArray(v, buf);
  return std::string(reinterpret_cast<char*>(buf), end - buf);
}
std::string ProtobufVarint32(uint32_t v) {
  uint8_t buf[16];
  uint8_t* end = CodedOutputStream::WriteVarint32ToArray(v, buf);
  return std::string(reinterpret_cast<char*>(buf), end - buf);
}

// Builds byte strings from ints, so 0x00 and bytes above 0x7F can be written as numbers.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

// Every power of two and its neighbours (covering each length boundary), plus random values
// of every bit length.
std::vector<uint64_t> TestValues() {
  std::vector<uint64_t> values;
  // For each bit, p - 1, p and p + 1 are tested. Bit 0 gives 0, 1 and 2, and bits 7, 14, 21 and so
  // on put values on both sides of each length boundary.
  for (int bit = 0; bit < 64; ++bit) {
    const uint64_t p = uint64_t{1} << bit;
    values.push_back(p - 1);
    values.push_back(p);
    values.push_back(p + 1);
  }
  values.push_back(~uint64_t{0});
  values.push_back(~uint64_t{0} - 1);
  std::mt19937_64 rng(42);
  // Shifting by a random amount spreads the values over all bit lengths. The fixed seed makes
  // every run test the same values.
  for (int i = 0; i < 2000; ++i) values.push_back(rng() >> (rng() % 64));
  return values;
}

// A heap copy of exactly the given bytes, so that AddressSanitizer catches any read past them.
std::unique_ptr<char[]> ExactCopy(const std::string& bytes) {
  std::unique_ptr<char[]> copy(new char[bytes.size()]);
  memcpy(copy.get(), bytes.data(), bytes.size());
  return copy;
}

TEST(VarintTest, EncodingMatchesProtobufByteForByte) {
  for (uint64_t v : TestValues()) {
    SCOPED_TRACE(v);
    const std::string expected = ProtobufVarint64(v);
    char buf[Varint::kMax64];
    const char* end = Varint::Encode64(buf, v);
    // Encode64 must match protobuf for every value, including the 32-bit path it takes below 2^28.
    EXPECT_EQ(std::string(buf, end - buf), expected);

    std::string appended = "x";
    Varint::Append64Slow(&appended, v);
    EXPECT_EQ(appended, "x" + expected);
    // The length formula is checked against both protobuf's actual output and its own size
    // function.
    EXPECT_EQ(Encoder::varint64_length(v), static_cast<int>(expected.size()));
    EXPECT_EQ(Encoder::varint64_length(v), static_cast<int>(CodedOutputStream::VarintSize64(v)));

    // The 32-bit functions are tested only with values that fit in 32 bits.
    if (v <= 0xFFFFFFFFu) {
      const uint32_t v32 = static_cast<uint32_t>(v);
      const std::string expected32 = ProtobufVarint32(v32);
      end = Varint::Encode32(buf, v32);
      EXPECT_EQ(std::string(buf, end - buf), expected32);
      appended = "x";
      Varint::Append32Slow(&appended, v32);
      EXPECT_EQ(appended, "x" + expected32);
      EXPECT_EQ(Encoder::varint32_length(v32), static_cast<int>(expected32.size()));
    }
  }
}

TEST(VarintTest, EncodingOfDocumentedValues) {
  struct Case {
    uint64_t value;
    std::string bytes;
  };
  // Each case gives exact bytes, low group first. 128 is 0x80 0x01: an empty group with the
  // continuation bit, then 1. 2^28 - 1 and 2^35 - 1 sit at the edges of Encode64's four-byte and
  // five-byte branches.
  const Case cases[] = {
      {0, Bytes({0x00})},
      {127, Bytes({0x7F})},
      {128, Bytes({0x80, 0x01})},
      {0xFFFFFFFFu, Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x0F})},
      {(uint64_t{1} << 28) - 1, Bytes({0xFF, 0xFF, 0xFF, 0x7F})},
      {(uint64_t{1} << 35) - 1, Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x7F})},
      {~uint64_t{0}, Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01})},
  };
  for (const Case& c : cases) {
    char buf[Varint::kMax64];
    EXPECT_EQ(std::string(buf, Varint::Encode64(buf, c.value) - buf), c.bytes) << c.value;
  }
}

TEST(VarintTest, ParsersReadProtobufEncodingsBack) {
  for (uint64_t v : TestValues()) {
    SCOPED_TRACE(v);
    const std::string bytes = ProtobufVarint64(v);
    // Exactly the varint's bytes on the heap: the limited parser must not read past them.
    std::unique_ptr<char[]> exact = ExactCopy(bytes);
    const char* begin = exact.get();
    const char* limit = begin + bytes.size();

    unsigned long long out = 0;
    // limit is exactly the varint's end, so the parser must stop on it and never read the byte
    // beyond.
    EXPECT_EQ(Varint::Parse64WithLimit(begin, limit, &out), limit);
    EXPECT_EQ(out, v);

    // The fallbacks read at most 10 (5) bytes and stop at the varint's end.
    out = 0;
    EXPECT_EQ(Varint::Parse64Fallback(begin, &out), limit);
    EXPECT_EQ(out, v);
    if (v <= 0xFFFFFFFFu) {
      unsigned int out32 = 0;
      EXPECT_EQ(Varint::Parse32Fallback(begin, &out32), limit);
      EXPECT_EQ(out32, v);
    }

    // Backwards, from the end of a buffer that holds another varint in front.
    const std::string two = ProtobufVarint64(300) + bytes;
    std::unique_ptr<char[]> buffer = ExactCopy(two);
    const char* base = buffer.get();
    const char* end = base + two.size();
    const char* start = end - bytes.size();
    EXPECT_EQ(Varint::Skip64BackwardSlow(end, base), start);
    out = 0;
    EXPECT_EQ(Varint::Parse64BackwardSlow(end, base, &out), start);
    EXPECT_EQ(out, v);
    if (v <= 0xFFFFFFFFu) {
      EXPECT_EQ(Varint::Skip32BackwardSlow(end, base), start);
      unsigned int out32 = 0;
      EXPECT_EQ(Varint::Parse32BackwardSlow(end, base, &out32), start);
      EXPECT_EQ(out32, v);
    }
  }
}

// All values are written back to back, so protobuf must read each varint in turn and finish
// exactly at the end of the stream, with no byte left over or missing.
TEST(VarintTest, ProtobufReadsOurEncodingsBack) {
  std::string stream;
  const std::vector<uint64_t> values = TestValues();
  for (uint64_t v : values) Varint::Append64Slow(&stream, v);
  CodedInputStream input(reinterpret_cast<const uint8_t*>(stream.data()),
                         static_cast<int>(stream.size()));
  for (uint64_t v : values) {
    uint64_t read = 0;
    ASSERT_TRUE(input.ReadVarint64(&read));
    EXPECT_EQ(read, v);
  }
  EXPECT_EQ(input.CurrentPosition(), static_cast<int>(stream.size()));
}

// Forward parsing of malformed or cut-off input. `consumed` is -1 for a rejection.
struct ParseCase {
  const char* name;
  std::string bytes;
  int consumed;
  unsigned long long value;
};

// Runs parse(begin, end, &out) over a heap copy of exactly the case's bytes and checks where
// it stops and what it reads; a rejection must leave the output alone.
template <typename Out, typename Parse>
void ExpectParse(const ParseCase& c, Parse parse) {
  std::unique_ptr<char[]> exact = ExactCopy(c.bytes);
  // 12345 is the sentinel: a rejected case must still hold it afterwards.
  Out out = 12345;
  // parse receives begin, end and out; the fallback wrappers ignore end, and Parse64WithLimit uses
  // it as its limit.
  const char* end = parse(exact.get(), exact.get() + c.bytes.size(), &out);
  if (c.consumed < 0) {
    EXPECT_EQ(end, nullptr) << c.name;
    EXPECT_EQ(out, 12345u) << c.name << ": output must be left alone";
  } else {
    EXPECT_EQ(end, exact.get() + c.consumed) << c.name;
    EXPECT_EQ(out, c.value) << c.name;
  }
}

TEST(VarintTest, Parse32FallbackRejectsOversizedFifthByte) {
  // The 32-bit fallback's cases. "redundant zero groups" (0x81 0x80 0x80 0x00) is accepted as 1,
  // so non-minimal encodings are not refused. "fifth byte continues" is rejected at its fifth
  // byte, because 0x80 is above 0x0F, so no sixth byte is read.
  const ParseCase cases[] = {
      {"max", Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x0F}), 5, 0xFFFFFFFFu},
      {"fifth byte 0x10", Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x10}), -1, 0},
      {"fifth byte continues", Bytes({0x80, 0x80, 0x80, 0x80, 0x80}), -1, 0},
      {"two bytes", Bytes({0x80, 0x01}), 2, 128},
      {"redundant zero groups", Bytes({0x81, 0x80, 0x80, 0x00}), 4, 1},
      {"one byte", Bytes({0x05}), 1, 5},
  };
  for (const ParseCase& c : cases) {
    ExpectParse<unsigned int>(c, [](const char* p, const char*, unsigned int* out) {
      return Varint::Parse32Fallback(p, out);
    });
  }
}

TEST(VarintTest, Parse64FallbackAcceptsOnlyZeroOrOneAsTenthByte) {
  // Nine 0xFF bytes carry 63 one bits, and a tenth byte of 0x01 adds bit 63, which gives all ones.
  // Nine 0x80 bytes with a tenth byte of 0 decode to zero.
  const std::string nine = std::string(9, static_cast<char>(0xFF));
  const std::string nine_empty = std::string(9, static_cast<char>(0x80));
  const ParseCase cases[] = {
      {"max", nine + Bytes({0x01}), 10, ~0ULL},
      {"tenth byte 0", nine_empty + Bytes({0x00}), 10, 0},
      {"tenth byte 2", nine + Bytes({0x02}), -1, 0},
      {"tenth byte continues", nine + Bytes({0x81}), -1, 0},
      {"nine bytes", std::string(8, static_cast<char>(0xFF)) + Bytes({0x7F}), 9, (1ULL << 63) - 1},
  };
  for (const ParseCase& c : cases) {
    ExpectParse<unsigned long long>(c, [](const char* p, const char*, unsigned long long* out) {
      return Varint::Parse64Fallback(p, out);
    });
  }
}

TEST(VarintTest, Parse64WithLimitStopsAtTheLimit) {
  // Every varint cut short at every length: rejected without reading at the limit.
  for (uint64_t v : {uint64_t{128}, uint64_t{1} << 35, ~uint64_t{0}}) {
    const std::string bytes = ProtobufVarint64(v);
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
      std::unique_ptr<char[]> exact = ExactCopy(bytes.substr(0, cut));
      unsigned long long out = 12345;
      EXPECT_EQ(Varint::Parse64WithLimit(exact.get(), exact.get() + cut, &out), nullptr)
          << v << " cut to " << cut;
      EXPECT_EQ(out, 12345u);
    }
  }
  // "varint before more data" has eleven bytes, so the parser takes the path that needs no limit
  // and still stops after two bytes. "short varint near the limit" has three bytes, so the same
  // varint goes through the byte-by-byte loop.
  const ParseCase cases[] = {
      {"lone 0x80", Bytes({0x80}), -1, 0},
      {"one byte", Bytes({0x2A}), 1, 42},
      {"tenth byte 2", std::string(9, static_cast<char>(0xFF)) + Bytes({0x02}), -1, 0},
      {"varint before more data",
       Bytes({0xAC, 0x02, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F}), 2, 300},
      {"short varint near the limit", Bytes({0xAC, 0x02, 0x00}), 2, 300},
  };
  for (const ParseCase& c : cases) ExpectParse<unsigned long long>(c, Varint::Parse64WithLimit);
}

// Backward skipping: `bytes` is the buffer from base; p is its end. `start` is the expected
// start offset, -1 for a rejection.
struct SkipCase {
  const char* name;
  std::string bytes;
  int start32;
  int start64;
};

TEST(VarintTest, BackwardSkipFindsTheVarintStartOrRejects) {
  // Where the expected starts differ, the length cap is what decides. Six bytes are too long for a
  // 32-bit varint but fine for a 64-bit one, and eleven bytes are too long for either. In {0x05,
  // 0x81, 0x01} the 0x05 ends a varint in front, so the start is offset 1.
  const SkipCase cases[] = {
      {"empty: p equals base", "", -1, -1},
      {"last byte continues", Bytes({0x01, 0x80}), -1, -1},
      {"one byte at base", Bytes({0x05}), 0, 0},
      {"after a one-byte varint", Bytes({0x05, 0x81, 0x01}), 1, 1},
      {"five bytes at base", Bytes({0x80, 0x80, 0x80, 0x80, 0x01}), 0, 0},
      {"six bytes", Bytes({0x80, 0x80, 0x80, 0x80, 0x80, 0x01}), -1, 0},
      {"six bytes after a varint", Bytes({0x00, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}), -1, 1},
      {"ten bytes", std::string(9, static_cast<char>(0x80)) + Bytes({0x01}), -1, 0},
      {"eleven bytes", std::string(10, static_cast<char>(0x80)) + Bytes({0x01}), -1, -1},
  };
  for (const SkipCase& c : cases) {
    // The buffer's size, not the copy's, places p. In the empty case p therefore still equals
    // base, and a one-byte copy stands behind it.
    std::unique_ptr<char[]> exact = ExactCopy(c.bytes.empty() ? std::string("\x07") : c.bytes);
    const char* base = exact.get();
    const char* p = base + c.bytes.size();
    const char* s32 = Varint::Skip32BackwardSlow(p, base);
    const char* s64 = Varint::Skip64BackwardSlow(p, base);
    EXPECT_EQ(s32, c.start32 < 0 ? nullptr : base + c.start32) << c.name;
    EXPECT_EQ(s64, c.start64 < 0 ? nullptr : base + c.start64) << c.name;
  }
}

// Skipping looks only at continuation bits, so it accepts these bytes. The forward parse that
// follows rejects them and must leave the output alone.
TEST(VarintTest, BackwardParseRejectsWhatTheForwardParseRejects) {
  // Five bytes delimit a 32-bit varint, but the fifth is above 0x0F.
  std::string bytes = Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x1F});
  unsigned int out32 = 12345;
  EXPECT_NE(Varint::Skip32BackwardSlow(bytes.data() + 5, bytes.data()), nullptr);
  EXPECT_EQ(Varint::Parse32BackwardSlow(bytes.data() + 5, bytes.data(), &out32), nullptr);
  EXPECT_EQ(out32, 12345u);
  // Ten bytes delimit a 64-bit varint, but the tenth is above 1.
  bytes = std::string(9, static_cast<char>(0xFF)) + Bytes({0x7F});
  unsigned long long out64 = 12345;
  EXPECT_NE(Varint::Skip64BackwardSlow(bytes.data() + 10, bytes.data()), nullptr);
  EXPECT_EQ(Varint::Parse64BackwardSlow(bytes.data() + 10, bytes.data(), &out64), nullptr);
  EXPECT_EQ(out64, 12345u);
}

// 0x12 and 0x34 interleave nibble by nibble into 0x42 then 0x31, giving the varint of 0x3142. (8,
// 0) packs to 0x08, one byte. (0, 8) packs to 0x80, which needs two bytes.
TEST(VarintTest, TwoValuesInterleaveByNibbles) {
  struct Case {
    uint32_t a, b;
    std::string bytes;
  };
  std::string v3142;
  Varint::Append64Slow(&v3142, 0x3142);
  const Case cases[] = {
      {0, 0, Bytes({0x00})}, {1, 2, Bytes({0x21})}, {7, 7, Bytes({0x77})},
      {0x12, 0x34, v3142},   {8, 0, Bytes({0x08})}, {0, 8, Bytes({0x80, 0x01})},
  };
  for (const Case& c : cases) {
    std::string s = "x";
    Varint::EncodeTwo32Values(&s, c.a, c.b);
    EXPECT_EQ(s, "x" + c.bytes) << c.a << "," << c.b;
  }

  std::mt19937 rng(7);
  for (int i = 0; i < 2000; ++i) {
    // Random pairs of every bit length must come back unchanged, with the decoder stopping exactly
    // at the end of the heap copy.
    const uint32_t a = rng() >> (rng() % 32), b = rng() >> (rng() % 32);
    std::string s;
    Varint::EncodeTwo32Values(&s, a, b);
    std::unique_ptr<char[]> exact = ExactCopy(s);
    unsigned int ra = 0, rb = 0;
    EXPECT_EQ(Varint::DecodeTwo32ValuesSlow(exact.get(), &ra, &rb), exact.get() + s.size());
    EXPECT_EQ(ra, a);
    EXPECT_EQ(rb, b);
    // Both values below 8 keep the packed byte below 0x80, so the pair fits in one byte.
    if (a < 8 && b < 8) {
      EXPECT_EQ(s.size(), 1u);
    }
  }

  // A tenth byte of 2 is rejected by the 64-bit parse, before *a or *b is written.
  const std::string bad = std::string(9, static_cast<char>(0xFF)) + Bytes({0x02});
  unsigned int ra = 1, rb = 2;
  EXPECT_EQ(Varint::DecodeTwo32ValuesSlow(bad.data(), &ra, &rb), nullptr);
  EXPECT_EQ(ra, 1u);
  EXPECT_EQ(rb, 2u);
}

// Traces the growth rule max(2 * length, length + n). Empty, Ensure(10) gives 10. At length 10,
// Ensure(1) gives 20. At length 12, Ensure(100) gives 112. A direct EnsureSlowPath(1) at 12
// reallocates to 24 even though room was left.
TEST(EncoderTest, GrowsToTheRequestThenAtLeastDoubles) {
  Encoder e;
  EXPECT_EQ(e.length(), 0u);
  EXPECT_EQ(e.avail(), 0u);
  e.Ensure(10);
  EXPECT_EQ(e.avail(), 10u);  // a fresh encoder allocates exactly what was asked for
  e.putvarint64(~uint64_t{0});
  EXPECT_EQ(e.length(), 10u);
  e.Ensure(1);
  EXPECT_EQ(e.length() + e.avail(), 20u);  // doubled
  // putvarint32 reserves five bytes but writes only two for 300, so the length becomes 12.
  e.putvarint32(300);
  e.Ensure(100);
  EXPECT_EQ(e.length() + e.avail(), 112u);  // length + request beats doubling
  e.EnsureSlowPath(1);
  EXPECT_EQ(e.length() + e.avail(), 24u);

  std::string expected = ProtobufVarint64(~uint64_t{0}) + ProtobufVarint64(300);
  EXPECT_EQ(std::string(e.base(), e.length()), expected);

  // Bytes written directly at ptr() count once advanced.
  e.Ensure(3);
  memcpy(e.ptr(), "abc", 3);
  e.Advance(3);
  EXPECT_EQ(std::string(e.base(), e.length()), expected + "abc");
}

TEST(EncoderTest, RemoveLastAndResizeOnlyShrink) {
  Encoder e;
  // 1, 300 and 70000 take 1, 2 and 3 bytes, 70000 lying between 2^14 and 2^21, which makes six in
  // all.
  for (uint32_t v : {1u, 300u, 70000u}) e.putvarint32(v);
  const std::string all(e.base(), e.length());
  ASSERT_EQ(all.size(), 6u);
  // Resizing to the current length changes nothing.
  e.Resize(6);
  EXPECT_EQ(std::string(e.base(), e.length()), all);
  e.RemoveLast(3);
  EXPECT_EQ(std::string(e.base(), e.length()), all.substr(0, 3));
  e.Resize(1);
  EXPECT_EQ(std::string(e.base(), e.length()), all.substr(0, 1));
  e.RemoveLast(1);
  EXPECT_EQ(e.length(), 0u);
}

// putvarint32 ensures five bytes, and eight fit, so the caller's buffer is used and never
// replaced.
TEST(EncoderTest, WritesIntoCallerBuffer) {
  char buf[8];
  Encoder e(buf, sizeof(buf));
  EXPECT_EQ(e.avail(), 8u);
  e.putvarint32(300);
  EXPECT_EQ(e.base(), buf);
  EXPECT_EQ(std::string(buf, 2), ProtobufVarint32(300));
  EXPECT_EQ(e.avail(), 6u);
}

TEST(EncoderTest, UnusedEncodersFreeNothing) {
  // Under AddressSanitizer, a delete[] of the marker or of a caller's buffer would fail.
  { Encoder e; }
  {
    // A stack buffer: the destructor must not free it.
    char buf[4];
    Encoder e(buf, sizeof(buf));
  }
}

// Each case must fail the named CHECK. The first removes 2 of 1 byte, the second resizes an empty
// encoder to 1, and the third needs growth from an 8-byte caller buffer, which reaches
// EnsureSlowPath with buffer_ null.
TEST(EncoderDeathTest, MisuseIsFatal) {
  EXPECT_DEATH(
      {
        Encoder e;
        e.putvarint32(1);
        e.RemoveLast(2);
      },
      "Check failed: length\\(\\) >= N ");
  EXPECT_DEATH(
      {
        Encoder e;
        e.Resize(1);
      },
      "Check failed: length\\(\\) >= N ");
  EXPECT_DEATH(
      {
        char buf[8];
        Encoder e(buf, sizeof(buf));
        e.Ensure(9);
      },
      "Check failed: ensure_allowed\\(\\) ");
}

}  // namespace
