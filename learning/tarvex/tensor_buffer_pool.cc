#include "learning/tarvex/tensor_buffer_pool.h"

#include <malloc.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "base/port/mutex.h"

namespace okalune {
namespace tarvex {
namespace {

// When false, the pool is bypassed for plain malloc/free. Nothing changes it.
const bool g_buffer_pool_enabled = true;

// A block of the pool: its address, its allocated size, and 0 when it is free, else the
// (rounded) size its user asked for.
struct PooledBlock {
  const void* address;  // null in an empty slot of the table
  size_t size;
  size_t used;
};

// Every block of the pool by address: an open-addressing hash table with linear probing, at
// most half full, so that a look-up reads a slot or two and touches no other block's record
// (the pool's threads would otherwise pass those records' cache lines back and forth). Only
// Reserve allocates: Insert uses the room it made and Erase never shrinks the table, so that
// giving blocks back never needs memory.
class AddressTable {
 public:
  AddressTable() : slots_(kMinSlots, kEmpty) {}

  size_t size() const { return count_; }

  // The block at address, or null. The pointer is valid until the next Reserve, Insert or
  // Erase.
  PooledBlock* Find(const void* address) {
    for (size_t i = Home(address);; i = (i + 1) & Mask()) {
      if (slots_[i].address == address) return &slots_[i];
      if (slots_[i].address == nullptr) return nullptr;
    }
  }

  // Makes room for `count` blocks, so that Inserts up to that count allocate nothing; a table
  // that has become sparse (less than an eighth used) is made smaller here, so that after the
  // weights of many graphs are gone it does not keep their slots. May throw std::bad_alloc,
  // leaving the blocks as they were.
  void Reserve(size_t count) {
    size_t slot_count = slots_.size();
    while (2 * count > slot_count) slot_count *= 2;
    while (slot_count > kMinSlots && 8 * count < slot_count) slot_count /= 2;
    if (slot_count != slots_.size()) Resize(slot_count);
  }

  // Adds a block whose address is not in the table. Requires room for it (Reserve).
  void Insert(const PooledBlock& block) {
    size_t i = Home(block.address);
    while (slots_[i].address != nullptr) i = (i + 1) & Mask();
    slots_[i] = block;
    ++count_;
  }

  // Removes the block that Find returned.
  void Erase(PooledBlock* block) {
    // Backward-shift deletion: each later entry of the run that the gap now separates from its
    // home slot moves into the gap, which moves on to where that entry was.
    size_t gap = static_cast<size_t>(block - slots_.data());
    for (size_t i = (gap + 1) & Mask(); slots_[i].address != nullptr; i = (i + 1) & Mask()) {
      if (((i - Home(slots_[i].address)) & Mask()) >= ((i - gap) & Mask())) {
        slots_[gap] = slots_[i];
        gap = i;
      }
    }
    slots_[gap] = kEmpty;
    --count_;
  }

 private:
  static constexpr size_t kMinSlots = 16;
  static constexpr PooledBlock kEmpty = {nullptr, 0, 0};

  size_t Mask() const { return slots_.size() - 1; }

  size_t Home(const void* address) const {
    // Fibonacci hashing of the address without the bits that malloc's alignment keeps 0.
    const uint64_t h = (reinterpret_cast<uintptr_t>(address) >> 4) * 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(h >> 32) & Mask();
  }

  void Resize(size_t slot_count) {
    std::vector<PooledBlock> old(slot_count, kEmpty);
    old.swap(slots_);
    count_ = 0;
    for (const PooledBlock& block : old) {
      if (block.address != nullptr) Insert(block);
    }
  }

  std::vector<PooledBlock> slots_;  // a power of two of them
  size_t count_ = 0;
};

// The number of free blocks, changed only with pool_mutex held. Read without the mutex, it
// says whether a request may find a free block and whether FreeUnused has anything to do; a
// thread always reads its own changes.
std::atomic<size_t> free_block_count{0};

// The free blocks by size, then address: the reuse candidate for a request is the first entry
// at or above its size, the growth candidate the last entry below it.
using FreeIndex = std::set<std::pair<size_t, const void*>>;

// The pool's state; exists from the first pooled allocation until nothing is in use. Every
// block is in `blocks`; the free ones are also in `free_blocks`, so that finding a block for a
// request costs a look-up among the free blocks, however many are handed out.
//
// Giving a block back allocates nothing. Each block handed out has an index node waiting for
// its release in spare_nodes, and spare_nodes has room for every node the table has, so that
// moving nodes between it and free_blocks never needs memory. A trim keeps some nodes of the
// blocks it frees (spare_nodes then holds more nodes than blocks handed out), and new blocks
// take those before new nodes are made. Whatever needs memory is made by Allocate before the
// pool changes (ReserveForNewBlock).
struct BlockTable {
  // The most nodes kept beyond those of the blocks handed out.
  static constexpr size_t kMaxIdleNodes = 64;

  BlockTable() { spare_nodes.reserve(kMaxIdleNodes); }

  size_t handed_out() const { return blocks.size() - free_blocks.size(); }
  size_t idle_nodes() const { return spare_nodes.size() - handed_out(); }

  // Makes room for one block more: a slot in `blocks`, and a node for it in *node unless an
  // idle one will do, with room in spare_nodes. May throw std::bad_alloc, leaving the blocks
  // and totals as they were.
  void ReserveForNewBlock(FreeIndex::node_type* node) {
    blocks.Reserve(blocks.size() + 1);
    if (idle_nodes() > 0) return;
    const size_t nodes = spare_nodes.size() + free_blocks.size() + 1;
    if (spare_nodes.capacity() < nodes) {
      spare_nodes.reserve(std::max(nodes, 2 * spare_nodes.capacity()));
    }
    FreeIndex one;
    *node = one.extract(one.emplace(0, nullptr).first);
  }

  // Records a new block of size bytes, handed out whole, with the node ReserveForNewBlock made
  // (empty when an idle node serves). Allocates nothing.
  void AddNewBlock(void* address, size_t size, FreeIndex::node_type node) {
    blocks.Insert(PooledBlock{address, size, size});
    if (!node.empty()) spare_nodes.push_back(std::move(node));
    pooled_bytes += size;
    in_use_bytes += size;
  }

  // Records a block handed out until now as free (in free_blocks and free_block_count), in a
  // waiting node.
  void AddFree(size_t size, const void* address) {
    FreeIndex::node_type node = std::move(spare_nodes.back());
    spare_nodes.pop_back();
    node.value() = {size, address};
    free_blocks.insert(std::move(node));
    free_block_count.store(free_blocks.size(), std::memory_order_relaxed);
  }

  // Takes a block out of free_blocks (and free_block_count) to hand it out; its node waits in
  // spare_nodes for the block's next release.
  void RemoveFree(FreeIndex::iterator it) {
    spare_nodes.push_back(free_blocks.extract(it));
    free_block_count.store(free_blocks.size(), std::memory_order_relaxed);
  }

  AddressTable blocks;
  FreeIndex free_blocks;
  // A node for each block handed out, and up to kMaxIdleNodes more; room for every node.
  std::vector<FreeIndex::node_type> spare_nodes;
  size_t in_use_bytes = 0;
  size_t pooled_bytes = 0;
};

base::Mutex pool_mutex(base::LINKER_INITIALIZED);
BlockTable* table = nullptr;  // guarded by pool_mutex

// Changed only with pool_mutex held; atomic so that Allocate can read it before it takes the
// mutex, to ask the system for a block early (it checks it again under the mutex).
std::atomic<int> alignment{0};

// Holds pool_mutex; takes it spinning a little before blocking. The pool holds the mutex for
// well under a microsecond, far less than it takes to put a thread to sleep and wake it.
class PoolLock {
 public:
  PoolLock() {
    for (int attempt = 0; attempt < 8; ++attempt) {
      if (pool_mutex.TryLock()) return;
      for (int i = 0; i < (1 << (attempt < 6 ? attempt : 6)); ++i) Pause();
    }
    pool_mutex.Lock();
  }
  ~PoolLock() { pool_mutex.Unlock(); }
  PoolLock(const PoolLock&) = delete;
  PoolLock& operator=(const PoolLock&) = delete;

 private:
  static void Pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
  }
};

// Rounds size up to a multiple of a power-of-two alignment (0: none), the AND taken on the
// low 32 bits.
size_t RoundTo(size_t size, int block_alignment) {
  if (block_alignment != 0) {
    const uint32_t low = static_cast<uint32_t>(size) & static_cast<uint32_t>(block_alignment - 1);
    if (low != 0) size += block_alignment - low;
  }
  return size;
}

void* NewBlock(size_t size, int block_alignment) {
  void* block = block_alignment > 0 ? memalign(block_alignment, size) : malloc(size);
  if (block == nullptr) {
    LOG(FATAL) << "Tensor buffer pool: the system refused a block of " << size << " bytes.";
  }
  return block;
}

// Hands out the free block that the reuse or else the growth rule picks for a request of
// size bytes (rounded) and counts it in the totals; null when neither picks one. Allocates
// nothing but the grown block: the block keeps its slot count and its node. Requires
// pool_mutex.
void* TakeFreeBlockFor(size_t size) {
  FreeIndex& free_blocks = table->free_blocks;
  if (free_blocks.empty()) return nullptr;
  // Reuse the smallest free block that holds size but less than twice size.
  auto fit = free_blocks.lower_bound({size, nullptr});
  if (fit != free_blocks.end() && fit->first / 2 < size) {
    void* block = const_cast<void*>(fit->second);
    table->RemoveFree(fit);
    table->blocks.Find(block)->used = size;
    table->in_use_bytes += size;
    return block;
  }
  // Grow the largest free block that holds at least half of size. realloc stays under the
  // mutex: should it fail, the old block must still be a free block of the pool.
  if (alignment.load(std::memory_order_relaxed) != 0 || fit == free_blocks.begin()) return nullptr;
  auto grow = std::prev(fit);
  if (grow->first < size / 2) return nullptr;
  const size_t old_size = grow->first;
  PooledBlock* old_block = table->blocks.Find(grow->second);
  void* grown = realloc(const_cast<void*>(grow->second), size);
  // When realloc fails the old block is untouched and stays recorded as free; the caller
  // makes a new block instead.
  if (grown == nullptr) return nullptr;
  table->RemoveFree(grow);
  table->blocks.Erase(old_block);
  table->blocks.Insert(PooledBlock{grown, size, size});  // as many blocks as before
  table->pooled_bytes += size - old_size;
  table->in_use_bytes += size;
  return grown;
}

// What Release and FreeUnused take out of the pool under the mutex, given back to the system
// once the mutex is released: from then on no one else can reach it. The blocks are those in
// `blocks` and those whose nodes the table kept.
struct ReleasedBlocks {
  FreeIndex blocks;
  const void* node_kept[BlockTable::kMaxIdleNodes];
  size_t node_kept_count = 0;
  BlockTable* dead_table = nullptr;

  void Free() {
    for (const auto& block : blocks) free(const_cast<void*>(block.second));
    for (size_t i = 0; i < node_kept_count; ++i) free(const_cast<void*>(node_kept[i]));
    delete dead_table;
  }
};

// Moves every free block out of the table into *released and takes their sizes off
// pooled_bytes; keeps their nodes while it has fewer than kMaxIdleNodes idle ones. Requires
// pool_mutex.
void TakeFreeBlocks(ReleasedBlocks* released) {
  FreeIndex& free_blocks = table->free_blocks;
  for (const auto& block : free_blocks) {
    table->pooled_bytes -= block.first;
    table->blocks.Erase(table->blocks.Find(block.second));
  }
  // The blocks left in the table are those handed out: the nodes beyond theirs are idle. A
  // table about to be torn down (nothing in use) keeps none.
  while (!free_blocks.empty() && table->in_use_bytes != 0 &&
         table->spare_nodes.size() - table->blocks.size() < BlockTable::kMaxIdleNodes &&
         released->node_kept_count < BlockTable::kMaxIdleNodes) {
    released->node_kept[released->node_kept_count++] = free_blocks.begin()->second;
    table->spare_nodes.push_back(free_blocks.extract(free_blocks.begin()));
  }
  if (released->blocks.empty()) {
    released->blocks.swap(free_blocks);
  } else {
    released->blocks.merge(free_blocks);
  }
  free_block_count.store(0, std::memory_order_relaxed);
}

// Gives back a handed-out buffer, then trims or tears the pool down as its totals ask.
// Requires pool_mutex.
void ReleaseLocked(const void* buffer, size_t size, ReleasedBlocks* released) {
  size = RoundTo(size, alignment.load(std::memory_order_relaxed));
  PooledBlock* block = table == nullptr ? nullptr : table->blocks.Find(buffer);
  if (block == nullptr || block->used == 0) {
    LOG(FATAL) << "Tensor buffer pool: released buffer " << buffer
               << " is not one the pool handed out.";
  }
  block->used = 0;
  table->AddFree(block->size, buffer);
  table->in_use_bytes -= size;

  // Trim when more than twice the bytes in use are pooled; empty the pool when nothing is
  // in use. Either way every free block goes, so one pass does for both.
  if ((table->pooled_bytes > 2 * table->in_use_bytes &&
       table->pooled_bytes != table->in_use_bytes) ||
      table->in_use_bytes == 0) {
    TakeFreeBlocks(released);
  }
  if (table->in_use_bytes == 0) {
    released->dead_table = table;
    table = nullptr;
  }
}

// Every free block goes back to the system unless all the pool holds is in use. Requires
// pool_mutex.
void FreeUnusedLocked(ReleasedBlocks* released) {
  if (table != nullptr && table->in_use_bytes != table->pooled_bytes) TakeFreeBlocks(released);
}

// The releases a thread's ReleaseScope has collected and not yet carried out.
class ReleaseBatch {
 public:
  bool collecting() const { return collecting_; }
  void set_collecting(bool collecting) { collecting_ = collecting; }

  // Collects a release, first carrying out those collected when there is no room left.
  void Add(const void* buffer, size_t size) {
    if (count_ == kCapacity) Flush(false);
    entries_[count_++] = {buffer, size};
  }

  // Carries out the collected releases in order, then FreeUnused when free_unused is set,
  // under one hold of the mutex.
  void Flush(bool free_unused) {
    if (count_ == 0 && (!free_unused || free_block_count.load(std::memory_order_relaxed) == 0)) {
      return;
    }
    ReleasedBlocks released;
    {
      PoolLock lock;
      for (int i = 0; i < count_; ++i) {
        ReleaseLocked(entries_[i].first, entries_[i].second, &released);
      }
      if (free_unused) FreeUnusedLocked(&released);
    }
    count_ = 0;
    released.Free();
  }

 private:
  static constexpr int kCapacity = 64;
  std::pair<const void*, size_t> entries_[kCapacity];
  int count_ = 0;
  bool collecting_ = false;
};

thread_local ReleaseBatch release_batch;

// A new block made outside the mutex for one request; given back to the system when
// Allocate returns or throws without using it.
class FreshBlock {
 public:
  FreshBlock() = default;
  ~FreshBlock() { free(block_); }
  FreshBlock(const FreshBlock&) = delete;
  FreshBlock& operator=(const FreshBlock&) = delete;

  // A block for a request of size bytes at block_alignment, in place of any made before.
  void Make(size_t size, int block_alignment) {
    free(block_);
    block_ = NewBlock(RoundTo(size, block_alignment), block_alignment);
    alignment_ = block_alignment;
  }

  // Whether there is a block for a request at block_alignment (which decides its rounding).
  bool Has(int block_alignment) const { return block_ != nullptr && alignment_ == block_alignment; }

  void* Take() { return std::exchange(block_, nullptr); }

 private:
  void* block_ = nullptr;
  int alignment_ = 0;
};

// The block for a request of size bytes (before rounding): a free block the rules pick, else
// fresh's block when it has one of the current alignment, else null (the caller makes one and
// asks again). Throws std::bad_alloc when the table cannot be made or take one block more;
// the pool is then as it was. Requires pool_mutex.
void* AllocateLocked(size_t size, FreshBlock* fresh) {
  const int block_alignment = alignment.load(std::memory_order_relaxed);
  size = RoundTo(size, block_alignment);
  std::unique_ptr<BlockTable> new_table;
  if (table == nullptr) {
    new_table = std::make_unique<BlockTable>();
  } else if (void* block = TakeFreeBlockFor(size)) {
    return block;
  }
  if (!fresh->Has(block_alignment)) return nullptr;
  BlockTable* target = new_table != nullptr ? new_table.get() : table;
  FreeIndex::node_type node;
  target->ReserveForNewBlock(&node);
  // Nothing below allocates: the pool changes only from here on.
  void* block = fresh->Take();
  target->AddNewBlock(block, size, std::move(node));
  if (new_table != nullptr) table = new_table.release();
  return block;
}

}  // namespace

void* TensorBufferPool::Allocate(size_t size) {
  if (!g_buffer_pool_enabled) return malloc(size);
  if (size == 0) return nullptr;
  // With no free block in the pool, the request will most likely get a new block: ask the
  // system for it before taking the mutex. Should a block that the rules pick have been
  // released meanwhile, that one is handed out and this one given back.
  FreshBlock fresh;
  if (free_block_count.load(std::memory_order_relaxed) == 0) {
    fresh.Make(size, alignment.load(std::memory_order_relaxed));
  }
  while (true) {
    {
      PoolLock lock;
      void* block = AllocateLocked(size, &fresh);
      if (block != nullptr) return block;
    }
    // The rules want a new block and there was none made: it is made with the mutex released,
    // and the rules are asked again, since other threads may have released blocks meanwhile.
    fresh.Make(size, alignment.load(std::memory_order_relaxed));
  }
}

void TensorBufferPool::Release(const void* buffer, size_t size) {
  if (!g_buffer_pool_enabled) {
    free(const_cast<void*>(buffer));
    return;
  }
  if (buffer == nullptr) return;
  if (release_batch.collecting()) {
    release_batch.Add(buffer, size);
    return;
  }
  ReleasedBlocks released;
  {
    PoolLock lock;
    ReleaseLocked(buffer, size, &released);
  }
  released.Free();
}

void TensorBufferPool::FreeUnused() {
  if (!g_buffer_pool_enabled) return;
  // Without a free block there is nothing to give back.
  if (free_block_count.load(std::memory_order_relaxed) == 0) return;
  ReleasedBlocks released;
  {
    PoolLock lock;
    FreeUnusedLocked(&released);
  }
  released.Free();
}

TensorBufferPool::ReleaseScope::ReleaseScope() {
  if (!g_buffer_pool_enabled) return;
  CHECK(!release_batch.collecting()) << "Tensor buffer pool: release scopes do not nest.";
  release_batch.set_collecting(true);
}

TensorBufferPool::ReleaseScope::~ReleaseScope() {
  if (!g_buffer_pool_enabled) return;
  release_batch.set_collecting(false);
  release_batch.Flush(true);
}

void TensorBufferPool::GetStats(size_t* in_use, size_t* pooled) {
  PoolLock lock;
  *in_use = table == nullptr ? 0 : table->in_use_bytes;
  *pooled = table == nullptr ? 0 : table->pooled_bytes;
}

void TensorBufferPool::SetAlignment(int new_alignment) {
  PoolLock lock;
  alignment.store(new_alignment, std::memory_order_relaxed);
}

}  // namespace tarvex
}  // namespace okalune
