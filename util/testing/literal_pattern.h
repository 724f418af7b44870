// Test support: death-test patterns that match a message literally.
#ifndef UTIL_TESTING_LITERAL_PATTERN_H_
#define UTIL_TESTING_LITERAL_PATTERN_H_

#include <string>

namespace lumenta_test {

// The text as a regular expression that matches exactly itself.
inline std::string Literal(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) out += '\\';
    out += c;
  }
  return out;
}

}  // namespace lumenta_test

#endif  // UTIL_TESTING_LITERAL_PATTERN_H_
