// Test support: runs Debian's Python 3 as a reference implementation for the UTF-8 tests.
#ifndef UTIL_UTF8_INTERNAL_PYTHON_ORACLE_H_
#define UTIL_UTF8_INTERNAL_PYTHON_ORACLE_H_

#include <string>
#include <vector>

namespace lumenta_test {

// Runs `script` with /usr/bin/python3, its standard input holding `input`, and returns
// what it wrote to standard output. A failing script fails the calling test fatally.
std::string RunPython(const std::string& script, const std::string& input = "");

// The UTF-8 form (surrogates through "surrogatepass") of every code point 0..U+10FFFF,
// indexed by code point, as Python's encoder writes it.
std::vector<std::string> PythonUtf8Encodings();

// Splits the output of a script that wrote length-prefixed records (4-byte little-endian
// length, then the bytes).
std::vector<std::string> SplitRecords(const std::string& data);

// Joins strings as SplitRecords reads them; the Python side reads them with read_records
// (defined at the top of every script RunPython runs).
std::string JoinRecords(const std::vector<std::string>& records);

}  // namespace lumenta_test

#endif  // UTIL_UTF8_INTERNAL_PYTHON_ORACLE_H_
