// uint128: an unsigned 128-bit integer value type. Arithmetic, comparison, bit and shift
// operators are inline and work modulo 2^128; division and stream output are out of line.
//
// Threads: a value type, like a built-in integer: an object written by one thread must not be read
// by another without synchronization; distinct objects are independent.

#ifndef BASE_INT128_H_
#define BASE_INT128_H_

#include <cstddef>
#include <cstdint>
#include <iosfwd>

class uint128 {
 public:
  constexpr uint128() : lo_(0), hi_(0) {}
  constexpr uint128(uint64_t top, uint64_t bottom) : lo_(bottom), hi_(top) {}

  // Conversions from the built-in integers, implicit as between built-in types. A negative
  // value is taken modulo 2^128 (sign-extended), as for unsigned built-in types.
  constexpr uint128(int v)
      : lo_(static_cast<uint64_t>(static_cast<int64_t>(v))), hi_(v < 0 ? ~uint64_t{0} : 0) {}
  constexpr uint128(long v) : lo_(static_cast<uint64_t>(v)), hi_(v < 0 ? ~uint64_t{0} : 0) {}
  constexpr uint128(long long v) : lo_(static_cast<uint64_t>(v)), hi_(v < 0 ? ~uint64_t{0} : 0) {}
  constexpr uint128(unsigned int v) : lo_(v), hi_(0) {}
  constexpr uint128(unsigned long v) : lo_(v), hi_(0) {}
  constexpr uint128(unsigned long long v) : lo_(v), hi_(0) {}

  // Stores dividend / divisor in *quotient and dividend % divisor in *remainder (either may
  // alias dividend or divisor). A zero divisor is a fatal error naming both dividend words.
  static void DivModImpl(uint128 dividend, uint128 divisor, uint128* quotient, uint128* remainder);

  uint128& operator+=(const uint128& b);
  uint128& operator-=(const uint128& b);
  uint128& operator*=(const uint128& b);
  uint128& operator/=(const uint128& b);  // fatal for a zero divisor
  uint128& operator%=(const uint128& b);  // fatal for a zero divisor
  uint128& operator<<=(int amount);       // amounts of 128 or more give 0
  uint128& operator>>=(int amount);       // amounts of 128 or more give 0
  uint128& operator&=(const uint128& b);
  uint128& operator|=(const uint128& b);
  uint128& operator^=(const uint128& b);
  uint128& operator++();
  uint128& operator--();
  uint128 operator++(int);
  uint128 operator--(int);

  friend constexpr uint64_t Uint128Low64(const uint128& v);
  friend constexpr uint64_t Uint128High64(const uint128& v);

 private:
  // Low word first, then high word.
  uint64_t lo_;
  uint64_t hi_;
};

// All 128 bits set.
extern const uint128 kuint128max;

// Formats v honouring the stream's base (dec, hex, oct), showbase, uppercase, width, fill
// and adjustment. Padding goes after the text when left-adjusted, before it otherwise.
std::ostream& operator<<(std::ostream& o, const uint128& v);

constexpr uint64_t Uint128Low64(const uint128& v) { return v.lo_; }
constexpr uint64_t Uint128High64(const uint128& v) { return v.hi_; }

// Comparison.
inline bool operator==(const uint128& a, const uint128& b) {
  return Uint128Low64(a) == Uint128Low64(b) && Uint128High64(a) == Uint128High64(b);
}
inline bool operator!=(const uint128& a, const uint128& b) { return !(a == b); }
inline bool operator<(const uint128& a, const uint128& b) {
  return Uint128High64(a) != Uint128High64(b) ? Uint128High64(a) < Uint128High64(b)
                                              : Uint128Low64(a) < Uint128Low64(b);
}
inline bool operator>(const uint128& a, const uint128& b) { return b < a; }
inline bool operator<=(const uint128& a, const uint128& b) { return !(b < a); }
inline bool operator>=(const uint128& a, const uint128& b) { return !(a < b); }

// Unary operators.
inline uint128 operator~(const uint128& v) { return uint128(~Uint128High64(v), ~Uint128Low64(v)); }
inline uint128 operator-(const uint128& v) {
  // Two's complement: ~v + 1, with the carry into the high word when the low word is 0.
  uint64_t lo = ~Uint128Low64(v) + 1;
  uint64_t hi = ~Uint128High64(v) + (lo == 0 ? 1 : 0);
  return uint128(hi, lo);
}
inline bool operator!(const uint128& v) { return Uint128High64(v) == 0 && Uint128Low64(v) == 0; }

// Bitwise operators.
inline uint128 operator&(const uint128& a, const uint128& b) {
  return uint128(Uint128High64(a) & Uint128High64(b), Uint128Low64(a) & Uint128Low64(b));
}
inline uint128 operator|(const uint128& a, const uint128& b) {
  return uint128(Uint128High64(a) | Uint128High64(b), Uint128Low64(a) | Uint128Low64(b));
}
inline uint128 operator^(const uint128& a, const uint128& b) {
  return uint128(Uint128High64(a) ^ Uint128High64(b), Uint128Low64(a) ^ Uint128Low64(b));
}
inline uint128& uint128::operator&=(const uint128& b) { return *this = *this & b; }
inline uint128& uint128::operator|=(const uint128& b) { return *this = *this | b; }
inline uint128& uint128::operator^=(const uint128& b) { return *this = *this ^ b; }

// Shifts. Shifting a 64-bit word by 64 or more is undefined in C++, hence the cases.
inline uint128 operator<<(const uint128& v, int amount) {
  const uint64_t lo = Uint128Low64(v), hi = Uint128High64(v);
  if (amount <= 0) return v;
  if (amount < 64) return uint128((hi << amount) | (lo >> (64 - amount)), lo << amount);
  if (amount < 128) return uint128(lo << (amount - 64), 0);
  return uint128(0, 0);
}
inline uint128 operator>>(const uint128& v, int amount) {
  const uint64_t lo = Uint128Low64(v), hi = Uint128High64(v);
  if (amount <= 0) return v;
  if (amount < 64) return uint128(hi >> amount, (lo >> amount) | (hi << (64 - amount)));
  if (amount < 128) return uint128(0, hi >> (amount - 64));
  return uint128(0, 0);
}
inline uint128& uint128::operator<<=(int amount) { return *this = *this << amount; }
inline uint128& uint128::operator>>=(int amount) { return *this = *this >> amount; }

// Arithmetic, modulo 2^128.
inline uint128 operator+(const uint128& a, const uint128& b) {
  uint64_t lo = Uint128Low64(a) + Uint128Low64(b);
  uint64_t carry = lo < Uint128Low64(a) ? 1 : 0;
  return uint128(Uint128High64(a) + Uint128High64(b) + carry, lo);
}
inline uint128 operator-(const uint128& a, const uint128& b) {
  uint64_t lo = Uint128Low64(a) - Uint128Low64(b);
  uint64_t borrow = Uint128Low64(a) < Uint128Low64(b) ? 1 : 0;
  return uint128(Uint128High64(a) - Uint128High64(b) - borrow, lo);
}
inline uint128 operator*(const uint128& a, const uint128& b) {
  // The full 128-bit product of the low words from four 32x32 partial products; the cross
  // terms with the high words only reach the high word of the result.
  const uint64_t a_lo = Uint128Low64(a), b_lo = Uint128Low64(b);
  const uint64_t a0 = a_lo & 0xFFFFFFFFu, a1 = a_lo >> 32;
  const uint64_t b0 = b_lo & 0xFFFFFFFFu, b1 = b_lo >> 32;
  const uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
  const uint64_t mid = (p00 >> 32) + (p01 & 0xFFFFFFFFu) + (p10 & 0xFFFFFFFFu);
  const uint64_t lo = (p00 & 0xFFFFFFFFu) | (mid << 32);
  const uint64_t hi = p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32) + a_lo * Uint128High64(b) +
                      Uint128High64(a) * b_lo;
  return uint128(hi, lo);
}
inline uint128 operator/(const uint128& a, const uint128& b) {
  uint128 quotient, remainder;
  uint128::DivModImpl(a, b, &quotient, &remainder);
  return quotient;
}
inline uint128 operator%(const uint128& a, const uint128& b) {
  uint128 quotient, remainder;
  uint128::DivModImpl(a, b, &quotient, &remainder);
  return remainder;
}
inline uint128& uint128::operator+=(const uint128& b) { return *this = *this + b; }
inline uint128& uint128::operator-=(const uint128& b) { return *this = *this - b; }
inline uint128& uint128::operator*=(const uint128& b) { return *this = *this * b; }
inline uint128& uint128::operator++() { return *this += 1; }
inline uint128& uint128::operator--() { return *this -= 1; }
inline uint128 uint128::operator++(int) {
  uint128 old = *this;
  ++*this;
  return old;
}
inline uint128 uint128::operator--(int) {
  uint128 old = *this;
  --*this;
  return old;
}

#endif  // BASE_INT128_H_
