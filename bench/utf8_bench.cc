// UniLib::ToFolded against ICU's ucasemap_utf8FoldCase on 1 KB of chat-like text in three
// scripts, and the structural-validity scan against a validator that skips runs of ASCII 8
// bytes at a time and checks other characters by their lead byte.

#include <unicode/ucasemap.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "benchmark/benchmark.h"
#include "util/utf8/internal/unilib.h"
#include "util/utf8/internal/utf8statetable.h"

namespace {

// About 1 KB made of one sample sentence repeated.
std::string Kilobyte(const std::string& sample) {
  std::string text;
  while (text.size() + sample.size() <= 1024) text += sample;
  return text;
}

const std::string& Text(int which) {
  static const std::string* const kTexts[] = {
      new std::string(Kilobyte("Hey! Are we still on for Dinner at 7? I booked Luigi's, "
                               "table for FOUR :) see you there. ")),
      new std::string(Kilobyte("Grüße aus München! Встретимся в Москве? "
                               "Καλημέρα, ΤΙ ΚΑΝΕΙΣ; Straße ÄÖÜ. ")),
      new std::string(Kilobyte("今天晚上一起去吃饭吗？我在东京的车站等你。"
                               "明日の会議は午後三時からです。")),
  };
  return *kTexts[which];
}

const char* const kTextNames[] = {"ASCII chat text", "Latin/Cyrillic/Greek text", "CJK text"};

// Both sides return the folded text as a new std::string, as the engine consumes it.
std::string OursFold(const std::string& s) { return UniLib::ToFolded(s); }

std::string IcuFold(const std::string& s) {
  static UCaseMap* const csm = [] {
    UErrorCode err = U_ZERO_ERROR;
    return ucasemap_open("", U_FOLD_CASE_DEFAULT, &err);
  }();
  std::string out(s.size() + s.size() / 16 + 8, '\0');
  UErrorCode err = U_ZERO_ERROR;
  int32_t n = ucasemap_utf8FoldCase(csm, &out[0], static_cast<int32_t>(out.size()), s.data(),
                                    static_cast<int32_t>(s.size()), &err);
  if (err == U_BUFFER_OVERFLOW_ERROR) {
    out.resize(n);
    err = U_ZERO_ERROR;
    n = ucasemap_utf8FoldCase(csm, &out[0], n, s.data(), static_cast<int32_t>(s.size()), &err);
  }
  out.resize(n);
  return out;
}

typedef std::string (*FoldFn)(const std::string&);

void BM_Fold(benchmark::State& state, FoldFn fold, int which) {
  const std::string& text = Text(which);
  for (auto _ : state) {
    std::string folded = fold(text);
    benchmark::DoNotOptimize(folded.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * text.size());
}

// The validator a programmer would write today: eight bytes at a time while they are all
// ASCII, otherwise one character at a time by its lead byte.
__attribute__((noinline)) int PlainValidPrefix(const char* data, int n) {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(data);
  int i = 0;
  while (i < n) {
    while (i + 8 <= n) {
      uint64_t word;
      memcpy(&word, s + i, 8);
      if ((word & 0x8080808080808080ULL) != 0) break;
      i += 8;
    }
    if (i >= n) break;
    const unsigned char c = s[i];
    int len;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return i;
    }
    if (i + len > n || s[i + 1] < lo || s[i + 1] > hi) return i;
    for (int k = 2; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return i;
    }
    i += len;
  }
  return n;
}

__attribute__((noinline)) int OursValidPrefix(const char* data, int n) {
  return UTF8SpnStructurallyValid(StringPiece(data, n));
}

typedef int (*SpanFn)(const char*, int);

void BM_Valid(benchmark::State& state, SpanFn span, int which) {
  const std::string& text = Text(which);
  for (auto _ : state) {
    int n = span(text.data(), static_cast<int>(text.size()));
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * text.size());
}

const bool registered = [] {
  for (int which = 0; which < 3; ++which) {
    const std::string name = std::string("UniLib::ToFolded, 1 KB ") + kTextNames[which];
    benchmark::RegisterBenchmark((name + "/ours").c_str(), BM_Fold, &OursFold, which);
    benchmark::RegisterBenchmark((name + "/peer").c_str(), BM_Fold, &IcuFold, which);
  }
  for (int which = 0; which < 3; ++which) {
    const std::string name = std::string("UTF8SpnStructurallyValid, 1 KB ") + kTextNames[which];
    benchmark::RegisterBenchmark((name + "/ours").c_str(), BM_Valid, &OursValidPrefix, which);
    benchmark::RegisterBenchmark((name + "/peer").c_str(), BM_Valid, &PlainValidPrefix, which);
  }
  return true;
}();

}  // namespace
