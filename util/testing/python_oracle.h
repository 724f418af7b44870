// Test helper: runs a Python script under Debian's /usr/bin/python3 (which has the Python
// packages tests rely on) and returns what it prints, so tests can compare against values
// computed by code nobody here wrote.

#ifndef UTIL_TESTING_PYTHON_ORACLE_H_
#define UTIL_TESTING_PYTHON_ORACLE_H_

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace testing_util {

// Runs `script` with `input` on its standard input and returns its standard output; an empty
// string when python3 cannot be started.
inline std::string RunPython(const std::string& script, const std::string& input) {
  char dir[] = "/tmp/python_oracle_XXXXXX";
  if (mkdtemp(dir) == nullptr) return "";
  const std::string script_path = std::string(dir) + "/oracle.py";
  const std::string input_path = std::string(dir) + "/input.txt";
  std::ofstream(script_path) << script;
  std::ofstream(input_path) << input;
  const std::string command = "/usr/bin/python3 " + script_path + " < " + input_path;
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0) output.append(buf, n);
    pclose(pipe);
  }
  unlink(script_path.c_str());
  unlink(input_path.c_str());
  rmdir(dir);
  return output;
}

}  // namespace testing_util

#endif  // UTIL_TESTING_PYTHON_ORACLE_H_
