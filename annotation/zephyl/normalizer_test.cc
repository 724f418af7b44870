// The entity-lookup normaliser: the replacement table entry by entry, folding, offsets back
// into the input, cut-off and invalid characters, and random text against a plain
// character-by-character reference.

#include "annotation/zephyl/normalizer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "util/testing/run_command.h"
#include "util/utf8/internal/unilib.h"

namespace lumenta_vexil {
namespace {

using Offsets = std::vector<unsigned long>;

// Encodes one code point as UTF-8 by its bit layout, choosing the length from the value. For
// example, 0xE9 is below 0x800, so it becomes 0xC0|(0xE9>>6) = 0xC3 followed by 0x80|(0xE9&0x3F) =
// 0xA9. Surrogates are never passed in: the exhaustive test skips them.
std::string Utf8(uint32_t cp) {
  std::string s;
  if (cp < 0x80) {
    s.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    s.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    s.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    s.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    s.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
  return s;
}

// The normaliser written the plain way: an ordered map, one fold call per character.
class ReferenceNormalizer {
 public:
  // Entry i of the key array is paired with entry i of the value array, so the map holds the same
  // replacements as the normaliser's table.
  ReferenceNormalizer() {
    for (int i = 0; i < kNormalizationTableSize; ++i) {
      table_[kNormalizationTableKeys[i]] = kNormalizationTableValues[i];
    }
  }

  // The reference writes into offsets unconditionally, so every caller here passes a vector,
  // unlike the real Normalize, which also accepts null.
  std::string Normalize(const std::string& text, bool fold, Offsets* offsets) const {
    std::string result;
    offsets->clear();
    size_t i = 0;
    while (i < text.size()) {
      const unsigned char b = static_cast<unsigned char>(text[i]);
      // The character length comes from the lead byte alone, as in the header's rule. A lone
      // continuation byte such as 0x80 counts as 1, 0xC3 as 2, and 0xF8-0xFF as 1.
      const size_t length = b >= 0xF8 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
      // Fewer bytes remain than the lead byte asks for, which can happen only at the end of the
      // text, so the character is dropped. For example, "a\xC3" gives "a" with offsets {0, 2}.
      if (text.size() - i < length) break;
      std::string r = text.substr(i, length);
      auto it = table_.find(r);
      if (it != table_.end()) r = it->second;
      // Folding is applied after replacement, so table values are folded too: an "AE" value
      // becomes "ae" when fold is set.
      if (fold) r = UniLib::ToFolded(r);
      result += r;
      // Each output byte of this character records the character's start. A deleted character
      // (empty value) adds no entry.
      offsets->insert(offsets->end(), r.size(), i);
      i += length;
    }
    // The final entry equals text.size(), so offsets always has one more entry than the result has
    // bytes.
    offsets->push_back(text.size());
    return result;
  }

  const std::map<std::string, std::string>& table() const { return table_; }

 private:
  std::map<std::string, std::string> table_;
};

// Each case is checked for both its text and its offsets. A second call with null offsets must
// give the same text.
TEST(Normalizer, WorkedCasesGiveTheirTextAndOffsets) {
  const struct {
    std::string input;
    bool fold;
    std::string output;
    Offsets offsets;
  } kCases[] = {
      {"Caf\xC3\xA9", true, "cafe", {0, 1, 2, 3, 5}},
      {"\xC3\x86on", true, "aeon", {0, 0, 2, 3, 4}},
      {"\xC3\x86on", false, "AEon", {0, 0, 2, 3, 4}},
      {"e\xCC\x81", true, "e", {0, 3}},             // combining acute accent deleted
      {"\xC2\xBD", true, " 1/2", {0, 0, 0, 0, 2}},  // one half, leading space kept
      {"a\xC3", true, "a", {0, 2}},                 // cut-off character dropped
      {"a\xE2\x82", false, "a", {0, 3}},
      {"", true, "", {0}},
      {"\xE2\x84\x8C", true, "x", {0, 3}},  // U+210C
      {"\xC5\x89", true, "'n", {0, 0, 2}},  // U+0149
      {"\xC5\x89", false, "'n", {0, 0, 2}},
      {"\xCE\xA9mega", false, "\xCE\xA9mega", {0, 0, 2, 3, 4, 5, 6}},
      {"\xCE\xA9mega", true, "\xCF\x89mega", {0, 0, 2, 3, 4, 5, 6}},
      {"\xE2\x84\xA6", true, "\xCF\x89", {0, 0, 3}},  // Ohm sign folds to small omega
      {"Stra\xC3\x9F"
       "e",
       false,
       "Strasse",
       {0, 1, 2, 3, 4, 4, 6, 7}},
      {"\xEF\xBC\xA1\xEF\xBD\x82", true, "ab", {0, 3, 6}},  // full-width letters
      {"\xE2\x91\xB4", false, "(1)", {0, 0, 0, 3}},         // U+2474
      {"NEW York", true, "new york", {0, 1, 2, 3, 4, 5, 6, 7, 8}},
      // Bytes that start no character are taken alone: kept as they are without folding,
      // turned into a space by the folder.
      {"a\x80"
       "b",
       false,
       "a\x80"
       "b",
       {0, 1, 2, 3}},
      {"a\x80"
       "b",
       true,
       "a b",
       {0, 1, 2, 3}},
      {"\xFF", true, " ", {0, 1}},
      // A lead byte followed by a non-continuation byte is still one character of two bytes.
      {"\xC3"
       "A",
       false,
       "\xC3"
       "A",
       {0, 0, 2}},
      {"\xC3"
       "A",
       true,
       " a",
       {0, 0, 2}},
  };
  const Normalizer normalizer;
  for (const auto& c : kCases) {
    // The vector is pre-filled so that Normalize is shown to clear it rather than append to it.
    Offsets offsets = {99, 98};  // cleared first
    EXPECT_EQ(normalizer.Normalize(c.input, c.fold, &offsets), c.output) << c.input;
    EXPECT_EQ(offsets, c.offsets) << c.input;
    EXPECT_EQ(normalizer.Normalize(c.input, c.fold, nullptr), c.output) << c.input;
  }
}

// Checks the table's layout rules. Keys are in strictly ascending strcmp order. Each key's size
// matches its lead byte and is at least 2, so it is never ASCII, and it is structurally valid
// UTF-8. Each value is at most 4 printable ASCII bytes.
TEST(Normalizer, TableHoldsOneNonAsciiCharacterPerKeyInByteOrder) {
  int deleted = 0;
  for (int i = 0; i < kNormalizationTableSize; ++i) {
    const std::string key = kNormalizationTableKeys[i];
    const std::string value = kNormalizationTableValues[i];
    if (i > 0) {
      EXPECT_LT(strcmp(kNormalizationTableKeys[i - 1], key.c_str()), 0) << i;
    }
    const unsigned char lead = static_cast<unsigned char>(key[0]);
    // This has no 0xF8 branch, unlike the reference's rule; the validity check on the next lines
    // covers any such lead byte.
    const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    EXPECT_EQ(key.size(), length) << i;
    EXPECT_GE(key.size(), 2u) << i;
    EXPECT_TRUE(UniLib::IsStructurallyValid(key)) << i;
    EXPECT_LE(value.size(), 4u) << i;
    // With a signed char, any byte of 0x80 or above is negative and fails c >= 0x20, so non-ASCII
    // values are caught as well.
    for (char c : value) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << i;
    if (value.empty()) ++deleted;
  }
  // The count of empty values is pinned, so adding or losing a deletion makes this test fail.
  EXPECT_EQ(deleted, 553);
  // UTF-8 byte order follows code point order, so the first and last keys are the smallest and
  // largest listed code points.
  EXPECT_EQ(std::string(kNormalizationTableKeys[0]), Utf8(0x00BC));
  EXPECT_EQ(std::string(kNormalizationTableKeys[kNormalizationTableSize - 1]), Utf8(0xE01EF));
}

// Cases whose expected value is the character's own encoding are characters that are not in the
// table and must pass through unchanged. Fold is off, so the listed case is visible in the result.
TEST(Normalizer, ListedCharactersAreSpelledAsListed) {
  const struct {
    uint32_t cp;
    std::string value;
  } kCases[] = {
      {0x00BC, " 1/4"},
      {0x00C5, "A"},
      {0x00D7, "\xC3\x97"} /* not listed */,
      {0x00DE, "TH"},
      {0x00DF, "ss"},
      {0x00FF, "y"},
      {0x0100, "A"},
      {0x0101, "a"},
      {0x0132, "IJ"},
      {0x0133, "ij"},
      {0x0136, "K"},
      {0x0137, "k"},
      {0x0138, "q"},
      {0x0152, "OE"},
      {0x0153, "oe"},
      {0x0176, "Y"},
      {0x0177, "y"},
      {0x017F, "s"},
      {0x0184, "\xC6\x84"},
      {0x01A2, "OI"},
      {0x01A3, "oi"},
      {0x01C5, "Dz"},
      {0x01CB, "Nj"},
      {0x01E2, "AE"},
      {0x01E3, "ae"},
      {0x01FC, "AE"},
      {0x021A, "T"},
      {0x021B, "t"},
      {0x0232, "Y"},
      {0x0239, "qp"},
      {0x024E, "Y"},
      {0x024F, "y"},
      {0x0276, "OE"},
      {0x02AB, "lz"},
      {0x036F, ""},
      {0x0370, "\xCD\xB0"},
      {0x1D6B, "ue"},
      {0x1D99, "u"},
      {0x1E00, "A"},
      {0x1E94, "Z"},
      {0x1E95, "z"},
      {0x1E9E, "SS"},
      {0x1EFA, "LL"},
      {0x1EFB, "ll"},
      {0x1EFF, "y"},
      {0x210C, "x"},
      {0x2113, "l"},
      {0x215F, " 1/"},
      {0x2160, "I"},
      {0x216F, "M"},
      {0x2177, "viii"},
      {0x217F, "m"},
      {0x2487, "(20)"},
      {0x2488, "1."},
      {0x249B, "20."},
      {0x3007, "0"},
      {0xFB03, "ffi"},
      {0xFB06, "st"},
      {0xFF06, "&"},
      {0xFF19, "9"},
      {0xFF3A, "Z"},
      {0xFF3F, "_"},
      {0xFF5A, "z"},
      {0xFE0F, ""},
      {0x101FD, ""},
      {0x1D182, ""},
      {0xE0100, ""},
      {0xE01F0, "\xF3\xA0\x87\xB0"},
  };
  const Normalizer normalizer;
  for (const auto& c : kCases) {
    EXPECT_EQ(normalizer.Normalize(Utf8(c.cp), false, nullptr), c.value) << std::hex << c.cp;
  }
}

// Every code point, alone and followed by a letter, against the reference: the table's
// values (folded by lower-casing), characters outside it unchanged or folded by UniLib.
TEST(Normalizer, EveryCodePointMatchesThePlainReference) {
  // Every scalar value is tried with and without folding. The appended "Q" checks that each
  // character consumes exactly its own bytes and leaves the next character intact.
  const Normalizer normalizer;
  const ReferenceNormalizer reference;
  Offsets got_offsets, want_offsets;
  for (uint32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    // Surrogates are skipped because they have no valid UTF-8 form.
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    const std::string text = Utf8(cp) + "Q";
    for (bool fold : {false, true}) {
      const std::string want = reference.Normalize(text, fold, &want_offsets);
      const std::string got = normalizer.Normalize(text, fold, &got_offsets);
      // The loop stops at the first mismatch, which avoids over a million failure lines.
      if (got != want || got_offsets != want_offsets) {
        ADD_FAILURE() << "U+" << std::hex << cp << " fold " << fold;
        return;
      }
    }
  }
}

// Makes 0 to 24 units. kind is 0 in about one draw of ten, giving one raw byte; otherwise one of
// the 24 listed code points is used, and pick's range 0-23 matches that count. Raw bytes create
// lone continuations, cut-off sequences, and lead bytes followed by ASCII.
std::string RandomText(std::mt19937* rng) {
  static const uint32_t kCodePoints[] = {'a',     'Z',    ' ',    '\'',   '.',    0xE9,
                                         0xC6,    0x130,  0x149,  0x1E9E, 0x2126, 0x212A,
                                         0x2160,  0x3007, 0x4E2D, 0x0301, 0x3A9,  0x1F600,
                                         0x10400, 0xFF21, 0xFB01, 0x0587, 0x0390, 0x00BD};
  std::uniform_int_distribution<int> kind(0, 9), pick(0, 23), byte(0, 255), size(0, 24);
  std::string text;
  for (int n = size(*rng); n > 0; --n) {
    if (kind(*rng) == 0) {
      text.push_back(static_cast<char>(byte(*rng)));  // anything, also broken sequences
    } else {
      text += Utf8(kCodePoints[pick(*rng)]);
    }
  }
  return text;
}

TEST(Normalizer, RandomTextMatchesThePlainReference) {
  const Normalizer normalizer;
  const ReferenceNormalizer reference;
  // The fixed seed makes a failing case reproducible by its index.
  std::mt19937 rng(20240611);
  Offsets got_offsets, want_offsets;
  for (int i = 0; i < 3000; ++i) {
    const std::string text = RandomText(&rng);
    for (bool fold : {false, true}) {
      const std::string want = reference.Normalize(text, fold, &want_offsets);
      ASSERT_EQ(normalizer.Normalize(text, fold, &got_offsets), want) << i;
      ASSERT_EQ(got_offsets, want_offsets) << i;
      // Checks the sentinel rule directly: offsets always has one more entry than the result has
      // bytes.
      ASSERT_EQ(got_offsets.size(), want.size() + 1);
    }
  }
}

// The committed table is what its generator writes.
TEST(Normalizer, TableSourceIsTheGeneratorsOutput) {
  const char* root = getenv("LUMENTA_SOURCE_DIR");
  ASSERT_NE(root, nullptr) << "LUMENTA_SOURCE_DIR is not set";
  const std::string generator =
      std::string(root) + "/tools/normalization_table/generate_normalization_table.py";
  // Runs the generator and takes its output as the expected file contents, compared byte for byte
  // below.
  const lumenta_test::CommandResult run = lumenta_test::RunCommand({"/usr/bin/python3", generator});
  ASSERT_EQ(run.exit_status, 0) << generator;
  const std::string& generated = run.output;
  std::ifstream file(std::string(root) + "/annotation/zephyl/normalization-table.cc");
  const std::string committed((std::istreambuf_iterator<char>(file)),
                              std::istreambuf_iterator<char>());
  // EXPECT_TRUE is used rather than EXPECT_EQ, so a mismatch prints only the message and not both
  // whole files.
  EXPECT_TRUE(generated == committed)
      << "annotation/zephyl/normalization-table.cc differs from what "
         "tools/normalization_table/generate_normalization_table.py writes; regenerate it";
}

}  // namespace
}  // namespace lumenta_vexil
