// Marshalling across JNI: the calls made and their order, zero-length messages, bytes that
// do not parse, and what happens when the JVM cannot provide memory.

#include "annotation/messaging/jni/jni-utils.h"

#include <limits>
#include <string>
#include <vector>

#include "annotation/messaging/jni/recording_jni_env.h"
#include "annotation/messaging/pendrix-protos.pb.h"
#include "gtest/gtest.h"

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

TEST(ToStlString, CopiesTheModifiedUtf8BytesUpToTheNul) {
  const struct {
    std::string in;
    std::string out;
  } kCases[] = {
      {"hello", "hello"},
      {"", ""},
      // U+1F600 as two three-byte surrogate sequences, U+0000 as C0 80.
      {"a\xED\xA0\xBD\xED\xB8\x80\xC0\x80z", "a\xED\xA0\xBD\xED\xB8\x80\xC0\x80z"},
      {std::string("ab\0cd", 5), "ab"},
  };
  for (const auto& c : kCases) {
    RecordingJniEnv jni;
    EXPECT_EQ(ToStlString(jni.env(), jni.NewString(c.in)), c.out);
    EXPECT_EQ(jni.calls(), (Calls{"GetStringUTFChars", "ReleaseStringUTFChars"}));
  }
}

TEST(ToStlString, GivesTheEmptyTextWhenTheCharactersCannotBeHad) {
  RecordingJniEnv jni;
  jni.fail_string_chars = true;
  EXPECT_EQ(ToStlString(jni.env(), jni.NewString("hello")), "");
  EXPECT_EQ(jni.calls(), (Calls{"GetStringUTFChars"}));
}

}  // namespace
}  // namespace lumenta_vexil
