// Marshalling across JNI: the calls made and their order, zero-length messages, bytes that
// do not parse, text as standard UTF-8 against Python's encoder (the other tests of text are in
// jni-string_test.cc), and what happens when the JVM cannot provide memory.

#include "annotation/messaging/jni/jni-utils.h"

#include <limits>
#include <random>
#include <string>
#include <vector>

#include "annotation/messaging/jni/recording_jni_env.h"
#include "annotation/messaging/pendrix-protos.pb.h"
#include "gtest/gtest.h"
#include "util/testing/python_oracle.h"

namespace lumenta_vexil {
namespace {

using messaging::GetQueriesRequest;
using messaging::GetQueriesResponse;
using testing_jni::RecordingJniEnv;
typedef std::vector<std::string> Calls;

TEST(ParseJniProto, ParsesTheWholeArrayAndReleasesWithoutCopyBack) {
  const struct {
    std::string bytes;
    bool parses;
    std::string text;
  } kCases[] = {
      {std::string("\x0A\x02hi", 4), true, "hi"},
      {"", true, ""},                               // every field at its default
      {std::string("\x0A\x05hi", 4), false, ""},    // length beyond the end
      {std::string("\xFF\xFF\xFF", 3), false, ""},  // no valid tag
  };
  for (const auto& c : kCases) {
    RecordingJniEnv jni;
    jbyteArray array = jni.NewArray(c.bytes);
    GetQueriesRequest request;
    EXPECT_EQ(ParseJniProto(jni.env(), array, &request), c.parses);
    if (c.parses) {
      EXPECT_EQ(request.text(), c.text);
    }
    EXPECT_EQ(jni.calls(), (Calls{"GetArrayLength", "GetByteArrayElements",
                                  "ReleaseByteArrayElements 2" /* JNI_ABORT */}));
    EXPECT_EQ(RecordingJniEnv::BytesOf(array), c.bytes);
  }
}

TEST(ParseJniProto, FailsWhenTheElementsCannotBeHad) {
  RecordingJniEnv jni;
  jni.fail_array_elements = true;
  GetQueriesRequest request;
  EXPECT_FALSE(ParseJniProto(jni.env(), jni.NewArray(""), &request));
  EXPECT_EQ(jni.calls(), (Calls{"GetArrayLength", "GetByteArrayElements"}));
}

TEST(ParseJniProtoFromByteBuffer, ParsesTheWholeCapacityOfADirectBuffer) {
  char bytes[] = "\x0A\x02hi";
  const struct {
    void* address;
    jlong capacity;
    bool parses;
  } kCases[] = {
      {bytes, 4, true},
      {bytes, 0, true},
      {bytes, 3, false},                                           // cut inside the string
      {nullptr, -1, false},                                        // not a direct buffer
      {bytes, jlong{std::numeric_limits<int>::max()} + 5, false},  // would wrap to 4
  };
  for (const auto& c : kCases) {
    RecordingJniEnv jni;
    GetQueriesRequest request;
    EXPECT_EQ(ParseJniProtoFromByteBuffer(jni.env(), jni.NewDirectBuffer(c.address, c.capacity),
                                          &request),
              c.parses)
        << c.capacity;
    if (c.parses) {
      EXPECT_EQ(request.text(), c.capacity == 0 ? "" : "hi");
    }
  }
}

TEST(SerializeProto, FillsANewArrayAndCopiesItBack) {
  GetQueriesResponse response;
  response.add_scored_queries()->set_query("UA123 status");
  response.add_annotations()->set_score(1);
  const std::string expected = response.SerializeAsString();

  RecordingJniEnv jni;
  jbyteArray array = SerializeProto(jni.env(), response);
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(RecordingJniEnv::BytesOf(array), expected);
  EXPECT_EQ(jni.calls(), (Calls{"NewByteArray " + std::to_string(expected.size()),
                                "GetByteArrayElements", "ReleaseByteArrayElements 0"}));
}

TEST(SerializeProto, EmptyMessageGivesAZeroLengthArray) {
  RecordingJniEnv jni;
  jbyteArray array = SerializeProto(jni.env(), GetQueriesResponse());
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(RecordingJniEnv::BytesOf(array), "");
}

TEST(SerializeProto, GivesNullWhenTheJvmHasNoMemory) {
  {
    RecordingJniEnv jni;
    jni.fail_new_array = true;
    EXPECT_EQ(SerializeProto(jni.env(), GetQueriesResponse()), nullptr);
    // Nothing is asked of an array that does not exist.
    EXPECT_EQ(jni.calls(), (Calls{"NewByteArray 0"}));
  }
  {
    RecordingJniEnv jni;
    jni.fail_array_elements = true;
    EXPECT_EQ(SerializeProto(jni.env(), GetQueriesResponse()), nullptr);
    EXPECT_EQ(jni.calls(), (Calls{"NewByteArray 0", "GetByteArrayElements"}));
  }
}

// Random mixes of ASCII runs, two- and three-byte characters, pairs and unpaired surrogates,
// of every length up to 64 units (every alignment of the four-unit ASCII steps, every share of
// the buffer the units and the bytes take), against Python's UTF-16 decoder and its UTF-8
// encoder replacing what it cannot encode by '?', as Java's does.
TEST(ToStlString, AgreesWithPythonOnRandomText) {
  std::mt19937 rng(29);
  const char16_t kPieces[][3] = {{u'a'},           {u'Z'},           {0},
                                 {0x7F},           {0x80},           {0xE9},
                                 {0x7FF},          {0x800},          {0x4E2D},
                                 {0xFFFF},         {0xD83D},         {0xDE00},
                                 {0xDBFF, 0xDFFF}, {0xD83D, 0xDE00}, {u' ', u'x', u'y'}};
  std::vector<std::u16string> texts;
  std::vector<std::string> utf16le;
  for (int n = 0; n < 2000; ++n) {
    std::u16string text;
    const size_t units = n % 65;
    while (text.size() < units) {
      // Mostly ASCII, as chat is, so that runs of four and more occur.
      const auto& piece = rng() % 2 == 0 ? kPieces[rng() % 2] : kPieces[rng() % 15];
      for (size_t k = 0; k < 3 && (k == 0 || piece[k] != 0); ++k) text.push_back(piece[k]);
    }
    std::string bytes;
    for (char16_t u : text) {
      bytes.push_back(static_cast<char>(u & 0xFF));
      bytes.push_back(static_cast<char>(u >> 8));
    }
    texts.push_back(text);
    utf16le.push_back(bytes);
  }
  const std::vector<std::string> want = lumenta_test::PythonMap(
      "", "lambda b: b.decode('utf-16-le', 'surrogatepass').encode('utf-8', 'replace')", utf16le);
  ASSERT_EQ(want.size(), texts.size());
  for (size_t t = 0; t < texts.size(); ++t) {
    RecordingJniEnv jni;
    ASSERT_EQ(ToStlString(jni.env(), jni.NewString(texts[t])), want[t]) << "text " << t;
  }
}

}  // namespace
}  // namespace lumenta_vexil
