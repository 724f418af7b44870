// Test helper for the strings tests: runs a function of Debian's /usr/bin/python3 over byte
// strings, so that results can be compared with code nobody here wrote.
#ifndef STRINGS_PYTHON_ORACLE_FOR_TEST_H_
#define STRINGS_PYTHON_ORACLE_FOR_TEST_H_

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace strings_test {

// The Python expression `function` (for example "lambda b: b.hex().encode()") is applied to
// each input as `bytes`; it returns `bytes`, or None for a failure. The results come back in
// order, a failure as the single string "<None>". A script that fails to run fails the
// calling test and gives an empty vector.
inline std::vector<std::string> PythonMap(const std::string& prelude, const std::string& function,
                                          const std::vector<std::string>& inputs) {
  static const char kHex[] = "0123456789abcdef";
  char dir[] = "/tmp/strings_oracle_XXXXXX";
  if (mkdtemp(dir) == nullptr) {
    ADD_FAILURE() << "mkdtemp failed";
    return {};
  }
  const std::string script_path = std::string(dir) + "/oracle.py";
  const std::string input_path = std::string(dir) + "/input.txt";
  {
    std::ofstream script(script_path);
    script << "import sys\n" << prelude << "\n"
           << "f = " << function << "\n"
           << "for line in sys.stdin:\n"
           << "    r = f(bytes.fromhex(line.strip()[1:]))\n"
           << "    sys.stdout.write('-\\n' if r is None else 'x' + r.hex() + '\\n')\n";
    std::ofstream input(input_path);
    for (const std::string& s : inputs) {
      input << 'x';
      for (unsigned char c : s) input << kHex[c >> 4] << kHex[c & 15];
      input << '\n';
    }
  }
  const std::string command = "/usr/bin/python3 " + script_path + " < " + input_path;
  std::string output;
  int status = -1;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0) output.append(buf, n);
    status = pclose(pipe);
  }
  unlink(script_path.c_str());
  unlink(input_path.c_str());
  rmdir(dir);
  std::vector<std::string> results;
  size_t pos = 0;
  while (pos < output.size()) {
    size_t eol = output.find('\n', pos);
    if (eol == std::string::npos) eol = output.size();
    const std::string line = output.substr(pos, eol - pos);
    pos = eol + 1;
    if (line == "-") {
      results.push_back("<None>");
      continue;
    }
    std::string bytes;
    for (size_t i = 1; i + 1 < line.size(); i += 2) {
      bytes.push_back(static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16)));
    }
    results.push_back(bytes);
  }
  if (status != 0 || results.size() != inputs.size()) {
    ADD_FAILURE() << "python3 oracle failed (status " << status << ", " << results.size()
                  << " results for " << inputs.size() << " inputs)";
    return {};
  }
  return results;
}

}  // namespace strings_test

#endif  // STRINGS_PYTHON_ORACLE_FOR_TEST_H_
