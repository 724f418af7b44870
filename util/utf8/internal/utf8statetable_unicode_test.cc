// Checks every code point of every generated machine against ICU and Python, restricted
// to what Unicode 8.0.0 assigns, and checks that the committed tables are what the
// generator writes.

#include <stdlib.h>
#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "util/testing/python_oracle.h"
#include "util/utf8/internal/rune.h"
#include "util/utf8/internal/utf8statetable.h"

namespace {

// Encodes one code point as UTF-8 in a stack buffer of UTFmax bytes; runetochar returns how many
// bytes it wrote, which sets the string length.
std::string Utf8(Rune cp) {
  char buf[UTFmax];
  return std::string(buf, runetochar(buf, &cp));
}

std::string Utf8(const std::vector<Rune>& cps) {
  std::string out;
  for (Rune cp : cps) out += Utf8(cp);
  return out;
}

// Walks the string one character at a time, advancing by the byte count chartorune reports, so the
// result holds one Rune per encoded character.
std::vector<Rune> Decode(const std::string& s) {
  std::vector<Rune> out;
  for (size_t i = 0; i < s.size();) {
    Rune r;
    i += chartorune(&r, s.c_str() + i);
    out.push_back(r);
  }
  return out;
}

// ICU reports age 0.x for unassigned code points, which are rejected. Otherwise any major version
// below 8 passes, and major 8 only with minor 0: age 6.1 gives true, 8.0 true, 9.0 false.
bool AssignedBy8(Rune cp) {
  UVersionInfo age;
  u_charAge(cp, age);
  return age[0] != 0 && (age[0] < 8 || (age[0] == 8 && age[1] == 0));
}

// A mapping counts only when its source and every target were assigned by 8.0.
std::string Restricted(Rune cp, const std::string& mapped) {
  if (!AssignedBy8(cp)) return Utf8(cp);
  for (Rune t : Decode(mapped)) {
    if (!AssignedBy8(t)) return Utf8(cp);
  }
  return mapped;
}

bool IsSurrogate(Rune cp) { return cp >= 0xD800 && cp <= 0xDFFF; }

// Runs a replace machine over the whole input into a 64-byte buffer and checks three things: a
// clean exit, full consumption, and a change count matching whether the output bytes differ.
// Callers pass one character, so that count is 0 or 1.
std::string Replace(const UTF8StateMachineObj* st, const std::string& in, bool plain = true) {
  char dst[64];
  int consumed, written, changes;
  const int e =
      UTF8GenericReplace(st, in, dst, sizeof(dst), plain, &consumed, &written, &changes, nullptr);
  EXPECT_EQ(kExitOK, e);
  EXPECT_EQ(static_cast<int>(in.size()), consumed);
  // A character counts as changed exactly when its bytes changed.
  EXPECT_EQ(std::string(dst, written) != in ? 1 : 0, changes);
  return std::string(dst, written);
}

// Only the exit code is returned; the consumed count is discarded.
int Scan(const UTF8StateMachineObj* st, const std::string& in) {
  int consumed;
  return UTF8GenericScan(st, in, &consumed);
}

class Utf8TablesVersusIcuTest : public testing::Test {
 protected:
  void SetUp() override {
    UErrorCode err = U_ZERO_ERROR;
    // The empty locale with U_FOLD_CASE_DEFAULT gives full default case folding, so one character
    // may fold to several, as 0x00DF to two 0x73 in the pinned cases.
    csm_ = ucasemap_open("", U_FOLD_CASE_DEFAULT, &err);
    ASSERT_TRUE(U_SUCCESS(err));
  }
  void TearDown() override { ucasemap_close(csm_); }

  // Folds through the map opened in SetUp and returns the n bytes ICU reports writing.
  std::string IcuFold(const std::string& s) {
    char buf[64];
    UErrorCode err = U_ZERO_ERROR;
    const int32_t n = ucasemap_utf8FoldCase(csm_, buf, sizeof(buf), s.data(), s.size(), &err);
    EXPECT_TRUE(U_SUCCESS(err));
    return std::string(buf, n);
  }

  UCaseMap* csm_ = nullptr;
};

TEST_F(Utf8TablesVersusIcuTest, CaseMachinesMatchIcuOnEveryCodePoint) {
  // Runemax is included and surrogates are skipped. u_tolower, u_toupper and u_totitle are ICU's
  // single code point mappings, so those three machines are expected to give one character each,
  // unlike the fold machine.
  for (Rune cp = 0; cp <= Runemax; ++cp) {
    if (IsSurrogate(cp)) continue;
    const std::string in = Utf8(cp);
    ASSERT_EQ(Restricted(cp, IcuFold(in)), Replace(&kUtf8Fold, in)) << std::hex << cp;
    ASSERT_EQ(Restricted(cp, Utf8(u_tolower(cp))), Replace(&kUtf8Lower, in)) << std::hex << cp;
    ASSERT_EQ(Restricted(cp, Utf8(u_toupper(cp))), Replace(&kUtf8Upper, in)) << std::hex << cp;
    ASSERT_EQ(Restricted(cp, Utf8(u_totitle(cp))), Replace(&kUtf8Title, in)) << std::hex << cp;
    // The folding driver gives the same as the bare machine.
    char dst[64];
    int consumed, written, changes;
    ASSERT_EQ(kExitOK, UTF8ToFoldedReplace(in, dst, sizeof(dst), &consumed, &written, &changes));
    ASSERT_EQ(Replace(&kUtf8Fold, in), std::string(dst, written));
  }
}

TEST_F(Utf8TablesVersusIcuTest, PinnedCaseMappings) {
  // Each row names a machine, one input code point and the exact sequence it must produce. These
  // pin cases whose expected value does not come from the ICU loop.
  const struct {
    const UTF8StateMachineObj* st;
    Rune in;
    std::vector<Rune> out;
  } cases[] = {
      {&kUtf8Fold, 0x0130, {0x69, 0x307}}, {&kUtf8Fold, 0x1E9E, {0x73, 0x73}},
      {&kUtf8Fold, 0x00DF, {0x73, 0x73}},  {&kUtf8Fold, 0x0390, {0x3B9, 0x308, 0x301}},
      {&kUtf8Fold, 0x212A, {0x6B}},        {&kUtf8Fold, 0x1F80, {0x1F00, 0x3B9}},
      {&kUtf8Fold, 0x01C4, {0x01C6}},      {&kUtf8Fold, 0x01C5, {0x01C6}},
      {&kUtf8Fold, 0x023A, {0x2C65}},      {&kUtf8Fold, 0xFB00, {0x66, 0x66}},
      {&kUtf8Fold, 0xAB70, {0x13A0}},      {&kUtf8Fold, 0x13F8, {0x13F0}},
      {&kUtf8Fold, 0x13A0, {0x13A0}},      {&kUtf8Fold, 0x1C80, {0x1C80}},
      {&kUtf8Fold, 0x1E900, {0x1E900}},    {&kUtf8Lower, 0x0130, {0x69}},
      {&kUtf8Lower, 0x023A, {0x2C65}},     {&kUtf8Upper, 0x00DF, {0x00DF}},
      {&kUtf8Upper, 0xFB00, {0xFB00}},     {&kUtf8Upper, 0x0149, {0x0149}},
      {&kUtf8Upper, 0x1F80, {0x1F88}},     {&kUtf8Title, 0x01C4, {0x01C5}},
      {&kUtf8Title, 0x01C5, {0x01C5}},     {&kUtf8Title, 0x01C6, {0x01C5}},
      {&kUtf8Upper, 0x10D0, {0x10D0}},  // its capital (U+1C90) is later than 8.0
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8(c.out), Replace(c.st, Utf8(c.in))) << std::hex << c.in;
  }
}

// Python's str.casefold() is the same full folding, from Python's own data.
TEST(Utf8TablesVersusPythonTest, FoldMatchesPythonCasefold) {
  // surrogatepass lets lone surrogates encode, so there is one record per code point and
  // folded[cp] lines up with cp; the size assert checks this before indexing.
  const std::vector<std::string> folded = lumenta_test::SplitRecords(
      lumenta_test::RunPython("write_records(chr(c).casefold().encode('utf-8', 'surrogatepass')\n"
                              "              for c in range(0x110000))\n"));
  ASSERT_EQ(0x110000u, folded.size());
  for (Rune cp = 0; cp <= Runemax; ++cp) {
    if (IsSurrogate(cp)) continue;
    ASSERT_EQ(Restricted(cp, folded[cp]), Replace(&kUtf8Fold, Utf8(cp))) << std::hex << cp;
  }
}

// Width forms from Python's unicodedata.decomposition: "<wide>" for fullwidth characters,
// "<narrow>" for halfwidth ones; the katakana with sound marks from their canonical
// decompositions.
TEST(Utf8TablesVersusPythonTest, WidthMachinesFollowDecompositions) {
  const std::vector<std::string> decompositions =
      lumenta_test::SplitRecords(lumenta_test::RunPython(
          "import unicodedata\n"
          "write_records(unicodedata.decomposition(chr(c)).encode() for c in range(0x110000))\n"));
  ASSERT_EQ(0x110000u, decompositions.size());
  // Splits a decomposition string into its angle-bracket tag and hex code points. For example
  // "<wide> 0041" gives tag "<wide>" and parts {0x41}. An empty string gives no tag and no parts.
  auto parse = [&](Rune cp, std::string* tag) {
    std::istringstream in(decompositions[cp]);
    std::vector<Rune> cps;
    std::string word;
    tag->clear();
    while (in >> word) {
      if (word[0] == '<') {
        *tag = word;
      } else {
        cps.push_back(strtol(word.c_str(), nullptr, 16));
      }
    }
    return cps;
  };

  // Halfwidth katakana and their fullwidth forms.
  std::vector<Rune> to_halfwidth(0x110000, 0);
  for (Rune cp = 0xFF61; cp <= 0xFF9F; ++cp) {
    std::string tag;
    const std::vector<Rune> full = parse(cp, &tag);
    if (tag == "<narrow>" && full.size() == 1 && to_halfwidth[full[0]] == 0) {
      to_halfwidth[full[0]] = cp;
    }
  }

  // These tally how many characters each width machine changes. The checks at the end hold them to
  // fixed totals, so a shift in Python's decomposition data fails here even when the per-character
  // checks still agree.
  int wide_count = 0, alnum_count = 0, kana_count = 0;
  for (Rune cp = 0; cp <= Runemax; ++cp) {
    if (IsSurrogate(cp)) continue;
    std::string tag;
    const std::vector<Rune> parts = parse(cp, &tag);
    const std::string in = Utf8(cp);

    std::string wide = in, alnum = in;
    if (tag == "<wide>") {
      wide = Restricted(cp, Utf8(parts));
      if (wide != in) ++wide_count;
      // The alnum machines take only the fullwidth forms whose single target is an ASCII letter or
      // digit.
      if (parts.size() == 1 && parts[0] < 0x80 && isalnum(parts[0])) {
        alnum = wide;
        ++alnum_count;
      }
    }
    ASSERT_EQ(wide, Replace(&kUtf8FullwidthReplace, in)) << std::hex << cp;
    // Each scan machine must reject exactly the characters its paired replace machine changes, and
    // accept everything else.
    ASSERT_EQ(wide != in ? kExitReject : kExitOK, Scan(&kUtf8FullwidthScan, in)) << cp;
    ASSERT_EQ(alnum, Replace(&kUtf8FullwidthAlnumReplace, in)) << std::hex << cp;
    ASSERT_EQ(alnum != in ? kExitReject : kExitOK, Scan(&kUtf8FullwidthAlnumScan, in)) << cp;

    // Lowercasing with width: fullwidth letters and digits to ASCII small letters and
    // digits, then (kana form) halfwidth katakana to fullwidth.
    std::string lower_width = Replace(&kUtf8Lower, in);
    // When the alnum mapping applies, the output is one ASCII byte, so lowering that byte gives
    // the expected result instead of the plain lowercase machine's output.
    if (alnum != in) lower_width = std::string(1, tolower(alnum[0]));
    ASSERT_EQ(lower_width, Replace(&kUtf8LowerWidth, in)) << std::hex << cp;
    std::string lower_kana = lower_width;
    // From 0xFF65 on, a halfwidth character tagged <narrow> is expected to become its
    // decomposition target, replacing the lowercase result.
    if (cp >= 0xFF65 && cp <= 0xFF9F && tag == "<narrow>") lower_kana = Utf8(parts);
    ASSERT_EQ(lower_kana, Replace(&kUtf8LowerWidthKana, in)) << std::hex << cp;

    // Fullwidth katakana to halfwidth.
    std::string kana = in;
    if (to_halfwidth[cp] != 0) {
      kana = Utf8(to_halfwidth[cp]);
    } else if (cp >= 0x30A0 && cp <= 0x30FF && tag.empty() && parts.size() == 2 &&
               (parts[1] == 0x3099 || parts[1] == 0x309A) && to_halfwidth[parts[0]] != 0) {
      kana = Utf8({to_halfwidth[parts[0]], parts[1] == 0x3099 ? 0xFF9E : 0xFF9F});
    } else if (cp == 0x300E || cp == 0x300F || cp == 0x309B || cp == 0x309C) {
      kana = Utf8(cp == 0x300E ? 0xFF62 : cp == 0x300F ? 0xFF63 : cp == 0x309B ? 0xFF9E : 0xFF9F);
    }
    if (kana != in) ++kana_count;
    ASSERT_EQ(kana, Replace(&kUtf8FullwidthKanaReplace, in)) << std::hex << cp;
    ASSERT_EQ(kana != in ? kExitReject : kExitOK, Scan(&kUtf8FullwidthKanaScan, in)) << cp;
  }
  EXPECT_EQ(104, wide_count);
  EXPECT_EQ(62, alnum_count);
  EXPECT_EQ(95, kana_count);
}

TEST(Utf8TablesTest, ValidityMachinesOnEveryCodePoint) {
  for (Rune cp = 0; cp <= Runemax; ++cp) {
    const std::string in = Utf8(cp);
    const bool surrogate = IsSurrogate(cp);
    ASSERT_EQ(surrogate ? kExitReject : kExitOK, Scan(&kUtf8StructurallyValid, in)) << cp;
    // Besides surrogates, this rejects C0 controls other than 0x09, 0x0A, 0x0C and 0x0D, along
    // with 0x7F–0x9F and 0xFDD0–0xFDEF. It also rejects the last two code points of every plane:
    // 0x1FFFE & 0xFFFE is 0xFFFE.
    const bool interchange =
        !surrogate &&
        !(cp <= 0x08 || cp == 0x0B || (cp >= 0x0E && cp <= 0x1F) || (cp >= 0x7F && cp <= 0x9F) ||
          (cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE);
    ASSERT_EQ(interchange ? kExitOK : kExitReject, Scan(&kUtf8InterchangeValid, in)) << cp;
    // Surrogates pass the replace machines unchanged.
    if (surrogate) {
      ASSERT_EQ(in, Replace(&kUtf8Fold, in));
    }
  }
}

TEST(Utf8TablesTest, CommittedTablesAreWhatTheGeneratorWrites) {
  // The test needs the source tree root from the environment and fails at once if it is unset.
  const char* root = getenv("LUMENTA_SOURCE_DIR");
  ASSERT_NE(nullptr, root) << "LUMENTA_SOURCE_DIR is not set";
  const std::string dir(root);
  // Binary mode keeps the bytes exactly as stored, so line endings cannot make the comparison
  // differ.
  std::ifstream committed_file(dir + "/util/utf8/internal/utf8statetable_data.cc",
                               std::ios::binary);
  ASSERT_TRUE(committed_file.good());
  std::stringstream committed;
  committed << committed_file.rdbuf();
  // check=True makes a nonzero generator exit raise inside Python, and only the generator's stdout
  // is compared.
  const std::string generated = lumenta_test::RunPython(
      "import subprocess\n"
      "out = subprocess.run(['/usr/bin/python3', '" +
      dir +
      "/tools/unicode/generate_utf8_tables.py'], capture_output=True, check=True).stdout\n"
      "sys.stdout.buffer.write(out)\n");
  // Comparing with == inside EXPECT_TRUE means a mismatch prints only the message below, not both
  // whole texts as EXPECT_EQ would.
  EXPECT_TRUE(committed.str() == generated)
      << "util/utf8/internal/utf8statetable_data.cc differs from what "
         "tools/unicode/generate_utf8_tables.py writes; regenerate it";
}

}  // namespace
