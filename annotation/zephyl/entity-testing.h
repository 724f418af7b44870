// Test support for the entity annotator's tests: scratch directories for table files and
// death-test patterns that match a text literally.
#ifndef ANNOTATION_ZEPHYL_ENTITY_TESTING_H_
#define ANNOTATION_ZEPHYL_ENTITY_TESTING_H_

#include <stdlib.h>

#include <string>

#include "gtest/gtest.h"

namespace lumenta_vexil {
namespace entity_testing {

// A fresh directory under $TMPDIR (or /tmp), removed with its contents on destruction.
class ScratchDir {
 public:
  ScratchDir() {
    const char* tmp = getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/entity_tables_XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  ~ScratchDir() {
    const std::string command = "rm -rf '" + path_ + "'";
    if (system(command.c_str()) != 0) ADD_FAILURE() << "cannot remove " << path_;
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string Sub(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The text as a regular expression that matches exactly itself.
inline std::string Literal(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) out += '\\';
    out += c;
  }
  return out;
}

}  // namespace entity_testing
}  // namespace lumenta_vexil

#endif  // ANNOTATION_ZEPHYL_ENTITY_TESTING_H_
