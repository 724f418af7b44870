// Java strings to UTF-8 through a recording JNIEnv, whose GetStringRegion refuses a
// destination not aligned for jchar. Built twice: with the project's C++ library, and with
// clang and libc++ (libcxx/), whose short strings lie at an odd address. The comparison with
// Python's encoder on random text is in jni-utils_test.cc (it needs the project's test support).

#include "annotation/messaging/jni/jni-string.h"

#include <random>
#include <string>
#include <vector>

#include "annotation/messaging/jni/recording_jni_env.h"
#include "gtest/gtest.h"

namespace lumenta_vexil {
namespace {

using testing_jni::RecordingJniEnv;
typedef std::vector<std::string> Calls;

TEST(ToStlString, EncodesTheUtf16AsJavaEncodesUtf8) {
  const struct {
    const char* name;
    std::u16string in;
    std::string out;
  } kCases[] = {
      {"ASCII", u"Flying UA123 tomorrow", "Flying UA123 tomorrow"},
      {"one unit", u"a", "a"},
      {"two-byte", u"caf\u00e9 \u00e0", "caf\xC3\xA9 \xC3\xA0"},
      {"three-byte", u"\u20AC \u4E2D\u6587", "\xE2\x82\xAC \xE4\xB8\xAD\xE6\x96\x87"},
      {"length edges", u"\u007F\u0080\u07FF\u0800\uFFFF",
       "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
      {"surrogate pair", u"a\U0001F600z", "a\xF0\x9F\x98\x80z"},
      {"first and last pair", u"\U00010000\U0010FFFF", "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
      {"flag", u"\U0001F1F5\U0001F1F9", "\xF0\x9F\x87\xB5\xF0\x9F\x87\xB9"},
      {"unpaired high", {0xD83D, u'a'}, "?a"},
      {"unpaired low", {u'a', 0xDE00, u'b'}, "a?b"},
      {"high at the end", {u'a', u'b', 0xD83D}, "ab?"},
      {"low then high", {0xDE00, 0xD83D}, "??"},
      {"high before a pair", {0xD83D, 0xD83D, 0xDE00}, "?\xF0\x9F\x98\x80"},
      {"U+0000 in the middle", std::u16string(u"ab\0cd", 5), std::string("ab\0cd", 5)},
      {"empty", u"", ""},
  };
  for (const auto& c : kCases) {
    RecordingJniEnv jni;
    EXPECT_EQ(ToStlString(jni.env(), jni.NewString(c.in)), c.out) << c.name;
    const std::string length = std::to_string(c.in.size());
    EXPECT_EQ(jni.calls(), c.in.empty() ? Calls{"GetStringLength"}
                                        : (Calls{"GetStringLength", "GetStringRegion 0 " + length,
                                                 "ExceptionCheck"}))
        << c.name;
  }
}

// Texts of every length from 1 to 64 units, made of pieces whose UTF-8 is known: the units
// land at offset n or n + 1 of the result's buffer, whichever its address makes aligned (both
// occur at every length, by the parity of n and of the address), and encoding in place must
// never overwrite a unit not yet read, however fast the bytes fill the front: three-byte
// characters only (the tightest), ASCII only (four at a time), and mixes.
TEST(ToStlString, EncodesInPlaceAtEveryLength) {
  const struct {
    std::u16string utf16;
    std::string utf8;
  } kPieces[] = {
      {u"\u4E2D", "\xE4\xB8\xAD"},
      {u"a", "a"},
      {u"\uFFFF", "\xEF\xBF\xBF"},
      {u"\u0800", "\xE0\xA0\x80"},
      {u"\u00e9", "\xC3\xA9"},
      {u"\u07FF", "\xDF\xBF"},
      {std::u16string(1, u'\0'), std::string(1, '\0')},
      {{0xDE00}, "?"},  // an unpaired low surrogate: no piece ends with a high one
      {u"\U0001F600", "\xF0\x9F\x98\x80"},
  };
  const size_t kPieceCount = sizeof(kPieces) / sizeof(kPieces[0]);
  std::mt19937 rng(7);
  for (size_t length = 1; length <= 64; ++length) {
    for (int mix = 0; mix < 8; ++mix) {
      std::u16string text;
      std::string want;
      while (text.size() < length) {
        // Mix 0: three-byte characters only; 1: ASCII only; the rest random.
        size_t p = mix == 0 ? 0 : mix == 1 ? 1 : rng() % kPieceCount;
        if (text.size() + kPieces[p].utf16.size() > length) p = 0;
        text += kPieces[p].utf16;
        want += kPieces[p].utf8;
      }
      RecordingJniEnv jni;
      ASSERT_EQ(ToStlString(jni.env(), jni.NewString(text)), want)
          << length << " units, mix " << mix;
    }
  }
}

TEST(ToStlString, GivesTheEmptyTextWithTheExceptionWhenTheCharactersCannotBeHad) {
  RecordingJniEnv jni;
  jni.fail_string_chars = true;
  EXPECT_EQ(ToStlString(jni.env(), jni.NewString("hello")), "");
  EXPECT_EQ(jni.calls(), (Calls{"GetStringLength", "GetStringRegion 0 5", "ExceptionCheck"}));
  EXPECT_EQ(jni.pending_exception(), "java/lang/StringIndexOutOfBoundsException");
}

}  // namespace
}  // namespace lumenta_vexil
