// Helpers for the schema conformance tests: wire bytes written as hex text, and table
// checks that pin a field's number, wire type and encoding through those bytes.
//
// Threads: helpers without state, for the test's own thread.

#ifndef UTIL_TESTING_WIRE_TESTING_H_
#define UTIL_TESTING_WIRE_TESTING_H_

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace lumenta_vexil {
namespace wire_testing {

// "08 96 01" -> the three bytes 0x08 0x96 0x01. Blanks are ignored; any other
// character that is not a hex digit, or an odd digit count, aborts the test program.
inline std::string Bytes(const std::string& hex) {
  std::string out;
  int pending = -1;
  for (unsigned char c : hex) {
    int digit;
    if (c == ' ') continue;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else {
      std::fprintf(stderr, "bad hex text: %s\n", hex.c_str());
      std::abort();
    }
    if (pending < 0) {
      pending = digit;
    } else {
      out.push_back(static_cast<char>(pending * 16 + digit));
      pending = -1;
    }
  }
  if (pending >= 0) {
    std::fprintf(stderr, "odd hex digit count: %s\n", hex.c_str());
    std::abort();
  }
  return out;
}

// The bytes as upper-case hex pairs separated by single blanks, the form Bytes reads.
inline std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

// The message's serialization as hex text.
template <typename Message>
std::string Wire(const Message& message) {
  return Hex(message.SerializeAsString());
}

// Parses hex text into a fresh message; a parse failure fails the calling test.
template <typename Message>
Message Parsed(const std::string& hex) {
  Message message;
  EXPECT_TRUE(message.ParseFromString(Bytes(hex))) << hex;
  return message;
}

// One declared field: how to set it on a fresh message, and the exact bytes that the
// message then serializes to.
template <typename Message>
struct FieldCase {
  const char* field;
  std::function<void(Message*)> set;
  std::string wire;
};

// For every case: setting the field yields exactly its bytes, and parsing those bytes
// stores them in a declared field (nothing is left among the unknown fields) that
// serializes back to the same bytes.
template <typename Message>
void ExpectFieldWireForms(const std::vector<FieldCase<Message>>& cases) {
  for (const FieldCase<Message>& c : cases) {
    SCOPED_TRACE(c.field);
    Message message;
    c.set(&message);
    EXPECT_EQ(Wire(message), c.wire);
    Message parsed;
    ASSERT_TRUE(parsed.ParseFromString(Bytes(c.wire)));
    EXPECT_EQ(Hex(parsed.unknown_fields()), "");
    EXPECT_EQ(Wire(parsed), c.wire);
  }
}

// Every hex text parses without touching a declared field: the bytes are kept, in
// arrival order, as unknown fields and written again unchanged.
template <typename Message>
void ExpectKeptAsUnknown(const std::vector<std::string>& hexes) {
  for (const std::string& hex : hexes) {
    SCOPED_TRACE(hex);
    Message parsed;
    ASSERT_TRUE(parsed.ParseFromString(Bytes(hex)));
    EXPECT_EQ(Hex(parsed.unknown_fields()), Hex(Bytes(hex)));
    EXPECT_EQ(Wire(parsed), Hex(Bytes(hex)));
  }
}

}  // namespace wire_testing
}  // namespace lumenta_vexil

#endif  // UTIL_TESTING_WIRE_TESTING_H_
