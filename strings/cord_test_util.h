// Test support for Cord: a look at a Cord's tree, and a check of every structural invariant
// of a set of Cords that may share nodes.
//
// Threads: test support; its checks read Cords that no thread changes meanwhile.
#ifndef STRINGS_CORD_TEST_UTIL_H_
#define STRINGS_CORD_TEST_UTIL_H_

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "strings/cord.h"
#include "strings/cord_internal.h"

class CordTestAccess {
 public:
  // The root, or null for the inline form.
  static CordRep* Root(const Cord& cord) { return cord.contents_.root(); }
};

namespace cord_test {

// DumpTreeStructure without contents.
inline std::string Dump(const Cord& cord) {
  std::ostringstream os;
  cord.DumpTreeStructure(false, &os);
  return os.str();
}

// Checks the trees of all the Cords together: lengths and depths of every CONCAT, no empty
// child, SUBSTRINGs inside FLAT or EXTERNAL children, FLATs within capacity, no node that the
// balance rule would rebuild, and every node's reference count equal to the number of Cords
// and distinct parent nodes that point at it (so that nothing leaks or is freed early).
// Returns an empty string when all hold, else what was wrong.
inline std::string CheckInvariants(const std::vector<const Cord*>& cords) {
  using namespace cord_internal;
  std::ostringstream err;
  std::map<const CordRep*, int> owners;
  std::set<const CordRep*> visited;
  std::vector<const CordRep*> stack;
  for (const Cord* cord : cords) {
    const CordRep* root = CordTestAccess::Root(*cord);
    if (root == nullptr) {
      if (cord->size() > Cord::InlineRep::N) err << "inline size " << cord->size() << "; ";
      continue;
    }
    if (root->length == 0) err << "empty root; ";
    ++owners[root];
    stack.push_back(root);
  }
  while (!stack.empty()) {
    const CordRep* node = stack.back();
    stack.pop_back();
    if (!visited.insert(node).second) continue;
    if (IsUnbalanced(node)) err << "unbalanced node of depth " << Depth(node) << "; ";
    if (node->tag == CONCAT) {
      const CordRep* l = node->concat()->left;
      const CordRep* r = node->concat()->right;
      if (l == nullptr || r == nullptr) {
        err << "missing child; ";
        continue;
      }
      if (l->length == 0 || r->length == 0) err << "empty child; ";
      if (node->length != l->length + r->length) err << "concat length; ";
      if (Depth(node) != 1 + std::max(Depth(l), Depth(r))) err << "concat depth; ";
      if (Depth(node) > kMaxDepth) err << "depth " << Depth(node) << "; ";
      ++owners[l];
      ++owners[r];
      stack.push_back(l);
      stack.push_back(r);
    } else if (node->tag == SUBSTRING) {
      const CordRep* child = node->substring()->child;
      if (child->tag != EXTERNAL && child->tag < FLAT) err << "substring of a non-leaf; ";
      if (node->substring()->start + node->length > child->length) err << "substring range; ";
      if (node->length == 0) err << "empty substring; ";
      ++owners[child];
      stack.push_back(child);
    } else if (node->tag >= FLAT) {
      if (node->tag > kMaxFlatTag) err << "bad tag; ";
      if (node->length > FlatArraySize(node->tag)) err << "flat over capacity; ";
    } else if (node->tag != EXTERNAL) {
      err << "bad tag; ";
    }
  }
  for (const auto& entry : owners) {
    const int count = entry.first->refcount.load(std::memory_order_relaxed);
    if (count != entry.second) {
      err << "refcount " << count << " with " << entry.second << " owners; ";
    }
  }
  return err.str();
}

}  // namespace cord_test

#endif  // STRINGS_CORD_TEST_UTIL_H_
