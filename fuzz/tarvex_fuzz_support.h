// Fuzz support for the neural-net runtime: plain reference rules for which tensor messages
// the tensor storage accepts, and a way to check that an input refused by design ends the
// process through a fatal check (abort) and not through a memory error.
#ifndef FUZZ_TARVEX_FUZZ_SUPPORT_H_
#define FUZZ_TARVEX_FUZZ_SUPPORT_H_

#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>

#include "learning/tarvex/tarvex.pb.h"

namespace lumenta_fuzz {

// The element count of a shape when it is valid for float tensors (no negative dimension,
// at most 2^31 - 1 bytes), else -1.
inline int64_t FloatCount(int64_t b, int64_t h, int64_t w, int64_t d) {
  if (b < 0 || h < 0 || w < 0 || d < 0) return -1;
  if (b == 0 || h == 0 || w == 0 || d == 0) return 0;
  int64_t bytes = 4;
  for (int64_t dim : {b, h, w, d}) {
    bytes *= dim;
    if (bytes > 0x7fffffff) return -1;
  }
  return bytes / 4;
}

// Whether a float TensorStorage takes the message (FromProto), by its shape and mode.
inline bool FloatFromProtoAccepts(const okalune::tarvex::TensorProto& t) {
  using okalune::tarvex::TensorProto;
  const int64_t count = FloatCount(t.batch(), t.height(), t.width(), t.depth());
  if (count < 0) return false;
  const int64_t bytes = static_cast<int64_t>(t.compressed_data().size());
  switch (t.compress_mode()) {
    case TensorProto::UNCOMPRESSED:
      return t.data_size() == count;
    case TensorProto::INT8:
      return bytes == count;
    case TensorProto::FLOAT16:
      return bytes / 2 >= count && (bytes / 2) * 4 <= 0x7fffffff;
  }
  return true;
}

// Whether to check this refused input in a child process (ExpectFatal): a fork costs tens
// of milliseconds under the sanitizers, so only one refused input in one_in, picked by a hash
// of its bytes (the same input is always picked or not), is checked.
inline bool ShouldCheckRefusal(const uint8_t* data, size_t size, uint32_t one_in) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 16777619u;
  return h % one_in == 0;
}

// Runs body in a child process and aborts this process unless the child ended by SIGABRT,
// as a fatal check ends it (a memory error would end it through the sanitizer instead, and
// a body that returns was expected to fail).
inline void ExpectFatal(const std::function<void()>& body) {
  const pid_t pid = fork();
  if (pid < 0) abort();
  if (pid == 0) {
    // The fuzzer's own handler would take the abort for a crash of its own.
    signal(SIGABRT, SIG_DFL);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 2);  // the fatal record is expected; keep the log quiet
    body();
    _exit(0);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) abort();
  if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGABRT) abort();
}

}  // namespace lumenta_fuzz

#endif  // FUZZ_TARVEX_FUZZ_SUPPORT_H_
