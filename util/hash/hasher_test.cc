/*
 * Tests the seeded hashes, the fingerprints and the incremental hashers. It pins values for "abc",
 * checks that empty input returns the seed and compares the hashes with a Python transcription
 * over lengths that cross block boundaries. It also checks that the fingerprint halves equal the
 * two seeded 32-bit hashes, that any split into AddString calls gives the one-shot value, the
 * ResultNonReserved mapping, and death on AddString after Result. The transcription test sends
 * every input as one stdin line and runs the script once, so output line i is checked against
 * inputs[i] and the seeds at index i.
 */
#include "util/hash/hasher.h"

#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "util/testing/python_oracle.h"
#include "util/testing/random_bytes.h"

namespace {

// For the 3 bytes "abc", each 32-bit form takes one short block: the step reads "ab" and then "c"
// zero-extended, and one Mix follows before c is returned.
TEST(HashTest, KnownValues) {
  EXPECT_EQ(Hash32StringWithSeed("abc", 3, 0), 0x8225ABBDu);
  EXPECT_EQ(Hash32StringWithSeed("abc", 3, 314159265), 0x05664A1Eu);
  EXPECT_EQ(Hash64StringWithSeed("abc", 3, 0), 0x878943F33B5731EAu);
  EXPECT_EQ(FingerprintReferenceImplementation("abc", 3), 0x01BDCAF41A9DBE85u);
  EXPECT_EQ(FingerprintInterleavedImplementation("abc", 3), 0x01BDCAF41A9DBE85u);
}

TEST(HashTest, EmptyInputGivesTheSeed) {
  // ~uint64_t{0} cast to uint32_t is 0xFFFFFFFF, so both widths see the all-ones seed.
  // HashWithSeed returns the seed early, and Reference returns it because neither its loop nor its
  // tail step runs when n is 0.
  for (uint64_t seed : {uint64_t{0}, uint64_t{1}, uint64_t{314159265}, ~uint64_t{0}}) {
    EXPECT_EQ(Hash32StringWithSeed("", 0, static_cast<uint32_t>(seed)),
              static_cast<uint32_t>(seed));
    EXPECT_EQ(Hash64StringWithSeed("", 0, seed), seed);
    EXPECT_EQ(Hash32StringWithSeedReferenceImplementation("", 0, static_cast<uint32_t>(seed)),
              static_cast<uint32_t>(seed));
    EXPECT_EQ(Hash64StringWithSeedReferenceImplementation("", 0, seed), seed);
  }
}

// A Python transcription of the hash definitions, working on unbounded integers masked to the
// word size, so that C++ wrap-around, shift and byte-signedness mistakes show up. Input lines:
// hex bytes, 32-bit seed, 64-bit seed. Output lines: reference-32, hash-32, reference-64,
// hash-64, in hex.
const char kHashOracle[] = R"(
import sys
T32 = [0x00010001, 0x00010003, 0x00010007, 0x0001000F, 0x00010015, 0x0001001B, 0x0001002B,
       0x0001002D, 0x00010033, 0x0001003F, 0x00010049, 0x00010051, 0x0001005D, 0x00010061,
       0x0001006F, 0x00010073]
T64 = [0x000000010000000F, 0x000000010000003D, 0x000000010000004B, 0x0000000100000051,
       0x000000010000005B, 0x000000010000005D, 0x00000001000000A3, 0x00000001000000B5,
       0x00000001000000C9, 0x00000001000000D9, 0x00000001000000F3, 0x00000001000000F7,
       0x00000001000000FD, 0x0000000100000109, 0x000000010000010B, 0x0000000100000111]
SHIFTS32 = [13, 8, 13, 12, 16, 5, 3, 10, 15]
SHIFTS64 = [43, 9, 8, 38, 23, 5, 35, 49, 11, 12, 18, 22]

def reference(data, seed, piece, table, mask):
    h = seed
    for k, i in enumerate(range(0, len(data), piece)):
        w = int.from_bytes(data[i:i + piece], 'little')
        h = ((h * table[k % 16]) ^ (w * table[(k + 8) % 16])) & mask
    return h

def mix(a, b, c, shifts, mask):
    for i, s in enumerate(shifts):
        if i % 3 == 0:
            a = ((a - b - c) & mask) ^ (c >> s)
        elif i % 3 == 1:
            b = ((b - c - a) & mask) ^ ((a << s) & mask)
        else:
            c = ((c - a - b) & mask) ^ (b >> s)
    return a, b, c

def hash_(data, seed, block, init, piece, table, shifts, mask):
    if not data:
        return seed
    b, c = init, seed
    while len(data) > block:
        a = reference(data[:block], c, piece, table, mask)
        a, b, c = mix(a, b, c, shifts, mask)
        data = data[block:]
    a = reference(data, c, piece, table, mask)
    a, b, c = mix(a, b, c, shifts, mask)
    return c

M32, M64 = 2**32 - 1, 2**64 - 1
for line in sys.stdin:
    fields = line.split()
    data = bytes.fromhex(fields[0]) if len(fields) == 3 else b''
    seed32, seed64 = int(fields[-2]), int(fields[-1])
    print('%x %x %x %x' % (
        reference(data, seed32, 2, T32, M32),
        hash_(data, seed32, 12, 0x12F905FF, 2, T32, SHIFTS32, M32),
        reference(data, seed64, 4, T64, M64),
        hash_(data, seed64, 24, 0x2C2CA38CD0CC731B, 4, T64, SHIFTS64, M64)))
)";

TEST(HashTest, MatchesTranscriptionAcrossBlockBoundaries) {
  // Every length up to four 24-byte blocks and then some, bytes of all values (high bytes
  // catch signed-char reads), random seeds.
  std::mt19937_64 rng(2024);
  std::vector<std::string> inputs;
  std::vector<uint32_t> seeds32;
  std::vector<uint64_t> seeds64;
  std::string lines;
  // Lengths 0 to 110 cover four 24-byte blocks (96 bytes) and 14 more. Multiples of 12 and 24 fall
  // where the mixed hash handles the last full block after its loop, since the loop only runs
  // while more than a block is left.
  for (int len = 0; len <= 110; ++len) {
    for (int rep = 0; rep < 3; ++rep) {
      const std::string data = lumenta_test::RandomBytes(&rng, len);
      inputs.push_back(data);
      // The first of the three inputs for each length uses seed 0 and the others random seeds, 333
      // lines in all.
      seeds32.push_back(rep == 0 ? 0 : static_cast<uint32_t>(rng()));
      seeds64.push_back(rep == 0 ? 0 : rng());
      char hex[3];
      std::string line;
      // Each byte becomes two lowercase hex digits. An empty input gives an empty field, so its
      // line has two fields and the script's len(fields) == 3 test falls back to empty bytes.
      for (unsigned char c : data) {
        snprintf(hex, sizeof(hex), "%02x", c);
        line += hex;
      }
      lines +=
          line + " " + std::to_string(seeds32.back()) + " " + std::to_string(seeds64.back()) + "\n";
    }
  }
  std::istringstream expected(lumenta_test::RunPython(kHashOracle, lines));
  size_t i = 0;
  std::string line;
  while (std::getline(expected, line)) {
    // Stops before indexing past the vectors if the script prints more lines than there are
    // inputs.
    ASSERT_LT(i, inputs.size());
    const std::string& s = inputs[i];
    char ours[80];
    // %x prints lowercase hex without leading zeros, as Python's '%x' does, so the lines compare
    // as strings. The longest line is 48 digits and three spaces, well inside 80.
    snprintf(ours, sizeof(ours), "%x %x %llx %llx",
             Hash32StringWithSeedReferenceImplementation(s.data(), s.size(), seeds32[i]),
             Hash32StringWithSeed(s.data(), s.size(), seeds32[i]),
             static_cast<unsigned long long>(
                 Hash64StringWithSeedReferenceImplementation(s.data(), s.size(), seeds64[i])),
             static_cast<unsigned long long>(Hash64StringWithSeed(s.data(), s.size(), seeds64[i])));
    EXPECT_EQ(ours, line) << "length " << s.size();
    ++i;
  }
  EXPECT_EQ(i, inputs.size()) << "python3 oracle gave too few lines";
}

TEST(HashTest, FingerprintImplementationsAgree) {
  std::mt19937_64 rng(5);
  for (int len = 0; len <= 80; ++len) {
    const std::string data = lumenta_test::RandomBytes(&rng, len);
    const uint64_t fp = FingerprintReferenceImplementation(data.data(), data.size());
    EXPECT_EQ(FingerprintInterleavedImplementation(data.data(), data.size()), fp);
    // The high half comes from seed 2748 and the low half from 3567. For length 0, both
    // implementations return exactly these two seeds.
    EXPECT_EQ(fp >> 32, Hash32StringWithSeed(data.data(), data.size(), 2748));
    EXPECT_EQ(fp & 0xFFFFFFFF, Hash32StringWithSeed(data.data(), data.size(), 3567));
  }
}

// Feeds `data` to the hasher in pieces of the given sizes (the rest at the end).
template <typename H>
void AddInPieces(H* hasher, const std::string& data, const std::vector<size_t>& pieces) {
  // The pieces must not add up to more than data.size(). The final call passes the remainder,
  // which may be 0 and then leaves the hasher unchanged.
  size_t pos = 0;
  for (size_t n : pieces) {
    hasher->AddString(data.data() + pos, static_cast<uint32_t>(n));
    pos += n;
  }
  hasher->AddString(data.data() + pos, static_cast<uint32_t>(data.size() - pos));
}

TEST(HasherTest, AnySplitGivesTheOneShotValue) {
  std::mt19937_64 rng(17);
  const std::string data = lumenta_test::RandomBytes(&rng, 100);

  // Splitting 25 bytes as 1, 11 and 13: the 11 brings the buffer to 12 and mixes it, and the 13
  // fills and mixes a second block, leaving 1 byte buffered. Result mixes that byte, which matches
  // the one-shot's blocks of 12, 12 and 1.
  Hasher32 h32;
  h32.Reset(7);
  AddInPieces(&h32, data.substr(0, 25), {1, 11, 13});
  EXPECT_EQ(h32.Result(), Hash32StringWithSeed(data.data(), 25, 7));

  for (int trial = 0; trial < 300; ++trial) {
    const size_t len = rng() % data.size();
    std::vector<size_t> pieces;
    for (size_t left = len; left > 0;) {
      // rng() % 30 can be 0, so zero-length AddString calls are exercised too. The loop still ends
      // once nonzero pieces use up left.
      const size_t n = std::min<size_t>(left, rng() % 30);
      pieces.push_back(n);
      left -= n;
    }
    const std::string s = data.substr(0, len);
    const uint32_t seed32 = static_cast<uint32_t>(rng());
    const uint64_t seed64 = rng();
    // When len is a multiple of 12, AddString mixes the last block itself and Result finds nothing
    // buffered, while the one-shot mixes that block after its loop. Both paths come to the same
    // number of mixes.
    Hasher32 a;
    a.Reset(seed32);
    AddInPieces(&a, s, pieces);
    EXPECT_EQ(a.Result(), Hash32StringWithSeed(s.data(), s.size(), seed32)) << len;
    EXPECT_EQ(a.Result(), Hash32StringWithSeed(s.data(), s.size(), seed32))
        << "a second Result must not change the value";
    Hasher64 b;
    b.Reset(seed64);
    AddInPieces(&b, s, pieces);
    EXPECT_EQ(b.Result(), Hash64StringWithSeed(s.data(), s.size(), seed64)) << len;
    EXPECT_EQ(b.Result(), Hash64StringWithSeed(s.data(), s.size(), seed64));
  }

  // Reset starts over.
  h32.Reset(7);
  // Reset clears done_, so AddString is allowed again after the Result above.
  h32.AddString("abc", 3);
  EXPECT_EQ(h32.Result(), Hash32StringWithSeed("abc", 3, 7));
}

TEST(HasherTest, ResultNonReservedAvoidsAllOnes) {
  // "abcd" with this seed hashes to the reserved value 0xFFFFFFFF.
  const uint32_t kSeed = 1153043838;
  ASSERT_EQ(Hash32StringWithSeed("abcd", 4, kSeed), 0xFFFFFFFFu);
  Hasher32 h;
  h.Reset(kSeed);
  h.AddString("abcd", 4);
  EXPECT_EQ(h.ResultNonReserved(), 0xFFFFFFFEu);

  // Any value other than 0xFFFFFFFF passes through unchanged; this one is the "abc" seed-0 value
  // pinned in KnownValues.
  h.Reset(0);
  h.AddString("abc", 3);
  EXPECT_EQ(h.ResultNonReserved(), 0x8225ABBDu);
}

TEST(HasherDeathTest, AddStringAfterResultIsFatal) {
  // This is a regular expression for the CHECK message; the doubled backslash escapes the final
  // dot.
  const char kMessage[] = "Check failed: !done_ Can not call AddString after Result\\.";
  EXPECT_DEATH(
      {
        Hasher32 h;
        h.Reset(0);
        h.Result();
        h.AddString("a", 1);
      },
      kMessage);
  EXPECT_DEATH(
      {
        Hasher64 h;
        h.Reset(0);
        h.Result();
        h.AddString("a", 1);
      },
      kMessage);
}

}  // namespace
