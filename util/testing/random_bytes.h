// Test support: random byte strings (every byte value, so signed-char mistakes show) drawn
// from a caller's seeded engine, so a test's inputs are the same on every run.
#ifndef UTIL_TESTING_RANDOM_BYTES_H_
#define UTIL_TESTING_RANDOM_BYTES_H_

#include <cstddef>
#include <cstring>
#include <string>

namespace lumenta_test {

// `len` bytes, each the low byte of one draw from *rng.
template <typename Rng>
std::string RandomBytes(Rng* rng, size_t len) {
  std::string s(len, '\0');
  for (char& c : s) c = static_cast<char>((*rng)() & 0xFF);
  return s;
}

// A length drawn from 0..max_len, then that many bytes as RandomBytes draws them.
template <typename Rng>
std::string RandomBytesUpTo(Rng* rng, size_t max_len) {
  const size_t len = (*rng)() % (max_len + 1);
  return RandomBytes(rng, len);
}

// A length drawn from 0..max_len, then that many bytes drawn from the NUL-terminated
// `alphabet`; a small alphabet makes matches and near-matches common.
template <typename Rng>
std::string RandomText(Rng* rng, size_t max_len, const char* alphabet) {
  const size_t alphabet_len = strlen(alphabet);
  std::string s((*rng)() % (max_len + 1), ' ');
  for (char& c : s) c = alphabet[(*rng)() % alphabet_len];
  return s;
}

}  // namespace lumenta_test

#endif  // UTIL_TESTING_RANDOM_BYTES_H_
