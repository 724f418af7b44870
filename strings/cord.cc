// Cord: the tree representation (node allocation, reference counting, joining and
// rebalancing), building and editing, the reader and sink, and the read-only operations.
//
// No operation recurses over a tree: destruction, rebuilding and every walk keep an explicit
// stack, and joins that would pass depth 47 rebuild the tree.

#include "strings/cord.h"

#include <stdlib.h>

#include <algorithm>
#include <iomanip>
#include <new>
#include <ostream>
#include <vector>

#include "base/logging.h"
#include "strings/cord_internal.h"
#include "strings/escaping.h"
#include "util/coding/coder.h"
#include "util/hash/hasher.h"

// Read by CordReader::CopyTo: a negative value or a count below it makes a plain byte copy;
// otherwise nodes may be shared with the sink.
int32_t FLAGS_copy_sharing_threshold = 512;
int32_t FLAGS_nocopy_sharing_threshold = 512;

static_assert(sizeof(Cord) == 16, "a Cord is 16 bytes");
static_assert(offsetof(CordRep, tag) + 1 == cord_internal::kHeaderSize,
              "a FLAT's bytes start right after the 13-byte header");
static_assert(offsetof(CordRep, aux) == cord_internal::kHeaderSize,
              "a CONCAT's depth and an EXTERNAL's flag follow the tag");

using cord_internal::AllocFlat;
using cord_internal::BalanceIfDeep;
using cord_internal::CONCAT;
using cord_internal::EXTERNAL;
using cord_internal::FLAT;
using cord_internal::FlatArraySize;
using cord_internal::InlinedStack;
using cord_internal::IsPrivate;
using cord_internal::JoinNodes;
using cord_internal::kMaxFlatLength;
using cord_internal::RefNode;
using cord_internal::SUBSTRING;
using cord_internal::TreeFromBytes;
using cord_internal::UnrefNode;

namespace cord_internal {

// Each entry is the sum of the two before it. A CONCAT of depth d counts as balanced when its
// length reaches entry d, and slot i of the rebuild forest holds lengths from entry i up to entry
// i+1; the all-ones last entry stops both searches in AddToForest.
const uint64_t kMinLength[kMinLengthSize] = {
    1,         2,         3,         5,          8,          13,         21,          34,
    55,        89,        144,       233,        377,        610,        987,         1597,
    2584,      4181,      6765,      10946,      17711,      28657,      46368,       75025,
    121393,    196418,    317811,    514229,     832040,     1346269,    2178309,     3524578,
    5702887,   9227465,   14930352,  24157817,   39088169,   63245986,   102334155,   165580141,
    267914296, 433494437, 701408733, 1134903170, 1836311903, 2971215073, ~uint64_t{0}};

namespace {

// Allocation bytes of the FLAT size classes, tags 3 to 27.
const uint16_t kFlatAllocSizes[] = {32,   48,   64,   80,   96,   128,  160, 192,  224,
                                    256,  320,  384,  448,  512,  640,  768, 1024, 1280,
                                    1536, 2048, 2304, 2560, 3072, 3328, 4096};
static_assert(sizeof(kFlatAllocSizes) / sizeof(kFlatAllocSizes[0]) == kMaxFlatTag - FLAT + 1,
              "one allocation size per FLAT tag");

// Drops one owner of rep; true when that was the last one and the caller must destroy it.
// The last owner destroys without writing the count: nobody else can be looking at it.
inline bool DropOwner(CordRep* rep) {
  // At a count of 1 the caller is the only owner, so no write is needed; otherwise fetch_sub
  // returns the old count, and 1 there means other owners left between the load and the
  // subtraction, making this one the last.
  const int32_t refcount = rep->refcount.load(std::memory_order_acquire);
  CHECK(refcount > 0);
  if (refcount == 1) return true;
  return rep->refcount.fetch_sub(1, std::memory_order_acq_rel) == 1;
}

// Frees rep, whose last owner is gone, and every descendant that thereby loses its last
// owner. Children are pushed right first, so EXTERNAL releasers run in byte order.
void Destroy(CordRep* rep) {
  // A child is destroyed only when this drop was its last owner; a child still owned elsewhere
  // just loses one count and its subtree stays.
  InlinedStack<CordRep*> pending;
  for (;;) {
    if (rep->tag == CONCAT) {
      pending.push(rep->concat()->right);
      pending.push(rep->concat()->left);
    } else if (rep->tag == SUBSTRING) {
      pending.push(rep->substring()->child);
    } else if (rep->tag == EXTERNAL) {
      CordRepExternal* e = rep->external();
      // aux, set by NewExternal, says which releaser member holds the function.
      if (e->aux) {
        e->releaser.with_data(StringPiece(e->data, e->length), e->arg);
      } else {
        e->releaser.arg_only(e->arg);
      }
    }
    // free matches the malloc that AllocFlat, JoinNodes, NewSubstring and NewExternal create nodes
    // with.
    free(rep);
    do {
      if (pending.empty()) return;
      rep = pending.pop();
    } while (!DropOwner(rep));
  }
}

// Adds a node (a leaf or a balanced subtree of the tree being rebuilt) to the forest, whose
// slot i holds a tree of length in [kMinLength[i], kMinLength[i + 1]) or nothing.
void AddToForest(CordRep** forest, CordRep* node) {
  // Example: a 10-byte leaf into an empty forest passes slots 0 to 3 (10 exceeds 2, 3, 5 and 8),
  // stops where 13 is not exceeded, and lands in slot 4, since 8 <= 10 < 13.
  CordRep* sum = nullptr;
  int i = 0;
  // Gather the smaller trees, which come before node in the bytes.
  while (node->length > kMinLength[i + 1]) {
    if (forest[i] != nullptr) {
      sum = sum == nullptr ? forest[i] : JoinNodes(forest[i], sum);
      forest[i] = nullptr;
    }
    ++i;
  }
  // The old tree still owns node and is released by the caller after the rebuild, so the new tree
  // needs its own count.
  RefNode(node);  // shared with the old tree
  if (sum != nullptr) node = JoinNodes(sum, node);
  // While the merged tree reaches a slot's minimum, a tree already there holds earlier bytes and
  // joins on the left.
  while (kMinLength[i] <= node->length) {
    if (forest[i] != nullptr) {
      node = JoinNodes(forest[i], node);
      forest[i] = nullptr;
    }
    ++i;
  }
  // The loop stopped one past the last minimum the length reaches, so slot i - 1 is the one whose
  // range holds it.
  forest[i - 1] = node;
}

}  // namespace

// Zero for tags outside the FLAT classes; tag FLAT is 32 bytes and the last class 4096.
size_t FlatAllocSize(int tag) {
  return tag >= FLAT && tag <= kMaxFlatTag ? kFlatAllocSizes[tag - FLAT] : 0;
}

// Non-CONCAT nodes and depths up to 15 never count. A depth-20 CONCAT is unbalanced below
// kMinLength[10] = 144 bytes; any depth over kMaxDepth is unbalanced whatever its length.
bool IsUnbalanced(const CordRep* rep) {
  if (rep->tag != CONCAT || rep->aux <= 15) return false;
  return rep->aux > kMaxDepth || rep->length < kMinLength[rep->aux / 2];
}

void UnrefNode(CordRep* rep) {
  if (DropOwner(rep)) Destroy(rep);
}

// Takes the first size class whose array holds the request, capped at kMaxFlatLength; the CHECK
// stops the search if it runs past the classes. The node starts empty with one owner, the caller.
CordRep* AllocFlat(size_t n) {
  const size_t wanted = std::min(n, kMaxFlatLength);
  int tag = FLAT;
  for (;; ++tag) {
    CHECK(FlatArraySize(tag) != 0) << ": bad tag " << tag << " for length " << n;
    if (FlatArraySize(tag) >= wanted) break;
  }
  CordRep* rep = new (malloc(FlatAllocSize(tag))) CordRep;
  rep->length = 0;
  rep->refcount.store(1, std::memory_order_relaxed);
  rep->tag = static_cast<uint8_t>(tag);
  return rep;
}

// The hint adds that much spare room to each FLAT, capped at kMaxFlatLength, for later appends to
// fill; with no bytes there is no tree at all.
CordRep* TreeFromBytes(const char* data, size_t n, size_t alloc_hint) {
  if (n == 0) return nullptr;
  alloc_hint = std::min(alloc_hint, kMaxFlatLength);
  auto make_flat = [alloc_hint](const char* bytes, size_t k) {
    CordRep* flat = AllocFlat(std::min(k + alloc_hint, kMaxFlatLength));
    memcpy(flat->flat_data(), bytes, k);
    flat->length = k;
    return flat;
  };
  if (n <= kMaxFlatLength) return make_flat(data, n);

  std::vector<CordRep*> nodes;
  nodes.reserve((n + kMaxFlatLength - 1) / kMaxFlatLength);
  for (size_t done = 0; done < n; done += kMaxFlatLength) {
    nodes.push_back(make_flat(data + done, std::min(n - done, kMaxFlatLength)));
  }
  // Pairwise passes; an odd last node passes on unchanged.
  while (nodes.size() > 1) {
    // out and i walk the same vector, each pair written back in front: three FLATs become (1,2),3
    // and then ((1,2),3).
    size_t out = 0;
    size_t i = 0;
    for (; i + 1 < nodes.size(); i += 2) {
      nodes[out++] = BalanceIfDeep(JoinNodes(nodes[i], nodes[i + 1]));
    }
    if (i < nodes.size()) nodes[out++] = nodes[i];
    nodes.resize(out);
  }
  return nodes[0];
}

// Takes over one owner of each argument. A zero-length side is released and the other returned, so
// an empty side never ends up in a CONCAT; the new depth is one more than the deeper child's.
CordRep* JoinNodes(CordRep* left, CordRep* right) {
  if (left == nullptr) return right;
  if (left->length == 0) {
    UnrefNode(left);
    return right;
  }
  if (right == nullptr) return left;
  if (right->length == 0) {
    UnrefNode(right);
    return left;
  }
  CordRepConcat* rep = new (malloc(sizeof(CordRepConcat))) CordRepConcat;
  rep->length = left->length + right->length;
  rep->refcount.store(1, std::memory_order_relaxed);
  rep->tag = CONCAT;
  rep->aux = static_cast<uint8_t>(1 + std::max(Depth(left), Depth(right)));
  rep->left = left;
  rep->right = right;
  return rep;
}

// Consumes rep's owner. The rebuilt tree holds its own counts on subtrees it keeps, so releasing
// rep frees only the replaced CONCATs.
CordRep* BalanceIfDeep(CordRep* rep) {
  if (rep == nullptr || !IsUnbalanced(rep)) return rep;
  CordRep* balanced = RebuildBalanced(rep);
  UnrefNode(rep);
  return balanced;
}

// Root's owner stays with the caller. Nodes come off the stack left to right; a CONCAT already as
// long as its depth requires goes into the forest whole, others are split into their children.
CordRep* RebuildBalanced(CordRep* root) {
  const size_t length = root->length;
  if (length == 0) return nullptr;
  if (length >= kMinLength[kMinLengthSize - 1]) LOG(FATAL) << "Cord is too large: " << length;

  CordRep* forest[kMinLengthSize] = {};
  InlinedStack<CordRep*> stack;
  stack.push(root);
  while (!stack.empty()) {
    CordRep* node = stack.pop();
    CHECK(node->length != 0);
    if (node->tag != CONCAT) {
      AddToForest(forest, node);
      continue;
    }
    const CordRepConcat* concat = node->concat();
    CHECK_AS(concat->left != nullptr, node->concat.left != nullptr);
    CHECK_AS(concat->right != nullptr, node->concat.right != nullptr);
    CHECK_AS(node->length == concat->left->length + concat->right->length,
             node->length == node->concat.left->length + node->concat.right->length);
    if (node->aux <= kMinLengthSize - 1 && node->length >= kMinLength[node->aux]) {
      AddToForest(forest, node);  // balanced already: kept whole
    } else {
      stack.push(concat->right);
      stack.push(concat->left);
    }
  }

  // Smaller trees hold later bytes: join from slot 0 upward, each slot's tree on the left.
  CordRep* sum = nullptr;
  size_t joined = 0;
  // The loop ends once every byte is in sum, so empty higher slots are not scanned.
  for (int i = 0; joined < length; ++i) {
    CHECK(i < kMinLengthSize);
    if (forest[i] == nullptr) continue;
    joined += forest[i]->length;
    sum = sum == nullptr ? forest[i] : JoinNodes(forest[i], sum);
  }
  CHECK(sum != nullptr);
  return sum;
}

}  // namespace cord_internal

namespace {

// Cords of at least this many bytes are shared when appended, smaller ones copied.
constexpr size_t kShareThreshold = 512;
// Leaves longer than this go to a sink as external memory when copied whole.
constexpr size_t kMinSharedLeafLength = 512;

// The bytes of a FLAT or EXTERNAL node.
inline const char* LeafData(const CordRep* leaf) {
  // A FLAT's bytes follow its header; an EXTERNAL points at the caller's memory.
  return leaf->tag == EXTERNAL ? leaf->external()->data : leaf->flat_data();
}

// A SUBSTRING of length bytes at offset within a leaf (FLAT, EXTERNAL, or a SUBSTRING, whose
// child the new node then covers).
CordRep* NewSubstring(CordRep* leaf, size_t offset, size_t length) {
  // Folding a SUBSTRING into its child keeps the new node directly over that child: 5 bytes at
  // offset 2 of a SUBSTRING starting at 10 become offset 12 of the child. The leaf gains an owner;
  // the caller keeps its own.
  if (leaf->tag == SUBSTRING) {
    offset += leaf->substring()->start;
    leaf = leaf->substring()->child;
  }
  RefNode(leaf);
  CordRepSubstring* rep = new (malloc(sizeof(CordRepSubstring))) CordRepSubstring;
  rep->length = length;
  rep->refcount.store(1, std::memory_order_relaxed);
  rep->tag = SUBSTRING;
  rep->aux = 0;
  rep->start = offset;
  rep->child = leaf;
  return rep;
}

// Only the pointer is stored, not a copy; aux tells Destroy which releaser member the caller sets
// next.
CordRepExternal* NewExternal(StringPiece data, void* arg, bool takes_data) {
  CordRepExternal* rep = new (malloc(sizeof(CordRepExternal))) CordRepExternal;
  rep->length = data.size();
  rep->refcount.store(1, std::memory_order_relaxed);
  rep->tag = EXTERNAL;
  rep->aux = takes_data ? 1 : 0;
  rep->data = data.data();
  rep->arg = arg;
  return rep;
}

// arg is the MemBlock whose bytes the node pointed at.
void DeleteMemBlock(StringPiece, void* arg) { delete static_cast<MemBlock*>(arg); }

// Release function of a node shared with a sink as external memory.
void ReleaseSharedNode(void* arg) {
  // Gives back the owner that CopyToWithSharing took on the shared leaf.
  if (arg != nullptr) UnrefNode(static_cast<CordRep*>(arg));
}

// A private FLAT with spare room; k bytes of it are claimed by growing its length.
inline size_t SpareRoom(const CordRep* rep) {
  // Only a private FLAT may grow in place; a shared one, or any other node, reports 0.
  if (rep->tag < FLAT || !IsPrivate(rep)) return 0;
  return FlatArraySize(rep->tag) - rep->length;
}

inline int Sign(int c) { return (c > 0) - (c < 0); }

inline int CompareBytes(const char* a, const char* b, size_t n) {
  // Normalises memcmp to -1, 0 or 1 and skips the call for zero bytes, where the pointers may be
  // null.
  return n == 0 ? 0 : Sign(memcmp(a, b, n));
}

// Built from single bytes, so the value is the same on any host byte order and needs no alignment.
inline uint32_t LoadLittleEndian32(const char* p) {
  const unsigned char* b = reinterpret_cast<const unsigned char*>(p);
  return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

inline uint64_t LoadLittleEndian64(const char* p) {
  return uint64_t{LoadLittleEndian32(p)} | uint64_t{LoadLittleEndian32(p + 4)} << 32;
}

// Hasher32::AddString takes a 32-bit length; external fragments may be longer.
void AddToHasher(Hasher32* hasher, StringPiece bytes) {
  // 2^30 bytes per call stays inside the 32-bit length.
  constexpr size_t kChunk = size_t{1} << 30;
  while (bytes.size() > kChunk) {
    hasher->AddString(bytes.data(), kChunk);
    bytes.remove_prefix(kChunk);
  }
  hasher->AddString(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// Compares the first n bytes of two sources, as Cord::ComparePrefix defines.
int CompareSources(strings::ByteSource* lhs, strings::ByteSource* rhs, size_t n) {
  // Each step compares the shortest of the two current runs and n. An empty run means that side
  // ended: "ab" against "abc" with n 5 compares 2 bytes, then finds the left empty and returns -1.
  while (n > 0) {
    StringPiece a = lhs->Peek();
    StringPiece b = rhs->Peek();
    if (a.empty()) return b.empty() ? 0 : -1;
    if (b.empty()) return 1;
    const size_t k = std::min(n, std::min(a.size(), b.size()));
    const int c = CompareBytes(a.data(), b.data(), k);
    if (c != 0) return c;
    lhs->Skip(k);
    rhs->Skip(k);
    n -= k;
  }
  return 0;
}

// The shared part of both ComparePrefix forms: the leading chunks first when both sides have
// one, then the sources (fresh, at the sides' first bytes) fragment by fragment.
int ComparePrefixImpl(bool lhs_has_chunk, StringPiece lhs_chunk, size_t lhs_size,
                      strings::ByteSource* lhs, bool rhs_has_chunk, StringPiece rhs_chunk,
                      size_t rhs_size, strings::ByteSource* rhs, size_t n) {
  // n within both chunks is settled by one CompareBytes. Past them, a side whose whole size fits
  // its chunk has ended: "ab" against "abcd" with n 4 compares 2 equal bytes and returns -1.
  if (lhs_has_chunk && rhs_has_chunk) {
    const size_t m = std::min(lhs_chunk.size(), rhs_chunk.size());
    if (n <= m) return CompareBytes(lhs_chunk.data(), rhs_chunk.data(), n);
    const int c = CompareBytes(lhs_chunk.data(), rhs_chunk.data(), m);
    if (c != 0) return c;
    if (lhs_size <= m) return rhs_size > m ? -1 : 0;
    if (rhs_size <= m) return 1;
    // Both sources move past the compared chunk bytes so the fragment walk starts after them.
    lhs->Skip(m);
    rhs->Skip(m);
    n -= m;
  }
  return CompareSources(lhs, rhs, n);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// InlineRep

size_t Cord::InlineRep::size() const { return is_tree() ? tree()->length : inline_size(); }

// n is the capacity wanted and may exceed the inline bytes copied.
CordRep* Cord::InlineRep::FlatOfInlineBytes(size_t n) const {
  CordRep* flat = AllocFlat(n);
  memcpy(flat->flat_data(), data_, inline_size());
  flat->length = inline_size();
  return flat;
}

// An empty cord is stored as inline size 0, never as a null tree.
void Cord::InlineRep::SetRootOrEmpty(CordRep* rep) {
  if (rep == nullptr) {
    set_inline_size(0);
  } else {
    set_tree(rep);
  }
}

// Takes over one owner of rep. Inline bytes first become a FLAT, so the join keeps them in front.
void Cord::InlineRep::AppendTree(CordRep* rep) {
  if (rep == nullptr) return;
  if (!is_tree()) {
    if (inline_size() == 0) {
      set_tree(rep);
      return;
    }
    set_tree(FlatOfInlineBytes(inline_size()));
  }
  SetRootOrEmpty(BalanceIfDeep(JoinNodes(tree(), rep)));
}

void Cord::InlineRep::PrependTree(CordRep* rep) {
  if (rep == nullptr) return;
  if (!is_tree()) {
    if (inline_size() == 0) {
      set_tree(rep);
      return;
    }
    set_tree(FlatOfInlineBytes(inline_size()));
  }
  SetRootOrEmpty(BalanceIfDeep(JoinNodes(rep, tree())));
}

// Inline bytes with room are copied in place; inline bytes plus n that fit one FLAT make a single
// FLAT; longer input makes the inline bytes a FLAT and the rest a new tree after them. A tree
// first fills its last FLAT's spare room.
void Cord::InlineRep::AppendArray(const char* data, size_t n) {
  CordRep* root = nullptr;
  if (!is_tree()) {
    const size_t c = inline_size();
    if (n <= N - c) {
      if (n > 0) memcpy(data_ + c, data, n);
      set_inline_size(c + n);
      return;
    }
    if (n <= kMaxFlatLength - c) {
      CordRep* flat = AllocFlat(c + n);
      memcpy(flat->flat_data(), data_, c);
      memcpy(flat->flat_data() + c, data, n);
      flat->length = c + n;
      set_tree(flat);
      return;
    }
    // Too long for one FLAT: the inline bytes become the first node of a tree.
    if (c > 0) root = FlatOfInlineBytes(c);
  } else {
    root = tree();
    // Fill the spare room of an unshared last FLAT first.
    CordRep* last = nullptr;
    // Only the root or its right child is looked at, the child only under a private root, since
    // the root's length changes too.
    if (root->tag >= FLAT) {
      last = root;
    } else if (root->tag == CONCAT && IsPrivate(root) && root->concat()->right->tag >= FLAT) {
      last = root->concat()->right;
    }
    if (last != nullptr) {
      const size_t k = std::min(n, SpareRoom(last));
      if (k > 0) {
        memcpy(last->flat_data() + last->length, data, k);
        last->length += k;
        // A CONCAT's length is the sum of its children's, so it grows with the leaf.
        if (last != root) root->length += k;
        data += k;
        n -= k;
      }
      if (n == 0) return;
    }
  }
  // A growing Cord gets FLATs with room for about a sixteenth more.
  const size_t hint = root != nullptr && n < kMaxFlatLength ? root->length / 16 : 0;
  SetRootOrEmpty(BalanceIfDeep(JoinNodes(root, TreeFromBytes(data, n, hint))));
}

// ---------------------------------------------------------------------------------------
// Construction, assignment, destruction

Cord::Cord(const Cord& other) : contents_(other.contents_) {
  // Copying the 16 bytes shares the tree; the extra owner keeps it alive until both cords are
  // gone.
  if (contents_.is_tree()) RefNode(contents_.tree());
}

Cord::Cord(StringPiece bytes) {
  if (bytes.size() <= InlineRep::N) {
    if (!bytes.empty()) memcpy(contents_.inline_data(), bytes.data(), bytes.size());
    contents_.set_inline_size(bytes.size());
  } else {
    contents_.set_tree(TreeFromBytes(bytes.data(), bytes.size(), 0));
  }
}

// Starts empty and takes over the block as an EXTERNAL node, or deletes it at once when it is
// empty.
Cord::Cord(MemBlock* block) { AppendMemBlock(block); }

Cord::~Cord() {
  if (contents_.is_tree()) UnrefNode(contents_.tree());
}

Cord& Cord::operator=(const Cord& other) {
  CopyFrom(other);
  return *this;
}

// The new owner is taken before the old one is dropped, and equal roots skip both, so a tree held
// by both cords is never freed here; self-assignment is a plain copy.
void Cord::CopyFrom(const Cord& other) {
  CordRep* source_root = other.contents_.root();
  CordRep* old_root = contents_.root();
  if (source_root != old_root) {
    if (source_root != nullptr) RefNode(source_root);
    if (old_root != nullptr) UnrefNode(old_root);
  }
  contents_ = other.contents_;
}

// memmove, since data may point into this cord's inline bytes; the old tree is released only after
// the copy, so data may also lie inside it.
void Cord::CopyFrom(const char* data, size_t n) {
  CordRep* old_root = contents_.root();
  if (n <= InlineRep::N) {
    if (n > 0) memmove(contents_.inline_data(), data, n);
    contents_.set_inline_size(n);
  } else {
    contents_.set_tree(TreeFromBytes(data, n, 0));
  }
  if (old_root != nullptr) UnrefNode(old_root);
}

// Like CopyFrom, but a private FLAT with room for n bytes is reused instead of allocating a new
// tree.
void Cord::InitFrom(StringPiece bytes) {
  const char* data = bytes.data();
  const size_t n = bytes.size();
  if (!contents_.is_tree()) {
    if (n <= InlineRep::N) {
      if (n > 0) memmove(contents_.inline_data(), data, n);
      contents_.set_inline_size(n);
    } else {
      contents_.set_tree(TreeFromBytes(data, n, 0));
    }
    return;
  }
  CordRep* root = contents_.tree();
  if (n <= InlineRep::N) {
    if (n > 0) memcpy(contents_.inline_data(), data, n);
    contents_.set_inline_size(n);
    UnrefNode(root);
    return;
  }
  if (root->tag >= FLAT && IsPrivate(root) && FlatArraySize(root->tag) >= n) {
    // Reuse the FLAT unless the bytes might overlap its contents; touching ranges count as
    // overlapping.
    const uintptr_t begin = reinterpret_cast<uintptr_t>(root->flat_data());
    const uintptr_t end = begin + root->length;
    const uintptr_t src = reinterpret_cast<uintptr_t>(data);
    if (src + n < begin || src > end) {
      memcpy(root->flat_data(), data, n);
      root->length = n;
      return;
    }
  }
  contents_.set_tree(TreeFromBytes(data, n, 0));
  UnrefNode(root);
}

void Cord::Clear() { ReplaceTree(nullptr); }

// Takes over rep's owner and releases the old root only after installing the new one.
void Cord::ReplaceTree(CordRep* rep) {
  CordRep* old_root = contents_.root();
  contents_.SetRootOrEmpty(rep);
  if (old_root != nullptr) UnrefNode(old_root);
}

// ---------------------------------------------------------------------------------------
// Appending and prepending

void Cord::Append(const Cord& src) {
  // Appending a cord to itself would read a tree while changing it; the copy shares the bytes for
  // the duration.
  if (&src == this) {
    const Cord copy(src);
    Append(copy);
    return;
  }
  if (!src.contents_.is_tree()) {
    contents_.AppendArray(src.contents_.inline_data(), src.contents_.inline_size());
    return;
  }
  CordRep* rep = src.contents_.tree();
  // Trees of 512 bytes or more are shared with an extra owner. Smaller ones are copied so their
  // bytes fill FLAT spare room rather than adding nodes: a single FLAT in one call, other shapes
  // fragment by fragment.
  if (rep->length >= kShareThreshold) {
    RefNode(rep);
    contents_.AppendTree(rep);
    return;
  }
  if (rep->tag >= FLAT) {
    contents_.AppendArray(rep->flat_data(), rep->length);
    return;
  }
  CordReader reader(src);
  StringPiece fragment;
  while (reader.ReadFragment(&fragment)) contents_.AppendArray(fragment.data(), fragment.size());
}

void Cord::AppendExternalMemory(StringPiece data, void* arg, void (*releaser)(StringPiece, void*)) {
  // An empty run is not kept: the releaser runs at once and nothing is appended.
  if (data.empty()) {
    releaser(data, arg);
    return;
  }
  // From here the node owns arg until Destroy calls the releaser with the data view.
  CordRepExternal* rep = NewExternal(data, arg, true);
  rep->releaser.with_data = releaser;
  contents_.AppendTree(rep);
}

void Cord::AppendExternalMemory(StringPiece data, void* arg, void (*releaser)(void*)) {
  if (data.empty()) {
    releaser(arg);
    return;
  }
  CordRepExternal* rep = NewExternal(data, arg, false);
  rep->releaser.arg_only = releaser;
  contents_.AppendTree(rep);
}

// The block is the releaser's arg, deleted when the node is destroyed, or at once when empty.
void Cord::AppendMemBlock(MemBlock* block) {
  AppendExternalMemory(StringPiece(block->data(), block->length()), block, &DeleteMemBlock);
}

void Cord::AppendVarint32(unsigned int value) {
  char buf[Varint::kMax32];
  const char* end = Varint::Encode32(buf, value);
  contents_.AppendArray(buf, end - buf);
}

void Cord::AppendVarint64(unsigned long long value) {
  char buf[Varint::kMax64];
  const char* end = Varint::Encode64(buf, value);
  contents_.AppendArray(buf, end - buf);
}

// The region is part of the cord at once: the leaf's length grows by the granted size before the
// caller writes, so the caller must fill all *size bytes. An inline cord first becomes a FLAT with
// room for max_length more.
void Cord::GetAppendRegion(char** region, size_t* size, size_t max_length) {
  // Nothing granted; *region is left as it was.
  if (max_length == 0) {
    *size = 0;
    return;
  }
  if (!contents_.is_tree()) {
    contents_.set_tree(contents_.FlatOfInlineBytes(std::min(max_length, kMaxFlatLength) +
                                                   contents_.inline_size()));
  }
  CordRep* root = contents_.tree();
  CordRep* last = nullptr;
  if (root->tag >= FLAT) {
    last = root;
  } else if (root->tag == CONCAT && IsPrivate(root)) {
    // A candidate only; SpareRoom gives 0 unless it is a private FLAT.
    last = root->concat()->right;
  }
  const size_t spare = last == nullptr ? 0 : SpareRoom(last);
  if (spare > 0) {
    const size_t k = std::min(spare, max_length);
    *region = last->flat_data() + last->length;
    *size = k;
    last->length += k;
    if (last != root) root->length += k;
    return;
  }
  // A new FLAT at least as long as the cord so far, capped in AllocFlat, so a growing cord's FLATs
  // grow with it; the grant is the smaller of max_length and that FLAT's array.
  CordRep* flat = AllocFlat(std::max(max_length, root->length));
  const size_t k = std::min(max_length, FlatArraySize(flat->tag));
  flat->length = k;
  *region = flat->flat_data();
  *size = k;
  contents_.set_tree(BalanceIfDeep(JoinNodes(root, flat)));
}

// A tree is shared whatever its size; inline bytes become a FLAT, and an empty cord changes
// nothing.
void Cord::Prepend(const Cord& src) {
  CordRep* rep;
  if (src.contents_.is_tree()) {
    rep = src.contents_.tree();
    RefNode(rep);
  } else {
    rep = TreeFromBytes(src.contents_.inline_data(), src.contents_.inline_size(), 0);
  }
  contents_.PrependTree(rep);
}

void Cord::Prepend(StringPiece bytes) {
  contents_.PrependTree(TreeFromBytes(bytes.data(), bytes.size(), 0));
}

// ---------------------------------------------------------------------------------------
// Removing and taking ranges

void Cord::RemovePrefix(size_t n) {
  // Example with ((A, B), C) of three 10-byte leaves and n = 15: C is remembered, A passed (n
  // becomes 5), and the result is a 5-byte SUBSTRING of B joined with C.
  CHECK(size() >= n);
  if (!contents_.is_tree()) {
    const size_t c = contents_.inline_size();
    memmove(contents_.inline_data(), contents_.inline_data() + n, c - n);
    contents_.set_inline_size(c - n);
    return;
  }
  if (n == 0) return;
  if (n == size()) {
    Clear();
    return;
  }
  // Down to the leaf holding the first byte kept, remembering the right siblings passed.
  InlinedStack<CordRep*> rights;
  CordRep* node = contents_.tree();
  while (node->tag == CONCAT) {
    CordRep* left = node->concat()->left;
    if (left->length > n) {
      rights.push(node->concat()->right);
      node = left;
    } else {
      n -= left->length;
      node = node->concat()->right;
    }
  }
  CordRep* result;
  if (n == 0) {
    // The old tree still owns node until ReplaceTree releases it, so the result takes its own
    // count.
    RefNode(node);
    result = node;
  } else {
    result = NewSubstring(node, n, node->length - n);
  }
  // Rights pop deepest first, which hold the earliest bytes, so each joins on the right of result.
  while (!rights.empty()) {
    CordRep* right = rights.pop();
    RefNode(right);
    result = BalanceIfDeep(JoinNodes(result, right));
  }
  ReplaceTree(result);
}

void Cord::RemoveSuffix(size_t n) {
  CHECK(size() >= n);
  if (!contents_.is_tree()) {
    contents_.set_inline_size(contents_.inline_size() - n);
    return;
  }
  if (n == 0) return;
  if (n == size()) {
    Clear();
    return;
  }
  // Down to the leaf holding the last byte kept, remembering the left siblings passed. A
  // leaf reached through unshared nodes only may be shortened in place.
  InlinedStack<CordRep*> lefts;
  CordRep* node = contents_.tree();
  bool private_path = IsPrivate(node);
  while (node->tag == CONCAT) {
    CordRep* right = node->concat()->right;
    if (right->length > n) {
      lefts.push(node->concat()->left);
      node = right;
    } else {
      n -= right->length;
      node = node->concat()->left;
    }
    // One shared node on the path rules out shortening in place, which would shorten the leaf in
    // every cord reaching it.
    private_path = private_path && IsPrivate(node);
  }
  CordRep* result;
  if (n == 0) {
    RefNode(node);
    result = node;
  } else if (private_path && (node->tag >= FLAT || node->tag == SUBSTRING)) {
    // The extra owner keeps the shortened node alive when ReplaceTree releases the old root.
    RefNode(node);
    node->length -= n;
    result = node;
  } else {
    result = NewSubstring(node, 0, node->length - n);
  }
  while (!lefts.empty()) {
    CordRep* left = lefts.pop();
    RefNode(left);
    result = BalanceIfDeep(JoinNodes(left, result));
  }
  ReplaceTree(result);
}

// pos and n are clamped to the cord, so an out-of-range request gives a shorter or empty result.
Cord Cord::Subcord(size_t pos, size_t n) const {
  Cord result;
  const size_t total = size();
  pos = std::min(pos, total);
  n = std::min(n, total - pos);
  if (!contents_.is_tree()) {
    if (n > 0) memcpy(result.contents_.inline_data(), contents_.inline_data() + pos, n);
    result.contents_.set_inline_size(n);
    return result;
  }
  // A result that fits inline is read out into the inline bytes and shares nothing.
  if (n <= InlineRep::N) {
    CordReader reader(*this);
    reader.Skip(pos);
    reader.ReadN(n, result.contents_.inline_data());
    result.contents_.set_inline_size(n);
    return result;
  }

  // Work items are ranges of nodes; a null node marks where the two newest results join.
  struct Range {
    CordRep* node;
    size_t offset;
    size_t length;
  };
  // A range spanning both children pushes the join marker, then the right range, then the left, so
  // the left result is pushed first and the marker pops right, then left.
  InlinedStack<Range> work;
  InlinedStack<CordRep*> results;
  work.push({contents_.tree(), pos, n});
  while (!work.empty()) {
    Range range = work.pop();
    if (range.node == nullptr) {
      CordRep* right = results.pop();
      CordRep* left = results.pop();
      results.push(BalanceIfDeep(JoinNodes(left, right)));
      continue;
    }
    CordRep* node = range.node;
    size_t offset = range.offset;
    const size_t length = range.length;
    for (;;) {
      // A range covering the whole node shares it.
      if (offset == 0 && length == node->length) {
        RefNode(node);
        results.push(node);
        break;
      }
      if (node->tag == CONCAT) {
        CordRep* left = node->concat()->left;
        CordRep* right = node->concat()->right;
        if (offset + length <= left->length) {
          node = left;
        } else if (offset >= left->length) {
          offset -= left->length;
          node = right;
        } else {
          const size_t left_part = left->length - offset;
          work.push({nullptr, 0, 0});
          work.push({right, 0, length - left_part});
          work.push({left, offset, left_part});
          break;
        }
      } else if (node->tag == SUBSTRING) {
        // The offset moves into the child's coordinates and the descent goes on there.
        offset += node->substring()->start;
        node = node->substring()->child;
      } else {
        results.push(NewSubstring(node, offset, length));
        break;
      }
    }
  }
  // Every marker has joined its pair, so one result remains.
  result.contents_.set_tree(results.pop());
  return result;
}

// ---------------------------------------------------------------------------------------
// Inspection and output

char Cord::Get(size_t i) const {
  // Descends by index, shifting into each SUBSTRING's child; the caller must keep i below size().
  if (!contents_.is_tree()) return contents_.inline_data()[i];
  const CordRep* node = contents_.tree();
  for (;;) {
    if (node->tag == CONCAT) {
      const CordRep* left = node->concat()->left;
      if (i < left->length) {
        node = left;
      } else {
        i -= left->length;
        node = node->concat()->right;
      }
    } else if (node->tag == SUBSTRING) {
      i += node->substring()->start;
      node = node->substring()->child;
    } else {
      return LeafData(node)[i];
    }
  }
}

// Succeeds only when the bytes form one contiguous run: a leaf, or a SUBSTRING directly over one.
bool Cord::GetFlatAux(CordRep* rep, StringPiece* fragment) {
  if (rep->tag >= FLAT || rep->tag == EXTERNAL) {
    fragment->set(LeafData(rep), rep->length);
    return true;
  }
  if (rep->tag == SUBSTRING) {
    const CordRep* child = rep->substring()->child;
    if (child->tag >= FLAT || child->tag == EXTERNAL) {
      fragment->set(LeafData(child) + rep->substring()->start, rep->length);
      return true;
    }
  }
  return false;
}

// An inline cord reports a single owner.
int Cord::Internal_GetReferenceCount() const {
  if (!contents_.is_tree()) return 1;
  return contents_.tree()->refcount.load(std::memory_order_relaxed);
}

// Adds 32 for each CONCAT, SUBSTRING and EXTERNAL node, an EXTERNAL's bytes, and each FLAT's
// allocation size.
size_t Cord::MemoryUsage() const {
  size_t total = sizeof(Cord);
  if (!contents_.is_tree()) return total;
  InlinedStack<const CordRep*> stack;
  stack.push(contents_.tree());
  while (!stack.empty()) {
    const CordRep* node = stack.pop();
    if (node->tag == CONCAT) {
      total += 32;
      stack.push(node->concat()->right);
      stack.push(node->concat()->left);
    } else if (node->tag == SUBSTRING) {
      total += 32;
      stack.push(node->substring()->child);
    } else if (node->tag == EXTERNAL) {
      total += 32 + node->length;
    } else {
      total += cord_internal::FlatAllocSize(node->tag);
    }
  }
  return total;
}

// The two stacks are pushed and popped in step, which the final CHECK confirms. Each line shows
// the owner count, the length, the node address when contents are included, and 'u' or 'b' from
// IsUnbalanced.
void Cord::DumpTreeStructure(bool include_contents, std::ostream* os) const {
  if (!contents_.is_tree()) {
    *os << "inline [";
    if (include_contents) {
      *os << strings::CEscape(StringPiece(contents_.inline_data(), contents_.inline_size()));
    }
    *os << "]\n";
    return;
  }
  InlinedStack<const CordRep*> nodes;
  InlinedStack<int> indents;
  nodes.push(contents_.tree());
  indents.push(0);
  while (!nodes.empty()) {
    const CordRep* node = nodes.pop();
    const int indent = indents.pop();
    *os << std::setw(3) << node->refcount.load(std::memory_order_relaxed) << " " << std::setw(7)
        << node->length << " [";
    if (include_contents) *os << static_cast<const void*>(node);
    *os << "] " << (cord_internal::IsUnbalanced(node) ? 'u' : 'b') << " "
        << std::string(indent, ' ');
    if (node->tag == CONCAT) {
      *os << "CONCAT depth=" << static_cast<int>(node->aux) << "\n";
      nodes.push(node->concat()->right);
      indents.push(indent + 1);
      nodes.push(node->concat()->left);
      indents.push(indent + 1);
    } else if (node->tag == SUBSTRING) {
      *os << "SUBSTRING @ " << node->substring()->start << "\n";
      nodes.push(node->substring()->child);
      indents.push(indent + 1);
    } else {
      if (node->tag == EXTERNAL) {
        *os << "EXTERNAL [";
      } else {
        *os << "FLAT cap=" << FlatArraySize(node->tag) << " [";
      }
      if (include_contents) *os << strings::CEscape(StringPiece(LeafData(node), node->length));
      *os << "]\n";
    }
  }
  CHECK(indents.empty());
}

// A contiguous cord is fingerprinted in one call; others feed every fragment to two Hasher32 with
// different seeds, forming the high and low halves.
uint64_t Cord::Fingerprint() const {
  const CordRep* root = contents_.root();
  if (root == nullptr) {
    return FingerprintInterleavedImplementation(contents_.inline_data(), contents_.inline_size());
  }
  if (root->tag >= FLAT || root->tag == EXTERNAL) {
    return FingerprintInterleavedImplementation(LeafData(root), root->length);
  }
  Hasher32 high(2748);
  Hasher32 low(3567);
  CordReader reader(*this);
  StringPiece fragment;
  while (reader.ReadFragment(&fragment)) {
    AddToHasher(&high, fragment);
    AddToHasher(&low, fragment);
  }
  uint64_t fp = uint64_t{high.Result()} << 32 | low.Result();
  // XOR with a constant moves 0 and 1 elsewhere, so this path never returns either.
  if (fp == 0 || fp == 1) fp ^= 0x130f9bef94a0a928ULL;
  return fp;
}

// piece starts as the inline bytes and GetFlatAux replaces it for a contiguous tree; those hash in
// one call with 0xFFFFFFFF moved to 0xFFFFFFFE, the rest through a Hasher32 over the fragments.
uint32_t Cord::HashTo32() const {
  constexpr uint32_t kSeed = 314159265;
  StringPiece piece(contents_.inline_data(), contents_.inline_size());
  if (!contents_.is_tree() || GetFlatAux(contents_.tree(), &piece)) {
    const uint32_t h = Hash32StringWithSeed(piece.data(), piece.size(), kSeed);
    return h == 0xFFFFFFFFu ? 0xFFFFFFFEu : h;
  }
  Hasher32 hasher(kSeed);
  CordReader reader(*this);
  StringPiece fragment;
  while (reader.ReadFragment(&fragment)) AddToHasher(&hasher, fragment);
  return hasher.ResultNonReserved();
}

// An empty view means the first bytes are not directly reachable (a SUBSTRING root, or a CONCAT
// whose left is not a FLAT) or the cord is empty; callers tell these apart by size().
StringPiece Cord::LeadingChunk() const {
  const CordRep* root = contents_.root();
  if (root == nullptr) return StringPiece(contents_.inline_data(), contents_.inline_size());
  if (root->tag >= FLAT || root->tag == EXTERNAL) return StringPiece(LeafData(root), root->length);
  if (root->tag == CONCAT && root->concat()->left->tag >= FLAT) {
    const CordRep* left = root->concat()->left;
    return StringPiece(left->flat_data(), left->length);
  }
  return StringPiece();
}

int Cord::ComparePrefix(StringPiece rhs, size_t n) const {
  const StringPiece chunk = LeadingChunk();
  CordReader lhs(*this);
  strings::ArrayByteSource rhs_source(rhs);
  // An empty chunk counts as a chunk only when the cord itself is empty.
  return ComparePrefixImpl(!chunk.empty() || size() == 0, chunk, size(), &lhs, true, rhs,
                           rhs.size(), &rhs_source, n);
}

int Cord::ComparePrefix(const Cord& rhs, size_t n) const {
  // Sharing one tree means equal bytes, so nothing is read.
  if (contents_.is_tree() && contents_.root() == rhs.contents_.root()) return 0;
  const StringPiece lhs_chunk = LeadingChunk();
  const StringPiece rhs_chunk = rhs.LeadingChunk();
  CordReader lhs_reader(*this);
  CordReader rhs_reader(rhs);
  return ComparePrefixImpl(!lhs_chunk.empty() || size() == 0, lhs_chunk, size(), &lhs_reader,
                           !rhs_chunk.empty() || rhs.size() == 0, rhs_chunk, rhs.size(),
                           &rhs_reader, n);
}

void Cord::AppendTo(std::string* dest) const {
  const size_t n = size();
  if (n == 0) return;
  // One reservation for the whole cord, so the appends below do not reallocate.
  if (dest->capacity() < dest->size() + n) dest->reserve(dest->size() + n);
  const StringPiece chunk = LeadingChunk();
  if (!chunk.empty()) dest->append(chunk.data(), chunk.size());
  if (chunk.size() == n) return;
  CordReader reader(*this);
  reader.Skip(chunk.size());
  StringPiece fragment;
  while (reader.ReadFragment(&fragment)) dest->append(fragment.data(), fragment.size());
}

std::string Cord::ToString() const {
  std::string s;
  AppendTo(&s);
  return s;
}

void Cord::CopyTo(std::string* dest) const {
  dest->clear();
  AppendTo(dest);
}

// dest must hold size() bytes.
void Cord::CopyToArray(char* dest) const {
  const size_t n = size();
  if (n == 0) return;
  const StringPiece chunk = LeadingChunk();
  if (!chunk.empty()) memcpy(dest, chunk.data(), chunk.size());
  if (chunk.size() == n) return;
  dest += chunk.size();
  CordReader reader(*this);
  reader.Skip(chunk.size());
  StringPiece fragment;
  while (reader.ReadFragment(&fragment)) {
    memcpy(dest, fragment.data(), fragment.size());
    dest += fragment.size();
  }
}

std::ostream& operator<<(std::ostream& os, const Cord& cord) {
  CordReader reader(cord);
  StringPiece fragment;
  while (reader.ReadFragment(&fragment)) {
    os.write(fragment.data(), static_cast<std::streamsize>(fragment.size()));
  }
  return os;
}

// The array is reused when large enough, replaced otherwise; capacity_ never shrinks here.
void FlattenedCord::InitOutOfLine(const Cord& cord) {
  const size_t n = cord.size();
  if (capacity_ < n) {
    delete[] buf_;
    buf_ = new char[n];
    capacity_ = n;
  }
  cord.CopyToArray(buf_);
  size_ = n;
}

// ---------------------------------------------------------------------------------------
// CordReader

CordReader::CordReader(const Cord& cord)
    : consumed_(0), pos_(nullptr), end_(nullptr), leaf_(nullptr), cord_(&cord) {
  // consumed_ counts the bytes of every fragment set so far, the current one included; an inline
  // cord is one fragment set up at once, with an empty stack.
  if (cord.contents_.is_tree()) {
    size_ = cord.contents_.tree()->length;
    stack_.push(cord.contents_.tree());
  } else {
    size_ = consumed_ = cord.contents_.inline_size();
    pos_ = cord.contents_.inline_data();
    end_ = pos_ + size_;
  }
}

// The fragment starts at the substring's offset in the leaf, while leaf_ points at the leaf
// itself, whose length may exceed the fragment's.
void CordReader::SetFragment(CordRep* node) {
  const size_t length = node->length;
  size_t offset = 0;
  if (node->tag == SUBSTRING) {
    offset = node->substring()->start;
    node = node->substring()->child;
  }
  if (node->tag != EXTERNAL && node->tag < FLAT) {
    LOG(FATAL) << "Unexpected node type: " << static_cast<int>(node->tag);
  }
  pos_ = LeafData(node) + offset;
  end_ = pos_ + length;
  consumed_ += length;
  leaf_ = node;
}

// Descends to the leftmost leaf of the popped node, stacking right siblings so later bytes come
// out in order; empty fragments are passed over.
bool CordReader::InternalAdvance() {
  for (;;) {
    if (stack_.empty()) {
      pos_ = end_ = nullptr;
      leaf_ = nullptr;
      return false;
    }
    CordRep* node = stack_.pop();
    while (node->tag == CONCAT) {
      stack_.push(node->concat()->right);
      node = node->concat()->left;
    }
    SetFragment(node);
    if (pos_ != end_) return true;
  }
}

StringPiece CordReader::Peek() {
  if (pos_ == end_ && !InternalAdvance()) return StringPiece();
  return StringPiece(pos_, end_ - pos_);
}

bool CordReader::ReadFragment(StringPiece* fragment) {
  if (pos_ == end_ && !InternalAdvance()) return false;
  fragment->set(pos_, end_ - pos_);
  pos_ = end_;
  return true;
}

// Stacked nodes that end before the target are counted as consumed without descending. Inside the
// node holding it, n <= left->length stays left on an exact boundary, so the reader ends at that
// fragment's end and the next read advances.
void CordReader::Skip(size_t n) {
  const size_t available = Available();
  CHECK(n <= Available()) << "Requested skip (" << n << ") is larger than available (" << available
                          << ")";
  const size_t in_fragment = end_ - pos_;
  if (n <= in_fragment) {
    pos_ += n;
    return;
  }
  n -= in_fragment;
  CordRep* node;
  for (;;) {
    CHECK(!stack_.empty());
    node = stack_.pop();
    if (n <= node->length) break;
    consumed_ += node->length;
    n -= node->length;
  }
  while (node->tag == CONCAT) {
    CordRep* left = node->concat()->left;
    if (n <= left->length) {
      stack_.push(node->concat()->right);
      node = left;
    } else {
      consumed_ += left->length;
      n -= left->length;
      node = node->concat()->right;
    }
  }
  SetFragment(node);
  pos_ += n;
}

// InternalAdvance cannot fail here: the CHECK has proved n bytes remain.
void CordReader::ReadN(size_t n, char* dest) {
  const size_t available = Available();
  CHECK(n <= Available()) << "Requested read (" << n << ") is larger than available (" << available
                          << ")";
  while (n > 0) {
    if (pos_ == end_) InternalAdvance();
    const size_t k = std::min(n, static_cast<size_t>(end_ - pos_));
    memcpy(dest, pos_, k);
    dest += k;
    pos_ += k;
    n -= k;
  }
}

// Inside one fragment the word is read in place; across fragments ReadN gathers it. With fewer
// than 4 bytes left nothing is consumed and false is returned.
bool CordReader::Read32(unsigned int* value) {
  if (end_ - pos_ >= 4) {
    *value = LoadLittleEndian32(pos_);
    pos_ += 4;
    return true;
  }
  if (Available() < 4) return false;
  char buf[4];
  ReadN(4, buf);
  *value = LoadLittleEndian32(buf);
  return true;
}

bool CordReader::Read64(unsigned long long* value) {
  if (end_ - pos_ >= 8) {
    *value = LoadLittleEndian64(pos_);
    pos_ += 8;
    return true;
  }
  if (Available() < 8) return false;
  char buf[8];
  ReadN(8, buf);
  *value = LoadLittleEndian64(buf);
  return true;
}

bool CordReader::TakeByte(unsigned char* byte) {
  if (pos_ == end_ && !InternalAdvance()) return false;
  *byte = static_cast<unsigned char>(*pos_++);
  return true;
}

// The fast path needs kMaxBytes bytes in the fragment so parse cannot read past its end; a first
// byte below 0x80 is the whole value. Example: 0xAC 0x02 gives 0x2C | 2 << 7 = 300.
template <typename T, int kMaxBytes>
bool CordReader::ReadVarint(T* value, const char* (*parse)(const char*, T*)) {
  if (end_ - pos_ >= kMaxBytes) {
    const unsigned char first = static_cast<unsigned char>(*pos_);
    if (first < 0x80) {
      *value = first;
      ++pos_;
      return true;
    }
    const char* after = parse(pos_, value);
    if (after != nullptr) {
      pos_ = after;
      return true;
    }
    // Rejected (a last byte with bits above the width): the byte-wise path drops them.
  }
  // A varint that is rejected above, or that may run on into the next fragment, is read byte
  // by byte.
  T result = 0;
  // False when input ends mid-varint or all kMaxBytes bytes carry the continuation bit; bytes read
  // by then stay consumed.
  for (int i = 0; i < kMaxBytes; ++i) {
    unsigned char b;
    if (!TakeByte(&b)) return false;
    // The last group's bits above the width drop out of the shift: of a fifth byte only the
    // low 4 bits count, of a tenth only bit 0 (as bit 63).
    result |= static_cast<T>(b & 0x7Fu) << (7 * i);
    if (b < 0x80) {
      *value = result;
      return true;
    }
  }
  return false;
}

bool CordReader::ReadVarint32(unsigned int* value) {
  return ReadVarint<unsigned int, Varint::kMax32>(value, &Varint::Parse32Fallback);
}

bool CordReader::ReadVarint64(unsigned long long* value) {
  return ReadVarint<unsigned long long, Varint::kMax64>(value, &Varint::Parse64Fallback);
}

// A plain byte copy below the threshold, node sharing with a Cord sink, or leaf sharing through
// external memory for other sinks.
void CordReader::CopyTo(strings::ByteSink* sink, size_t n) {
  const int32_t threshold = FLAGS_copy_sharing_threshold;
  if (threshold < 0 || n < static_cast<size_t>(threshold)) {
    ByteSource::CopyTo(sink, n);
  } else if (CordByteSink* cord_sink = sink->ToCordByteSink()) {
    CopyToCord(cord_sink, n);
  } else {
    CopyToWithSharing(sink, n);
  }
}

// On overrun the bytes passed so far stay in the sink.
void CordReader::CopyToWithSharing(strings::ByteSink* sink, size_t n) {
  while (n > 0) {
    if (pos_ == end_ && !InternalAdvance()) {
      LOG(ERROR) << "CordReader::CopyTo() overran input.";
      return;
    }
    const size_t k = std::min(static_cast<size_t>(end_ - pos_), n);
    // Only a fragment spanning its whole leaf is shared, when over 512 bytes and long enough for
    // the sink; ReleaseSharedNode later drops the added owner.
    if (leaf_ != nullptr && leaf_->length == k && k > kMinSharedLeafLength &&
        sink->MinAppendMemBlockLength() <= k) {
      // The whole leaf: the sink may keep its bytes, holding an owner of the node.
      RefNode(leaf_);
      sink->AppendExternalMemory(StringPiece(LeafData(leaf_), leaf_->length), leaf_,
                                 &ReleaseSharedNode);
    } else {
      sink->Append(pos_, k);
    }
    pos_ += k;
    n -= k;
  }
}

// Builds one Cord from the range, sharing whole nodes and taking SUBSTRINGs at the ends, and
// appends it in one call; a range past the end is cut to what is available and logged once.
void CordReader::CopyToCord(CordByteSink* sink, size_t n) {
  const size_t available = Available();
  if (available < n) {
    LOG(ERROR) << "CordReader::CopyTo() overran input.";
    n = available;
  }
  Cord copy;
  if (leaf_ == nullptr && stack_.empty()) {
    // An inline source: at most 15 bytes.
    if (n > 0) memcpy(copy.contents_.inline_data(), pos_, n);
    copy.contents_.set_inline_size(n);
    pos_ += n;
  } else {
    CordRep* part = nullptr;
    auto add = [&part](CordRep* rep) { part = BalanceIfDeep(JoinNodes(part, rep)); };
    // The rest of the current fragment.
    if (leaf_ != nullptr) {
      const size_t k = std::min(static_cast<size_t>(end_ - pos_), n);
      // The whole leaf is shared; otherwise a SUBSTRING of k bytes from pos_.
      if (k > 0 && k == leaf_->length) {
        RefNode(leaf_);
        add(leaf_);
      } else if (k > 0) {
        add(NewSubstring(leaf_, pos_ - LeafData(leaf_), k));
      }
      pos_ += k;
      n -= k;
    }
    if (n > 0) {
      // Whole nodes off the stack while they are shorter than what is left.
      CordRep* node;
      for (;;) {
        CHECK(!stack_.empty());
        node = stack_.pop();
        // Nodes shorter than what is left are shared whole; the first that reaches n is opened
        // below.
        if (node->length >= n) break;
        RefNode(node);
        add(node);
        consumed_ += node->length;
        n -= node->length;
      }
      // Down into the node that holds the end of the range.
      for (;;) {
        // The range ends exactly here: share the node and leave the reader at its last leaf's end,
        // with consumed_ updated as Skip would.
        if (node->length == n) {
          RefNode(node);
          add(node);
          // The reader ends after the node's last byte, as Skip would leave it.
          while (node->tag == CONCAT) {
            consumed_ += node->concat()->left->length;
            node = node->concat()->right;
          }
          SetFragment(node);
          pos_ = end_;
          break;
        }
        if (node->tag == CONCAT) {
          CordRep* left = node->concat()->left;
          // A left side wholly inside the range is shared and the walk goes right; otherwise the
          // right is stacked for later reads.
          if (left->length < n) {
            RefNode(left);
            add(left);
            consumed_ += left->length;
            n -= left->length;
            node = node->concat()->right;
          } else {
            stack_.push(node->concat()->right);
            node = left;
          }
          continue;
        }
        // A leaf longer than what remains: the range takes its first n bytes and the reader stays
        // inside it.
        SetFragment(node);
        const size_t length = end_ - pos_;
        CHECK(n <= length);
        add(NewSubstring(node, 0, n));
        pos_ += n;
        break;
      }
    }
    if (part != nullptr) copy.contents_.set_tree(part);
  }
  // Append shares the built tree when it reaches 512 bytes and copies it otherwise.
  sink->dest()->Append(copy);
}

// ---------------------------------------------------------------------------------------
// CordByteSink

void CordByteSink::Append(const char* bytes, size_t n) { dest_->contents_.AppendArray(bytes, n); }

// Forwarding makes the sink's cord hold the caller's memory as an EXTERNAL node instead of a copy.
void CordByteSink::AppendExternalMemory(StringPiece data, void* arg, void (*release)(void*)) {
  dest_->AppendExternalMemory(data, arg, release);
}
