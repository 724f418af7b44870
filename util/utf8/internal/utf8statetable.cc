// The state-machine engine: scans, replaces, the ASCII-word drivers and property lookups.

#include "util/utf8/internal/utf8statetable.h"

#include <string.h>

#include <memory>

#include "base/logging.h"
#include "strings/ascii_ctype.h"
#include "util/utf8/internal/offsetmap.h"
#include "util/utf8/internal/rune.h"

namespace {

// Unaligned little-endian word access.
inline uint32_t Load32(const uint8_t* p) {
  uint32_t w;
  memcpy(&w, p, sizeof(w));
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  w = __builtin_bswap32(w);
#endif
  return w;
}

inline void Store32(uint8_t* p, uint32_t w) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  w = __builtin_bswap32(w);
#endif
  memcpy(p, &w, sizeof(w));
}

inline const uint8_t* Bytes(const char* s) { return reinterpret_cast<const uint8_t*>(s); }

// Lead bytes of characters that a machine passes unchanged: for each lead byte, the length
// of its characters when every well-formed character starting with it walks from state 0
// back to state 0 with no action, else 0. The walks use it to step over such characters
// (after checking their continuation bytes) instead of reading the table once per byte;
// the result is the same. Computed once, for the machines of this library.
class InertLeads {
 public:
  InertLeads() {
    const UTF8StateMachineObj* const machines[kCount] = {&kUtf8StructurallyValid,
                                                         &kUtf8InterchangeValid,
                                                         &kUtf8FullwidthScan,
                                                         &kUtf8FullwidthAlnumScan,
                                                         &kUtf8FullwidthKanaScan,
                                                         &kUtf8Fold,
                                                         &kUtf8Lower,
                                                         &kUtf8LowerWidthKana,
                                                         &kUtf8LowerWidth,
                                                         &kUtf8Title,
                                                         &kUtf8Upper,
                                                         &kUtf8FullwidthReplace,
                                                         &kUtf8FullwidthAlnumReplace,
                                                         &kUtf8FullwidthKanaReplace};
    for (int i = 0; i < kCount; ++i) {
      machines_[i] = machines[i];
      Compute(machines[i], lengths_[i]);
      memcpy(scan_lengths_[i], lengths_[i], 256);
      for (int b = 0; b < 0x80; ++b) {
        if (machines[i]->fast_bytes[b] == 0) scan_lengths_[i][b] = 1;
      }
    }
  }

  const uint8_t* Find(const UTF8StateMachineObj* st) const {
    for (int i = 0; i < kCount; ++i) {
      if (machines_[i] == st) return lengths_[i];
    }
    return nullptr;
  }

  // The same, plus length 1 for the ASCII bytes that the scan's fast path may pass over.
  // Only for scans: a replace must walk ASCII, whose hand-back code it reports.
  const uint8_t* FindForScan(const UTF8StateMachineObj* st) const {
    for (int i = 0; i < kCount; ++i) {
      if (machines_[i] == st) return scan_lengths_[i];
    }
    return nullptr;
  }

 private:
  static const int kCount = 14;

  static void Compute(const UTF8StateMachineObj* st, uint8_t* lengths) {
    const uint8_t* t = &st->states[st->start_offset];
    int8_t memo[240 * 4];
    memset(memo, -1, sizeof(memo));
    memset(lengths, 0, 256);
    for (int lead = 0xC2; lead <= 0xF4; ++lead) {
      const int e = t[lead];
      const int n = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
      if (e < kExitIllegalStructure &&
          AllPass(t, st->state_shift, static_cast<uint32_t>(e) << st->state_shift, n - 1, memo)) {
        lengths[lead] = n;
      }
    }
  }

  // Whether every continuation byte sequence of `remaining` bytes from `state` ends in
  // state 0 with no exit or action on the way.
  static bool AllPass(const uint8_t* t, int shift, uint32_t state, int remaining, int8_t* memo) {
    int8_t& known = memo[(state >> shift) * 4 + remaining];
    if (known >= 0) return known != 0;
    bool ok = true;
    for (int b = 0x80; b < 0xC0 && ok; ++b) {
      const int e = t[state + b];
      if (remaining == 1) {
        ok = (e == 0);
      } else {
        ok = e < kExitIllegalStructure &&
             AllPass(t, shift, static_cast<uint32_t>(e) << shift, remaining - 1, memo);
      }
    }
    known = ok ? 1 : 0;
    return ok;
  }

  const UTF8StateMachineObj* machines_[kCount];
  uint8_t lengths_[kCount][256];
  uint8_t scan_lengths_[kCount][256];
};

const InertLeads* TheInertLeads() {
  static const InertLeads* const leads = new InertLeads();
  return leads;
}

const uint8_t* InertLeadLengths(const UTF8StateMachineObj* st) { return TheInertLeads()->Find(st); }

// Steps from src over whole characters that the machine passes unchanged (by their inert
// lead lengths), checking their continuation bytes; returns where it stopped.
inline const uint8_t* SkipInert(const uint8_t* inert, const uint8_t* src, const uint8_t* srclimit) {
  // Each branch advances by a constant, so that the next character's address does not
  // wait for the table lookup (the branch is predicted).
  while (srclimit - src >= 4) {
    const int n = inert[src[0]];
    if (n == 1) {
      src += 1;
    } else if (n == 3) {
      if (((src[1] & 0xC0) ^ 0x80) | ((src[2] & 0xC0) ^ 0x80)) break;
      src += 3;
    } else if (n == 2) {
      if (!IsUtf8Continuation(src[1])) break;
      src += 2;
    } else if (n == 4) {
      if (((src[1] & 0xC0) ^ 0x80) | ((src[2] & 0xC0) ^ 0x80) | ((src[3] & 0xC0) ^ 0x80)) break;
      src += 4;
    } else {
      break;
    }
  }
  // The last few bytes one character at a time.
  while (src < srclimit) {
    const int n = inert[src[0]];
    if (n == 0 || srclimit - src < n) break;
    bool whole = true;
    for (int i = 1; i < n; ++i) whole = whole && IsUtf8Continuation(src[i]);
    if (!whole) break;
    src += n;
  }
  return src;
}

// How the one- and two-byte tables differ for the replace step.
struct OneByteTable {
  typedef UTF8StateMachineObj Machine;
  typedef uint8_t Entry;
  static const int kFirstCode = 240;  // entries at or above this are codes
  static int Code(Entry e) { return e; }
  // Replacement bytes of the actions that rewrite in place, last byte first.
  static int Rows(const Entry* at, int stride, int code, uint8_t* out) {
    switch (code) {
      case kExitReplace1:
      case kExitReplace21:
      case kExitReplace31:
        out[0] = at[stride];
        return 1;
      case kExitReplace2:
      case kExitReplace32:
        out[0] = at[stride];
        out[1] = at[2 * stride];
        return 2;
      case kExitReplace3:
        out[0] = at[stride];
        out[1] = at[2 * stride];
        out[2] = at[3 * stride];
        return 3;
      case kExitReplace1S0:
        out[0] = at[256];
        return 1;
    }
    return 0;
  }
  static int RemapIndex(const Entry* at, int stride, int code) {
    if (code == kExitReplaceOffset2) return (at[2 * stride] << 8) | at[stride];
    return at[stride];
  }
  static int ContinueState(const uint8_t* p) { return p[0]; }
  static bool HasSoundMarkRule() { return true; }
};

struct TwoByteTable {
  typedef UTF8StateMachineObj_2 Machine;
  typedef uint16_t Entry;
  static const int kFirstCode = 0x8000;
  static int Code(Entry e) { return e - 0x8000 + kExitIllegalStructure; }
  static int Rows(const Entry* at, int stride, int code, uint8_t* out) {
    switch (code) {
      case kExitReplace1:
      case kExitReplace21:
      case kExitReplace31:
        out[0] = at[stride] & 0xFF;
        return 1;
      case kExitReplace1S0:
        out[0] = at[256] & 0xFF;
        return 1;
      case kExitReplace2:
        out[0] = at[stride] & 0xFF;
        out[1] = at[stride] >> 8;
        return 2;
      case kExitReplace32:
        out[0] = at[stride] & 0xFF;
        out[1] = at[stride] >> 8;
        return 2;
      case kExitReplace3:
        out[0] = at[stride] & 0xFF;
        out[1] = at[stride] >> 8;
        out[2] = at[2 * stride] & 0xFF;
        return 3;
    }
    return 0;
  }
  static int RemapIndex(const Entry* at, int stride, int code) {
    if (code == kExitReplaceOffset2) return at[stride];
    return at[stride] & 0xFF;
  }
  static int ContinueState(const uint8_t* p) { return (p[0] << 8) | p[1]; }
  static bool HasSoundMarkRule() { return false; }
};

// Steps back from src over the rest of a partial character to its lead byte, never before
// start; dst moves back by as many bytes.
inline void BackUpToLead(const uint8_t* start, const uint8_t** src, uint8_t** dst) {
  while (*src > start) {
    --*src;
    if (dst != nullptr) --*dst;
    if (!IsUtf8Continuation(**src)) break;
  }
}

// A pass that stops at 253 must have consumed something, or the table is broken.
void CheckDoAgainAdvanced(int e, const int* bytes_consumed) {
  CHECK((e != kExitDoAgain) || (*bytes_consumed > 0))
      << "Internal error: GenericReplace source pointer did not advance.";
}

// Lowercases the ASCII run at *src into *d, as the folding and lowercasing drivers do
// between passes of their machine: byte by byte up to a 4-byte boundary of the destination,
// then a word at a time while more than 3 bytes remain and none of the 4 is above 0x7F.
// Returns the number of uppercase letters changed.
inline int LowerAsciiRun(const uint8_t** psrc, uint8_t** pd, const uint8_t* srclimit) {
  const uint8_t* src = *psrc;
  uint8_t* d = *pd;
  int changed = 0;
  while ((reinterpret_cast<uintptr_t>(d) & 3) != 0 && src < srclimit && *src < 0x80) {
    const uint8_t c = *src++;
    if (ascii_isupper(c)) ++changed;
    *d++ = kAsciiToLower[c];
  }
  while (srclimit - src > 3) {
    const uint32_t w = Load32(src);
    if ((w & 0x80808080) != 0) break;
    if ((w & 0xA0A0A0A0) == 0x20202020) {
      Store32(d, w);  // no uppercase letter among the four
    } else {
      for (int i = 0; i < 4; ++i) {
        const uint8_t c = src[i];
        if (ascii_isupper(c)) ++changed;
        d[i] = kAsciiToLower[c];
      }
    }
    src += 4;
    d += 4;
  }
  *psrc = src;
  *pd = d;
  return changed;
}

// The state of one replace pass that the actions need; the hot loop keeps its own copies of
// src, d and state in registers and hands them over around an action.
template <typename T>
struct ReplaceWalk {
  const typename T::Machine* st;
  uint32_t boundary;
  int shift;
  bool plain_text;
  int dst_len;
  const uint8_t* srclimit;
  uint8_t* dst;
  OffsetMap* map;
  const uint8_t* src;
  uint8_t* d;
  const uint8_t* copy_mark;
  uint32_t state;
  int changed;

  // Applies action code *e, read at `at`, to the character that ends at src[-1]. Returns
  // false, with *e set to 239, when the result would not leave room for the rest.
  __attribute__((noinline)) bool Act(int* e, const typename T::Entry* at);
};

template <typename T>
bool ReplaceWalk<T>::Act(int* e, const typename T::Entry* at) {
  const int code = *e;
  const int stride = 1 << shift;
  uint32_t next_state = 0;
  if (code <= kExitReplace3 || code == kExitReplace1S0) {
    uint8_t rows[3];
    const int n = T::Rows(at, stride, code, rows);
    for (int i = 0; i < n; ++i) d[-1 - i] = rows[i];
  } else if (code <= kExitReplace32) {
    uint8_t rows[3];
    const int n = T::Rows(at, stride, code, rows);
    const int shrink = (code == kExitReplace31) ? 2 : 1;
    d -= n + shrink;
    for (int i = n - 1; i >= 0; --i) *d++ = rows[i];
    if (map != nullptr) {
      map->Copy(static_cast<int>(src - copy_mark) - shrink);
      map->Delete(shrink);
      copy_mark = src;
    }
  } else {
    // Through a remap entry; in a boundary state of a 6-bit table the rows are 256 apart.
    const int remap_stride = (state < boundary) ? 256 : stride;
    const RemapEntry* re = &st->remaps[T::RemapIndex(at, remap_stride, code)];
    const int del = re->delete_bytes & 0x7F;
    bool cont = (re->delete_bytes & 0x80) != 0;
    int add = re->add_bytes & 0x7F;
    int offset = re->bytes_offset;
    if ((re->add_bytes & 0x80) != 0 && !plain_text) {
      const RemapEntry* alt = re + 1;
      add = alt->add_bytes & 0x7F;
      offset = alt->bytes_offset;
      cont = (alt->delete_bytes & 0x80) != 0;
    }
    // Expanding must leave room for the unread source, so 1:1 copying never overflows.
    const int written = static_cast<int>(d - dst);
    if (dst_len - (written + add - del) < srclimit - src) {
      *e = kExitDstSpaceFull;
      return false;
    }
    d -= del;
    memcpy(d, &st->remap_bytes[offset], add);
    d += add;
    if (map != nullptr) {
      if (add > del) {
        map->Copy(static_cast<int>(src - copy_mark));
        map->Insert(add - del);
        copy_mark = src;
      } else if (add < del) {
        map->Copy(static_cast<int>(src - copy_mark) - (del - add));
        map->Delete(del - add);
        copy_mark = src;
      }
    }
    if (cont) {
      next_state = static_cast<uint32_t>(T::ContinueState(&st->remap_bytes[offset + add])) << shift;
    }
    if (code == kExitSpecial && srclimit - src >= 3 && src[0] == 0xEF && src[1] == 0xBE) {
      // A halfwidth voiced (U+FF9E) or semi-voiced (U+FF9F) sound mark joins its base.
      const uint8_t base_last = src[-1];
      bool joined = false;
      if (src[2] == 0x9E) {
        if (base_last == 0xB3) {  // U+FF73 becomes U+30F4
          d[-2] = 0x83;
          d[-1] = 0xB4;
        } else if (base_last == 0x80) {  // U+FF80 becomes U+30C0
          d[-2] = 0x83;
          d[-1] = 0x80;
        } else {
          d[-1] += 1;
        }
        joined = true;
      } else if (src[2] == 0x9F && base_last >= 0x8A && base_last <= 0x8E) {
        d[-1] += 2;
        joined = true;
      }
      if (joined) {
        src += 3;
        if (map != nullptr) {
          map->Copy(static_cast<int>(src - copy_mark) - 3);
          map->Delete(3);
          copy_mark = src;
        }
      }
    }
  }
  ++changed;
  state = next_state;
  return true;
}

// One pass of the replace walk; returns a code of ExitReason (253 included). `inert` is the
// machine's InertLeadLengths (or null). With kAsciiRuns the pass is a whole driver run of
// folding or lowercasing: where the machine hands ASCII back (253), the ASCII run is
// lowercased a word at a time and the walk resumes in state 0, exactly as if the pass had
// returned and the driver had called it again.
template <typename T, bool kAsciiRuns>
int ReplaceStep(const typename T::Machine* st, const StringPiece& istr, char* odst, int dst_len,
                bool plain_text, int* bytes_consumed, int* bytes_written, int* changes,
                OffsetMap* map, const uint8_t* inert) {
  *bytes_consumed = 0;
  *bytes_written = 0;
  *changes = 0;
  const int srclen = static_cast<int>(istr.size());
  if (srclen > dst_len) {
    if (map != nullptr) map->Copy(0);
    return kExitDstSpaceFull;
  }
  const typename T::Entry* const table = &st->states[st->start_offset];
  const uint32_t boundary = st->boundary_size;
  const int shift = st->state_shift;
  const uint8_t* const isrc = Bytes(istr.data());
  const uint8_t* const srclimit = isrc + srclen;
  uint8_t* const dst = reinterpret_cast<uint8_t*>(odst);
  ReplaceWalk<T> walk = {st,  boundary, shift, plain_text, dst_len, srclimit, dst,
                         map, isrc,     dst,   isrc,       0,       0};
  const uint8_t* src = isrc;
  uint8_t* d = dst;
  uint32_t state = 0;  // offset of the current state
  int e = kExitOK;
  bool stopped = false;   // the walk met an exit code (else the source ran out)
  bool finished = false;  // stopped between characters with nothing to give back
  const uint8_t* pass_start = isrc;
  if (kAsciiRuns) walk.changed += LowerAsciiRun(&src, &d, srclimit);

  while (src < srclimit) {
    const uint8_t c = *src;
    if (c >= 0x80 && inert != nullptr && inert[c] != 0 && state < boundary &&
        (state == 0 || table[state + c] == table[c])) {
      // Whole characters that the machine would pass unchanged.
      const uint8_t* const end = SkipInert(inert, src, srclimit);
      if (end != src) {
        memcpy(d, src, end - src);
        d += end - src;
        src = end;
        state = 0;
        continue;
      }
    }
    if (c >= 0xC2 && c <= 0xDF && state < boundary && srclimit - src >= 2 &&
        IsUtf8Continuation(src[1])) {
      // A two-byte character that needs no action is copied whole; the state after it is
      // then known to be 0, so the next character need not wait for this one's lookups.
      const uint8_t c1 = src[1];
      const typename T::Entry s1 = table[state + c];
      if (s1 < T::kFirstCode && table[(static_cast<uint32_t>(s1) << shift) + c1] == 0) {
        d[0] = c;
        d[1] = c1;
        d += 2;
        src += 2;
        state = 0;
        continue;
      }
    }
    ++src;
    *d++ = c;
    if (state >= boundary && !IsUtf8Continuation(c)) {
      e = kExitIllegalStructure;
      stopped = true;
      break;
    }
    const typename T::Entry* const at = &table[state + c];
    if (*at < T::kFirstCode) {
      state = static_cast<uint32_t>(*at) << shift;
      continue;
    }
    e = T::Code(*at);
    if (kAsciiRuns && e == kExitDoAgain) {
      // The byte that handed back is not consumed; the walk is between characters.
      --src;
      --d;
      const int advanced = static_cast<int>(src - pass_start);
      CheckDoAgainAdvanced(e, &advanced);
      if (dst + dst_len - d < srclimit - src) {
        e = kExitDstSpaceFull;  // the next pass would refuse at once
        finished = true;
        break;
      }
      walk.changed += LowerAsciiRun(&src, &d, srclimit);
      state = 0;
      pass_start = src;
      continue;
    }
    if (e < kExitReplace1 || e >= kExitDoAgain || (e == kExitSpecial && !T::HasSoundMarkRule())) {
      stopped = true;
      break;
    }
    // The commonest actions (a case pair differing in its last byte) in line.
    if (e == kExitReplace1S0 || e == kExitReplace1) {
      d[-1] = static_cast<uint8_t>(at[e == kExitReplace1 ? (1 << shift) : 256]);
      ++walk.changed;
      state = 0;
      continue;
    }
    walk.src = src;
    walk.d = d;
    walk.state = state;
    if (!walk.Act(&e, at)) {
      stopped = true;
      break;
    }
    src = walk.src;
    d = walk.d;
    state = walk.state;
  }

  if (finished) {
    // Nothing to give back.
  } else if (stopped) {
    // Give back the byte that stopped the walk and any partial character before it.
    --src;
    --d;
    if (state >= boundary) BackUpToLead(isrc, &src, &d);
  } else if (state >= boundary) {
    BackUpToLead(isrc, &src, &d);
    e = kExitIllegalStructure;
  } else {
    e = kExitOK;
  }
  if (map != nullptr && src > walk.copy_mark) {
    map->Copy(static_cast<int>(src - walk.copy_mark));
  }
  *bytes_consumed = static_cast<int>(src - isrc);
  *bytes_written = static_cast<int>(d - dst);
  *changes = walk.changed;
  return e;
}

// One pass with a one-byte machine; a 253 that did not advance is a broken table.
int OneByteStep(const UTF8StateMachineObj* st, const StringPiece& src, char* dst, int dst_len,
                bool plain_text, int* bytes_consumed, int* bytes_written, int* changes,
                OffsetMap* map, const uint8_t* inert) {
  const int e = ReplaceStep<OneByteTable, false>(st, src, dst, dst_len, plain_text, bytes_consumed,
                                                 bytes_written, changes, map, inert);
  CheckDoAgainAdvanced(e, bytes_consumed);
  return e;
}

// The word test of the scan's fast path: no byte of the 8 needs the walk.
inline bool WordsPass(const UTF8StateMachineObj* st, const uint8_t* p) {
  const uint32_t w1 = Load32(p);
  const uint32_t w2 = Load32(p + 4);
  const uint32_t t =
      (w1 - st->fast_low) | (w1 + st->fast_high) | (w2 - st->fast_low) | (w2 + st->fast_high);
  return (t & 0x80808080) == 0;
}

inline bool FourPass(const uint8_t* fast, const uint8_t* p) {
  return (fast[p[0]] | fast[p[1]] | fast[p[2]] | fast[p[3]]) == 0;
}

}  // namespace

int UTF8GenericScan(const UTF8StateMachineObj* st, const StringPiece& str, int* bytes_consumed) {
  *bytes_consumed = 0;
  const int len = static_cast<int>(str.size());
  if (len == 0) return kExitOK;
  const uint8_t* const table = &st->states[st->start_offset];
  const uint8_t* const fast = st->fast_bytes;
  const uint8_t* const inert = TheInertLeads()->FindForScan(st);
  const uint32_t boundary = st->boundary_size;
  const int shift = st->state_shift;
  const uint8_t* const isrc = Bytes(str.data());
  const uint8_t* const srclimit = isrc + len;
  const uint8_t* src = isrc;

  for (;;) {
    // Skip what state 0 passes over unchanged: 8 bytes at a time by the word test, else
    // 4 at a time by the per-byte flags.
    while (srclimit - src > 7) {
      if (WordsPass(st, src)) {
        src += 8;
        continue;
      }
      if (!FourPass(fast, src)) break;
      src += 4;
      if (!FourPass(fast, src)) break;
      src += 4;
    }

    uint32_t state = 0;
    int e = 0;
    bool stopped = false;
    while (src < srclimit) {
      if (state == 0) {
        // Between characters: bytes the fast path may pass over, and whole characters the
        // machine passes, need no walk (a scan never reports the hand-back code anyway).
        if (inert != nullptr) {
          const uint8_t* const end = SkipInert(inert, src, srclimit);
          if (end != src) {
            src = end;
            continue;
          }
        }
      }
      const uint8_t c = *src++;
      if (state >= boundary && !IsUtf8Continuation(c)) {
        e = kExitIllegalStructure;
        stopped = true;
        break;
      }
      e = table[state + c];
      if (e >= kExitIllegalStructure) {
        stopped = true;
        break;
      }
      state = static_cast<uint32_t>(e) << shift;
    }
    if (!stopped) {
      if (state < boundary) {
        *bytes_consumed = len;
        return kExitOK;
      }
      BackUpToLead(isrc, &src, nullptr);
      *bytes_consumed = static_cast<int>(src - isrc);
      return kExitIllegalStructure;
    }
    --src;
    if (state >= boundary) BackUpToLead(isrc, &src, nullptr);
    if (e != kExitDoAgain) {
      *bytes_consumed = static_cast<int>(src - isrc);
      return e;
    }
  }
}

int UTF8GenericScanFastAscii(const UTF8StateMachineObj* st, const StringPiece& str,
                             int* bytes_consumed) {
  const uint8_t* const isrc = Bytes(str.data());
  const uint8_t* const srclimit = isrc + str.size();
  const uint8_t* src = isrc;
  int e;
  do {
    while (srclimit - src > 7 && ((Load32(src) | Load32(src + 4)) & 0x80808080) == 0) {
      src += 8;
    }
    int rest_consumed;
    e = UTF8GenericScan(st, StringPiece(reinterpret_cast<const char*>(src), srclimit - src),
                        &rest_consumed);
    src += rest_consumed;
  } while (e == kExitDoAgain);
  *bytes_consumed = static_cast<int>(src - isrc);
  return e;
}

int UTF8SpnStructurallyValid(const StringPiece& str) {
  int bytes_consumed;
  UTF8GenericScanFastAscii(&kUtf8StructurallyValid, str, &bytes_consumed);
  return bytes_consumed;
}

char* UTF8CoerceToStructurallyValid(const StringPiece& src, char* dst, char replace_char) {
  const int len = static_cast<int>(src.size());
  if (len > 0 && dst != src.data()) memmove(dst, src.data(), len);
  // The destination now holds the source bytes, so it is scanned in place: that stays
  // right when the two overlapped.
  char* p = dst;
  int rest = len;
  for (;;) {
    const int n = UTF8SpnStructurallyValid(StringPiece(p, rest));
    if (n == rest) break;
    p[n] = replace_char;
    p += n + 1;
    rest -= n + 1;
  }
  return dst;
}

int UTF8GenericReplaceStep(const UTF8StateMachineObj* st, const StringPiece& src, char* dst,
                           int dst_len, bool plain_text, int* bytes_consumed, int* bytes_written,
                           int* changes, OffsetMap* map) {
  return OneByteStep(st, src, dst, dst_len, plain_text, bytes_consumed, bytes_written, changes, map,
                     InertLeadLengths(st));
}

int UTF8GenericReplace(const UTF8StateMachineObj* st, const StringPiece& src, char* dst,
                       int dst_len, bool plain_text, int* bytes_consumed, int* bytes_written,
                       int* changes, OffsetMap* map) {
  StringPiece rest = src;
  *bytes_consumed = 0;
  *bytes_written = 0;
  *changes = 0;
  const uint8_t* const inert = InertLeadLengths(st);
  int e;
  do {
    int consumed, written, changed;
    e = OneByteStep(st, rest, dst, dst_len, plain_text, &consumed, &written, &changed, map, inert);
    rest.remove_prefix(consumed);
    dst += written;
    dst_len -= written;
    *bytes_consumed += consumed;
    *bytes_written += written;
    *changes += changed;
  } while (e == kExitDoAgain);
  return e;
}

namespace {

// The drivers of folding and lowercasing: ASCII runs are lowercased a word at a time, the
// rest goes through the machine, which hands ASCII back with 253. One walk does both (see
// ReplaceStep); a source longer than the destination converts nothing.
int ReplaceWithAsciiRuns(const UTF8StateMachineObj* st, const StringPiece& src, char* dst,
                         int dst_len, int* bytes_consumed, int* bytes_written, int* changes,
                         OffsetMap* map) {
  return ReplaceStep<OneByteTable, true>(st, src, dst, dst_len, false, bytes_consumed,
                                         bytes_written, changes, map, InertLeadLengths(st));
}

}  // namespace

int UTF8ToFoldedReplace(const StringPiece& src, char* dst, int dst_len, int* bytes_consumed,
                        int* bytes_written, int* changes) {
  return ReplaceWithAsciiRuns(&kUtf8Fold, src, dst, dst_len, bytes_consumed, bytes_written, changes,
                              nullptr);
}

int UTF8ToLowerReplace(const StringPiece& src, char* dst, int dst_len, int* bytes_consumed,
                       int* bytes_written, int* changes, bool simple_only, bool halfwidth_kana,
                       OffsetMap* map) {
  const UTF8StateMachineObj* st = simple_only      ? &kUtf8Lower
                                  : halfwidth_kana ? &kUtf8LowerWidthKana
                                                   : &kUtf8LowerWidth;
  return ReplaceWithAsciiRuns(st, src, dst, dst_len, bytes_consumed, bytes_written, changes, map);
}

int UTF8ToTitleReplace(const StringPiece& src, char* dst, int dst_len, int* bytes_consumed,
                       int* bytes_written, int* changes) {
  return UTF8GenericReplaceStep(&kUtf8Title, src, dst, dst_len, false, bytes_consumed,
                                bytes_written, changes, nullptr);
}

int UTF8ToUpperReplace(const StringPiece& src, char* dst, int dst_len, int* bytes_consumed,
                       int* bytes_written, int* changes) {
  return UTF8GenericReplaceStep(&kUtf8Upper, src, dst, dst_len, false, bytes_consumed,
                                bytes_written, changes, nullptr);
}

int UTF8ToLowerShort(const char* src, int len, std::string* out) {
  out->clear();
  // One character can lengthen by a byte (U+023A, U+023E); the step refuses an expansion
  // that would leave less room than the unread source, so the scratch buffer has room for
  // a few more bytes than the input, and every pass converts at least one character.
  const int room = (len > 0 ? len : 0) + 8;
  char stack_buf[256];
  std::unique_ptr<char[]> heap_buf;
  char* buf = stack_buf;
  if (room > static_cast<int>(sizeof(stack_buf))) {
    heap_buf.reset(new char[room]);
    buf = heap_buf.get();
  }
  int total_changes = 0;
  int e;
  do {
    int consumed, written, changes;
    e = UTF8GenericReplaceStep(&kUtf8LowerWidthKana, StringPiece(src, len), buf, room, false,
                               &consumed, &written, &changes, nullptr);
    out->append(buf, written);
    total_changes += changes;
    src += consumed;
    len -= consumed;
    if (consumed == 0) break;
  } while (e == kExitDstSpaceFull || e == kExitDoAgain);
  return total_changes;
}

void UTF8TrimToChars(StringPiece* piece) {
  const int len = static_cast<int>(piece->size());
  if (len == 0) return;
  const uint8_t* const s = Bytes(piece->data());
  if (!IsUtf8Continuation(s[0]) && s[len - 1] < 0x80) return;

  // The end: keep the last character only when it is whole.
  int last = len - 1;
  while (last >= 0 && IsUtf8Continuation(s[last])) --last;
  if (last < 0) {
    piece->remove_suffix(len);
    return;
  }
  static const int kLengthByTopBits[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 3, 4};
  const int char_len = kLengthByTopBits[s[last] >> 4];
  const int end = (len - last >= char_len) ? last + char_len : last;
  piece->remove_suffix(len - end);

  // The start: drop leading continuation bytes.
  int start = 0;
  while (start < end && IsUtf8Continuation(s[start])) ++start;
  piece->remove_prefix(start);
}

bool IsValidLatin1CharStar(const char* s, int len) {
  for (int i = 0; i < len; ++i) {
    const uint8_t c = static_cast<uint8_t>(s[i]);
    if (c == 0x09 || c == 0x0A || c == 0x0D || (c >= 0x20 && c <= 0x7E) || c >= 0xA0) {
      continue;
    }
    return false;
  }
  return true;
}

bool IsValidLatin1(const StringPiece& str) {
  return IsValidLatin1CharStar(str.data(), static_cast<int>(str.size()));
}

// ---------------------------------------------------------------------------------------
// Property lookups.

namespace {

// Bytes of the character that a lead byte starts, for the property walks: 0 when the byte
// cannot lead (a continuation byte or 11111xxx).
inline int LeadLength(uint8_t c) {
  if (c < 0x80) return 1;
  if ((c & 0xE0) == 0xC0) return 2;
  if ((c & 0xF0) == 0xE0) return 3;
  if ((c & 0xF8) == 0xF0) return 4;
  return 0;
}

template <typename Entry>
inline Entry PropertyWalk(const Entry* t, int shift, const uint8_t* s, int n) {
  Entry e = t[s[0]];
  for (int i = 1; i < n; ++i) e = t[(static_cast<uint32_t>(e) << shift) + s[i]];
  return e;
}

inline uint8_t BigPropertyWalk(const uint8_t* t, int shift, const uint8_t* s, int n) {
  if (n <= 2) return PropertyWalk(t, shift, s, n);
  // The first n - 3 steps as usual, then a far jump and a signed relative one.
  uint32_t e = t[s[0]];
  int i = 1;
  for (; i < n - 2; ++i) e = t[(e << shift) + s[i]];
  const uint8_t* far = t + (e << (shift + 4));
  const int rel = static_cast<int8_t>(far[s[i]]);
  const uint8_t* last = far + rel * (1 << shift);
  return last[s[i + 1]];
}

template <typename Machine, typename Result, typename Walk>
Result PropertyAt(const Machine* st, const uint8_t** src, int* srclen, Walk walk) {
  if (*srclen <= 0) return 0;
  const uint8_t* s = *src;
  const int n = LeadLength(s[0]);
  if (n == 0 || n > *srclen) {
    *src += 1;
    *srclen -= 1;
    return 0;
  }
  *src += n;
  *srclen -= n;
  return walk(&st->states[st->start_offset], st->state_shift, s, n);
}

// The character length for the walks without a count.
inline int UnboundedLength(uint8_t c) {
  if (c < 0x80) return 1;
  if ((c & 0xE0) == 0xC0) return 2;
  if ((c & 0xF0) == 0xE0) return 3;
  return 4;
}

}  // namespace

uint8_t UTF8GenericProperty(const UTF8StateMachineObj* st, const uint8_t** src, int* srclen) {
  return PropertyAt<UTF8StateMachineObj, uint8_t>(
      st, src, srclen, [](const uint8_t* t, int shift, const uint8_t* s, int n) {
        return PropertyWalk(t, shift, s, n);
      });
}

uint8_t UTF8GenericPropertyBigOneByte(const UTF8StateMachineObj* st, const uint8_t** src,
                                      int* srclen) {
  return PropertyAt<UTF8StateMachineObj, uint8_t>(st, src, srclen, BigPropertyWalk);
}

bool UTF8HasGenericProperty(const UTF8StateMachineObj& st, const char* src) {
  const uint8_t* s = Bytes(src);
  return PropertyWalk(&st.states[st.start_offset], st.state_shift, s, UnboundedLength(s[0])) != 0;
}

bool UTF8HasGenericPropertyBigOneByte(const UTF8StateMachineObj& st, const char* src) {
  const uint8_t* s = Bytes(src);
  return BigPropertyWalk(&st.states[st.start_offset], st.state_shift, s, UnboundedLength(s[0])) !=
         0;
}

uint8_t UTF8GenericPropertyTwoByte(const UTF8StateMachineObj_2* st, const uint8_t** src,
                                   int* srclen) {
  return PropertyAt<UTF8StateMachineObj_2, uint8_t>(
      st, src, srclen, [](const uint16_t* t, int shift, const uint8_t* s, int n) {
        return static_cast<uint8_t>(PropertyWalk(t, shift, s, n) & 0xFF);
      });
}

bool UTF8HasGenericPropertyTwoByte(const UTF8StateMachineObj_2& st, const char* src) {
  const uint8_t* s = Bytes(src);
  return PropertyWalk(&st.states[st.start_offset], st.state_shift, s, UnboundedLength(s[0])) != 0;
}

int UTF8GenericScanTwoByte(const UTF8StateMachineObj_2* st, const StringPiece& str,
                           int* bytes_consumed) {
  const uint16_t* const table = &st->states[st->start_offset];
  const uint8_t* const isrc = Bytes(str.data());
  const int len = static_cast<int>(str.size());
  int pos = 0;
  while (pos < len) {
    const int n = LeadLength(isrc[pos]);
    if (n == 0 || n > len - pos) {
      *bytes_consumed = pos;
      return kExitIllegalStructure;
    }
    if (PropertyWalk(table, st->state_shift, isrc + pos, n) != 0) break;
    pos += n;
  }
  *bytes_consumed = pos;
  return kExitOK;
}

namespace {

// One pass over two-byte entries, returning the two-byte codes.
int ReplaceStepTwoByte(const UTF8StateMachineObj_2* st, const StringPiece& src, char* dst,
                       int dst_len, bool plain_text, int* bytes_consumed, int* bytes_written,
                       int* changes, OffsetMap* map) {
  int e = ReplaceStep<TwoByteTable, false>(st, src, dst, dst_len, plain_text, bytes_consumed,
                                           bytes_written, changes, map, nullptr);
  e = (e == kExitDstSpaceFull) ? kExitDstSpaceFull_2
                               : e - kExitIllegalStructure + kExitIllegalStructure_2;
  CHECK((e != kExitDoAgain_2) || (*bytes_consumed > 0))
      << "Internal error: GenericReplace2 source pointer did not advance.";
  return e;
}

}  // namespace

int UTF8GenericReplaceTwoByte(const UTF8StateMachineObj_2* st, const StringPiece& src, char* dst,
                              int dst_len, bool plain_text, int* bytes_consumed, int* bytes_written,
                              int* changes, OffsetMap* map) {
  StringPiece rest = src;
  *bytes_consumed = 0;
  *bytes_written = 0;
  *changes = 0;
  int e;
  do {
    int consumed, written, changed;
    e = ReplaceStepTwoByte(st, rest, dst, dst_len, plain_text, &consumed, &written, &changed, map);
    rest.remove_prefix(consumed);
    dst += written;
    dst_len -= written;
    *bytes_consumed += consumed;
    *bytes_written += written;
    *changes += changed;
  } while (e == kExitDoAgain_2);
  // Back to the one-byte numbering: 0x7FFF gives 239, 0x8000 + k gives 240 + k.
  return e - 0x7F10;
}
