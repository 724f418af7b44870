// Test support: runs Debian's /usr/bin/python3 (which has the Python packages the tests rely
// on) as a reference implementation, so tests compare against code nobody here wrote.
#ifndef UTIL_TESTING_PYTHON_ORACLE_H_
#define UTIL_TESTING_PYTHON_ORACLE_H_

#include <string>
#include <vector>

namespace lumenta_test {

// Runs `script` with /usr/bin/python3, its standard input holding `input`, and returns what it
// wrote to standard output. The script may call read_records(data) and write_records(records),
// which frame byte strings as SplitRecords and JoinRecords do. A script that cannot be run or
// exits with an error fails the calling test (non-fatally); whatever it printed is returned.
std::string RunPython(const std::string& script, const std::string& input = "");

// Applies the Python expression `function` (for example "lambda b: b.hex().encode()") to each
// input as `bytes`, after running `prelude` (imports). The function returns a bytes-like value,
// or None for a failure. The results come back in order, a failure as the single string
// "<None>". A script that fails, or gives a different number of results, fails the calling
// test and gives an empty vector.
std::vector<std::string> PythonMap(const std::string& prelude, const std::string& function,
                                   const std::vector<std::string>& inputs);

// Splits data framed as length-prefixed records (4-byte little-endian length, then the bytes),
// as write_records writes them.
std::vector<std::string> SplitRecords(const std::string& data);

// Frames strings as SplitRecords reads them; read_records reads them on the Python side.
std::string JoinRecords(const std::vector<std::string>& records);

}  // namespace lumenta_test

#endif  // UTIL_TESTING_PYTHON_ORACLE_H_
