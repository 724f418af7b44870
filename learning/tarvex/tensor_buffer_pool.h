// TensorBufferPool: the process-wide allocator of tensor element buffers. Released blocks are
// kept and handed out again to later requests of a similar size, so that the tensors of one
// compute context reuse the memory of the previous call; the pool trims itself when less than
// half of what it holds is in use and frees everything when nothing is in use.
#ifndef LEARNING_TARVEX_TENSOR_BUFFER_POOL_H_
#define LEARNING_TARVEX_TENSOR_BUFFER_POOL_H_

#include <stddef.h>

namespace okalune {
namespace tarvex {

// All operations are static and thread-safe: one process-wide mutex guards the pool's blocks
// and totals, so every thread's request may get any thread's free block. The system
// allocator is called outside the mutex, except for growing a block. Allocate and Release
// take (amortised) time logarithmic in the number of free blocks, however many blocks are
// handed out (the weights of every loaded graph are), and trimming walks only the free
// blocks. The buffers are plain memory: a reused block keeps the bytes of its previous user.
//
// Memory for the pool's own records is taken only by Allocate: giving buffers back (Release,
// the end of a ReleaseScope, FreeUnused, trimming and teardown) allocates nothing and never
// throws, so destructors may give their buffers back while memory runs short.
//
// One allocation on that path is the system loader's, not the pool's: Release and ReleaseScope
// use a thread-local batch. In a shared library loaded while the process runs (dlopen,
// System.loadLibrary), the loader makes the library's thread-local block for a thread the first
// time that thread touches any of the library's thread-local variables: about 1 KB (the batch
// and the library's few other such variables; 1,088 bytes in the x86-64 build), once per
// thread, freed when the thread ends. So a thread's first Release or ReleaseScope (on the
// thread that closes an engine, or the Java safety net's) may allocate, and a loader that
// cannot ends the process (the GNU C library's does) instead of throwing. FreeUnused touches no
// thread-local variable. A library that is part of the program from its start gets its
// thread-local block with each thread, and nothing is allocated.
class TensorBufferPool {
 public:
  // A buffer of at least size bytes (size rounded up to the alignment when one is set), or
  // null for size 0. A reused block lies within [size, 2 * size); otherwise a free block in
  // [size / 2, size) is grown, or a new block is made. An allocation the system refuses ends
  // the process with a message naming the size. Throws std::bad_alloc when the pool's records
  // of a new block cannot be made (operator new fails); the pool's blocks and totals are then
  // exactly as before the call.
  static void* Allocate(size_t size);

  // Gives back a buffer that Allocate returned; size must be the size asked for then. Null is
  // ignored. A pointer the pool did not hand out (or already got back) ends the process.
  static void Release(const void* buffer, size_t size);

  // Returns every free block to the system.
  static void FreeUnused();

  // Batches the Release calls of one thread with a FreeUnused after them. While a scope lives,
  // its thread's Release calls are only collected; its destructor carries them out in order and
  // then calls FreeUnused, taking the mutex once for all of it (once per 64 releases when there
  // are more). Other threads see the same as those calls made one after another with none of
  // theirs in between (or between two groups of 64), at the scope's end. Scopes do not nest.
  class ReleaseScope {
   public:
    ReleaseScope();
    ~ReleaseScope();
    ReleaseScope(const ReleaseScope&) = delete;
    ReleaseScope& operator=(const ReleaseScope&) = delete;
  };

  // The bytes handed out (as requested) and the bytes the pool holds; 0 and 0 while the pool
  // is empty.
  static void GetStats(size_t* in_use, size_t* pooled);

  // Blocks are made with memalign(alignment) and sizes rounded up to multiples of it; 0 (the
  // default) means no alignment. alignment must be 0 or a power of two.
  static void SetAlignment(int alignment);
};

}  // namespace tarvex
}  // namespace okalune

#endif  // LEARNING_TARVEX_TENSOR_BUFFER_POOL_H_
