#include "util/testing/python_oracle.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "gtest/gtest.h"

namespace lumenta_test {
namespace {

// Defined ahead of every script: records in and out, framed as on the C++ side.
const char kPrelude[] = R"PY(
import struct, sys
def read_records(data):
    out, i = [], 0
    while i < len(data):
        (n,) = struct.unpack_from('<I', data, i)
        out.append(data[i + 4:i + 4 + n])
        i += 4 + n
    return out
def write_records(records):
    w = sys.stdout.buffer
    for r in records:
        w.write(struct.pack('<I', len(r)))
        w.write(r)
)PY";

bool WriteFile(const std::string& path, const std::string& content) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = fwrite(content.data(), 1, content.size(), f) == content.size();
  return fclose(f) == 0 && ok;
}

// Runs the script as RunPython says; false after failing the calling test.
bool Run(const std::string& script, const std::string& input, std::string* output) {
  const char* tmp = getenv("TMPDIR");
  std::string dir =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/python_oracle_XXXXXX";
  if (mkdtemp(&dir[0]) == nullptr) {
    ADD_FAILURE() << "cannot make a temporary directory for python3";
    return false;
  }
  const std::string script_path = dir + "/oracle.py";
  const std::string input_path = dir + "/input";
  bool ok = false;
  if (!WriteFile(script_path, std::string(kPrelude) + script) || !WriteFile(input_path, input)) {
    ADD_FAILURE() << "cannot write the python3 script or its input in " << dir;
  } else {
    const std::string command = "/usr/bin/python3 " + script_path + " < " + input_path;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
      ADD_FAILURE() << "cannot run " << command;
    } else {
      char buf[1 << 16];
      size_t n;
      while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0) output->append(buf, n);
      const int status = pclose(pipe);
      ok = status == 0;
      if (!ok) ADD_FAILURE() << "python3 failed (" << status << ") running:\n" << script;
    }
  }
  unlink(script_path.c_str());
  unlink(input_path.c_str());
  rmdir(dir.c_str());
  return ok;
}

}  // namespace

std::string RunPython(const std::string& script, const std::string& input) {
  std::string output;
  Run(script, input, &output);
  return output;
}

std::vector<std::string> PythonMap(const std::string& prelude, const std::string& function,
                                   const std::vector<std::string>& inputs) {
  // Each result comes back as one record: "-" for None, else "x" and the bytes.
  const std::string script = prelude + "\n" + "f = " + function +
                             "\n"
                             "results = []\n"
                             "for b in read_records(sys.stdin.buffer.read()):\n"
                             "    r = f(b)\n"
                             "    results.append(b'-' if r is None else b'x' + r)\n"
                             "write_records(results)\n";
  std::string output;
  if (!Run(script, JoinRecords(inputs), &output)) return {};
  const std::vector<std::string> records = SplitRecords(output);
  if (records.size() != inputs.size()) {
    ADD_FAILURE() << "python3 gave " << records.size() << " results for " << inputs.size()
                  << " inputs, running " << function;
    return {};
  }
  std::vector<std::string> results;
  results.reserve(records.size());
  for (const std::string& r : records) {
    results.push_back(r == "-" ? "<None>" : r.substr(1));
  }
  return results;
}

std::vector<std::string> SplitRecords(const std::string& data) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i + 4 <= data.size()) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(data.data() + i);
    const size_t n = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<size_t>(p[3]) << 24);
    out.push_back(data.substr(i + 4, n));
    i += 4 + n;
  }
  return out;
}

std::string JoinRecords(const std::vector<std::string>& records) {
  std::string out;
  for (const std::string& r : records) {
    const size_t n = r.size();
    const char len[4] = {static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF),
                         static_cast<char>((n >> 16) & 0xFF), static_cast<char>(n >> 24)};
    out.append(len, 4);
    out += r;
  }
  return out;
}

}  // namespace lumenta_test
