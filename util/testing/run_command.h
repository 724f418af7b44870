// Test support: runs a program and captures what it prints, for tests, benchmarks and tools
// that check another program's output.
//
// Threads: RunCommand keeps no state of its own; tests call it from their own thread.
#ifndef UTIL_TESTING_RUN_COMMAND_H_
#define UTIL_TESTING_RUN_COMMAND_H_

#include <string>
#include <vector>

namespace lumenta_test {

struct CommandResult {
  // The program's exit status; -1 when it could not be started or was ended by a signal.
  int exit_status = -1;
  // What it wrote to standard output, followed by standard error when that was merged.
  std::string output;
};

// Runs argv[0] (looked up in PATH when it holds no '/') with the arguments argv[1...], no
// shell involved, its standard input holding `input`. Standard error goes to the caller's
// unless `merge_stderr`, when it is captured into the output as well.
CommandResult RunCommand(const std::vector<std::string>& argv, const std::string& input = "",
                         bool merge_stderr = false);

}  // namespace lumenta_test

#endif  // UTIL_TESTING_RUN_COMMAND_H_
