/*
 * Converts bytes to and from several text encodings: C escapes (strict and lenient decoders),
 * backslash escapes over a character set, hexadecimal, base64 in standard and web-safe alphabets,
 * base32, bit strings, quoted-printable and Q, CSV fields, file names and shell words, plus a
 * line-ending cleaner. Most string forms resize a std::string to a bound, call a
 * pointer-and-length core, then shrink to what that core reports. Pointer decoders report failure
 * through a false or negative return. The C unescapers and the line-ending cleaner can work in
 * place because their output never outruns their input. The lookup tables are constexpr and only
 * read at run time.
 */
#include "strings/escaping.h"

#include <string.h>

#include <algorithm>

#include "base/logging.h"
#include "strings/ascii_ctype.h"
#include "strings/util_cstring.h"

namespace strings {

namespace {

// Lowercase digits indexed by a nibble; every hex encoder here writes lowercase, so byte 0xAB
// becomes "ab".
const char kHexDigits[] = "0123456789abcdef";

// The value of a hexadecimal digit; any other byte counts as 0 (callers that must reject
// other bytes test with ascii_isxdigit first).
inline int HexDigitValue(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  if (u >= '0' && u <= '9') return u - '0';
  if (u >= 'a' && u <= 'f') return u - 'a' + 10;
  if (u >= 'A' && u <= 'F') return u - 'A' + 10;
  return 0;
}

// Used for the one-to-three-digit octal escapes of both unescapers.
inline bool IsOctalDigit(char c) { return c >= '0' && c <= '7'; }

}  // namespace

// ---------------------------------------------------------------------------------------
// C escapes.

namespace {

// The length of the octal escape of each byte: 1 (the byte itself), 2 (\n, \", ...) or 4.
struct CEscapedLengths {
  // Indexed by the byte as unsigned; summed over a string it gives exactly the size
  // CEscapeAndAppend allocates.
  unsigned char len[256];
  // Runs at compile time; len() value-initializes the array before the loop sets all 256 entries.
  constexpr CEscapedLengths() : len() {
    for (int c = 0; c < 256; ++c) {
      // These six take a two-byte escape such as \n; other printable ASCII from 0x20 to 0x7E stays
      // as is, and the rest, 0x7F included, take a backslash and three octal digits.
      if (c == '\n' || c == '\r' || c == '\t' || c == '"' || c == '\'' || c == '\\') {
        len[c] = 2;
      } else if (c >= 0x20 && c < 0x7F) {
        len[c] = 1;
      } else {
        len[c] = 4;
      }
    }
  }
};
// Read by CEscapeAndAppend both to size the output and to choose between copying a byte and
// escaping it.
constexpr CEscapedLengths kCEscapedLengths;

// Writes the escape of the special byte c (one whose length is 2 or 4) at out and returns
// the place after it.
char* WriteOctalEscape(unsigned char c, char* out) {
  *out++ = '\\';
  // The cases must match the two-byte entries of kCEscapedLengths, because CEscapeAndAppend
  // resizes by that table before writing.
  switch (c) {
    case '\n':
      *out++ = 'n';
      break;
    case '\r':
      *out++ = 'r';
      break;
    case '\t':
      *out++ = 't';
      break;
    case '"':
    case '\'':
    case '\\':
      *out++ = static_cast<char>(c);
      break;
    // Three octal digits, the first from the top two bits: 0x01 gives \001, 0x7F gives \177, 0xFF
    // gives \377.
    default:
      *out++ = static_cast<char>('0' + c / 64);
      *out++ = static_cast<char>('0' + (c / 8) % 8);
      *out++ = static_cast<char>('0' + c % 8);
      break;
  }
  return out;
}

// Escapes byte by byte into a string reserved at the input size. use_hex picks \xNN over octal for
// bytes that need a numeric escape; utf8_safe passes every byte of 0x80 and up through unchanged
// so multibyte UTF-8 sequences survive.
std::string CEscapeInternal(StringPiece src, bool use_hex, bool utf8_safe) {
  std::string dest;
  dest.reserve(src.size());
  // Carries from one byte to the next whether the previous byte was written as \xNN.
  bool last_was_hex_escape = false;
  for (char ch : src) {
    const unsigned char c = static_cast<unsigned char>(ch);
    bool is_hex_escape = false;
    switch (c) {
      case '\n':
        dest.append("\\n");
        break;
      case '\r':
        dest.append("\\r");
        break;
      case '\t':
        dest.append("\\t");
        break;
      case '"':
        dest.append("\\\"");
        break;
      case '\'':
        dest.append("\\'");
        break;
      case '\\':
        dest.append("\\\\");
        break;
      default:
        // A hexadecimal digit right after \xNN would read back as part of that escape.
        if ((!utf8_safe || c < 0x80) &&
            (c < 0x20 || c >= 0x7F || (last_was_hex_escape && ascii_isxdigit(c)))) {
          // Example: bytes 0x01 then 'a' come out as \x01\x61, because a bare 'a' would read back
          // as part of \x01a.
          if (use_hex) {
            dest.append("\\x");
            dest.push_back(kHexDigits[c >> 4]);
            dest.push_back(kHexDigits[c & 0xF]);
            is_hex_escape = true;
          } else {
            // Room for a backslash and three octal digits; only control bytes and bytes of 0x7F
            // and up reach here, so WriteOctalEscape takes its default case.
            char buf[4];
            dest.append(buf, WriteOctalEscape(c, buf) - buf);
          }
        } else {
          dest.push_back(static_cast<char>(c));
        }
        break;
    }
    // Reset on every byte, so only a hex digit directly after a hex escape is escaped.
    last_was_hex_escape = is_hex_escape;
  }
  return dest;
}

}  // namespace

// Two passes: the first sums table lengths, and if no byte needs escaping the input is appended
// unchanged; otherwise *dest grows by exactly the escaped length and the second pass fills that
// space. Example: the bytes 'a', newline and 0x01 sum to 1 + 2 + 4 = 7.
void CEscapeAndAppend(StringPiece src, std::string* dest) {
  size_t escaped_len = 0;
  for (char c : src) escaped_len += kCEscapedLengths.len[static_cast<unsigned char>(c)];
  if (escaped_len == src.size()) {
    src.AppendToString(dest);
    return;
  }
  // Appends after whatever *dest already holds rather than replacing it.
  const size_t old_size = dest->size();
  dest->resize(old_size + escaped_len);
  char* out = &(*dest)[old_size];
  for (char ch : src) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (kCEscapedLengths.len[c] == 1) {
      *out++ = ch;
    } else {
      out = WriteOctalEscape(c, out);
    }
  }
}

// Octal escapes for non-printable bytes; CHexEscape below uses \xNN instead.
std::string CEscape(StringPiece src) {
  std::string dest;
  CEscapeAndAppend(src, &dest);
  return dest;
}

// These three share CEscapeInternal and differ only in hex versus octal escapes and in whether
// bytes of 0x80 and up are left alone.
std::string CHexEscape(StringPiece src) { return CEscapeInternal(src, true, false); }
std::string Utf8SafeCEscape(StringPiece src) { return CEscapeInternal(src, false, true); }
std::string Utf8SafeCHexEscape(StringPiece src) { return CEscapeInternal(src, true, true); }

// ---------------------------------------------------------------------------------------
// Strict C unescaping.

namespace {

// Decodes source into dest, which needs room for source.size() bytes because no escape decodes to
// more bytes than it spans; dest may equal source.data(). On success *dest_len gets the decoded
// length. On an error it returns false with a message in *error when error is not null, leaves
// *dest_len unset and dest partly written.
bool CUnescapeImpl(StringPiece source, bool leave_nulls_escaped, char* dest, long* dest_len,
                   std::string* error) {
  const char* p = source.data();
  const char* const end = source.data() + source.size();
  char* d = dest;

  // In place, the bytes before the first backslash are already where they belong. Past
  // that point every escape is at least as long as what it decodes to, so d never
  // overtakes p.
  if (p == d) {
    // Skipping this prefix avoids copying each byte onto itself.
    while (p < end && *p != '\\') {
      ++p;
      ++d;
    }
  }

  while (p < end) {
    if (*p != '\\') {
      *d++ = *p++;
      continue;
    }
    // Kept so an escape of value zero can be copied back verbatim when leave_nulls_escaped is set.
    const char* const escape_start = p;
    // A backslash as the last byte is an error, not a literal.
    if (++p >= end) {
      if (error != nullptr) *error = "String cannot end with \\";
      return false;
    }
    // The decoded value, when the escape has a numeric one.
    uint32_t value = 0;
    // Numeric escapes are written after the switch, where zero values and UTF-8 encoding are
    // handled; the single-letter escapes write directly.
    bool numeric = false;
    bool code_point = false;
    switch (*p) {
      case 'a':
        *d++ = '\a';
        break;
      case 'b':
        *d++ = '\b';
        break;
      case 'f':
        *d++ = '\f';
        break;
      case 'n':
        *d++ = '\n';
        break;
      case 'r':
        *d++ = '\r';
        break;
      case 't':
        *d++ = '\t';
        break;
      case 'v':
        *d++ = '\v';
        break;
      case '\\':
      case '?':
      case '\'':
      case '"':
        *d++ = *p;
        break;
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7': {
        // One to three octal digits, taken greedily: \101 is 'A', \18 is byte 1 followed by '8',
        // and \400 is 256 and fails.
        const char* const digits = p;
        value = *p - '0';
        if (p + 1 < end && IsOctalDigit(p[1])) value = value * 8 + (*++p - '0');
        if (p + 1 < end && IsOctalDigit(p[1])) value = value * 8 + (*++p - '0');
        if (value > 0xFF) {
          if (error != nullptr) {
            *error = "Value of \\" + std::string(digits, p + 1 - digits) + " exceeds 0xff";
          }
          return false;
        }
        numeric = true;
        break;
      }
      case 'x':
      case 'X': {
        // x marks the 'x' so the error message quotes every digit read.
        const char* const x = p;
        if (p + 1 >= end) {
          if (error != nullptr) *error = "String cannot end with \\x";
          return false;
        }
        if (!ascii_isxdigit(p[1])) {
          if (error != nullptr) *error = "\\x cannot be followed by a non-hex digit";
          return false;
        }
        // Every following digit belongs to the escape. Once the value passes 0xFF it stays
        // there, so no number of digits can wrap it back into range.
        while (p + 1 < end && ascii_isxdigit(p[1])) {
          value = std::min<uint32_t>(value * 16 + HexDigitValue(*++p), 0x100);
        }
        // Example: \x041 is accepted as 0x41 because the leading zero keeps it in range, while
        // \x100 fails.
        if (value > 0xFF) {
          if (error != nullptr) {
            *error = "Value of \\" + std::string(x, p + 1 - x) + " exceeds 0xff";
          }
          return false;
        }
        numeric = true;
        break;
      }
      case 'u':
      case 'U': {
        const char* const u = p;
        const int digit_count = *p == 'u' ? 4 : 8;
        for (int i = 0; i < digit_count; ++i) {
          if (p + 1 >= end || !ascii_isxdigit(p[1])) {
            if (error != nullptr) {
              *error = (digit_count == 4 ? "\\u must be followed by 4 hex digits: \\"
                                         : "\\U must be followed by 8 hex digits: \\") +
                       std::string(u, p + 1 - u);
            }
            return false;
          }
          value = value * 16 + HexDigitValue(*++p);
          // Eight digits can reach 0xFFFFFFFF; the limit is tested from the sixth on,
          // before any value could wrap.
          if (i >= 5 && value > 0x10FFFF) {
            if (error != nullptr) {
              *error =
                  "Value of \\" + std::string(u, p + 1 - u) + " exceeds Unicode limit (0x10FFFF)";
            }
            return false;
          }
        }
        // Both flags send the value to the UTF-8 branch below; a code point up to 0x10FFFF takes
        // at most four bytes, fewer than the six or ten the escape spans.
        numeric = true;
        code_point = true;
        break;
      }
      default:
        if (error != nullptr) *error = std::string("Unknown escape sequence: \\") + *p;
        return false;
    }
    ++p;  // Past the escape's last byte.
    if (numeric) {
      if (value == 0 && leave_nulls_escaped) {
        memmove(d, escape_start, p - escape_start);
        d += p - escape_start;
      } else if (code_point) {
        d += EncodeUTF8Char(d, static_cast<int>(value));
      } else {
        *d++ = static_cast<char>(value);
      }
    }
  }
  *dest_len = d - dest;
  return true;
}

}  // namespace

// dest needs room for source.size() bytes; escaped zeros become NUL bytes.
bool CUnescape(StringPiece source, char* dest, long* dest_len, std::string* error) {
  return CUnescapeImpl(source, false, dest, dest_len, error);
}

// Like CUnescape, but escapes of value zero stay as their text.
bool CUnescapeForNullTerminatedString(StringPiece source, char* dest, long* dest_len,
                                      std::string* error) {
  return CUnescapeImpl(source, true, dest, dest_len, error);
}

// Sizes *dest to the input length, which bounds the output, decodes into it, then shrinks it to
// the decoded length. On failure *dest stays at the input length with partial output.
bool CUnescapeInternal(StringPiece source, bool leave_nulls_escaped, std::string* dest,
                       std::string* error) {
  // The source may view *dest itself: resizing to the same length keeps its bytes in place.
  dest->resize(source.size());
  long dest_len = 0;
  if (!CUnescapeImpl(source, leave_nulls_escaped, &(*dest)[0], &dest_len, error)) {
    return false;
  }
  dest->resize(static_cast<size_t>(dest_len));
  return true;
}

bool CUnescape(StringPiece source, std::string* dest, std::string* error) {
  return CUnescapeInternal(source, false, dest, error);
}

bool CUnescapeForNullTerminatedString(StringPiece source, std::string* dest, std::string* error) {
  return CUnescapeInternal(source, true, dest, error);
}

// ---------------------------------------------------------------------------------------
// Lenient C unescaping.

// An ERROR record that goes into *errors instead of the log when errors is not null.
#define UNESCAPE_ERROR(errors)                                  \
  LogMessage(__FILE__, __LINE__, "native", base_logging::ERROR) \
      .OutputOnlyToStringVector(errors)                         \
      .stream()

// Same decoding, with every error record going to the log.
int UnescapeCEscapeSequences(const char* source, char* dest) {
  return UnescapeCEscapeSequences(source, dest, nullptr);
}

// Decodes a NUL-terminated source into dest, always NUL-terminates it, and returns the decoded
// length. Malformed escapes never stop it: each is reported through UNESCAPE_ERROR and decoding
// goes on, so dest needs strlen(source) + 1 bytes of room. dest may equal source.
int UnescapeCEscapeSequences(const char* source, char* dest, std::vector<std::string>* errors) {
  const char* p = source;
  char* d = dest;
  // As in the strict decoder, no escape decodes to more bytes than it spans.
  if (p == d) {
    while (*p != '\0' && *p != '\\') {
      ++p;
      ++d;
    }
  }

  while (*p != '\0') {
    if (*p != '\\') {
      *d++ = *p++;
      continue;
    }
    ++p;  // At the byte that selects the escape.
    switch (*p) {
      case '\0':
        // Decoding in place has already overwritten the front of the source; the record
        // then shows the text as it stands.
        UNESCAPE_ERROR(errors) << "String cannot end with \\: " << source;
        *d = '\0';
        return static_cast<int>(d - dest);
      case 'a':
        *d++ = '\a';
        ++p;
        break;
      case 'b':
        *d++ = '\b';
        ++p;
        break;
      case 'f':
        *d++ = '\f';
        ++p;
        break;
      case 'n':
        *d++ = '\n';
        ++p;
        break;
      case 'r':
        *d++ = '\r';
        ++p;
        break;
      case 't':
        *d++ = '\t';
        ++p;
        break;
      case 'v':
        *d++ = '\v';
        ++p;
        break;
      case '\\':
      case '?':
      case '\'':
      case '"':
        *d++ = *p++;
        break;
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7': {
        const char* const digits = p;
        // Example: \777 is 511, reported, and written as its low byte 0xFF; \400 is written as 0.
        uint32_t value = *p++ - '0';
        if (IsOctalDigit(*p)) value = value * 8 + (*p++ - '0');
        if (IsOctalDigit(*p)) value = value * 8 + (*p++ - '0');
        if (value > 0xFF) {
          UNESCAPE_ERROR(errors) << "Value of \\" << std::string(digits, p - digits)
                                 << " exceeds 8 bits";
        }
        *d++ = static_cast<char>(value & 0xFF);
        break;
      }
      case 'x':
      case 'X': {
        // x points at the 'x' or 'X' for the message; p moves to the first digit.
        const char* const x = p++;
        if (*p == '\0') {
          UNESCAPE_ERROR(errors) << "String cannot end with \\x";
          // Nothing is written, and the loop ends on the terminator.
          break;
        }
        if (!ascii_isxdigit(*p)) {
          UNESCAPE_ERROR(errors) << "\\x cannot be followed by a non-hex digit: \\" << *x << *p;
          // Nothing is written; decoding resumes at the byte that is not a digit.
          break;
        }
        // The low byte is what is written; `exceeds` remembers a larger value, however
        // many digits follow.
        uint32_t value = 0;
        bool exceeds = false;
        while (ascii_isxdigit(*p)) {
          value = value * 16 + HexDigitValue(*p++);
          if (value > 0xFF) exceeds = true;
          // The mask bounds the value on long digit runs and keeps its low byte: \x123 is reported
          // and written as 0x23.
          value &= 0xFFF;
        }
        if (exceeds) {
          UNESCAPE_ERROR(errors) << "Value of \\" << std::string(x, p - x) << " exceeds 8 bits";
        }
        *d++ = static_cast<char>(value & 0xFF);
        break;
      }
      case 'u':
      case 'U': {
        const char* const u = p++;
        const int digit_count = *u == 'u' ? 4 : 8;
        uint32_t value = 0;
        int i = 0;
        bool exceeded = false;
        // Stops at the digit count, at a non-digit, or at the first digit that would pass
        // 0x10FFFF.
        for (; i < digit_count && ascii_isxdigit(*p); ++i) {
          const uint32_t next = value * 16 + HexDigitValue(*p++);
          if (next > 0x10FFFF) {
            // Decoding goes on after the digit that crossed the limit.
            UNESCAPE_ERROR(errors)
                << "Value of \\" << std::string(u, p - u) << " exceeds Unicode limit (0x10FFFF)";
            exceeded = true;
            break;
          }
          value = next;
        }
        if (!exceeded && i < digit_count) {
          // Decoding goes on at the byte that is not a digit.
          UNESCAPE_ERROR(errors) << (digit_count == 4 ? "\\u must be followed by 4 hex digits: \\"
                                                      : "\\U must be followed by 8 hex digits: \\")
                                 << std::string(u, p - u);
        }
        d += EncodeUTF8Char(d, static_cast<int>(value));
        break;
      }
      default:
        // The backslash and the unknown byte are both dropped and nothing is written.
        UNESCAPE_ERROR(errors) << "Unknown escape sequence: \\" << *p;
        ++p;
        break;
    }
  }
  *d = '\0';
  return static_cast<int>(d - dest);
}

#undef UNESCAPE_ERROR

int UnescapeCEscapeString(const std::string& source, std::string* dest) {
  return UnescapeCEscapeString(source, dest, nullptr);
}

int UnescapeCEscapeString(const std::string& source, std::string* dest,
                          std::vector<std::string>* errors) {
  CHECK(dest);
  // One byte past the input holds the terminator the decoder always writes; the resize below drops
  // it.
  dest->resize(source.size() + 1);
  const int len = UnescapeCEscapeSequences(source.c_str(), &(*dest)[0], errors);
  dest->resize(len);
  return len;
}

// Returns the lenient result; error records only reach the log.
std::string UnescapeCEscapeString(const std::string& source) {
  std::string dest;
  UnescapeCEscapeString(source, &dest, nullptr);
  return dest;
}

// ---------------------------------------------------------------------------------------
// Backslash escapes.

void BackslashEscape(StringPiece src, const CharSet& to_escape, std::string* dest) {
  // run starts each stretch that is copied unchanged; at a byte of to_escape the stretch before it
  // is flushed and a backslash added. Example: a.b with '.' in the set becomes a\.b.
  const char* run = src.begin();
  for (const char* p = src.begin(); p != src.end(); ++p) {
    if (to_escape.Test(*p)) {
      dest->append(run, p - run);
      dest->push_back('\\');
      run = p;  // The escaped byte starts the next run.
    }
  }
  // Flushes the last stretch, the whole input when nothing matched; output is appended to *dest.
  dest->append(run, src.end() - run);
}

// Drops a backslash only when the next byte is in to_unescape; any other backslash, including one
// at the very end, is kept. Output is appended.
void BackslashUnescape(StringPiece src, const CharSet& to_unescape, std::string* dest) {
  const size_t n = src.size();
  for (size_t i = 0; i < n; ++i) {
    if (src[i] == '\\' && i + 1 < n && to_unescape.Test(src[i + 1])) {
      dest->push_back(src[++i]);
    } else {
      dest->push_back(src[i]);
    }
  }
}

// Returns the index of the first byte of to_find that no backslash escapes, or -1 when there is
// none.
int BackslashUnescapedFind(StringPiece src, const CharSet& to_find) {
  const bool backslash_sought = to_find.Test('\\');
  const size_t n = src.size();
  for (size_t i = 0; i < n; ++i) {
    const char c = src[i];
    if (c == '\\') {
      // The skipped byte may lie past the end, so a trailing backslash simply ends the scan.
      if (!backslash_sought) {
        ++i;  // Whatever follows is escaped.
        continue;
      }
      // A set byte after the backslash (a backslash included) is escaped; otherwise the
      // backslash stands alone and is itself a match.
      if (i + 1 < n && to_find.Test(src[i + 1])) {
        ++i;
        continue;
      }
      // Example: with '\' and ',' sought, a\,b\x yields 4, the backslash before 'x', because the
      // first backslash escapes the comma.
      return static_cast<int>(i);
    }
    if (to_find.Test(c)) return static_cast<int>(i);
  }
  return -1;
}

// ---------------------------------------------------------------------------------------
// Hexadecimal.

void b2a_hex(const unsigned char* from, char* to, long num) {
  // Writes exactly 2 * num characters, high nibble first, with no terminator; to must have that
  // room.
  for (long i = 0; i < num; ++i) {
    to[2 * i] = kHexDigits[from[i] >> 4];
    to[2 * i + 1] = kHexDigits[from[i] & 0xF];
  }
}

// Returns 2 * num lowercase digits, or an empty string when num is zero or less.
std::string b2a_hex(const char* from, long num) {
  std::string out;
  b2a_hex(reinterpret_cast<const unsigned char*>(from), &out, num);
  return out;
}

std::string b2a_hex(StringPiece b) { return b2a_hex(b.data(), static_cast<long>(b.size())); }

void b2a_hex(const unsigned char* from, std::string* to, long num) {
  // num <= 0 is tested before the size_t conversion and gives an empty result.
  to->resize(num > 0 ? static_cast<size_t>(num) * 2 : 0);
  if (num > 0) b2a_hex(from, &(*to)[0], num);
}

// Reads 2 * num characters into num bytes without checking them; a non-hex character counts as
// digit 0 through HexDigitValue.
void a2b_hex(const char* from, unsigned char* to, long num) {
  for (long i = 0; i < num; ++i) {
    to[i] = static_cast<unsigned char>(HexDigitValue(from[2 * i]) * 16 +
                                       HexDigitValue(from[2 * i + 1]));
  }
}

void a2b_hex(const char* from, char* to, long num) {
  a2b_hex(from, reinterpret_cast<unsigned char*>(to), num);
}

void a2b_hex(const char* from, std::string* to, long num) {
  to->resize(num > 0 ? static_cast<size_t>(num) : 0);
  if (num > 0) a2b_hex(from, &(*to)[0], num);
}

std::string a2b_hex(StringPiece a) {
  std::string out;
  // An odd-length input drops its last character, since only size / 2 bytes are decoded.
  a2b_hex(a.data(), &out, static_cast<long>(a.size() / 2));
  return out;
}

void ByteStringToAscii(const std::string& bytes, long bytes_to_read, std::string* ascii) {
  CHECK(bytes_to_read >= 0);
  // Encodes at most bytes_to_read bytes, fewer when bytes is shorter; *ascii is replaced.
  const long n = std::min<long>(bytes_to_read, static_cast<long>(bytes.size()));
  b2a_hex(reinterpret_cast<const unsigned char*>(bytes.data()), ascii, n);
}

// Unlike a2b_hex this checks its input: an odd length or any non-hex character returns false.
// *bytes is cleared first, and after a bad pair it keeps the bytes decoded before it.
bool ByteStringFromAscii(const std::string& ascii, std::string* bytes) {
  bytes->clear();
  if (ascii.size() % 2 != 0) return false;
  bytes->reserve(ascii.size() / 2);
  for (size_t i = 0; i < ascii.size(); i += 2) {
    if (!ascii_isxdigit(ascii[i]) || !ascii_isxdigit(ascii[i + 1])) return false;
    bytes->push_back(static_cast<char>(HexDigitValue(ascii[i]) * 16 + HexDigitValue(ascii[i + 1])));
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// Base64.

namespace {

// The 64 characters in value order; the web-safe alphabet differs only in the last two.
constexpr char kBase64Chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kWebSafeBase64Chars[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// 256 entries: the 6-bit value of each alphabet character, -1 for every other byte.
struct Base64DecodeTable {
  // Signed so that -1 marks bytes outside the alphabet; the decoder ORs four entries and tests for
  // a negative result to reject a group at once.
  signed char value[256];
  constexpr explicit Base64DecodeTable(const char* alphabet) : value() {
    for (int c = 0; c < 256; ++c) value[c] = -1;
    for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(alphabet[i])] = i;
  }
};
// Built at compile time; the decoders receive .value as unbase64.
constexpr Base64DecodeTable kUnBase64(kBase64Chars);
constexpr Base64DecodeTable kUnWebSafeBase64(kWebSafeBase64Chars);

// Both '=' and '.' count as padding when decoding; the encoders only write '='.
inline bool IsBase64Pad(unsigned char c) { return c == '=' || c == '.'; }

}  // namespace

// Four characters per three bytes, plus a last group of 2 or 3 characters unpadded or 4 padded.
// Example: 4 bytes give 4 + 4 = 8 padded or 4 + 2 = 6 unpadded.
unsigned long CalculateBase64EscapedLenInternal(unsigned long n, bool do_padding) {
  unsigned long len = (n / 3) * 4;
  switch (n % 3) {
    case 1:
      len += do_padding ? 4 : 2;
      break;
    case 2:
      len += do_padding ? 4 : 3;
      break;
    default:
      break;
  }
  return len;
}

long CalculateBase64EscapedLen(long input_len, bool do_padding) {
  const unsigned long kCap = 0x7FFFFFFF;
  // A negative input_len converts to a huge unsigned value and so also returns the cap.
  const unsigned long n = static_cast<unsigned long>(input_len);
  // Any input this long encodes past the cap; testing first keeps 4 * (n / 3) in range.
  if (n > kCap) return static_cast<long>(kCap);
  return static_cast<long>(std::min(CalculateBase64EscapedLenInternal(n, do_padding), kCap));
}

long CalculateBase64EscapedLen(long input_len) {
  return CalculateBase64EscapedLen(input_len, true);
}

// Encodes szsrc bytes into dest with the given 64-character alphabet and returns the characters
// written, or 0 when they do not fit; nothing is terminated. A 0 can follow a partial write when
// only the last group lacks room.
long Base64EscapeInternal(const unsigned char* src, long szsrc, char* dest, long szdest,
                          const char* base64, bool do_padding) {
  if (szsrc < 0 || szdest < 0) return 0;
  // Fewer than 4 characters of room per 3 bytes can never do. This is
  // 3 * szdest < 4 * szsrc, written so that neither product can overflow.
  if (szsrc > (szdest / 4) * 3 + (szdest % 4) * 3 / 4) return 0;

  const unsigned char* cur = src;
  const unsigned char* const end = src + szsrc;
  char* out = dest;
  char* const limit = dest + szdest;
  // The test above leaves room for every group of this loop: with k groups, 3k < szsrc
  // <= 3 * szdest / 4, so 4k < szdest.
  while (end - cur > 3) {
    // Packs three bytes into 24 bits, split into four 6-bit indexes from the top.
    const uint32_t in = (uint32_t{cur[0]} << 16) | (uint32_t{cur[1]} << 8) | cur[2];
    out[0] = base64[in >> 18];
    out[1] = base64[(in >> 12) & 0x3F];
    out[2] = base64[(in >> 6) & 0x3F];
    out[3] = base64[in & 0x3F];
    cur += 3;
    out += 4;
  }
  // For a non-empty input the loop leaves 1 to 3 bytes; 0 remain only when the input is empty.
  const long room = limit - out;
  switch (end - cur) {
    case 0:
      break;
    case 1: {
      // One byte gives two characters, the second holding its low 2 bits followed by zero bits.
      if (room < (do_padding ? 4 : 2)) return 0;
      const uint32_t in = uint32_t{cur[0]} << 16;
      *out++ = base64[in >> 18];
      *out++ = base64[(in >> 12) & 0x3F];
      if (do_padding) {
        *out++ = '=';
        *out++ = '=';
      }
      break;
    }
    case 2: {
      if (room < (do_padding ? 4 : 3)) return 0;
      const uint32_t in = (uint32_t{cur[0]} << 16) | (uint32_t{cur[1]} << 8);
      *out++ = base64[in >> 18];
      *out++ = base64[(in >> 12) & 0x3F];
      *out++ = base64[(in >> 6) & 0x3F];
      if (do_padding) *out++ = '=';
      break;
    }
    case 3: {
      // The test at the top leaves at least 4 characters for a last group of 3 bytes.
      if (room < 4) LOG(FATAL) << "Assert failed: false";
      const uint32_t in = (uint32_t{cur[0]} << 16) | (uint32_t{cur[1]} << 8) | cur[2];
      *out++ = base64[in >> 18];
      *out++ = base64[(in >> 12) & 0x3F];
      *out++ = base64[(in >> 6) & 0x3F];
      *out++ = base64[in & 0x3F];
      break;
    }
    default:
      // Unreachable, as the loop leaves at most 3 bytes.
      LOG(FATAL) << "Logic problem? szsrc = " << (end - cur);
  }
  return out - dest;
}

long Base64Escape(const unsigned char* src, long szsrc, char* dest, long szdest) {
  if (szsrc < 0 || szdest < 0) return 0;
  return Base64EscapeInternal(src, szsrc, dest, szdest, kBase64Chars, true);
}

long WebSafeBase64Escape(const unsigned char* src, long szsrc, char* dest, long szdest,
                         bool do_padding) {
  if (szsrc < 0 || szdest < 0) return 0;
  return Base64EscapeInternal(src, szsrc, dest, szdest, kWebSafeBase64Chars, do_padding);
}

// Sizes *dest exactly by the length rule, which passes the core's room test for every length; a
// negative szsrc leaves *dest untouched.
void Base64EscapeInternal(const unsigned char* src, long szsrc, std::string* dest, bool do_padding,
                          const char* base64_chars) {
  if (szsrc < 0) return;
  dest->resize(CalculateBase64EscapedLenInternal(static_cast<unsigned long>(szsrc), do_padding));
  const long written = Base64EscapeInternal(
      src, szsrc, &(*dest)[0], static_cast<long>(dest->size()), base64_chars, do_padding);
  dest->resize(static_cast<size_t>(written));
}

void Base64Escape(const unsigned char* src, long szsrc, std::string* dest, bool do_padding) {
  if (szsrc < 0) return;
  Base64EscapeInternal(src, szsrc, dest, do_padding, kBase64Chars);
}

void WebSafeBase64Escape(const unsigned char* src, long szsrc, std::string* dest, bool do_padding) {
  if (szsrc < 0) return;
  Base64EscapeInternal(src, szsrc, dest, do_padding, kWebSafeBase64Chars);
}

void Base64Escape(StringPiece src, std::string* dest) {
  Base64EscapeInternal(reinterpret_cast<const unsigned char*>(src.data()),
                       static_cast<long>(src.size()), dest, true, kBase64Chars);
}

// This form never pads, unlike WebSafeBase64EscapeWithPadding and the pointer forms, whose caller
// chooses.
void WebSafeBase64Escape(StringPiece src, std::string* dest) {
  Base64EscapeInternal(reinterpret_cast<const unsigned char*>(src.data()),
                       static_cast<long>(src.size()), dest, false, kWebSafeBase64Chars);
}

void WebSafeBase64EscapeWithPadding(StringPiece src, std::string* dest) {
  Base64EscapeInternal(reinterpret_cast<const unsigned char*>(src.data()),
                       static_cast<long>(src.size()), dest, true, kWebSafeBase64Chars);
}

// Decodes szsrc characters into dest and sets *len to the byte count, returning false on bad input
// or lack of room; with dest null it only validates and measures. Whitespace between characters is
// skipped, and padding with '=' or '.' is optional but must match the last group.
bool Base64UnescapeInternal(const char* src, long szsrc, char* dest, long szdest,
                            const signed char* unbase64, long* len) {
  if (szsrc < 0 || (dest != nullptr && szdest < 0)) return false;
  long out = 0;
  // The current group: count characters (0 to 3) and their bits.
  uint32_t bits = 0;
  int count = 0;
  // Whether a group is under way and whether it began with at least four input bytes
  // left, in which case a NUL byte inside it is passed over.
  bool in_group = false;
  bool nuls_pass = false;
  // Where the pad area starts: at the first pad character, or after a NUL that ends the
  // data. It runs to the next NUL or the end.
  long pad_start = szsrc;

  long i = 0;
  while (i < szsrc) {
    // Fast path: whole groups of four alphabet characters, while there is room for them.
    if (!in_group) {
      const unsigned char* const p = reinterpret_cast<const unsigned char*>(src) + i;
      // Bounded by the whole groups left in the input and, when writing, by whole 3-byte groups of
      // room, so the fast loop need not test room.
      long max_groups = (szsrc - i) / 4;
      if (dest != nullptr) max_groups = std::min(max_groups, (szdest - out) / 3);
      long groups = 0;
      for (; groups < max_groups; ++groups) {
        const unsigned char* const g = p + 4 * groups;
        const int a = unbase64[g[0]], b = unbase64[g[1]], c = unbase64[g[2]], d = unbase64[g[3]];
        // Any byte outside the alphabet, such as whitespace, a pad or a NUL, makes the OR
        // negative; the slow path below then takes that group.
        if ((a | b | c | d) < 0) break;
        if (dest != nullptr) {
          const uint32_t group = (static_cast<uint32_t>(a) << 18) |
                                 (static_cast<uint32_t>(b) << 12) |
                                 (static_cast<uint32_t>(c) << 6) | static_cast<uint32_t>(d);
          char* const o = dest + out + 3 * groups;
          o[0] = static_cast<char>(group >> 16);
          o[1] = static_cast<char>((group >> 8) & 0xFF);
          o[2] = static_cast<char>(group & 0xFF);
        }
      }
      i += 4 * groups;
      out += 3 * groups;
      if (i >= szsrc) break;
    }
    if (!in_group) {
      in_group = true;
      // Example: with 4 or more bytes left when a group starts, a NUL inside it is ignored; with 3
      // or fewer, a NUL ends the data.
      nuls_pass = szsrc - i >= 4;
    }
    const unsigned char c = static_cast<unsigned char>(src[i]);
    if (c == '\0') {
      if (nuls_pass) {
        ++i;
        continue;
      }
      // Only pad characters and whitespace may follow, up to the next NUL.
      pad_start = i + 1;
      break;
    }
    if (ascii_isspace(c)) {
      ++i;
      continue;
    }
    if (IsBase64Pad(c)) {
      pad_start = i;
      break;
    }
    const int value = unbase64[c];
    // Any other byte fails the whole decode.
    if (value < 0) return false;
    bits = (bits << 6) | static_cast<uint32_t>(value);
    ++i;
    if (++count == 4) {
      if (dest != nullptr) {
        // The slow path tests room itself, as its groups are not bounded like the fast ones.
        if (szdest - out < 3) return false;
        dest[out] = static_cast<char>(bits >> 16);
        dest[out + 1] = static_cast<char>((bits >> 8) & 0xFF);
        dest[out + 2] = static_cast<char>(bits & 0xFF);
      }
      out += 3;
      bits = 0;
      count = 0;
      in_group = false;
    }
  }

  int pads = 0;
  // The scan stops at a NUL, so bytes after it are never examined.
  for (long j = pad_start; j < szsrc && src[j] != '\0'; ++j) {
    const unsigned char c = static_cast<unsigned char>(src[j]);
    if (IsBase64Pad(c)) {
      ++pads;
    } else if (!ascii_isspace(c)) {
      return false;  // Data after padding.
    }
  }

  // count is the number of characters in the unfinished last group; complete groups were already
  // written.
  switch (count) {
    case 0:
      if (pads != 0) return false;
      break;
    case 1:
      return false;  // Six bits make no byte.
    // Two characters carry 12 bits, whose top 8 form a byte: QQ== gives bits 0x410 and the byte
    // 0x41.
    case 2:
      if (pads != 0 && pads != 2) return false;
      if (dest != nullptr) {
        if (szdest - out < 1) return false;
        dest[out] = static_cast<char>(bits >> 4);
      }
      out += 1;
      break;
    // Three characters carry 18 bits, giving two bytes from the top 16.
    case 3:
      if (pads != 0 && pads != 1) return false;
      if (dest != nullptr) {
        if (szdest - out < 2) return false;
        dest[out] = static_cast<char>(bits >> 10);
        dest[out + 1] = static_cast<char>((bits >> 2) & 0xFF);
      }
      out += 2;
      break;
    default:
      // count is reset on reaching 4, so it stays between 0 and 3.
      LOG(FATAL) << "This can't happen; base64 decoder state = " << count;
  }
  *len = out;
  return true;
}

// Returns the decoded length, or -1 on a negative size, bad input or lack of room.
long WebSafeBase64Unescape(const char* src, long szsrc, char* dest, long szdest) {
  if (szsrc < 0 || szdest < 0) return -1;
  long len = 0;
  if (!Base64UnescapeInternal(src, szsrc, dest, szdest, kUnWebSafeBase64.value, &len)) {
    return -1;
  }
  return len;
}

namespace {

// On failure *dest is cleared; on success it holds exactly the decoded bytes.
bool Base64UnescapeToString(StringPiece src, std::string* dest, const signed char* unbase64) {
  const size_t n = src.size();
  // Every 4 characters give at most 3 bytes, a last 2 or 3 at most 1 or 2.
  dest->resize(n % 4 + 3 * (n / 4));
  long len = 0;
  if (!Base64UnescapeInternal(src.data(), static_cast<long>(n), &(*dest)[0],
                              static_cast<long>(dest->size()), unbase64, &len)) {
    dest->clear();
    return false;
  }
  dest->resize(static_cast<size_t>(len));
  return true;
}

}  // namespace

bool Base64Unescape(StringPiece src, std::string* dest) {
  return Base64UnescapeToString(src, dest, kUnBase64.value);
}

bool WebSafeBase64Unescape(StringPiece src, std::string* dest) {
  return Base64UnescapeToString(src, dest, kUnWebSafeBase64.value);
}

// ---------------------------------------------------------------------------------------
// Base32.

namespace {

// The standard and the extended-hex base32 alphabets, 32 digits each in value order.
constexpr char kBase32Chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
constexpr char kBase32HexChars[] = "0123456789ABCDEFGHIJKLMNOPQRSTUV";

// 256 entries: the 5-bit value of each character of the section 6 alphabet, 0 for '=' and
// 99 for every other byte.
struct Base32DecodeTable {
  // 99 lies outside 0 to 31 and marks bytes that are no base32 digit.
  unsigned char value[256];
  constexpr Base32DecodeTable() : value() {
    for (int c = 0; c < 256; ++c) value[c] = 99;
    for (int i = 0; i < 32; ++i) value[static_cast<unsigned char>(kBase32Chars[i])] = i;
    // Zero lets '=' pass through the decoder as padding bits that add nothing.
    value[static_cast<unsigned char>('=')] = 0;
  }
};
constexpr Base32DecodeTable kUnBase32;

// Writes 8 characters per 5 input bytes, the last group zero-filled and padded with '='. Returns
// the count written, or 0 for an empty input or when room runs short, which may be after some
// groups were written.
unsigned long Base32EscapeInternal(const unsigned char* src, unsigned long szsrc, char* dest,
                                   unsigned long szdest, const char* alphabet) {
  if (szsrc == 0) return 0;
  char* out = dest;
  unsigned long room = szdest;
  while (szsrc >= 5) {
    if (room < 8) return 0;
    GeneralFiveBytesToEightBase32Digits(src, out, alphabet);
    src += 5;
    szsrc -= 5;
    out += 8;
    room -= 8;
  }
  if (szsrc > 0) {
    if (room < 8) return 0;
    // Zeroing the missing bytes gives the last digit with real bits zero fill in its low bits.
    unsigned char last[5] = {0, 0, 0, 0, 0};
    memcpy(last, src, szsrc);
    GeneralFiveBytesToEightBase32Digits(last, out, alphabet);
    // n bytes carry 8n bits: the digits from (8n) / 5 + 1 on carry none and become pads.
    for (unsigned long i = (8 * szsrc) / 5 + 1; i < 8; ++i) out[i] = '=';
    out += 8;
  }
  return out - dest;
}

bool Base32EscapeToString(const std::string& src, std::string* dest, const char* alphabet) {
  // Sized one past the encoded length; the resize after the call trims to the characters written.
  dest->resize(CalculateBase32EscapedLen(src.size()) + 1);
  const unsigned long written =
      Base32EscapeInternal(reinterpret_cast<const unsigned char*>(src.data()), src.size(),
                           &(*dest)[0], dest->size(), alphabet);
  dest->resize(written);
  // Returns true in every case.
  return true;
}

}  // namespace

unsigned long CalculateBase32EscapedLen(unsigned long len) {
  // Digits for 8 * len bits, rounded up to a multiple of 8. Example: len 1 gives (12 / 5 + 7) & ~7
  // = 8, len 6 gives (52 / 5 + 7) & ~7 = 16.
  return ((8 * len + 4) / 5 + 7) & ~7UL;
}

void GeneralFiveBytesToEightBase32Digits(const unsigned char* in, char* out, const char* alphabet) {
  // The 40 bits of five bytes; digit i takes bits 39 - 5i down to 35 - 5i.
  const uint64_t bits = (uint64_t{in[0]} << 32) | (uint64_t{in[1]} << 24) |
                        (uint64_t{in[2]} << 16) | (uint64_t{in[3]} << 8) | in[4];
  for (int i = 0; i < 8; ++i) out[i] = alphabet[(bits >> (35 - 5 * i)) & 0x1F];
}

void FiveBytesToEightBase32Digits(const unsigned char* in, char* out) {
  GeneralFiveBytesToEightBase32Digits(in, out, kBase32Chars);
}

// Inverse of FiveBytesToEightBase32Digits for the standard alphabet only; '=' adds zero bits.
// Input is expected in uppercase and passing ValidBase32Byte, as Base32Unescape ensures.
void EightBase32DigitsToFiveBytes(const char* in, unsigned char* out) {
  uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) {
    bits = (bits << 5) | (kUnBase32.value[static_cast<unsigned char>(in[i])] & 0x1F);
  }
  // Byte i is bits 39 - 8i down to 32 - 8i of the 40 collected.
  for (int i = 0; i < 5; ++i) out[i] = static_cast<unsigned char>(bits >> (32 - 8 * i));
}

bool ValidBase32Byte(char c) {
  // Uppercase letters, digits 2 to 7 and '=': the standard alphabet plus padding.
  return (c >= 'A' && c <= 'Z') || (c >= '2' && c <= '7') || c == '=';
}

unsigned long Base32Escape(const unsigned char* src, unsigned long szsrc, char* dest,
                           unsigned long szdest) {
  return Base32EscapeInternal(src, szsrc, dest, szdest, kBase32Chars);
}

unsigned long Base32HexEscape(const unsigned char* src, unsigned long szsrc, char* dest,
                              unsigned long szdest) {
  return Base32EscapeInternal(src, szsrc, dest, szdest, kBase32HexChars);
}

bool Base32Escape(const std::string& src, std::string* dest) {
  return Base32EscapeToString(src, dest, kBase32Chars);
}

bool Base32HexEscape(const std::string& src, std::string* dest) {
  return Base32EscapeToString(src, dest, kBase32HexChars);
}

// Decodes groups of 8 characters, returning the byte count or -1 for a bad character or lack of
// room. Lowercase letters are accepted, and a short last group is treated as if padded with '='.
long Base32Unescape(const char* src, long slen, char* dest, long szdest) {
  if (slen < 0 || szdest < 0) return -1;
  // Bytes kept by a group, by the position of its first '=' (8: none).
  static const int kKept[9] = {0, 5, 1, 5, 2, 3, 5, 4, 5};
  long out = 0;
  for (long i = 0; i < slen; i += 8) {
    char group[8];
    int first_pad = 8;
    for (int k = 0; k < 8; ++k) {
      char c = i + k < slen ? src[i + k] : '=';
      c = ascii_toupper(c);
      if (!ValidBase32Byte(c)) return -1;
      // Only the first '=' decides the kept count; characters after it are still checked.
      if (c == '=' && first_pad == 8) first_pad = k;
      group[k] = c;
    }
    unsigned char bytes[5];
    EightBase32DigitsToFiveBytes(group, bytes);
    // Example: MY====== has its first '=' at position 2 and keeps one byte; a first '=' at 4, 5 or
    // 7 keeps 2, 3 or 4 bytes, and no '=' keeps all 5.
    const int kept = kKept[first_pad];
    if (szdest - out < kept) return -1;
    memcpy(dest + out, bytes, kept);
    out += kept;
  }
  return out;
}

bool Base32Unescape(const char* src, long slen, std::string* dest) {
  // The same counts by the length of a short last group; slen 10, for example, bounds the output
  // at 5 + 1 = 6 bytes.
  static const int kLastGroupBytes[8] = {0, 5, 1, 5, 2, 3, 5, 4};
  if (slen < 0) {
    dest->clear();
    return false;
  }
  dest->resize(5 * static_cast<size_t>(slen / 8) + kLastGroupBytes[slen % 8]);
  const long len = Base32Unescape(src, slen, &(*dest)[0], static_cast<long>(dest->size()));
  // *dest is cleared on failure so no partial output remains.
  if (len < 0) {
    dest->clear();
    return false;
  }
  dest->resize(static_cast<size_t>(len));
  return true;
}

// Goes through five bytes: 8 base32 digits become 10 lowercase hex digits, unterminated.
void EightBase32DigitsToTenHexDigits(const char* in, char* out) {
  unsigned char bytes[5];
  EightBase32DigitsToFiveBytes(in, bytes);
  b2a_hex(bytes, out, 5);
}

// The reverse; the hex input is not checked, so non-hex characters decode as 0.
void TenHexDigitsToEightBase32Digits(const char* in, char* out) {
  unsigned char bytes[5];
  a2b_hex(in, bytes, 5);
  FiveBytesToEightBase32Digits(bytes, out);
}

// ---------------------------------------------------------------------------------------
// Bit strings.

std::string b2a_bin(const std::string& b, bool msb_first) {
  // Each byte becomes eight '0' or '1' characters, from bit 7 down when msb_first, else from bit 0
  // up.
  std::string out;
  out.reserve(b.size() * 8);
  for (char ch : b) {
    const unsigned char c = static_cast<unsigned char>(ch);
    for (int i = 0; i < 8; ++i) {
      const int bit = msb_first ? 7 - i : i;
      out.push_back((c >> bit) & 1 ? '1' : '0');
    }
  }
  return out;
}

std::string a2b_bin(const std::string& a, bool msb_first) {
  // One byte per group of 8 characters; a short last group leaves its missing bits 0.
  std::string out((a.size() + 7) / 8, '\0');
  for (size_t group = 0; group < out.size(); ++group) {
    unsigned char byte = 0;
    for (size_t i = 0; i < 8 && group * 8 + i < a.size(); ++i) {
      const char c = a[group * 8 + i];
      // A NUL ends only the current group; the next group starts at its own offset.
      if (c == '\0') break;
      // Any character other than '0' sets its bit.
      if (c != '0') byte |= 1 << (msb_first ? 7 - i : i);
    }
    out[group] = static_cast<char>(byte);
  }
  return out;
}

// ---------------------------------------------------------------------------------------
// Quoted-printable and Q.

namespace {

// Decodes until the end of src or the first NUL byte. In Q mode '_' becomes a space and only the
// CR LF soft break is honored; in both modes =XX with two hex digits of either case gives one
// byte.
std::string QuotedPrintableDecode(StringPiece src, bool q_encoding) {
  std::string out;
  out.reserve(src.size());
  const size_t n = src.size();
  size_t i = 0;
  while (i < n && src[i] != '\0') {
    const char c = src[i];
    if (q_encoding && c == '_') {
      out.push_back(' ');
      ++i;
      continue;
    }
    if (c != '=') {
      out.push_back(c);
      ++i;
      continue;
    }
    // The number of bytes after the '='; it guards each lookahead below.
    const size_t following = n - i - 1;
    if (!q_encoding && following >= 1 && src[i + 1] == '\n') {
      i += 2;  // Soft line break.
    } else if (following >= 2 && ascii_isxdigit(src[i + 1]) && ascii_isxdigit(src[i + 2])) {
      // Example: =3D gives '='; a final =3 drops the '=' and keeps the 3.
      out.push_back(static_cast<char>(HexDigitValue(src[i + 1]) * 16 + HexDigitValue(src[i + 2])));
      i += 3;
    } else if (following >= 2 && src[i + 1] == '\r' && src[i + 2] == '\n') {
      i += 3;  // Soft line break with a CR LF line end.
    } else {
      ++i;  // A stray '=' is dropped alone.
    }
  }
  return out;
}

}  // namespace

std::string QuotedPrintableUnescape(StringPiece src) { return QuotedPrintableDecode(src, false); }

std::string QEncodingUnescape(StringPiece src) { return QuotedPrintableDecode(src, true); }

// ---------------------------------------------------------------------------------------
// CSV fields, file names, shell words.

long EscapeStrForCSV(const char* src, char* dest, long size) {
  // Copies src through its NUL with each '"' doubled and returns the length without the NUL, or -1
  // when that does not fit in size bytes. Example: a"b needs 5 bytes and returns 4.
  if (size < 0) return -1;
  char* out = dest;
  char* const limit = dest + size;
  for (;; ++src) {
    // Tested before every write, the terminator's included, so a size of 0 fails at once.
    if (out == limit) return -1;
    if (*src == '"') {
      *out++ = '"';
      if (out == limit) return -1;
    }
    *out++ = *src;
    if (*src == '\0') return out - dest - 1;
  }
}

// '/' becomes '~', letters, digits, '-', '.' and '_' stay, and every other byte, '~' and '%'
// included, becomes %xx in lowercase hex, so UnescapeFileName can reverse it. Output is appended.
void EscapeFileName(StringPiece src, std::string* dst) {
  for (char ch : src) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == '/') {
      dst->push_back('~');
    } else if (ascii_isalnum(c) || c == '-' || c == '.' || c == '_') {
      dst->push_back(ch);
    } else {
      dst->push_back('%');
      dst->push_back(kHexDigits[c >> 4]);
      dst->push_back(kHexDigits[c & 0xF]);
    }
  }
}

void UnescapeFileName(StringPiece src, std::string* dst) {
  const size_t n = src.size();
  for (size_t i = 0; i < n; ++i) {
    const char c = src[i];
    if (c == '~') {
      dst->push_back('/');
    } else if (c == '%' && i + 2 < n) {
      // Needs two bytes after the '%'; a shorter tail is copied as is, and non-hex bytes count as
      // 0.
      dst->push_back(static_cast<char>(HexDigitValue(src[i + 1]) * 16 + HexDigitValue(src[i + 2])));
      i += 2;
    } else {
      dst->push_back(c);
    }
  }
}

std::string ShellEscape(StringPiece src) {
  if (!src.empty()) {
    bool plain = true;
    for (char ch : src) {
      const unsigned char c = static_cast<unsigned char>(ch);
      // strchr would also find the set's terminating NUL, so a NUL byte is tested apart.
      if (!ascii_isalnum(c) && (c == '\0' || strchr("-_.=/:,@", c) == nullptr)) {
        plain = false;
        break;
      }
    }
    if (plain) return src.ToString();
  }
  if (src.find('\'') == StringPiece::npos) return "'" + src.ToString() + "'";
  std::string out = "\"";
  for (char c : src) {
    if (c == '"' || c == '$' || c == '\\' || c == '`') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// ---------------------------------------------------------------------------------------
// Line endings.

void CleanStringLineEndings(std::string* str, bool auto_end_last_line) {
  // Turns CR LF and lone CR into LF in place; the output never exceeds the input, so writing at
  // out never overtakes reading at in. With auto_end_last_line, non-empty text not ending in LF
  // gets one.
  const size_t len = str->size();
  char* const p = &(*str)[0];
  size_t out = 0;
  bool pending_cr = false;  // A '\r' was read and its '\n' not yet written.
  size_t in = 0;
  while (in < len) {
    // Eight bytes none of which is below 0x0E (so no '\r' and no '\n') move as one word.
    if (!pending_cr && len - in >= 8) {
      uint64_t w;
      memcpy(&w, p + in, 8);
      // Nonzero exactly when some byte is below 0x0E; bytes of 0x80 and up are cleared by ~w and
      // pass.
      if (((w - 0x0E0E0E0E0E0E0E0EULL) & ~w & 0x8080808080808080ULL) == 0) {
        // While nothing has been dropped the bytes are already in place and the move is skipped.
        if (out != in) memmove(p + out, p + in, 8);
        in += 8;
        out += 8;
        continue;
      }
    }
    const char c = p[in++];
    if (c == '\r') {
      // CR CR: the first CR ends a line by itself.
      if (pending_cr) p[out++] = '\n';
      pending_cr = true;
    } else if (c == '\n') {
      // Covers a lone LF and the LF of CR LF, so the pair yields one LF.
      p[out++] = '\n';
      pending_cr = false;
    } else {
      if (pending_cr) p[out++] = '\n';
      pending_cr = false;
      p[out++] = c;
    }
  }
  // Example: a\r\nb becomes a\nb, and with auto_end_last_line a\nb\n; a\r becomes a\n either way.
  if (pending_cr || (auto_end_last_line && out > 0 && p[out - 1] != '\n')) {
    // The text has not grown: a pending '\r' was not written, so its '\n' fits in its
    // place; only the appended line end may need one more byte.
    if (out < len) {
      p[out++] = '\n';
      str->resize(out);
    } else {
      str->resize(out);
      str->push_back('\n');
    }
    return;
  }
  str->resize(out);
}

void CleanStringLineEndings(const std::string& src, std::string* dst, bool auto_end_last_line) {
  // Copies only when dst is another string, then cleans dst in place.
  if (dst != &src) *dst = src;
  CleanStringLineEndings(dst, auto_end_last_line);
}

}  // namespace strings
