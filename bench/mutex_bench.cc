// Uncontended lock and unlock: base::Mutex (which also broadcasts its condition variable on
// every unlock) against std::mutex.

#include <mutex>

#include "base/port/mutex.h"
#include "benchmark/benchmark.h"

namespace {

void BM_LockUnlock_Ours(benchmark::State& state) {
  base::Mutex mu;
  for (auto _ : state) {
    mu.Lock();
    mu.Unlock();
  }
}

void BM_LockUnlock_Peer(benchmark::State& state) {
  std::mutex mu;
  for (auto _ : state) {
    mu.lock();
    mu.unlock();
  }
}

void BM_StaticLockUnlock_Ours(benchmark::State& state) {
  // A process-wide mutex that no constructor ever ran on, as the library keeps them.
  static base::Mutex mu(base::LINKER_INITIALIZED);
  for (auto _ : state) {
    mu.Lock();
    mu.Unlock();
  }
}

BENCHMARK(BM_LockUnlock_Ours)->Name("base::Mutex lock+unlock/ours");
BENCHMARK(BM_LockUnlock_Peer)->Name("base::Mutex lock+unlock/peer");
BENCHMARK(BM_StaticLockUnlock_Ours)->Name("static base::Mutex lock+unlock/ours");
BENCHMARK(BM_LockUnlock_Peer)->Name("static base::Mutex lock+unlock/peer");

}  // namespace
