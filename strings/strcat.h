// StrCat and StrAppend: build or extend a std::string from pieces of text and numbers with
// one size computation and at most one reallocation per call.
//
// Threads: StrCat and StrAppend keep no state and may be called from any thread; AlphaNum and
// Hex are values made for one call, used by the thread that makes them.
#ifndef STRINGS_STRCAT_H_
#define STRINGS_STRCAT_H_

#include <stddef.h>
#include <stdint.h>

#include <initializer_list>
#include <string>
#include <type_traits>

#include "strings/numbers.h"
#include "strings/stringpiece.h"

namespace strings {

// A value to be written in lower-case hexadecimal with at least min_digits digits (1 to
// 16), zero-filled in front. A signed value is taken as the unsigned value of its own width.
struct Hex {
  uint64_t value;
  int min_digits;

  template <typename Int, typename = typename std::enable_if<std::is_integral<Int>::value>::type>
  explicit Hex(Int v, int min_digits = 1)
      : value(static_cast<typename std::make_unsigned<Int>::type>(v)), min_digits(min_digits) {}
};

// One argument of StrCat / StrAppend: either a reference to existing text, which must
// outlive the call, or a number rendered into the argument's own buffer. A temporary: never
// keep one beyond the call, as its piece may point into itself.
class AlphaNum {
 public:
  AlphaNum(int32_t i32)
      : piece_data_(digits_),
        piece_size_(static_cast<size_t>(FastInt32ToBufferLeft(i32, digits_) - digits_)) {}
  AlphaNum(float f) : piece_data_(digits_), piece_size_(strlen(FloatToBuffer(f, digits_))) {}
  AlphaNum(Hex hex);

  AlphaNum(const char* c_str)
      : piece_data_(c_str), piece_size_(c_str == nullptr ? 0 : strlen(c_str)) {}
  AlphaNum(StringPiece piece) : piece_data_(piece.data()), piece_size_(piece.size()) {}
  AlphaNum(const std::string& str) : piece_data_(str.data()), piece_size_(str.size()) {}

  AlphaNum(const AlphaNum&) = delete;
  AlphaNum& operator=(const AlphaNum&) = delete;

  const char* data() const { return piece_data_; }
  size_t size() const { return piece_size_; }
  StringPiece Piece() const { return StringPiece(piece_data_, piece_size_); }

 private:
  const char* piece_data_;
  size_t piece_size_;
  char digits_[kFastToBufferSize];
};

namespace internal {

// The concatenation of the pieces; an empty list gives an empty string.
std::string CatPieces(std::initializer_list<StringPiece> pieces);
// Appends the pieces to *dest, which none of them may view.
void AppendPieces(std::string* dest, std::initializer_list<StringPiece> pieces);

}  // namespace internal
}  // namespace strings

// A new string holding the pieces in argument order.
std::string StrCat(const strings::AlphaNum& a, const strings::AlphaNum& b);
std::string StrCat(const strings::AlphaNum& a, const strings::AlphaNum& b,
                   const strings::AlphaNum& c);
std::string StrCat(const strings::AlphaNum& a, const strings::AlphaNum& b,
                   const strings::AlphaNum& c, const strings::AlphaNum& d);

template <typename... AV>
inline std::string StrCat(const strings::AlphaNum& a, const strings::AlphaNum& b,
                          const strings::AlphaNum& c, const strings::AlphaNum& d,
                          const strings::AlphaNum& e, const AV&... args) {
  return strings::internal::CatPieces({a.Piece(), b.Piece(), c.Piece(), d.Piece(), e.Piece(),
                                       static_cast<const strings::AlphaNum&>(args).Piece()...});
}

// Appends the pieces to *dest in order. With two or more pieces, none may view the bytes of
// *dest itself: the string is resized before the copies.
void StrAppend(std::string* dest, const strings::AlphaNum& a);
void StrAppend(std::string* dest, const strings::AlphaNum& a, const strings::AlphaNum& b);
void StrAppend(std::string* dest, const strings::AlphaNum& a, const strings::AlphaNum& b,
               const strings::AlphaNum& c);
void StrAppend(std::string* dest, const strings::AlphaNum& a, const strings::AlphaNum& b,
               const strings::AlphaNum& c, const strings::AlphaNum& d);

template <typename... AV>
inline void StrAppend(std::string* dest, const strings::AlphaNum& a, const strings::AlphaNum& b,
                      const strings::AlphaNum& c, const strings::AlphaNum& d,
                      const strings::AlphaNum& e, const AV&... args) {
  strings::internal::AppendPieces(dest, {a.Piece(), b.Piece(), c.Piece(), d.Piece(), e.Piece(),
                                         static_cast<const strings::AlphaNum&>(args).Piece()...});
}

#endif  // STRINGS_STRCAT_H_
