// Division and stream output of uint128.

#include "base/int128.h"

#include <iomanip>
#include <ostream>
#include <sstream>
#include <string>

#include "base/logging.h"

const uint128 kuint128max(~uint64_t{0}, ~uint64_t{0});

namespace {

// Number of significant bits of v (0 for 0).
int BitLength(const uint128& v) {
  if (uint64_t hi = Uint128High64(v)) return 128 - __builtin_clzll(hi);
  if (uint64_t lo = Uint128Low64(v)) return 64 - __builtin_clzll(lo);
  return 0;
}

}  // namespace

void uint128::DivModImpl(uint128 dividend, uint128 divisor, uint128* quotient, uint128* remainder) {
  if (divisor == 0) {
    LOG(FATAL) << "Division or mod by zero: dividend.hi=" << dividend.hi_
               << ", lo=" << dividend.lo_;
    return;
  }
  if (divisor > dividend) {
    *quotient = 0;
    *remainder = dividend;
    return;
  }
  if (divisor == dividend) {
    *quotient = 1;
    *remainder = 0;
    return;
  }

  // Schoolbook binary long division: line the divisor up with the dividend's top bit and
  // take off one quotient bit per round.
  const int shift = BitLength(dividend) - BitLength(divisor);
  uint128 denominator = divisor << shift;
  uint128 q = 0;
  for (int i = 0; i <= shift; ++i) {
    q <<= 1;
    if (dividend >= denominator) {
      dividend -= denominator;
      q |= 1;
    }
    denominator >>= 1;
  }
  *quotient = q;
  *remainder = dividend;
}

uint128& uint128::operator/=(const uint128& b) {
  uint128 remainder;
  DivModImpl(*this, b, this, &remainder);
  return *this;
}

uint128& uint128::operator%=(const uint128& b) {
  uint128 quotient;
  DivModImpl(*this, b, &quotient, this);
  return *this;
}

std::ostream& operator<<(std::ostream& o, const uint128& v) {
  const std::ios_base::fmtflags flags = o.flags();

  // The value is written as up to three chunks, each small enough for a uint64_t and a whole
  // number of digits in the stream's base.
  uint128 chunk_divisor;
  int chunk_digits;
  switch (flags & std::ios::basefield) {
    case std::ios::hex:
      chunk_divisor = uint128(0, uint64_t{1} << 60);
      chunk_digits = 15;
      break;
    case std::ios::oct:
      chunk_divisor = uint128(0, uint64_t{1} << 63);
      chunk_digits = 21;
      break;
    default:
      chunk_divisor = uint128(0, 0x8AC7230489E80000u);  // 10^19
      chunk_digits = 19;
      break;
  }
  uint128 high = v, middle, low;
  uint128::DivModImpl(high, chunk_divisor, &high, &low);
  uint128::DivModImpl(high, chunk_divisor, &high, &middle);

  std::ostringstream text;
  const std::ios_base::fmtflags copied =
      std::ios::basefield | std::ios::showbase | std::ios::uppercase;
  text.setf(flags & copied, copied);
  if (Uint128Low64(high) != 0) {
    text << Uint128Low64(high);
    text << std::noshowbase << std::setfill('0') << std::setw(chunk_digits) << Uint128Low64(middle);
    text << std::setw(chunk_digits) << Uint128Low64(low);
  } else if (Uint128Low64(middle) != 0) {
    text << Uint128Low64(middle);
    text << std::noshowbase << std::setfill('0') << std::setw(chunk_digits) << Uint128Low64(low);
  } else {
    text << Uint128Low64(low);
  }
  std::string rep = text.str();

  // Pad by hand: the stream's own padding would split the text at the base prefix for
  // internal adjustment, and the text is written as one piece.
  const std::streamsize width = o.width(0);
  if (width > static_cast<std::streamsize>(rep.size())) {
    const size_t pad = static_cast<size_t>(width) - rep.size();
    if ((flags & std::ios::adjustfield) == std::ios::left) {
      rep.append(pad, o.fill());
    } else {
      rep.insert(0, pad, o.fill());
    }
  }
  return o << rep;
}
