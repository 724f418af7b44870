// CharSet: a set of byte values held as 256 bits, used by the backslash escapers and the
// escaped splitters.
//
// Threads: a value type: const methods may be called from several threads at once; changing a set
// needs exclusive access.
#ifndef STRINGS_CHARSET_H_
#define STRINGS_CHARSET_H_

#include <stdint.h>

#include "strings/stringpiece.h"

namespace strings {

// Value v is a member when bit (v % 64) of word (v / 64) is set. Bytes are taken as unsigned
// values, so a char argument means the same member whatever the signedness of char.
class CharSet {
 public:
  CharSet() : bits_{0, 0, 0, 0} {}
  // The set of the bytes of chars (a NUL-terminated text; null gives the empty set).
  explicit CharSet(const char* chars) : CharSet(StringPiece(chars)) {}
  explicit CharSet(StringPiece chars) : CharSet() {
    for (char c : chars) Add(c);
  }

  void Add(unsigned char c) { bits_[c >> 6] |= uint64_t{1} << (c & 63); }
  void Remove(unsigned char c) { bits_[c >> 6] &= ~(uint64_t{1} << (c & 63)); }
  bool Test(unsigned char c) const { return (bits_[c >> 6] >> (c & 63)) & 1; }

 private:
  uint64_t bits_[4];
};

}  // namespace strings

#endif  // STRINGS_CHARSET_H_
