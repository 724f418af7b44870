/*
 * Runs a Python 3 script as a reference for tests and moves byte strings between it and C++ as
 * length-prefixed records. RunPython prepends kPrelude to the script, so read_records and
 * write_records are always defined. It writes the script and the input to temporary files, runs
 * python3 with the input file as standard input, collects standard output and removes both files.
 * SplitRecords and JoinRecords use the prelude's framing: a 4-byte little-endian length, then the
 * bytes. PythonUtf8Encodings combines these to fetch Python's UTF-8 form of every code point.
 */
#include "util/utf8/internal/python_oracle.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "gtest/gtest.h"

namespace lumenta_test {
namespace {

// Helpers every script can use: records in and out, as the C++ side frames them.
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

// Creates a unique file from a path template, writes content to it and returns its path, or an
// empty string when mkstemp fails. TMPDIR is used when it is set and non-empty, else /tmp.
std::string WriteTemp(const std::string& tag, const std::string& content) {
  const char* dir = getenv("TMPDIR");
  std::string path = std::string(dir && *dir ? dir : "/tmp") + "/utf8_oracle_" + tag + "_" +
                     std::to_string(getpid()) + "_XXXXXX";
  // mkstemp replaces the trailing XXXXXX in place, so it needs a writable NUL-terminated copy; the
  // returned path is read back from that copy.
  std::vector<char> buf(path.begin(), path.end());
  buf.push_back('\0');
  const int fd = mkstemp(buf.data());
  if (fd < 0) return "";
  size_t done = 0;
  // write may accept fewer bytes than asked, so the loop resumes after what was written. A result
  // of 0 or an error stops it, and the file keeps the bytes written so far.
  while (done < content.size()) {
    const ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n <= 0) break;
    done += n;
  }
  close(fd);
  return std::string(buf.data());
}

}  // namespace

std::string RunPython(const std::string& script, const std::string& input) {
  const std::string script_path = WriteTemp("script", std::string(kPrelude) + script);
  const std::string input_path = WriteTemp("input", input);
  std::string output;
  if (script_path.empty() || input_path.empty()) {
    ADD_FAILURE() << "cannot write temporary files";
    return output;
  }
  // The shell that popen starts redirects the input file to the script's standard input.
  const std::string command = "/usr/bin/python3 " + script_path + " < " + input_path;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "cannot run " << command;
  } else {
    char buf[1 << 16];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0) output.append(buf, n);
    const int status = pclose(pipe);
    // ADD_FAILURE records a failure and lets the test go on; the output read so far is still
    // returned.
    if (status != 0) ADD_FAILURE() << "python3 failed (" << status << ") running:\n" << script;
  }
  // Both temporary files are removed whether or not python3 could be started.
  unlink(script_path.c_str());
  unlink(input_path.c_str());
  return output;
}

std::vector<std::string> SplitRecords(const std::string& data) {
  std::vector<std::string> out;
  size_t i = 0;
  // A tail shorter than 4 bytes is ignored. When a length runs past the end, substr keeps only the
  // bytes left and i passes the end, which ends the loop. Example: 02 00 00 00 'a' 'b' gives one
  // record "ab".
  while (i + 4 <= data.size()) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(data.data() + i);
    // p[3] is widened before the shift, so a top byte of 0x80 or more cannot overflow a shifted
    // int.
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
    // Only the low 32 bits of the size are written, low byte first, which is the order struct '<I'
    // reads on the Python side.
    const char len[4] = {static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF),
                         static_cast<char>((n >> 16) & 0xFF), static_cast<char>(n >> 24)};
    out.append(len, 4);
    out += r;
  }
  return out;
}

std::vector<std::string> PythonUtf8Encodings() {
  // range(0x110000) yields one record per code point, so index c holds the encoding of c;
  // surrogatepass makes U+D800..U+DFFF encode as three bytes instead of raising.
  return SplitRecords(RunPython(
      "write_records(chr(c).encode('utf-8', 'surrogatepass') for c in range(0x110000))\n"));
}

}  // namespace lumenta_test
