// UniLib: validate, repair, then convert through the state machines.

#include "util/utf8/internal/unilib.h"

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <memory>

#include "base/logging.h"
#include "strings/cord.h"
#include "strings/escaping.h"
#include "util/utf8/internal/offsetmap.h"
#include "util/utf8/internal/rune.h"
#include "util/utf8/internal/utf8statetable.h"

namespace UniLib {
namespace {

// A scratch buffer: on the stack up to 256 bytes, else on the heap.
class ScratchBuffer {
 public:
  // Sizes up to 256, including zero and negatives, use stack_; larger ones get a heap array owned
  // by heap_. data_ may point into the object itself, so a buffer must stay where it was
  // constructed.
  explicit ScratchBuffer(int size) {
    if (size > static_cast<int>(sizeof(stack_))) {
      heap_.reset(new char[size]);
      data_ = heap_.get();
    } else {
      data_ = stack_;
    }
  }
  char* data() { return data_; }

 private:
  char stack_[256];
  std::unique_ptr<char[]> heap_;
  char* data_;
};

// True only when the structural span covers all len bytes.
inline bool Valid(const char* src, int len) {
  return UTF8SpnStructurallyValid(StringPiece(src, len)) == len;
}

void LogInvalid(const char* src, int len) {
  LOG(ERROR) << "Invalid UTF-8: " << strings::CHexEscape(StringPiece(src, len));
}

// Logs invalid input and copies it into *copy, repaired with spaces.
void Repair(const char* src, int len, ScratchBuffer* copy) {
  // The repaired copy is as long as the input, so callers go on to convert len bytes of it.
  LogInvalid(src, len);
  CoerceToStructurallyValid(src, len, ' ', copy->data(), len);
}

// The driver signature shared by the case conversions.
typedef int (*Driver)(const StringPiece& src, char* dst, int dst_len, int* bytes_consumed,
                      int* bytes_written, int* changes, bool option);

// These five functions adapt the converters to Driver. The bool option reaches only
// LowerHackDriver; the others ignore it.
int FoldDriver(const StringPiece& src, char* dst, int dst_len, int* c, int* w, int* ch, bool) {
  return UTF8ToFoldedReplace(src, dst, dst_len, c, w, ch);
}
int LowerDriver(const StringPiece& src, char* dst, int dst_len, int* c, int* w, int* ch, bool) {
  // Differs from LowerHackDriver only in its two flags (true and false here, false and
  // halfwidth_kana there); neither driver passes an offset map.
  return UTF8ToLowerReplace(src, dst, dst_len, c, w, ch, true, false, nullptr);
}
int LowerHackDriver(const StringPiece& src, char* dst, int dst_len, int* c, int* w, int* ch,
                    bool halfwidth_kana) {
  return UTF8ToLowerReplace(src, dst, dst_len, c, w, ch, false, halfwidth_kana, nullptr);
}
int UpperDriver(const StringPiece& src, char* dst, int dst_len, int* c, int* w, int* ch, bool) {
  return UTF8ToUpperReplace(src, dst, dst_len, c, w, ch);
}
int TitleDriver(const StringPiece& src, char* dst, int dst_len, int* c, int* w, int* ch, bool) {
  return UTF8ToTitleReplace(src, dst, dst_len, c, w, ch);
}

// The string form of a case conversion: convert into a buffer, append, and grow the buffer
// by half whenever the driver runs out of room. Stores the driver's last code in *code when
// given.
std::string ConvertAll(Driver driver, bool option, const char* src, int len, int size,
                       int* code = nullptr) {
  // Each pass allocates a fresh buffer of size, converts from done onward and appends what was
  // written. Only kExitDstSpaceFull repeats the loop; any other code ends it with the text so far.
  // Example: size 40 grows to 60, then 90.
  std::string result;
  int done = 0;
  for (;;) {
    ScratchBuffer buf(size);
    int consumed, written, changes;
    const int e = driver(StringPiece(src + done, len - done), buf.data(), size, &consumed, &written,
                         &changes, option);
    result.append(buf.data(), written);
    done += consumed;
    if (e != kExitDstSpaceFull) {
      if (code != nullptr) *code = e;
      return result;
    }
    size += size / 2;
  }
}

// The common front of the string forms: repair invalid input, then convert.
std::string ConvertString(Driver driver, bool option, const char* src, int len, int initial_size) {
  // Invalid input is first repaired into a copy of the same length, so the driver always sees
  // structurally valid text.
  if (!Valid(src, len)) {
    ScratchBuffer copy(len);
    Repair(src, len, &copy);
    return ConvertAll(driver, option, copy.data(), len, initial_size);
  }
  return ConvertAll(driver, option, src, len, initial_size);
}

// The common front of the buffer forms.
void ConvertBuffer(Driver driver, bool option, const char* src, int src_len, char* dst, int dst_len,
                   int* bytes_consumed, int* bytes_written) {
  // The change count and the driver's exit code are dropped; callers learn the outcome only from
  // bytes_consumed and bytes_written.
  int changes;
  if (!Valid(src, src_len)) {
    ScratchBuffer copy(src_len);
    Repair(src, src_len, &copy);
    driver(StringPiece(copy.data(), src_len), dst, dst_len, bytes_consumed, bytes_written, &changes,
           option);
    return;
  }
  driver(StringPiece(src, src_len), dst, dst_len, bytes_consumed, bytes_written, &changes, option);
}

// Width conversion: the prefix the scan machine accepts is copied, the rest replaced.
void ConvertWidth(const char* src, int len, char* dst, int dst_len, bool plain_text,
                  int* bytes_consumed, int* bytes_written, const UTF8StateMachineObj* scan,
                  const UTF8StateMachineObj* replace) {
  // The repaired copy is valid, so the recursive call goes straight on to the conversion.
  if (!Valid(src, len)) {
    ScratchBuffer copy(len);
    Repair(src, len, &copy);
    ConvertWidth(copy.data(), len, dst, dst_len, plain_text, bytes_consumed, bytes_written, scan,
                 replace);
    return;
  }
  *bytes_consumed = 0;
  *bytes_written = 0;
  // When the destination is shorter than the source, nothing is converted and 0 is reported for
  // both consumed and written.
  if (len > dst_len) return;
  int n;
  // n is the prefix that needs no change. memmove copies it because src and dst may be the same
  // buffer or may overlap.
  UTF8GenericScan(scan, StringPiece(src, len), &n);
  if (src != dst && n > 0) memmove(dst, src, n);
  *bytes_consumed = n;
  *bytes_written = n;
  if (n == len) return;
  int consumed, written, changes;
  // The replace machine converts the rest into the space after the copied prefix, and its counts
  // are added to n.
  UTF8GenericReplace(replace, StringPiece(src + n, len - n), dst + n, dst_len - n, plain_text,
                     &consumed, &written, &changes, nullptr);
  *bytes_consumed += consumed;
  *bytes_written += written;
}

// One pass of a width conversion into a fresh string of len bytes (width conversions only
// lengthen text through markup or split katakana, which later passes handle).
std::string FirstWidthPass(const char* src, int len, bool plain_text, int* consumed,
                           const UTF8StateMachineObj* scan, const UTF8StateMachineObj* replace) {
  // The destination is exactly len bytes, which passes the len > dst_len test in ConvertWidth.
  // result is then cut to what was written, and *consumed tells the caller where to continue.
  std::string result(len, '\0');
  int written;
  ConvertWidth(src, len, len > 0 ? &result[0] : nullptr, len, plain_text, consumed, &written, scan,
               replace);
  result.resize(written);
  return result;
}

inline bool IsSevenBitValid(uint8_t c) {
  // Accepts tab, line feed, form feed, carriage return and printable ASCII; other controls, DEL
  // and every byte from 0x80 up fail.
  return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || (c >= 0x20 && c <= 0x7E);
}

inline uint32_t Load32(const char* p) {
  uint32_t w;
  // memcpy reads the four bytes from any alignment.
  memcpy(&w, p, sizeof(w));
  return w;
}

// The 8-byte groups of the 7-bit test: 0..0x1F and 0x7F..0xFF set a top bit.
inline bool SevenBitWordsPass(const char* p) {
  // Adding 1 sets a byte's top bit for 0x7F..0xFE, and subtracting 0x20 sets it for bytes below
  // 0x20 or at 0xA0 and above, 0xFF included. A carry or borrow into a neighbouring byte only
  // starts at a byte that already fails, so a pass proves all eight bytes lie in 0x20..0x7E. Tabs
  // and line ends fail here and are judged byte by byte.
  const uint32_t w1 = Load32(p);
  const uint32_t w2 = Load32(p + 4);
  return (((w1 + 0x01010101) | (w1 - 0x20202020) | (w2 - 0x20202020) | (w2 + 0x01010101)) &
          0x80808080) == 0;
}

// Length of the character a lead byte starts, by its top four bits.
inline int CharLength(uint8_t lead) {
  // Top nibbles 0..B (ASCII and continuation bytes) count as 1, C and D as 2, E as 3 and F as 4,
  // so F8..FF also read as 4.
  static const int kLengthByTopBits[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 3, 4};
  return kLengthByTopBits[lead >> 4];
}

// Appends the escape of code point c to out; returns its length.
int EscapeRune(Rune c, char* out) {
  static const char kHex[] = "0123456789ABCDEF";
  switch (c) {
    case '\n':
      memcpy(out, "\\n", 2);
      return 2;
    case '\r':
      memcpy(out, "\\r", 2);
      return 2;
    case '\t':
      memcpy(out, "\\t", 2);
      return 2;
    case '"':
    case '\'':
    case '\\':
      out[0] = '\\';
      out[1] = static_cast<char>(c);
      return 2;
  }
  if (c >= 0x20 && c <= 0x7E) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  const int digits = (c <= 0xFFFF) ? 4 : 8;
  out[0] = '\\';
  out[1] = (digits == 4) ? 'u' : 'U';
  // Hex digits are written from the most significant: with 4 digits the first is c >> 12 and the
  // last is c & 0xF.
  for (int i = 0; i < digits; ++i) out[2 + i] = kHex[(c >> (4 * (digits - 1 - i))) & 0xF];
  return 2 + digits;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Validity.

bool IsStructurallyValid(const char* src, int len) { return Valid(src, len); }
bool IsStructurallyValid(const StringPiece& str) {
  return UTF8SpnStructurallyValid(str) == static_cast<int>(str.size());
}
int SpanStructurallyValid(const char* src, int len) {
  return UTF8SpnStructurallyValid(StringPiece(src, len));
}
int SpanStructurallyValid(const StringPiece& str) { return UTF8SpnStructurallyValid(str); }

bool CordIsStructurallyValid(const Cord& cord) {
  // The 0 to 3 bytes of a character that a fragment ended inside wait in carry for the next
  // fragment. Fragments are looked at in pieces of at most 1 GB, since the span is an int.
  constexpr size_t kMaxPiece = size_t{1} << 30;
  std::string carry;
  CordReader reader(cord);
  StringPiece fragment;
  while (reader.ReadFragment(&fragment)) {
    while (!fragment.empty()) {
      StringPiece piece(fragment.data(), std::min(fragment.size(), kMaxPiece));
      fragment.remove_prefix(piece.size());
      // A carried tail is completed with the new piece. piece then points into carry, which stays
      // alive until the swap below.
      if (!carry.empty()) {
        carry.append(piece.data(), piece.size());
        piece = carry;
      }
      const size_t valid = static_cast<size_t>(SpanStructurallyValid(piece));
      // Whatever follows the valid span is carried forward. More than 3 such bytes cannot be the
      // start of one unfinished character, so the text is invalid. Example: a fragment ending E2
      // 82 carries those two bytes, and a next fragment starting AC completes U+20AC.
      if (piece.size() - valid > 3) return false;
      std::string rest(piece.data() + valid, piece.size() - valid);
      carry.swap(rest);
    }
  }
  // Bytes still carried at the end never formed a whole character.
  return carry.empty();
}

int SpanInterchangeValid(const char* src, int len) {
  return SpanInterchangeValid(StringPiece(src, len));
}
int SpanInterchangeValid(const StringPiece& str) {
  int consumed;
  UTF8GenericScan(&kUtf8InterchangeValid, str, &consumed);
  return consumed;
}
bool IsInterchangeValid(const char* src, int len) {
  return SpanInterchangeValid(StringPiece(src, len)) == len;
}
bool IsInterchangeValid(const StringPiece& str) {
  return SpanInterchangeValid(str) == static_cast<int>(str.size());
}

bool IsInterchangeValid(int c) {
  // Negative values are no code points (runetochar would write U+FFFD for them).
  if (c < 0 || (c >= 0xD800 && c < 0xE000) || c > 0x10FFFF) return false;
  char buf[UTFmax];
  const Rune r = c;
  // The encoded form then goes through the interchange machine, which decides the remaining code
  // points.
  return IsInterchangeValid(StringPiece(buf, runetochar(buf, &r)));
}

int SpanInterchangeValid7BitAscii(const char* src, int len) {
  int i = 0;
  // Whole 8-byte groups come first: len 21 gives groups_end 16, and the last 5 bytes are checked
  // one at a time. A group that fails the word test is rescanned byte by byte to find the first
  // bad offset.
  const int groups_end = len & ~7;
  while (i < groups_end) {
    if (SevenBitWordsPass(src + i)) {
      i += 8;
      continue;
    }
    for (int k = 0; k < 8; ++k) {
      if (!IsSevenBitValid(static_cast<uint8_t>(src[i + k]))) return i + k;
    }
    i += 8;
  }
  for (; i < len; ++i) {
    if (!IsSevenBitValid(static_cast<uint8_t>(src[i]))) return i;
  }
  // A negative len runs neither loop and reports 0.
  return len < 0 ? 0 : len;
}
int SpanInterchangeValid7BitAscii(const StringPiece& str) {
  return SpanInterchangeValid7BitAscii(str.data(), static_cast<int>(str.size()));
}
bool IsInterchangeValid7BitAscii(const char* src, int len) {
  return SpanInterchangeValid7BitAscii(src, len) == (len < 0 ? 0 : len);
}
bool IsInterchangeValid7BitAscii(const StringPiece& str) {
  return IsInterchangeValid7BitAscii(str.data(), static_cast<int>(str.size()));
}

bool IsValidLatin1(const char* src, int len) {
  for (int i = 0; i < len; ++i) {
    const uint8_t c = static_cast<uint8_t>(src[i]);
    // Accepts the 7-bit set plus 0xA0..0xFF; other C0 controls, DEL and 0x80..0x9F are rejected.
    if (!IsSevenBitValid(c) && c < 0xA0) return false;
  }
  return true;
}
bool IsValidLatin1(const std::string& str) {
  return IsValidLatin1(str.data(), static_cast<int>(str.size()));
}

bool IsUTF8ValidCodepoint(const StringPiece& str) {
  if (str.empty()) return false;
  Rune r;
  int used;
  // Only the first character is decoded, and any bytes after it are ignored. The decoder accepts
  // surrogates, so they are excluded on the next line.
  if (!isvalidcharntorune(str.data(), static_cast<int>(str.size()), &r, &used)) return false;
  return r < 0xD800 || (r >= 0xE000 && r <= 0x10FFFF);
}

// ---------------------------------------------------------------------------------------
// Coercion.

int CoerceToStructurallyValid(const char* src, int src_bytes, char replace_char, char* dst,
                              int dst_bytes) {
  // CHECK ends the process when dst is too short or replace_char is not printable ASCII. The
  // output is always src_bytes long.
  CHECK(dst_bytes >= src_bytes);
  CHECK(replace_char >= 0x20 && replace_char <= 0x7E);
  UTF8CoerceToStructurallyValid(StringPiece(src, src_bytes), dst, replace_char);
  return src_bytes;
}

std::string CoerceToStructurallyValid(const char* src, int len, char replace_char) {
  std::string result(len, '\0');
  if (len > 0) CoerceToStructurallyValid(src, len, replace_char, &result[0], len);
  return result;
}

void CoerceToStructurallyValid(std::string* str, char replace_char) {
  if (str == nullptr || str->empty()) return;
  const int len = static_cast<int>(str->size());
  // Converts in place, with source and destination in the same buffer.
  CoerceToStructurallyValid(str->data(), len, replace_char, &(*str)[0], len);
}

int CoerceToInterchangeValid(const char* src, int src_bytes, char replace_char, char* dst,
                             int dst_bytes) {
  CHECK(dst_bytes >= src_bytes);
  CHECK(replace_char >= 0x20 && replace_char <= 0x7E);
  if (src != dst && src_bytes > 0) memmove(dst, src, src_bytes);
  // The destination holds the source now; scanning it stays right when the two overlapped.
  int pos = 0;
  // Each time the interchange span stops short of the end, the one byte it stopped at becomes
  // replace_char and scanning resumes after it. pos grows by at least 1 each round, so the loop
  // ends.
  for (;;) {
    const int n = SpanInterchangeValid(StringPiece(dst + pos, src_bytes - pos));
    if (pos + n >= src_bytes) break;
    dst[pos + n] = replace_char;
    pos += n + 1;
  }
  return src_bytes;
}

std::string CoerceToInterchangeValid(const char* src, int len, char replace_char) {
  std::string result(len, '\0');
  if (len > 0) CoerceToInterchangeValid(src, len, replace_char, &result[0], len);
  return result;
}

std::string CoerceToInterchangeValid(const StringPiece& str, char replace_char) {
  return CoerceToInterchangeValid(str.data(), static_cast<int>(str.size()), replace_char);
}

void CoerceToInterchangeValid(std::string* str, char replace_char) {
  if (str == nullptr || str->empty()) return;
  const int len = static_cast<int>(str->size());
  CoerceToInterchangeValid(str->data(), len, replace_char, &(*str)[0], len);
}

// ---------------------------------------------------------------------------------------
// Case conversions.

void ToFolded(const char* src, int src_len, char* dst, int dst_len, int* bytes_consumed,
              int* bytes_written) {
  ConvertBuffer(FoldDriver, false, src, src_len, dst, dst_len, bytes_consumed, bytes_written);
}
std::string ToFolded(const char* src, int len) {
  // Every request text passes here. The fold machine itself stops (240) at every ill-formed
  // sequence except a surrogate, so the text is folded first and validated only when it may
  // hold one (an ED byte): valid text costs one walk instead of two. Invalid text is then
  // handled exactly as by the other conversions.
  const int size = len + len / 16 + 8;
  int code;
  std::string folded = ConvertAll(FoldDriver, false, src, len, size, &code);
  // The folded text is kept only when the machine finished and the input is empty, holds no ED
  // byte or proves valid. Otherwise it is discarded, and the input is repaired and folded again.
  if (code == kExitOK && (len <= 0 || memchr(src, 0xED, len) == nullptr || Valid(src, len))) {
    return folded;
  }
  return ConvertString(FoldDriver, false, src, len, size);
}
std::string ToFolded(const std::string& src) {
  return ToFolded(src.data(), static_cast<int>(src.size()));
}

void ToLower(const char* src, int src_len, char* dst, int dst_len, int* bytes_consumed,
             int* bytes_written, OffsetMap* map) {
  // Repeats ConvertBuffer's steps so it can pass map to UTF8ToLowerReplace, since the shared
  // Driver signature has no place for one.
  int changes;
  if (!Valid(src, src_len)) {
    ScratchBuffer copy(src_len);
    Repair(src, src_len, &copy);
    UTF8ToLowerReplace(StringPiece(copy.data(), src_len), dst, dst_len, bytes_consumed,
                       bytes_written, &changes, true, false, map);
    return;
  }
  UTF8ToLowerReplace(StringPiece(src, src_len), dst, dst_len, bytes_consumed, bytes_written,
                     &changes, true, false, map);
}
std::string ToLower(const char* src, int len) {
  // Starts with 32 bytes of slack, where the other string forms start with 8.
  return ConvertString(LowerDriver, false, src, len, len + 32);
}
std::string ToLower(const std::string& src) {
  return ToLower(src.data(), static_cast<int>(src.size()));
}

void ToLowerHack(const char* src, int src_len, char* dst, int dst_len, int* bytes_consumed,
                 int* bytes_written, bool halfwidth_kana) {
  ConvertBuffer(LowerHackDriver, halfwidth_kana, src, src_len, dst, dst_len, bytes_consumed,
                bytes_written);
}
std::string ToLowerHack(const char* src, int len, bool halfwidth_kana) {
  return ConvertString(LowerHackDriver, halfwidth_kana, src, len, len + 8);
}

void ToUpper(const char* src, int src_len, char* dst, int dst_len, int* bytes_consumed,
             int* bytes_written) {
  ConvertBuffer(UpperDriver, false, src, src_len, dst, dst_len, bytes_consumed, bytes_written);
}
std::string ToUpper(const char* src, int len) {
  return ConvertString(UpperDriver, false, src, len, len + 8);
}
std::string ToUpper(const std::string& src) {
  return ToUpper(src.data(), static_cast<int>(src.size()));
}

std::string ToTitle(const char* src, int len) {
  return ConvertString(TitleDriver, false, src, len, len + 8);
}

// ---------------------------------------------------------------------------------------
// Width conversions.

void FullwidthToHalfwidth(const char* src, int src_len, char* dst, int dst_len, bool plain_text,
                          int* bytes_consumed, int* bytes_written) {
  ConvertWidth(src, src_len, dst, dst_len, plain_text, bytes_consumed, bytes_written,
               &kUtf8FullwidthScan, &kUtf8FullwidthReplace);
}

std::string FullwidthToHalfwidth(const char* src, int len, bool plain_text) {
  // Invalid input is repaired and the function is called again on the copy, which is valid.
  if (!Valid(src, len)) {
    ScratchBuffer copy(len);
    Repair(src, len, &copy);
    return FullwidthToHalfwidth(copy.data(), len, plain_text);
  }
  int done;
  std::string result =
      FirstWidthPass(src, len, plain_text, &done, &kUtf8FullwidthScan, &kUtf8FullwidthReplace);
  // Markup makes text longer: convert the rest into a buffer that doubles every pass.
  int size = (2 * len > 32) ? 2 * len : 32;
  // Example: len 10 starts at 32 bytes, then 64 and 128. Each pass restarts the scan on the rest,
  // and done advances by what ConvertWidth consumed.
  while (done < len) {
    ScratchBuffer buf(size);
    int consumed, written;
    ConvertWidth(src + done, len - done, buf.data(), size, plain_text, &consumed, &written,
                 &kUtf8FullwidthScan, &kUtf8FullwidthReplace);
    result.append(buf.data(), written);
    done += consumed;
    size *= 2;
  }
  return result;
}

void FullwidthAlphanumToHalfwidth(const char* src, int src_len, char* dst, int dst_len,
                                  int* bytes_consumed, int* bytes_written) {
  ConvertWidth(src, src_len, dst, dst_len, true, bytes_consumed, bytes_written,
               &kUtf8FullwidthAlnumScan, &kUtf8FullwidthAlnumReplace);
}

std::string FullwidthAlphanumToHalfwidth(const char* src, int len) {
  // Letters and digits only get shorter, so one pass does it all.
  int consumed;
  // The consumed count is not read, since one pass converts everything.
  return FirstWidthPass(src, len, true, &consumed, &kUtf8FullwidthAlnumScan,
                        &kUtf8FullwidthAlnumReplace);
}

void FullwidthKatakanaToHalfwidth(const char* src, int src_len, char* dst, int dst_len,
                                  int* bytes_consumed, int* bytes_written) {
  ConvertWidth(src, src_len, dst, dst_len, true, bytes_consumed, bytes_written,
               &kUtf8FullwidthKanaScan, &kUtf8FullwidthKanaReplace);
}

std::string FullwidthKatakanaToHalfwidth(const char* src, int len) {
  if (!Valid(src, len)) {
    ScratchBuffer copy(len);
    Repair(src, len, &copy);
    return FullwidthKatakanaToHalfwidth(copy.data(), len);
  }
  int done;
  std::string result =
      FirstWidthPass(src, len, true, &done, &kUtf8FullwidthKanaScan, &kUtf8FullwidthKanaReplace);
  // A voiced katakana becomes base and mark (3 bytes to 6): twice the rest always fits.
  while (done < len) {
    // The rest goes straight to the replace machine with 2*rest bytes of room, bypassing
    // ConvertWidth.
    const int rest = len - done;
    ScratchBuffer buf(2 * rest);
    int consumed, written, changes;
    UTF8GenericReplace(&kUtf8FullwidthKanaReplace, StringPiece(src + done, rest), buf.data(),
                       2 * rest, true, &consumed, &written, &changes, nullptr);
    result.append(buf.data(), written);
    // A pass that consumes nothing ends the loop, which could otherwise repeat without progress.
    if (consumed == 0) break;
    done += consumed;
  }
  return result;
}

// ---------------------------------------------------------------------------------------
// Escaping.

void UTF8EscapeString(const char* src, int src_len, char* dst, int dst_len, int* bytes_consumed,
                      int* bytes_written) {
  if (!Valid(src, src_len)) {
    ScratchBuffer copy(src_len);
    Repair(src, src_len, &copy);
    UTF8EscapeString(copy.data(), src_len, dst, dst_len, bytes_consumed, bytes_written);
    return;
  }
  // Stops before any character whose whole escape does not fit, so *bytes_consumed counts only
  // fully escaped characters. Example: with 5 bytes of room left, U+00E9, whose escape takes 6,
  // ends the loop.
  int in = 0;
  int out = 0;
  while (in < src_len && out < dst_len) {
    Rune r;
    // chartorune reads without a bound, but the input has been validated, so every character ends
    // inside the buffer.
    const int n = chartorune(&r, src + in);
    char escaped[10];
    const int m = EscapeRune(r, escaped);
    if (m > dst_len - out) break;
    memcpy(dst + out, escaped, m);
    in += n;
    out += m;
  }
  *bytes_consumed = in;
  *bytes_written = out;
}

std::string UTF8EscapeString(const char* src, int len) {
  if (!Valid(src, len)) {
    ScratchBuffer copy(len);
    Repair(src, len, &copy);
    return UTF8EscapeString(copy.data(), len);
  }
  std::string result;
  // The string grows as needed, so every character is escaped whole.
  for (int in = 0; in < len;) {
    Rune r;
    in += chartorune(&r, src + in);
    char escaped[10];
    result.append(escaped, EscapeRune(r, escaped));
  }
  return result;
}

std::string UTF8EscapeString(const StringPiece& src) {
  return UTF8EscapeString(src.data(), static_cast<int>(src.size()));
}

// ---------------------------------------------------------------------------------------
// Byte functions.

int CompleteCharLength(const char* s, int len) {
  if (len <= 0) return 0;
  const uint8_t* u = reinterpret_cast<const uint8_t*>(s);
  // When the last byte is ASCII, the whole input ends on a character boundary.
  if (u[len - 1] < 0x80) return len;
  int p = len - 1;
  while (p >= 0 && IsUtf8Continuation(u[p])) --p;
  if (p < 0) return 0;
  const int n = CharLength(u[p]);
  // Keeps the last character only when all the bytes it needs are present. Example: 61 E2 82 (len
  // 3) finds E2 at 1, which needs 3 bytes; 1+3 > 3, so 1 is returned. C3 A9 returns 2.
  return (p + n > len) ? p : p + n;
}

bool UTF8CharEqual(const char* a, const char* b) {
  // Compares as many bytes as the lead byte of a announces; strncmp stops early at a NUL the two
  // share.
  return strncmp(a, b, CharLength(static_cast<uint8_t>(a[0]))) == 0;
}

}  // namespace UniLib
