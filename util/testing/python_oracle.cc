/*
 * Runs reference scripts with python3: Run writes the prelude and script into a fresh ScratchDir,
 * runs them through RunCommand and turns a nonzero exit into a non-fatal test failure. PythonMap
 * wraps a function in a script, sends its inputs framed by JoinRecords and reads the results with
 * SplitRecords; the prelude's read_records and write_records use the same framing, a 4-byte
 * little-endian length before each byte string.
 */
#include "util/testing/python_oracle.h"

#include <fstream>
#include <utility>

#include "gtest/gtest.h"
#include "util/testing/run_command.h"
#include "util/testing/scratch_dir.h"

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

// Runs the script as RunPython says; false after failing the calling test.
bool Run(const std::string& script, const std::string& input, std::string* output) {
  // The directory, and the script in it, are removed when Run returns.
  ScratchDir dir("python_oracle");
  const std::string script_path = dir.Path("oracle.py");
  {
    std::ofstream file(script_path, std::ios::binary);
    file << kPrelude << script;
    // The flush shows whether the whole script reached the file before python3 reads it.
    if (!file.flush()) {
      ADD_FAILURE() << "cannot write the python3 script in " << dir.path();
      return false;
    }
  }
  CommandResult run = RunCommand({"/usr/bin/python3", script_path}, input);
  *output = std::move(run.output);
  if (run.exit_status != 0) {
    ADD_FAILURE() << "python3 failed (exit status " << run.exit_status << ") running:\n" << script;
    return false;
  }
  return true;
}

}  // namespace

std::string RunPython(const std::string& script, const std::string& input) {
  std::string output;
  // Run has already failed the test when it returns false.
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
    // Drops the x marker: an empty bytes result arrives as "x" and becomes an empty string, unlike
    // None's "-".
    results.push_back(r == "-" ? "<None>" : r.substr(1));
  }
  return results;
}

std::vector<std::string> SplitRecords(const std::string& data) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i + 4 <= data.size()) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(data.data() + i);
    // Little-endian: bytes 05 00 00 00 give n = 5; the top byte is widened first so shifting it by
    // 24 stays out of int's sign bit.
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
