// Base64Escape and Base64Unescape against a straightforward table-driven encoder and decoder
// written here, at 64 bytes, 1 KB and 64 KB.

#include <stdint.h>

#include <random>
#include <string>

#include "benchmark/benchmark.h"
#include "strings/escaping.h"
#include "strings/stringpiece.h"

namespace {

// Indexed by a six-bit value from 0 to 63; the array also holds the terminating NUL, which no
// index reaches.
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The peer: three bytes to four characters through the alphabet, padded.
__attribute__((noinline)) void PeerEscape(StringPiece src, std::string* dest) {
  const unsigned char* in = reinterpret_cast<const unsigned char*>(src.data());
  const size_t n = src.size();
  // Every started group of three bytes becomes four characters. For example, n = 5 gives (7 / 3) *
  // 4 = 8 characters, and n = 0 gives an empty output, so neither loop runs.
  dest->resize((n + 2) / 3 * 4);
  char* out = &(*dest)[0];
  size_t i = 0;
  // The condition i + 3 <= n stops before a partial group, so the loop never reads past the input.
  for (; i + 3 <= n; i += 3) {
    // Packs three bytes big-endian into 24 bits, which are then cut into four six-bit fields from
    // the top down.
    const uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
    *out++ = kAlphabet[v >> 18];
    *out++ = kAlphabet[(v >> 12) & 63];
    *out++ = kAlphabet[(v >> 6) & 63];
    *out++ = kAlphabet[v & 63];
  }
  // One or two bytes are left over. One byte gives two characters and "=="; two bytes give three
  // characters and "=".
  if (i < n) {
    // A missing second byte counts as zero, so the shifts below still see defined bits.
    const uint32_t v = (uint32_t{in[i]} << 16) | (i + 1 < n ? uint32_t{in[i + 1]} << 8 : 0);
    *out++ = kAlphabet[v >> 18];
    *out++ = kAlphabet[(v >> 12) & 63];
    *out++ = i + 1 < n ? kAlphabet[(v >> 6) & 63] : '=';
    *out++ = '=';
  }
}

// Maps each byte to its six-bit value, or to -1 for bytes outside the alphabet. It is built once
// during static initialisation, before any benchmark runs.
struct PeerTable {
  signed char value[256];
  PeerTable() {
    for (int c = 0; c < 256; ++c) value[c] = -1;
    for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(kAlphabet[i])] = i;
  }
};
const PeerTable kPeerTable;

// The peer decoder: strict, padded input only; four characters to three bytes through a
// table.
__attribute__((noinline)) bool PeerUnescape(StringPiece src, std::string* dest) {
  const unsigned char* in = reinterpret_cast<const unsigned char*>(src.data());
  size_t n = src.size();
  if (n % 4 != 0) return false;
  // At most two trailing '=' are counted. The n > pads guard keeps the index inside the input.
  size_t pads = 0;
  while (pads < 2 && n > pads && in[n - 1 - pads] == '=') ++pads;
  // Three bytes for each group of four characters; the padded bytes are trimmed at the end.
  dest->resize(n / 4 * 3);
  char* out = &(*dest)[0];
  for (size_t i = 0; i < n; i += 4) {
    const bool last = i + 4 == n;
    int v[4];
    for (int k = 0; k < 4; ++k) {
      // In the last group, the padded positions count as zero instead of being looked up. Any
      // other '=' or non-alphabet byte maps to -1 and fails. For example, "QQ==" has pads = 2 and
      // v = {16, 16, 0, 0}, so bits = 0x410000, giving 0x41, 0, 0, which is trimmed to "A".
      v[k] = last && k >= 4 - static_cast<int>(pads) ? 0 : kPeerTable.value[in[i + k]];
      if (v[k] < 0) return false;
    }
    const uint32_t bits =
        (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) | uint32_t(v[3]);
    *out++ = static_cast<char>(bits >> 16);
    *out++ = static_cast<char>(bits >> 8);
    *out++ = static_cast<char>(bits);
  }
  // Drops the zero bytes that the padding produced.
  dest->resize(dest->size() - pads);
  return true;
}

// Both sides sit behind a noinline function called through the same pointer type, so neither is
// inlined into the loop.
__attribute__((noinline)) void OurEscape(StringPiece src, std::string* dest) {
  strings::Base64Escape(src, dest);
}

__attribute__((noinline)) bool OurUnescape(StringPiece src, std::string* dest) {
  return strings::Base64Unescape(src, dest);
}

std::string RandomBytes(size_t n) {
  // A fixed seed gives both sides the same input in every run.
  std::mt19937 rng(7);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

using EscapeFn = void (*)(StringPiece, std::string*);
using UnescapeFn = bool (*)(StringPiece, std::string*);

void BM_Base64Escape(benchmark::State& state, EscapeFn escape) {
  const std::string input = RandomBytes(static_cast<size_t>(state.range(0)));
  std::string out;
  for (auto _ : state) {
    escape(input, &out);
    benchmark::DoNotOptimize(out.data());
  }
  // Counts the raw input bytes, so the throughput of ours and of the peer is measured on the same
  // basis.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_Base64Unescape(benchmark::State& state, UnescapeFn unescape) {
  std::string encoded;
  // The input is encoded once, outside the timed loop.
  strings::Base64Escape(RandomBytes(static_cast<size_t>(state.range(0))), &encoded);
  std::string out;
  for (auto _ : state) {
    benchmark::DoNotOptimize(unescape(encoded, &out));
    benchmark::DoNotOptimize(out.data());
  }
  // Counts decoded bytes, about three quarters of what is actually read.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// BENCHMARK_CAPTURE names these like "BM_Base64Escape/ours/64", and the reporter pairs them on the
// "ours" and "peer" component.
BENCHMARK_CAPTURE(BM_Base64Escape, ours, &OurEscape)->Arg(64)->Arg(1024)->Arg(65536);
BENCHMARK_CAPTURE(BM_Base64Escape, peer, &PeerEscape)->Arg(64)->Arg(1024)->Arg(65536);
BENCHMARK_CAPTURE(BM_Base64Unescape, ours, &OurUnescape)->Arg(64)->Arg(1024)->Arg(65536);
BENCHMARK_CAPTURE(BM_Base64Unescape, peer, &PeerUnescape)->Arg(64)->Arg(1024)->Arg(65536);

}  // namespace
