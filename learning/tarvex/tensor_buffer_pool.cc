#include "learning/tarvex/tensor_buffer_pool.h"

#include <malloc.h>
#include <stdlib.h>

#include <cstdint>
#include <unordered_map>

#include "base/logging.h"
#include "base/port/mutex.h"

namespace okalune {
namespace tarvex {
namespace {

// When false, the pool is bypassed for plain malloc/free. Nothing changes it.
const bool g_buffer_pool_enabled = true;

struct PooledBlock {
  size_t size;  // allocated bytes
  size_t used;  // 0 when free, else the (rounded) size its user asked for
};

// The pool's state; exists from the first pooled allocation until nothing is in use.
struct BlockTable {
  BlockTable() : blocks(10) {}
  std::unordered_map<const void*, PooledBlock> blocks;
  size_t in_use_bytes = 0;
  size_t pooled_bytes = 0;
};

base::Mutex pool_mutex(base::LINKER_INITIALIZED);
BlockTable* table = nullptr;  // guarded by pool_mutex
int alignment = 0;            // guarded by pool_mutex

size_t RoundToAlignment(size_t size) {
  if (alignment != 0) {
    const uint32_t low = static_cast<uint32_t>(size) & static_cast<uint32_t>(alignment - 1);
    if (low != 0) size += alignment - low;
  }
  return size;
}

// Frees every free block of the table. Requires pool_mutex.
void FreeFreeBlocks() {
  for (auto it = table->blocks.begin(); it != table->blocks.end();) {
    if (it->second.used == 0) {
      table->pooled_bytes -= it->second.size;
      free(const_cast<void*>(it->first));
      it = table->blocks.erase(it);
    } else {
      ++it;
    }
  }
}

void* NewBlock(size_t size) {
  void* block = alignment > 0 ? memalign(alignment, size) : malloc(size);
  if (block == nullptr) {
    LOG(FATAL) << "Tensor buffer pool: the system refused a block of " << size << " bytes.";
  }
  return block;
}

}  // namespace

void* TensorBufferPool::Allocate(size_t size) {
  if (!g_buffer_pool_enabled) return malloc(size);
  if (size == 0) return nullptr;
  base::MutexLock lock(&pool_mutex);
  if (table == nullptr) table = new BlockTable;
  size = RoundToAlignment(size);

  if (!table->blocks.empty()) {
    // Reuse the smallest free block that holds size but less than twice size.
    auto best = table->blocks.end();
    for (auto it = table->blocks.begin(); it != table->blocks.end(); ++it) {
      const PooledBlock& b = it->second;
      if (b.used == 0 && b.size >= size && b.size / 2 < size &&
          (best == table->blocks.end() || b.size < best->second.size)) {
        best = it;
      }
    }
    if (best != table->blocks.end()) {
      best->second.used = size;
      table->in_use_bytes += size;
      return const_cast<void*>(best->first);
    }

    // Grow the largest free block that holds at least half of size.
    if (alignment == 0) {
      auto grow = table->blocks.end();
      for (auto it = table->blocks.begin(); it != table->blocks.end(); ++it) {
        const PooledBlock& b = it->second;
        if (b.used == 0 && b.size >= size / 2 && b.size < size &&
            (grow == table->blocks.end() || b.size > grow->second.size)) {
          grow = it;
        }
      }
      if (grow != table->blocks.end()) {
        const size_t old_size = grow->second.size;
        void* grown = realloc(const_cast<void*>(grow->first), size);
        // When realloc fails the old block is untouched and stays recorded as free; a new
        // block is made below instead.
        if (grown != nullptr) {
          table->blocks.erase(grow);
          table->blocks[grown] = PooledBlock{size, size};
          table->pooled_bytes += size - old_size;
          table->in_use_bytes += size;
          return grown;
        }
      }
    }
  }

  void* block = NewBlock(size);
  table->blocks[block] = PooledBlock{size, size};
  table->pooled_bytes += size;
  table->in_use_bytes += size;
  return block;
}

void TensorBufferPool::Release(const void* buffer, size_t size) {
  if (!g_buffer_pool_enabled) {
    free(const_cast<void*>(buffer));
    return;
  }
  if (buffer == nullptr) return;
  base::MutexLock lock(&pool_mutex);
  size = RoundToAlignment(size);
  PooledBlock* block = nullptr;
  if (table != nullptr) {
    auto it = table->blocks.find(buffer);
    if (it != table->blocks.end() && it->second.used != 0) block = &it->second;
  }
  if (block == nullptr) {
    LOG(FATAL) << "Tensor buffer pool: released buffer " << buffer
               << " is not one the pool handed out.";
  }
  block->used = 0;
  table->in_use_bytes -= size;

  if (table->pooled_bytes > 2 * table->in_use_bytes && table->pooled_bytes != table->in_use_bytes) {
    FreeFreeBlocks();
  }
  if (table->in_use_bytes == 0) {
    FreeFreeBlocks();
    delete table;
    table = nullptr;
  }
}

void TensorBufferPool::FreeUnused() {
  if (!g_buffer_pool_enabled) return;
  base::MutexLock lock(&pool_mutex);
  if (table != nullptr && table->in_use_bytes != table->pooled_bytes) FreeFreeBlocks();
}

void TensorBufferPool::GetStats(size_t* in_use, size_t* pooled) {
  base::MutexLock lock(&pool_mutex);
  *in_use = table == nullptr ? 0 : table->in_use_bytes;
  *pooled = table == nullptr ? 0 : table->pooled_bytes;
}

void TensorBufferPool::SetAlignment(int new_alignment) {
  base::MutexLock lock(&pool_mutex);
  alignment = new_alignment;
}

}  // namespace tarvex
}  // namespace okalune
