// Escaping and encoding of bytes as text: C string literal escapes, backslash escapes,
// hexadecimal, Base64, Base32, bit strings, quoted-printable and Q decoding, and escapes for
// CSV fields, file names and shell words, plus line-ending clean-up.
#ifndef STRINGS_ESCAPING_H_
#define STRINGS_ESCAPING_H_

#include <stdint.h>

#include <string>
#include <vector>

#include "strings/charset.h"
#include "strings/stringpiece.h"

namespace strings {

// ---------------------------------------------------------------------------------------
// C string literal escapes.
//
// Tab, line feed and carriage return become \t, \n and \r; '"', '\'' and '\\' get a
// backslash; other printable ASCII stays. Every other byte becomes an escape: three octal
// digits (\177) for the CEscape forms, \x and two lowercase hexadecimal digits for the
// CHexEscape forms. The Utf8Safe forms leave bytes 0x80-0xFF as they are. In the hexadecimal
// forms a hexadecimal digit right after a \x escape is escaped too, so that the output reads
// back unambiguously ("\x01" then 'a' gives "\x01\x61").

// Appends the octal escape of src to *dest, growing it at most once.
void CEscapeAndAppend(StringPiece src, std::string* dest);
std::string CEscape(StringPiece src);
std::string CHexEscape(StringPiece src);
std::string Utf8SafeCEscape(StringPiece src);
std::string Utf8SafeCHexEscape(StringPiece src);

// Undoes C escapes: \" \' \? \\ \a \b \f \n \r \t \v, one to three octal digits, \x or \X
// with any number of hexadecimal digits (value at most 0xff), \u with exactly four
// hexadecimal digits and \U with exactly eight (value at most 0x10FFFF), both written as
// UTF-8 (surrogates included).
//
// dest needs room for source.size() bytes and may be source.data() itself. On success
// stores the decoded length in *dest_len and returns true. On the first error returns false
// with the message in *error (when error is not null); the partial output must not be used.
bool CUnescape(StringPiece source, char* dest, long* dest_len, std::string* error);
// *dest becomes the decoded text; on failure it holds a partial result.
bool CUnescape(StringPiece source, std::string* dest, std::string* error);
// As CUnescape, but an escape whose value is zero is kept exactly as written, so the result
// never holds a NUL byte.
bool CUnescapeForNullTerminatedString(StringPiece source, char* dest, long* dest_len,
                                      std::string* error);
bool CUnescapeForNullTerminatedString(StringPiece source, std::string* dest, std::string* error);
// The decoder behind the string forms: leave_nulls_escaped selects the behaviour of
// CUnescapeForNullTerminatedString.
bool CUnescapeInternal(StringPiece source, bool leave_nulls_escaped, std::string* dest,
                       std::string* error);

// The lenient decoder over the NUL-terminated source: never fails; each problem is logged
// as one ERROR record, collected into *errors instead when errors is not null, and decoding
// goes on. Writes a NUL-terminated result into dest (which may equal source and needs
// strlen(source) + 1 bytes) and returns its length without the NUL.
int UnescapeCEscapeSequences(const char* source, char* dest);
int UnescapeCEscapeSequences(const char* source, char* dest, std::vector<std::string>* errors);
// The same over the bytes of source up to its first NUL; *dest (which must not be null)
// becomes the decoded text and its length is returned.
int UnescapeCEscapeString(const std::string& source, std::string* dest);
int UnescapeCEscapeString(const std::string& source, std::string* dest,
                          std::vector<std::string>* errors);
std::string UnescapeCEscapeString(const std::string& source);

// ---------------------------------------------------------------------------------------
// Backslash escapes of a chosen set of bytes.

// Appends src to *dest with a backslash before every byte that is in to_escape.
void BackslashEscape(StringPiece src, const CharSet& to_escape, std::string* dest);
// Appends src to *dest where a backslash followed by a byte of to_unescape becomes that
// byte. A backslash followed by any other byte, or standing last, stays; when that other
// byte is itself a backslash it starts the next escape.
void BackslashUnescape(StringPiece src, const CharSet& to_unescape, std::string* dest);
// The position of the first byte of to_find that is not escaped by a backslash, or -1. When
// the backslash is not in to_find, every backslash escapes the byte after it. When it is,
// a backslash escapes a following backslash or byte of to_find; followed by any other byte,
// or standing last, it is itself a match.
int BackslashUnescapedFind(StringPiece src, const CharSet& to_find);

// ---------------------------------------------------------------------------------------
// Hexadecimal.

// Writes 2 * num lowercase hexadecimal digits of the num bytes at from into to.
void b2a_hex(const unsigned char* from, char* to, long num);
std::string b2a_hex(const char* from, long num);
std::string b2a_hex(StringPiece b);
// *to becomes the 2 * num digits.
void b2a_hex(const unsigned char* from, std::string* to, long num);

// Reads 2 * num digits at from and writes num bytes into to. A byte that is not a
// hexadecimal digit counts as 0 (no validation); num <= 0 writes nothing.
void a2b_hex(const char* from, unsigned char* to, long num);
void a2b_hex(const char* from, char* to, long num);
// *to becomes the num bytes.
void a2b_hex(const char* from, std::string* to, long num);
// The bytes of the size() / 2 digit pairs of a (an odd last digit is ignored).
std::string a2b_hex(StringPiece a);

// *ascii becomes the lowercase digits of the first min(bytes_to_read, bytes.size()) bytes.
// bytes_to_read must not be negative.
void ByteStringToAscii(const std::string& bytes, long bytes_to_read, std::string* ascii);
// Clears *bytes and converts the digit pairs of ascii into it. False for an odd length, or
// at the first pair that is not two hexadecimal digits (*bytes then holds the bytes before
// it).
bool ByteStringFromAscii(const std::string& ascii, std::string* bytes);

// ---------------------------------------------------------------------------------------
// Base64 (RFC 4648 section 4) and its URL- and filename-safe variant (section 5).

// 4 * (n / 3) plus, for a remainder of 1, 4 when padded or 2 when not; for a remainder of
// 2, 4 when padded or 3 when not.
unsigned long CalculateBase64EscapedLenInternal(unsigned long n, bool do_padding);
// The same, capped at 0x7FFFFFFF; the one-argument form pads.
long CalculateBase64EscapedLen(long input_len, bool do_padding);
long CalculateBase64EscapedLen(long input_len);

// Encodes szsrc bytes into dest with the 64-character alphabet base64 (padding with '='
// when do_padding) and returns the characters written, or 0 when szdest is too small. No
// NUL is written.
long Base64EscapeInternal(const unsigned char* src, long szsrc, char* dest, long szdest,
                          const char* base64, bool do_padding);
// Standard alphabet, padded; 0 also for a negative length or size.
long Base64Escape(const unsigned char* src, long szsrc, char* dest, long szdest);
// Safe alphabet, padded as asked; 0 also for a negative length or size.
long WebSafeBase64Escape(const unsigned char* src, long szsrc, char* dest, long szdest,
                         bool do_padding);
// *dest becomes the encoding.
void Base64EscapeInternal(const unsigned char* src, long szsrc, std::string* dest, bool do_padding,
                          const char* base64_chars);
// A negative szsrc leaves *dest alone.
void Base64Escape(const unsigned char* src, long szsrc, std::string* dest, bool do_padding);
void WebSafeBase64Escape(const unsigned char* src, long szsrc, std::string* dest, bool do_padding);
// Standard alphabet, padded.
void Base64Escape(StringPiece src, std::string* dest);
// Safe alphabet, not padded.
void WebSafeBase64Escape(StringPiece src, std::string* dest);
// Safe alphabet, padded.
void WebSafeBase64EscapeWithPadding(StringPiece src, std::string* dest);

// Decodes szsrc characters with the 256-entry table unbase64 (a 6-bit value per character,
// -1 outside the alphabet). Beyond RFC 4648: whitespace is skipped anywhere; padding is
// optional, '=' and '.' both pad and may be mixed, but when present it must be complete;
// after the first pad only pads and whitespace may follow. A NUL byte inside a group that
// started with at least four input bytes left is passed over; any other NUL ends the data
// and the bytes up to the next NUL are read as the pad area. With a null dest only the
// length is computed; otherwise too little room in dest fails. On success stores the
// decoded length in *len and returns true; on failure stores nothing.
bool Base64UnescapeInternal(const char* src, long szsrc, char* dest, long szdest,
                            const signed char* unbase64, long* len);
// Safe alphabet; the decoded length, or -1 for a negative length or size or a failure.
long WebSafeBase64Unescape(const char* src, long szsrc, char* dest, long szdest);
// *dest becomes the decoded bytes; on failure it is emptied.
bool Base64Unescape(StringPiece src, std::string* dest);
bool WebSafeBase64Unescape(StringPiece src, std::string* dest);

// ---------------------------------------------------------------------------------------
// Base32 (RFC 4648 section 6) and Base32 with the extended hexadecimal alphabet (section
// 7); the pad character is '='. Decoding knows the section 6 alphabet only.

// The padded length: ((8n + 4) / 5 + 7) rounded down to a multiple of 8.
unsigned long CalculateBase32EscapedLen(unsigned long len);
// The 40 bits of in[0..4], most significant first, as eight digits of the 32-character
// alphabet.
void GeneralFiveBytesToEightBase32Digits(const unsigned char* in, char* out, const char* alphabet);
void FiveBytesToEightBase32Digits(const unsigned char* in, char* out);
// The inverse (section 6 alphabet), with no validation: a character outside the alphabet
// contributes garbage bits to its own 5-bit slot only.
void EightBase32DigitsToFiveBytes(const char* in, unsigned char* out);
// True for 'A'-'Z', '2'-'7' and '='.
bool ValidBase32Byte(char c);

// Encodes szsrc bytes into dest, padded; returns the characters written, or 0 for an empty
// source or when a group does not fit (every group, the last included, needs 8 characters).
unsigned long Base32Escape(const unsigned char* src, unsigned long szsrc, char* dest,
                           unsigned long szdest);
unsigned long Base32HexEscape(const unsigned char* src, unsigned long szsrc, char* dest,
                              unsigned long szdest);
// *dest becomes the encoding; returns true.
bool Base32Escape(const std::string& src, std::string* dest);
bool Base32HexEscape(const std::string& src, std::string* dest);

// Decodes 8 characters at a time (a-z read as A-Z; positions past the end count as '='):
// the position of the first '=' in a group says how many of its 5 bytes are kept (0, 5, 1,
// 5, 2, 3, 5, 4 for positions 0 to 7; 5 without '='), and padded groups may be followed by
// more groups. Whitespace is not skipped. Returns the bytes written, or -1 for a character
// outside the alphabet, too little room, or a negative length or size.
long Base32Unescape(const char* src, long slen, char* dest, long szdest);
// *dest becomes the decoded bytes; on failure it is emptied.
bool Base32Unescape(const char* src, long slen, std::string* dest);

// 8 Base32 digits to 10 lowercase hexadecimal digits through 5 bytes, and back.
void EightBase32DigitsToTenHexDigits(const char* in, char* out);
void TenHexDigitsToEightBase32Digits(const char* in, char* out);

// ---------------------------------------------------------------------------------------
// Other encodings.

// 8 characters '0' or '1' per byte; bit 7 first when msb_first, else bit 0 first.
std::string b2a_bin(const std::string& b, bool msb_first);
// One byte per group of 8 characters ((size + 7) / 8 bytes): a character other than '0'
// sets its bit, the first character of a group being bit 7 when msb_first, else bit 0. A
// NUL byte ends its group (the group's later bits stay 0).
std::string a2b_bin(const std::string& a, bool msb_first);

// Decodes quoted-printable text up to its end or a NUL byte: "=" + two hexadecimal digits
// becomes that byte, "=\n" and "=\r\n" are dropped, any other '=' alone is dropped.
std::string QuotedPrintableUnescape(StringPiece src);
// The MIME Q encoding: as quoted-printable, but '_' becomes a space and "=\n" is not a soft
// line break (only its '=' is dropped).
std::string QEncodingUnescape(StringPiece src);

// Copies the NUL-terminated src into dest doubling every '"', then a NUL. Returns the length
// without the NUL, or -1 when that and the NUL do not fit in size bytes (dest then holds a
// partial copy).
long EscapeStrForCSV(const char* src, char* dest, long size);

// Appends src to *dst with '-', '.', '_', digits and ASCII letters kept, '/' as '~' and
// every other byte as '%' and two lowercase hexadecimal digits.
void EscapeFileName(StringPiece src, std::string* dst);
// Appends the inverse: '~' becomes '/', '%' followed by at least two more bytes becomes the
// byte of those digits (unvalidated); every other byte is copied.
void UnescapeFileName(StringPiece src, std::string* dst);

// src as one word for a POSIX shell: unchanged when it is non-empty and made only of ASCII
// letters, digits and "-_.=/:,@"; else between single quotes when it holds no single quote;
// else between double quotes with a backslash before '"', '$', '\\' and '`'.
std::string ShellEscape(StringPiece src);

// Turns "\r\n" and every other "\r" into "\n" in place. With auto_end_last_line, a
// non-empty text that does not end with "\n" gets one.
void CleanStringLineEndings(std::string* str, bool auto_end_last_line);
// *dst receives the cleaned copy of src.
void CleanStringLineEndings(const std::string& src, std::string* dst, bool auto_end_last_line);

}  // namespace strings

#endif  // STRINGS_ESCAPING_H_
