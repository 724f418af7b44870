// EmbeddingMatrix: the embeddings of a request's entities (signed 8-bit components, all of
// one length), stored so that the dot products of one embedding with all of them are taken
// several entities at a time, one entity per vector lane.
#ifndef ANNOTATION_ZEPHYL_EMBEDDING_MATRIX_H_
#define ANNOTATION_ZEPHYL_EMBEDDING_MATRIX_H_

#include <stddef.h>
#include <stdint.h>

#include <utility>
#include <vector>

namespace lumenta_vexil {

// Built and read by one thread; const methods may then be called from several threads.
class EmbeddingMatrix {
 public:
  // Ways to take the dot products; every one gives the same exact integers.
  enum class Kernel {
    kPortable,  // plain loops, one entity at a time; the baseline kernel off x86-64
    kSse2,      // 4 entities per 128-bit vector; the baseline kernel of x86-64
    kAvx2,      // 8 entities per 256-bit vector (x86-64 CPUs with AVX2)
  };
  // The kernels this CPU can run, kPortable first; the last is the fastest.
  static std::vector<Kernel> AvailableKernels();
  // The kernel of the build's baseline instruction set, which every CPU it targets runs.
  static Kernel BaselineKernel();
  // The kernel DotsPassingBound runs when none is chosen: the fastest of AvailableKernels()
  // (the CPU as base::DetectedCpuFeatures() reports it), or BaselineKernel() while tests
  // force the baseline copies (base::g_baseline_copies_only_for_testing). Read on every call.
  static Kernel SelectedKernel();

  // count entities of dims components each (1 <= dims <= 65536, so that every dot product is
  // exact in 32 bits); each starts as a zero embedding with inverse norm 0.
  EmbeddingMatrix(size_t dims, size_t count);

  size_t dims() const { return dims_; }
  size_t count() const { return count_; }

  // Entity j (< count) takes the dims bytes at bytes, read as signed 8-bit components, and
  // the inverse norm inverse (1 / sqrt of the sum of its squared components, or 0 for an
  // entity that must never reach a positive bar).
  void Set(size_t j, const char* bytes, double inverse);

  // Appends (j, dot) to *out, in ascending j, for every entity j whose dot product dot with
  // the dims bytes at own passes the bound: (double(dot) * own_inverse) * inverse_j is not
  // below bar (a NaN passes). dot is exact. Runs SelectedKernel().
  void DotsPassingBound(const char* own, double own_inverse, double bar,
                        std::vector<std::pair<size_t, int32_t>>* out) const;
  // The same with a chosen kernel (one of AvailableKernels()).
  void DotsPassingBound(const char* own, double own_inverse, double bar,
                        std::vector<std::pair<size_t, int32_t>>* out, Kernel kernel) const;

  // Entities per block of the stored layout.
  static constexpr size_t kBlock = 8;

 private:
  size_t dims_;
  size_t count_;
  size_t pairs_;   // components taken two at a time: (dims + 1) / 2
  size_t blocks_;  // (count + kBlock - 1) / kBlock
  // Block b, component pair p, entity lane l, half h at ((b * pairs + p) * kBlock + l) * 2 + h:
  // one load reads a pair of components of consecutive entities, the form a multiply-add of
  // 16-bit pairs into 32-bit sums takes. The odd last component's partner is 0, as are the
  // entities past count.
  std::vector<int16_t> components_;
  std::vector<double> inverse_;  // blocks * kBlock, 0 past count
};

}  // namespace lumenta_vexil

#endif  // ANNOTATION_ZEPHYL_EMBEDDING_MATRIX_H_
