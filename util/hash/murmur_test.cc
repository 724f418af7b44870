/*
 * Tests MurmurHash64WithSeed against reference::MurmurHash64A over random lengths, seeds and
 * unaligned start addresses, and shows that the length alone changes the value. It also checks
 * MurmurCat, fed in pieces, against the one-shot hash. The 128-bit form is checked against a
 * Python transcription, and its low word against the 64-bit hash under the seed's high word. The
 * 128-bit test sends every input as one stdin line and compares the output lines in input order.
 */
#include "util/hash/murmur.h"

#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "util/hash/murmurhash64a_reference.h"
#include "util/testing/python_oracle.h"
#include "util/testing/random_bytes.h"

namespace {

using lumenta_test::RandomBytes;

TEST(MurmurHash64Test, MatchesPublishedAlgorithmOverRandomLengthsAndSeeds) {
  std::mt19937_64 rng(64);
  // A buffer with slack in front, so inputs also start at unaligned addresses.
  const std::string buffer = RandomBytes(&rng, 1100);
  for (int trial = 0; trial < 3000; ++trial) {
    // The first 300 trials cycle through lengths 0 to 99, and the rest go up to 1023. With offsets
    // up to 7, the last byte read is at most index 1029, inside the 1100-byte buffer.
    const size_t len = trial < 300 ? trial % 100 : rng() % 1024;
    const size_t offset = rng() % 8;
    // Every fifth trial uses seed 0, the seed whose values key stored tables.
    const uint64_t seed = trial % 5 == 0 ? 0 : rng();
    const char* s = buffer.data() + offset;
    EXPECT_EQ(util_hash::MurmurHash64WithSeed(s, len, seed),
              reference::MurmurHash64A(s, static_cast<int>(len), seed))
        << "length " << len << " offset " << offset << " seed " << seed;
  }
}

TEST(MurmurHash64Test, LengthEntersTheHash) {
  // With seed 0 and no bytes, h starts at 0 ^ 0 * kMul = 0, and Finish maps 0 to 0.
  EXPECT_EQ(util_hash::MurmurHash64WithSeed("", 0, 0), 0u);
  const char kEight[] = "abcdefgh";
  // Eight bytes make one block and no tail, while seven make no block and a 7-byte tail.
  EXPECT_NE(util_hash::MurmurHash64WithSeed(kEight, 8, 0),
            util_hash::MurmurHash64WithSeed(kEight, 7, 0));
  // Trailing zero bytes change the value through the length alone.
  EXPECT_NE(util_hash::MurmurHash64WithSeed("a\0", 2, 0),
            util_hash::MurmurHash64WithSeed("a", 1, 0));
}

TEST(MurmurCatTest, PiecesGiveTheOneShotValue) {
  const char kTen[] = "0123456789";
  util_hash::MurmurCat cat;
  cat.Init(0, 10);
  // The 3 bytes stay pending, and the 7 supply five more to finish block "01234567", leaving "89"
  // as the tail.
  cat.Append(kTen, 3);
  cat.Append(kTen + 3, 7);
  EXPECT_EQ(cat.GetHash(), util_hash::MurmurHash64WithSeed(kTen, 10, 0));

  std::mt19937_64 rng(10);
  for (int trial = 0; trial < 500; ++trial) {
    const std::string data = RandomBytes(&rng, rng() % 70);
    const uint64_t seed = rng();
    util_hash::MurmurCat c;
    c.Init(seed, data.size());
    for (size_t pos = 0; pos < data.size();) {
      // rng() % 20 can be 0, so empty Append calls occur; pos still advances once a nonzero piece
      // comes.
      const size_t n = std::min<size_t>(data.size() - pos, rng() % 20);
      c.Append(data.data() + pos, n);
      pos += n;
      // Asking for the hash midway changes nothing about the object.
      if (trial % 2 == 0) c.GetHash();
    }
    EXPECT_EQ(c.GetHash(), util_hash::MurmurHash64WithSeed(data.data(), data.size(), seed))
        << "length " << data.size();
    EXPECT_EQ(c.GetHash(), c.GetHash());
  }
}

// A Python transcription of the 128-bit form, on unbounded integers masked to 64 bits.
// Input lines: hex bytes (possibly none), seed high word, seed low word. Output: high and low
// words of the result, in hex.
const char kMurmur128Oracle[] = R"(
import sys
M = 0xC6A4A7935BD1E995
K = 0x9E3779B97F4A7835
MASK = 2**64 - 1
for line in sys.stdin:
    fields = line.split()
    data = bytes.fromhex(fields[0]) if len(fields) == 3 else b''
    sh, sl = int(fields[-2]), int(fields[-1])
    h1 = sh ^ ((len(data) * M) & MASK)
    h2 = sl
    full = len(data) // 8 * 8
    for i in range(0, full, 8):
        k = int.from_bytes(data[i:i + 8], 'little')
        k = (k * M) & MASK
        k ^= k >> 47
        k = (k * M) & MASK
        h1 = ((h1 ^ k) * M) & MASK
        h2 ^= h1
    if len(data) > full:
        t = int.from_bytes(data[full:], 'little')
        h1 = ((h1 ^ t) * M) & MASK
        h2 ^= h1
    c = ((h1 ^ (h1 >> 47)) * M) & MASK
    low = c ^ (c >> 47)
    d = ((h2 ^ c) * K) & MASK
    high = ((d ^ (d >> 47)) * K) & MASK
    print('%x %x' % (high, low))
)";

TEST(MurmurHash128Test, MatchesTranscriptionAndItsLowWordIsThe64BitHash) {
  std::mt19937_64 rng(128);
  std::vector<std::string> inputs;
  std::vector<uint128> seeds;
  std::string lines;
  for (int trial = 0; trial < 200; ++trial) {
    inputs.push_back(RandomBytes(&rng, trial < 40 ? trial : rng() % 200));
    // Both seed words are random, so the test covers the seed's low word reaching only the high
    // word of the result.
    seeds.push_back(uint128(rng(), rng()));
    std::string line;
    char hex[3];
    for (unsigned char c : inputs.back()) {
      snprintf(hex, sizeof(hex), "%02x", c);
      line += hex;
    }
    lines += line + " " + std::to_string(Uint128High64(seeds.back())) + " " +
             std::to_string(Uint128Low64(seeds.back())) + "\n";
  }
  std::istringstream expected(lumenta_test::RunPython(kMurmur128Oracle, lines));
  std::string line;
  size_t i = 0;
  while (std::getline(expected, line)) {
    // Stops before indexing past the vectors if the script prints extra lines.
    ASSERT_LT(i, inputs.size());
    const std::string& s = inputs[i];
    const uint128 h = util_hash::MurmurHash128WithSeed(s.data(), s.size(), seeds[i]);
    // Two 16-digit words, a space and the terminator need 34 of the 40 bytes.
    char ours[40];
    snprintf(ours, sizeof(ours), "%llx %llx", static_cast<unsigned long long>(Uint128High64(h)),
             static_cast<unsigned long long>(Uint128Low64(h)));
    EXPECT_EQ(ours, line) << "length " << s.size();
    EXPECT_EQ(Uint128Low64(h),
              util_hash::MurmurHash64WithSeed(s.data(), s.size(), Uint128High64(seeds[i])));
    ++i;
  }
  EXPECT_EQ(i, inputs.size()) << "python3 oracle gave too few lines";
}

}  // namespace
