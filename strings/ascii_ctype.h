// The exported 256-entry ASCII tables: character classes and case mappings. Only ASCII
// letters are letters here; bytes 0x80 to 0xFF have no class and map to themselves.
#ifndef STRINGS_ASCII_CTYPE_H_
#define STRINGS_ASCII_CTYPE_H_

// Class bits of kAsciiPropertyBits, indexed by the unsigned byte value.
//   0x01 letter ('A'-'Z', 'a'-'z')
//   0x02 unused (no byte has it)
//   0x04 letter or digit
//   0x08 whitespace (tab, line feed, vertical tab, form feed, carriage return, space)
//   0x10 punctuation (printable, neither letter, digit nor space)
//   0x20 blank (tab, space)
//   0x40 control (0x00-0x1F, 0x7F)
//   0x80 hexadecimal digit
extern const unsigned char kAsciiPropertyBits[256];

// 'A'-'Z' to 'a'-'z', every other byte to itself.
extern const unsigned char kAsciiToLower[256];
// 'a'-'z' to 'A'-'Z', every other byte to itself.
extern const unsigned char kAsciiToUpper[256];

// Readers of the tables. Each takes the byte as unsigned char, so a char argument converts
// to its byte value whatever the signedness of char.
inline bool ascii_isalpha(unsigned char c) { return (kAsciiPropertyBits[c] & 0x01) != 0; }
inline bool ascii_isalnum(unsigned char c) { return (kAsciiPropertyBits[c] & 0x04) != 0; }
inline bool ascii_isspace(unsigned char c) { return (kAsciiPropertyBits[c] & 0x08) != 0; }
inline bool ascii_ispunct(unsigned char c) { return (kAsciiPropertyBits[c] & 0x10) != 0; }
inline bool ascii_isblank(unsigned char c) { return (kAsciiPropertyBits[c] & 0x20) != 0; }
inline bool ascii_iscntrl(unsigned char c) { return (kAsciiPropertyBits[c] & 0x40) != 0; }
inline bool ascii_isxdigit(unsigned char c) { return (kAsciiPropertyBits[c] & 0x80) != 0; }
inline bool ascii_isdigit(unsigned char c) { return c >= '0' && c <= '9'; }
inline bool ascii_isupper(unsigned char c) { return c >= 'A' && c <= 'Z'; }
inline bool ascii_islower(unsigned char c) { return c >= 'a' && c <= 'z'; }
inline char ascii_tolower(unsigned char c) { return static_cast<char>(kAsciiToLower[c]); }
inline char ascii_toupper(unsigned char c) { return static_cast<char>(kAsciiToUpper[c]); }

#endif  // STRINGS_ASCII_CTYPE_H_
