// The node layout of Cord's trees and the operations on nodes that the Cord operations are
// built from. For strings/cord.cc and its tests only.
//
// A node starts with a 13-byte header: length (8 bytes), reference count (4), tag (1).
// Tag 0 is CONCAT, 1 EXTERNAL, 2 SUBSTRING, 3 to 27 FLAT, whose tag names its size class and
// whose bytes start right after the header (byte 13). Nodes come from malloc and go back to
// free. A node with one owner may be changed by that owner; a shared node is immutable.
//
// Threads: reference counts are atomic, so nodes shared between Cords may be read, referenced and
// released from several threads at once; only a node with one owner is changed, by that owner (see
// cord.h).
#ifndef STRINGS_CORD_INTERNAL_H_
#define STRINGS_CORD_INTERNAL_H_

#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include "strings/cord.h"
#include "strings/stringpiece.h"

namespace cord_internal {

// Node tags.
enum : uint8_t {
  CONCAT = 0,
  EXTERNAL = 1,
  SUBSTRING = 2,
  FLAT = 3,  // the first FLAT tag; FLAT tags go up to kMaxFlatTag
};

}  // namespace cord_internal

struct CordRepConcat;
struct CordRepExternal;
struct CordRepSubstring;

struct CordRep {
  size_t length;
  std::atomic<int32_t> refcount;
  uint8_t tag;
  // Byte 13: the depth of a CONCAT, the takes_data flag of an EXTERNAL, the first byte of a
  // FLAT's data.
  uint8_t aux;

  CordRepConcat* concat();
  CordRepExternal* external();
  CordRepSubstring* substring();
  const CordRepConcat* concat() const;
  const CordRepExternal* external() const;
  const CordRepSubstring* substring() const;
  // A FLAT's bytes.
  char* flat_data() { return reinterpret_cast<char*>(this) + 13; }
  const char* flat_data() const { return reinterpret_cast<const char*>(this) + 13; }
};

struct CordRepConcat : CordRep {
  CordRep* left;
  CordRep* right;
};

struct CordRepExternal : CordRep {
  const char* data;
  union {
    void (*with_data)(StringPiece, void*);  // when aux (takes_data) is set
    void (*arg_only)(void*);
  } releaser;
  void* arg;
};

struct CordRepSubstring : CordRep {
  size_t start;    // offset into the child
  CordRep* child;  // a FLAT or an EXTERNAL
};

inline CordRepConcat* CordRep::concat() { return static_cast<CordRepConcat*>(this); }
inline CordRepExternal* CordRep::external() { return static_cast<CordRepExternal*>(this); }
inline CordRepSubstring* CordRep::substring() { return static_cast<CordRepSubstring*>(this); }
inline const CordRepConcat* CordRep::concat() const {
  return static_cast<const CordRepConcat*>(this);
}
inline const CordRepExternal* CordRep::external() const {
  return static_cast<const CordRepExternal*>(this);
}
inline const CordRepSubstring* CordRep::substring() const {
  return static_cast<const CordRepSubstring*>(this);
}

namespace cord_internal {

constexpr size_t kHeaderSize = 13;
constexpr uint8_t kMaxFlatTag = 27;
constexpr size_t kMaxFlatLength = 4096 - kHeaderSize;  // 4083

// Allocation bytes of a FLAT of a tag (0 for tags that are not FLAT tags).
size_t FlatAllocSize(int tag);
// Capacity of a FLAT of a tag: its allocation minus the header; 0 for non-FLAT tags.
inline size_t FlatArraySize(int tag) {
  const size_t alloc = FlatAllocSize(tag);
  return alloc == 0 ? 0 : alloc - kHeaderSize;
}

// kMinLength[i] is the Fibonacci number F(i + 2) for i < 46, and 2^64 - 1 for i = 46. A CONCAT
// of depth d is balanced when its length is at least kMinLength[d].
constexpr int kMinLengthSize = 47;
extern const uint64_t kMinLength[kMinLengthSize];
// Joins that give a depth above this are rebuilt.
constexpr int kMaxDepth = 47;

// The depth of a node: a CONCAT's depth, 0 for the other kinds.
inline int Depth(const CordRep* rep) { return rep->tag == CONCAT ? rep->aux : 0; }

// Whether BalanceIfDeep would rebuild the node.
bool IsUnbalanced(const CordRep* rep);

// Adds an owner.
inline void RefNode(CordRep* rep) { rep->refcount.fetch_add(1, std::memory_order_relaxed); }
// Drops an owner, destroying the node (and every descendant that thereby loses its last
// owner) when none is left. A count already at 0 is fatal.
void UnrefNode(CordRep* rep);
// Whether the caller is the node's only owner, so that it may change it in place.
inline bool IsPrivate(const CordRep* rep) {
  return rep->refcount.load(std::memory_order_acquire) == 1;
}

// A FLAT with room for at least min(n, 4083) bytes, length 0, one owner.
CordRep* AllocFlat(size_t n);
// A new balanced tree holding a copy of n bytes (null for n == 0); each FLAT gets room for
// alloc_hint more bytes, up to the largest class.
CordRep* TreeFromBytes(const char* data, size_t n, size_t alloc_hint);
// The concatenation of two owned references (either may be null or empty), consuming both.
CordRep* JoinNodes(CordRep* left, CordRep* right);
// Rebuilds a deep CONCAT that is too short for its depth; consumes its argument.
CordRep* BalanceIfDeep(CordRep* rep);
// A balanced tree of the same bytes sharing the old tree's leaves and balanced subtrees;
// the caller keeps (and afterwards drops) its reference to root.
CordRep* RebuildBalanced(CordRep* root);

}  // namespace cord_internal

#endif  // STRINGS_CORD_INTERNAL_H_
