#include "learning/tarvex/gemm.h"

#include <limits.h>
#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <new>
#include <utility>

#include "Eigen/Core"
#include "learning/tarvex/compute_mode.h"
#include "learning/tarvex/float_gemm_kernels.h"
#include "learning/tarvex/quantized_dispatch.h"
#include "strings/strtoint.h"

namespace okalune {
namespace tarvex {

namespace {

// Products below this many multiply-adds stay on the calling thread: the hand-over to a worker
// would cost more than it saves.
constexpr int64_t kMinSplitMultiplyAdds = 100000;

int CurrentComputeMode() { return g_compute_mode.load(std::memory_order_relaxed); }

// The plain loops of modes 1 and 2: one running sum per result, in depth order.
void SimpleGemm(int m, int n, int k, const float* a, const float* b, float* c) {
  for (int i = 0; i < n; ++i) {
    const float* b_col = b + static_cast<int64_t>(i) * k;
    for (int j = 0; j < m; ++j) {
      const float* a_col = a + static_cast<int64_t>(j) * k;
      float sum = 0.0f;
      for (int p = 0; p < k; ++p) sum += a_col[p] * b_col[p];
      c[static_cast<int64_t>(j) * n + i] = sum;
    }
  }
}

// A copy of an operand that shares its buffers but not its per-column lists.
GemmOperand WithoutColumnRanges(const GemmOperand& x) {
  GemmOperand copy;
  copy.rows = x.rows;
  copy.cols = x.cols;
  copy.data = x.data;
  copy.has_range = x.has_range;
  copy.min = x.min;
  copy.max = x.max;
  copy.quantized = x.quantized;
  return copy;
}

// Holds a POSIX mutex from construction to destruction, so that an exception passing through
// the holder's scope releases it.
class PthreadMutexLock {
 public:
  explicit PthreadMutexLock(pthread_mutex_t* mutex) : mutex_(mutex) { pthread_mutex_lock(mutex_); }
  ~PthreadMutexLock() { pthread_mutex_unlock(mutex_); }
  PthreadMutexLock(const PthreadMutexLock&) = delete;
  PthreadMutexLock& operator=(const PthreadMutexLock&) = delete;

 private:
  pthread_mutex_t* const mutex_;
};

// One persistent worker thread and its job slot. The mutex guards the job, the three flags and
// the failure; the worker holds it while it computes, so a waiter gets it only once the half is
// finished.
struct GemmWorker {
  GemmOperand a, b, c;
  pthread_t thread;
  pthread_mutex_t mutex;
  bool started = false;
  pthread_cond_t started_cond;
  bool has_work = false;
  pthread_cond_t work_cond;
  bool done = true;
  pthread_cond_t done_cond;
  // What the last job threw (std::bad_alloc from a kernel), for the caller to throw again once
  // every half is finished; null when it finished normally.
  std::exception_ptr failure;

  GemmWorker() {
    pthread_mutex_init(&mutex, nullptr);
    pthread_cond_init(&started_cond, nullptr);
    pthread_cond_init(&work_cond, nullptr);
    pthread_cond_init(&done_cond, nullptr);
  }
  // Only for a record whose thread never started; a started worker is never destroyed.
  ~GemmWorker() {
    pthread_cond_destroy(&done_cond);
    pthread_cond_destroy(&work_cond);
    pthread_cond_destroy(&started_cond);
    pthread_mutex_destroy(&mutex);
  }

  [[noreturn]] void Run() {
    pthread_mutex_lock(&mutex);
    started = true;
    pthread_cond_signal(&started_cond);
    pthread_mutex_unlock(&mutex);
    for (;;) {
      pthread_mutex_lock(&mutex);
      while (!has_work) pthread_cond_wait(&work_cond, &mutex);
      // An exception must not leave the thread (that ends the process): it goes to the caller.
      try {
        DispatchGemm(a, b, c);
      } catch (...) {
        failure = std::current_exception();
      }
      has_work = false;
      done = true;
      pthread_cond_signal(&done_cond);
      pthread_mutex_unlock(&mutex);
    }
  }
};

void* GemmWorkerMain(void* arg) { static_cast<GemmWorker*>(arg)->Run(); }

// The process's workers, at most two. The pool is never destroyed: at exit its workers are
// still parked on their condition variables, which must stay valid (destroying a condition
// variable that a thread waits on can hang the exit).
class GemmWorkerPool {
 public:
  GemmWorkerPool() { pthread_mutex_init(&mutex_, nullptr); }

  // Computes the product split along dimension `split_size` (m, or n when m is 1). Throws what
  // a half's kernel threw (std::bad_alloc), only once no worker writes into c any more.
  void Run(const GemmOperand& a, const GemmOperand& b, const GemmOperand& c, int split_size) {
    const int m = a.cols, n = b.cols, k = a.rows;
    PthreadMutexLock lock(&mutex_);
    // Every worker is found or made before the first half is handed out: making one may fail,
    // and a half whose worker cannot be made is computed by this thread.
    GemmWorker* workers[kHalves];
    int made = 0;
    for (GemmWorker*& worker : workers) {
      worker = WorkerAt(made);
      if (worker != nullptr) ++made;
    }
    // From here until every worker has finished, nothing may leave this function by an
    // exception: building and handing over the halves cannot throw, and what the halves of
    // this thread throw is kept until the end.
    GemmOperand own[kHalves][3];
    int own_count = 0;
    const int chunk = split_size / 2 + split_size % 2;
    for (int half = 0, start = 0; start < split_size; ++half, start += chunk) {
      const int count = std::min(start + chunk, split_size) - start;
      const bool along_m = m != 1;
      const int64_t a_off = along_m ? start : 0;
      const int64_t b_off = along_m ? 0 : start;
      const int sub_m = along_m ? count : 1;
      const int sub_n = along_m ? n : count;
      GemmOperand sub_a = WithoutColumnRanges(a), sub_b = WithoutColumnRanges(b),
                  sub_c = WithoutColumnRanges(c);
      sub_a.rows = k;
      sub_a.cols = sub_m;
      Offset(&sub_a, a_off * k);
      sub_b.rows = k;
      sub_b.cols = sub_n;
      Offset(&sub_b, b_off * k);
      sub_c.rows = sub_n;
      sub_c.cols = sub_m;
      Offset(&sub_c, b_off + a_off * n);

      GemmWorker* worker = workers[half];
      if (worker == nullptr) {
        // No worker: this thread computes the half once the others are handed out.
        own[own_count][0] = std::move(sub_a);
        own[own_count][1] = std::move(sub_b);
        own[own_count][2] = std::move(sub_c);
        ++own_count;
        continue;
      }
      pthread_mutex_lock(&worker->mutex);
      worker->a = std::move(sub_a);
      worker->b = std::move(sub_b);
      worker->c = std::move(sub_c);
      worker->done = false;
      worker->has_work = true;
      pthread_cond_signal(&worker->work_cond);
      pthread_mutex_unlock(&worker->mutex);
    }
    std::exception_ptr failure;
    for (int i = 0; i < own_count; ++i) {
      try {
        DispatchGemm(std::move(own[i][0]), std::move(own[i][1]), std::move(own[i][2]));
      } catch (...) {
        if (failure == nullptr) failure = std::current_exception();
      }
    }
    for (GemmWorker* worker : workers) {
      if (worker == nullptr) continue;
      pthread_mutex_lock(&worker->mutex);
      while (!worker->done) pthread_cond_wait(&worker->done_cond, &worker->mutex);
      if (worker->failure != nullptr) {
        if (failure == nullptr) failure = worker->failure;
        worker->failure = nullptr;
      }
      pthread_mutex_unlock(&worker->mutex);
    }
    if (failure != nullptr) std::rethrow_exception(failure);
  }

 private:
  // A product is cut into this many halves, each for a worker of its own.
  static constexpr int kHalves = 2;

  static void Offset(GemmOperand* x, int64_t elements) {
    if (x->data != nullptr) x->data += elements;
    if (x->quantized != nullptr) x->quantized += elements;
  }

  // The worker at `index`, made and started when the list is that short; null when it cannot
  // be made (no memory for its record or the list, or no thread): the list then stays as it
  // was, and a later product tries again. Never throws. Requires mutex_.
  GemmWorker* WorkerAt(int index) {
    if (index < static_cast<int>(workers_.size())) return workers_[index].get();
    std::unique_ptr<GemmWorker> worker;
    try {
      // Room in the list first: once the thread runs, its record must never be destroyed.
      workers_.reserve(kHalves);
      worker = std::make_unique<GemmWorker>();
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
    pthread_mutex_lock(&worker->mutex);
    if (pthread_create(&worker->thread, nullptr, GemmWorkerMain, worker.get()) != 0) {
      pthread_mutex_unlock(&worker->mutex);
      return nullptr;
    }
    while (!worker->started) pthread_cond_wait(&worker->started_cond, &worker->mutex);
    pthread_mutex_unlock(&worker->mutex);
    workers_.push_back(std::move(worker));  // within the room reserved above: cannot throw
    return workers_.back().get();
  }

  std::vector<std::unique_ptr<GemmWorker>> workers_;
  pthread_mutex_t mutex_;  // held for a whole split product
};

void ParallelGemm(const GemmOperand& a, const GemmOperand& b, const GemmOperand& c) {
  const int m = a.cols, n = b.cols, k = a.rows;
  const int split_size = m == 1 ? n : m;
  const int threads = std::min(GemmThreadCount(), 2);
  const int64_t multiply_adds = static_cast<int64_t>(m) * n * k;
  if (split_size < threads || threads <= 1 || multiply_adds < kMinSplitMultiplyAdds) {
    DispatchGemm(a, b, c);
    return;
  }
  static GemmWorkerPool* const pool = new GemmWorkerPool;
  pool->Run(a, b, c, split_size);
}

}  // namespace

int GemmThreadCount() {
  const int override_count = g_num_threads_override.load(std::memory_order_relaxed);
  if (override_count != 0) return override_count;
  static const int count = [] {
    const char* text = getenv("TARVEX_NUM_THREADS");
    long value = text != nullptr ? strto32_adapter(text, nullptr, 10) : 0;
    if (value == 0) value = sysconf(_SC_NPROCESSORS_CONF);
    return static_cast<int>(std::clamp<long>(value, 1, INT_MAX));
  }();
  return count;
}

void FloatGemm(bool, bool, bool, int m, int n, int k, float, const float* a, int, const float* b,
               int, float, float* c, int) {
  if (k == 0) {
    Eigen::Map<Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>>(c, m, n)
        .setZero();
    return;
  }
  TARVEX_SELECTED_KERNEL_COPY(kFloatGemmKernels).multiply(m, n, k, a, b, c);
}

void ReferenceGemm(bool transpose_a, bool transpose_b, bool transpose_c, int m, int n, int k,
                   const float* a, int lda, const float* b, int ldb, float* c, int ldc) {
  for (int64_t j = 0; j < n; ++j) {
    for (int64_t i = 0; i < m; ++i) {
      float t = 0.0f;
      for (int64_t p = 0; p < k; ++p) {
        const float a_ip = transpose_a == transpose_c ? a[i + p * lda] : a[i * lda + p];
        const float b_pj = transpose_b == transpose_c ? b[j * ldb + p] : b[j + p * ldb];
        t = std::fma(a_ip, b_pj, t);
      }
      (transpose_c ? c[i * ldc + j] : c[i + j * ldc]) = t;
    }
  }
}

void DispatchGemm(GemmOperand a, GemmOperand b, GemmOperand c) {
  const int mode = CurrentComputeMode();
  const int m = a.cols, n = b.cols, k = a.rows;
  switch (mode) {
    case kComputeFloat:
    case kComputeFloatOther:
      FloatGemm(false, true, true, m, n, k, 1.0f, a.data, k, b.data, k, 0.0f, c.data, n);
      break;
    case kComputeFloatSimple:
    case kComputeFloatSimpleAlt:
      SimpleGemm(m, n, k, a.data, b.data, c.data);
      break;
    case kComputeFakeQuantized:
    case kComputeEightBitGemm:
    case kComputeEightBit:
    case kComputeEightBitReduced:
      DispatchQuantizedGemm(mode, a, b, c);
      break;
    default:
      break;  // no kernel: c keeps what it held
  }
}

void RunGemm(const GemmOperand& a, const GemmOperand& b, const GemmOperand& c) {
  const int mode = CurrentComputeMode();
  if (mode == kComputeEightBit || mode == kComputeEightBitReduced) {
    DispatchGemm(a, b, c);  // gemmlowp has threads of its own
  } else if (GemmThreadCount() > 1) {
    ParallelGemm(a, b, c);
  } else {
    DispatchGemm(a, b, c);
  }
}

}  // namespace tarvex
}  // namespace okalune
