// OffsetMap: the correspondence between byte offsets of a text A and of its rewritten form
// A', recorded as copy, insert and delete steps, with position queries in both directions
// and composition of two maps.
#ifndef UTIL_UTF8_INTERNAL_OFFSETMAP_H_
#define UTIL_UTF8_INTERNAL_OFFSETMAP_H_

#include <string>

namespace fLI {
// Verbosity: above 2, OffsetMap traces its operations to standard error. Nothing in the
// library changes it.
extern int FLAGS_v;
}  // namespace fLI

// A script of steps: Copy(n) says the next n bytes of A are the next n bytes of A';
// Insert(n), n bytes of A' with no counterpart in A; Delete(n), n bytes of A with none in
// A'. Queries move a window over the script, so even reading a map is not thread-safe.
class OffsetMap {
 public:
  enum MapOp { kPrefix = 0, kCopy = 1, kInsert = 2, kDelete = 3 };

  OffsetMap();
  ~OffsetMap();

  // Empties the map.
  void Clear();

  // Append a step; n = 0 does nothing, a step of the same kind as the pending one lengthens
  // it.
  void Copy(int n);
  void Insert(int n);
  void Delete(int n);

  // Writes the pending step into the script.
  void Flush();
  // Appends the one script byte (op << 6) | (len & 0x3F) as it is, beside the pending step.
  // A kPrefix byte carries a higher 6-bit group of the length of the item that follows it;
  // one that no item follows is an unknown operator when the window reaches it.
  void Emit(MapOp op, int len);
  // Finishes the map: a one-byte copy, so that the offset just past the end of A maps to
  // the offset just past the end of A', then Flush().
  void FlushAll();
  // FlushAll() when a step is pending or the script is empty.
  void MaybeFlushAll();
  // MaybeFlushAll(), then puts the window back at the start.
  void Reset();

  // Offset in A' of offset aoffset in A, and back. A position inside inserted text maps to
  // the end of its range; one inside deleted text to where the deletion happened. The first
  // query finishes the map (MaybeFlushAll).
  int MapForward(int aoffset);
  int MapBack(int aprimeoffset);
  // The same, then moved back to the start of the UTF-8 character of the target text
  // (aprime_text forward, a_text back) that the result falls inside.
  int MapForwardAligned(int aoffset, const char* a_text, const char* aprime_text);
  int MapBackAligned(int aprimeoffset, const char* a_text, const char* aprime_text);

  // Move the window one step; past either end an ERROR record is logged.
  void MoveRight();
  void MoveLeft();

  // Steps of composition. CopyInserts moves src right, adding each of its inserts to dst as
  // an insert, until it reaches an item that covers any of A (false) or the end (true).
  // CopyDeletes does the same for deletes, stopping at an item that covers any of A'.
  static bool CopyInserts(OffsetMap* src, OffsetMap* dst);
  static bool CopyDeletes(OffsetMap* src, OffsetMap* dst);

  // With f mapping A to A' and g mapping A' to A'', makes h the map from A to A''. When the
  // middle texts differ in length, logs an ERROR record, leaves h empty and returns false.
  static bool ComposeOffsetMap(OffsetMap* g, OffsetMap* f, OffsetMap* h);

  // "{Offsetmap: N bytes =03 +02 ... }": one kind letter (& prefix, = copy, + insert,
  // - delete) and 6-bit length per script byte.
  std::string DebugString() const;
  // The script, then the window, to standard error.
  void DumpString() const;
  void DumpWindow() const;
  // The script, 20 items a line, to "stdout", "stderr" or the named file.
  void Printmap(const char* filename);

 private:
  void Append(MapOp op, int n);
  int ReadItem(int start, int* end, MapOp* op) const;

  std::string ops_;
  MapOp pending_kind_;
  int pending_count_;
  int next_op_;
  int current_lo_aoffset_;
  int current_hi_aoffset_;
  int current_lo_aprimeoffset_;
  int current_hi_aprimeoffset_;
  int current_shift_;
};

#endif  // UTIL_UTF8_INTERNAL_OFFSETMAP_H_
