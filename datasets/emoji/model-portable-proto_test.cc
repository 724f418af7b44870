// Emoji records: field numbers and encodings, and the unpacked repeated int32 field
// that is also read packed.

#include "datasets/emoji/model-portable-proto.pb.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "util/testing/wire_testing.h"

namespace lumenta_vexil {
namespace {

using wire_testing::ExpectFieldWireForms;
using wire_testing::Parsed;
using wire_testing::Wire;

// A negative int32 or int64 is sign-extended to 64 bits. That takes nine bytes of seven 1-bits
// with the continuation bit, plus 0x01 for the top bit: ten bytes.
const char kMinusOne[] = "FF FF FF FF FF FF FF FF FF 01";

TEST(EmojiRecordSchema, TypeNamesFollowThePackage) {
  EXPECT_EQ(EmojiSet().GetTypeName(), "lumenta_vexil.EmojiSet");
  EXPECT_EQ(Emoji().GetTypeName(), "lumenta_vexil.Emoji");
}

TEST(EmojiRecordSchema, FieldsHaveTheirNumbersAndEncodings) {
  // Each key byte is number << 3 | wire type: 08, 10 and 18 are fields 1 to 3 as varints, 25 is
  // field 4 as fixed32, and 2A and 32 are fields 5 and 6 length-delimited.
  ExpectFieldWireForms<Emoji>({
      {"int32_values, one varint record each",
       [](Emoji* m) {
         m->add_int32_values(1);
         m->add_int32_values(-1);
       },
       std::string("08 01 08 ") + kMinusOne},
      {"int64_value", [](Emoji* m) { m->set_int64_value(-1); }, std::string("10 ") + kMinusOne},
      {"second_int64_value", [](Emoji* m) { m->set_second_int64_value(1LL << 40); },
       "18 80 80 80 80 80 20"},
      {"float_value", [](Emoji* m) { m->set_float_value(1.0f); }, "25 00 00 80 3F"},
      {"text, bytes that are not UTF-8", [](Emoji* m) { m->set_text("\xF0\x9F"); }, "2A 02 F0 9F"},
      {"data", [](Emoji* m) { m->set_data(std::string("\0\1", 2)); }, "32 02 00 01"},
  });
  // Each EmojiSet entry is field 1 holding an Emoji; "0A 03 2A 01 62" wraps text "b", and the
  // entries stay in the order they were added.
  ExpectFieldWireForms<EmojiSet>({
      {"emojis, in order",
       [](EmojiSet* m) {
         m->add_emojis()->set_text("b");
         m->add_emojis()->set_text("a");
       },
       "0A 03 2A 01 62 0A 03 2A 01 61"},
  });
}

TEST(EmojiRecordSchema, Int32ValuesAreReadPackedAndWrittenUnpacked) {
  // "0A 03 01 02 03" is field 1 as a packed block of three varints, and "08 04" is one unpacked
  // record; both forms append to the same list.
  Emoji parsed = Parsed<Emoji>("0A 03 01 02 03 08 04");
  EXPECT_EQ(std::vector<int>(parsed.int32_values().begin(), parsed.int32_values().end()),
            (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(Wire(parsed), "08 01 08 02 08 03 08 04");
}

TEST(EmojiRecordSchema, PackedBlockEndingInsideAVarintFailsToParse) {
  Emoji e;
  // The two-byte block ends at 0x80, whose continuation bit asks for another byte that the block
  // does not contain.
  EXPECT_FALSE(e.ParseFromString(wire_testing::Bytes("0A 02 01 80")));
}

}  // namespace
}  // namespace lumenta_vexil
