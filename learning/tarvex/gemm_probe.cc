// A helper program for gemm_test: runs GEMM entry operations in a fresh process, where the
// thread-count cache and the worker pool start empty, and prints what it saw.
//   gemm_probe threads           prints GemmThreadCount(), then again after changing
//                                TARVEX_NUM_THREADS
//   gemm_probe split M N K       runs one product of a M x K by K x N in mode 1 through RunGemm,
//                                then a second one, and prints the process's thread count
//                                before, after the first and after the second product, and
//                                whether both equal the product computed by DispatchGemm
// The program returns from main right after printing, so a test can time its exit.
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "learning/tarvex/compute_mode.h"
#include "learning/tarvex/gemm.h"

namespace {

using okalune::tarvex::GemmOperand;

int ThreadsInProcess() {
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return -1;
  int count = 0;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count;
}

GemmOperand Operand(int rows, int cols, std::vector<float>* data) {
  GemmOperand x;
  x.rows = rows;
  x.cols = cols;
  x.data = data->data();
  return x;
}

int Split(int m, int n, int k) {
  okalune::tarvex::SetComputeMode(okalune::tarvex::kComputeFloatSimple);
  std::mt19937 random(7);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  std::vector<float> a(static_cast<size_t>(m) * k), b(static_cast<size_t>(n) * k);
  for (float& x : a) x = value(random);
  for (float& x : b) x = value(random);
  std::vector<float> expected(static_cast<size_t>(m) * n), first(expected.size(), -1.0f),
      second(expected.size(), -1.0f);
  okalune::tarvex::DispatchGemm(Operand(k, m, &a), Operand(k, n, &b), Operand(n, m, &expected));
  // A sanitizer runtime may start a thread of its own with the program's first thread; start
  // and end one first, so that only the GEMM workers change the count below.
  try {
    pid_t tid = 0;
    std::thread([&tid] { tid = static_cast<pid_t>(syscall(SYS_gettid)); }).join();
    // A joined thread may still be listed for a moment while it finishes leaving; under
    // qemu-user the emulator wakes the joining thread well before its own thread has ended.
    const std::string task = "/proc/self/task/" + std::to_string(tid);
    for (int i = 0; i < 5000 && access(task.c_str(), F_OK) == 0; ++i) usleep(1000);
  } catch (const std::system_error&) {
    // the variant whose thread creation always fails
  }
  const int before = ThreadsInProcess();
  okalune::tarvex::RunGemm(Operand(k, m, &a), Operand(k, n, &b), Operand(n, m, &first));
  const int after_first = ThreadsInProcess();
  okalune::tarvex::RunGemm(Operand(k, m, &a), Operand(k, n, &b), Operand(n, m, &second));
  const int after_second = ThreadsInProcess();
  const bool equal = memcmp(first.data(), expected.data(), expected.size() * sizeof(float)) == 0 &&
                     memcmp(second.data(), expected.data(), expected.size() * sizeof(float)) == 0;
  printf("%d %d %d %s\n", before, after_first, after_second, equal ? "equal" : "different");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && strcmp(argv[1], "threads") == 0) {
    const int first = okalune::tarvex::GemmThreadCount();
    setenv("TARVEX_NUM_THREADS", "3", 1);
    printf("%d %d\n", first, okalune::tarvex::GemmThreadCount());
    return 0;
  }
  if (argc == 5 && strcmp(argv[1], "split") == 0) {
    return Split(atoi(argv[2]), atoi(argv[3]), atoi(argv[4]));
  }
  fprintf(stderr, "usage: gemm_probe threads | split M N K\n");
  return 2;
}
