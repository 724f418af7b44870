// Table-driven UTF-8 state machines: one engine that walks UTF-8 text byte by byte through a
// finite-state table, and the fixed machines (validity, case mappings, width forms) it runs.
//
// A machine's table is read at start_offset + S + b for the state at offset S and the byte
// b. Entries below 240 name the next state (its offset is entry << state_shift); entries of
// 240 and more are exit or action codes (ExitReason). States below boundary_size lie between
// characters. Inside a character the engine reads the table only for continuation bytes
// (0x80..0xBF): any other byte there is ill-formed structure (240) whatever the table holds.
//
// Threads: the machines are constant tables and the engine keeps no state, so any thread may run
// any machine at any time.
#ifndef UTIL_UTF8_INTERNAL_UTF8STATETABLE_H_
#define UTIL_UTF8_INTERNAL_UTF8STATETABLE_H_

#include <stdint.h>

#include <string>

#include "strings/stringpiece.h"

class OffsetMap;

// One replacement descriptor of a replace machine.
struct RemapEntry {
  uint8_t delete_bytes;   // bits 0-6: bytes to delete at the end of the output;
                          // bit 7: continue in the state stored after the added bytes
  uint8_t add_bytes;      // bits 0-6: bytes to add; bit 7: the next entry holds the
                          // replacement used when the text is not plain text
  uint16_t bytes_offset;  // offset of the added bytes in remap_bytes
};

// A machine with one-byte entries. Read-only, statically initialised.
struct UTF8StateMachineObj {
  uint32_t start_offset;   // offset of state 0 in states
  uint32_t boundary_size;  // states at offsets below this are between characters
  uint32_t table_size;     // bytes in states (not read by the engine)
  int32_t max_expansion;   // (not read by the engine)
  int32_t state_shift;     // 8 (256-entry states) or 6 (64-entry states)
  int32_t entry_bytes;     // 1 (not read by the engine)
  uint32_t fast_low;       // word test of the scan's fast path: (w - fast_low) | (w + fast_high)
  uint32_t fast_high;      //   has no top bit set in any byte: the 4 bytes need no walk
  const uint8_t* states;
  const RemapEntry* remaps;
  const uint8_t* remap_bytes;
  const uint8_t* fast_bytes;  // 256 flags: 1 when the scan must walk the byte
};

// The same with 16-bit entries; offsets and sizes count entries. Next states are below
// 0x8000, codes are 0x8000 + (code - 240).
struct UTF8StateMachineObj_2 {
  uint32_t start_offset;
  uint32_t boundary_size;
  uint32_t table_size;
  int32_t max_expansion;
  int32_t state_shift;
  int32_t entry_bytes;
  uint32_t fast_low;
  uint32_t fast_high;
  const uint16_t* states;
  const RemapEntry* remaps;
  const uint8_t* remap_bytes;
  const uint8_t* fast_bytes;
};

// Exit and action codes of the one-byte tables.
enum ExitReason {
  kExitDstSpaceFull = 239,  // returned by the replace functions only
  kExitIllegalStructure,    // 240: not well-formed UTF-8 (or cut off by the end)
  kExitOK,                  // 241: all input consumed
  kExitReject,              // 242: the machine does not accept this character
  kExitReplace1,            // 243: replace the last byte (row 1)
  kExitReplace2,            // 244: replace the last 2 bytes (rows 2, 1)
  kExitReplace3,            // 245: replace the last 3 bytes (rows 3, 2, 1)
  kExitReplace21,           // 246: last 2 bytes become 1 (row 1)
  kExitReplace31,           // 247: last 3 bytes become 1 (row 1)
  kExitReplace32,           // 248: last 3 bytes become 2 (rows 2, 1)
  kExitReplaceOffset1,      // 249: remap entry whose index is row 1
  kExitReplaceOffset2,      // 250: remap entry whose index is row 2 * 256 + row 1
  kExitReplace1S0,          // 251: replace the last byte with the byte 256 further on
  kExitSpecial,             // 252: as 249, then the halfwidth sound-mark rule
  kExitDoAgain,             // 253: stop; the caller restarts in state 0 here
  kExitRejectAlt,           // 254
  kExitNone                 // 255
};

// The same codes in the two-byte tables.
enum ExitReason_2 {
  kExitDstSpaceFull_2 = 0x7FFF,
  kExitIllegalStructure_2 = 0x8000,
  kExitOK_2,
  kExitReject_2,
  kExitReplace1_2,
  kExitReplace2_2,
  kExitReplace3_2,
  kExitReplace21_2,
  kExitReplace31_2,
  kExitReplace32_2,
  kExitReplaceOffset1_2,
  kExitReplaceOffset2_2,
  kExitReplace1S0_2,
  kExitSpecial_2,
  kExitDoAgain_2,
  kExitRejectAlt_2,
  kExitNone_2
};

// The machines. Unicode data is that of Unicode 8.0.0; later characters pass unchanged.
// Scans (8-bit tables):
extern const UTF8StateMachineObj kUtf8StructurallyValid;  // RFC 3629; surrogates give 242
extern const UTF8StateMachineObj kUtf8InterchangeValid;   // no controls or noncharacters
extern const UTF8StateMachineObj kUtf8FullwidthScan;      // 242 on what the next changes
extern const UTF8StateMachineObj kUtf8FullwidthAlnumScan;
extern const UTF8StateMachineObj kUtf8FullwidthKanaScan;
// Replaces (6-bit tables):
extern const UTF8StateMachineObj kUtf8Fold;                   // full case folding (C and F)
extern const UTF8StateMachineObj kUtf8Lower;                  // simple lowercase
extern const UTF8StateMachineObj kUtf8LowerWidthKana;         // + fullwidth alnum, halfwidth kana
extern const UTF8StateMachineObj kUtf8LowerWidth;             // + fullwidth letters and digits
extern const UTF8StateMachineObj kUtf8Title;                  // simple titlecase of every character
extern const UTF8StateMachineObj kUtf8Upper;                  // simple uppercase
extern const UTF8StateMachineObj kUtf8FullwidthReplace;       // fullwidth to halfwidth
extern const UTF8StateMachineObj kUtf8FullwidthAlnumReplace;  // fullwidth letters, digits
extern const UTF8StateMachineObj kUtf8FullwidthKanaReplace;   // fullwidth katakana

// ---------------------------------------------------------------------------------------
// Scans.

// Finds the longest prefix of str that st accepts; stores its length in *bytes_consumed
// and returns the exit code: 241 when all of str is accepted, 240 at ill-formed structure
// (bytes_consumed at the start of the offending character, the lead byte of one cut off by
// the end), 242 at a rejected character. Never returns 253.
int UTF8GenericScan(const UTF8StateMachineObj* st, const StringPiece& str, int* bytes_consumed);

// As UTF8GenericScan, first skipping 8-byte groups of plain ASCII: for machines that
// accept every ASCII byte (such as kUtf8StructurallyValid).
int UTF8GenericScanFastAscii(const UTF8StateMachineObj* st, const StringPiece& str,
                             int* bytes_consumed);

// Length of the longest structurally valid prefix of str: str.size() exactly when str is
// well-formed UTF-8 without surrogates.
int UTF8SpnStructurallyValid(const StringPiece& str);

// Copies src to dst (src.size() bytes; the two may overlap or be the same), replacing every
// byte of every ill-formed sequence and of every surrogate by replace_char. Returns dst.
char* UTF8CoerceToStructurallyValid(const StringPiece& src, char* dst, char replace_char);

// ---------------------------------------------------------------------------------------
// Replaces. Each copies src to dst (dst_len bytes of room) while st rewrites characters,
// stores the source bytes converted, the bytes written and the number of actions (changed
// characters), and returns the exit code: 241 when all is done, 239 when dst has no room for
// the rest (continue from *bytes_consumed with more room), 240 at ill-formed input, 242,
// 254 or 255 where the table says so. A source longer than dst_len converts nothing (239).
// plain_text selects the plain replacements of characters that also have a markup form
// ("&" rather than "&amp;"). With a map, the change of byte offsets is recorded into it.

// Runs the machine until it returns anything but 253.
int UTF8GenericReplace(const UTF8StateMachineObj* st, const StringPiece& src, char* dst,
                       int dst_len, bool plain_text, int* bytes_consumed, int* bytes_written,
                       int* changes, OffsetMap* map);

// One pass: may also return 253 (at the fourth plain ASCII byte in a row, for the machines
// that hand ASCII back). A table whose 253 does not advance is a fatal error.
int UTF8GenericReplaceStep(const UTF8StateMachineObj* st, const StringPiece& src, char* dst,
                           int dst_len, bool plain_text, int* bytes_consumed, int* bytes_written,
                           int* changes, OffsetMap* map);

// Full case folding with kUtf8Fold, ASCII runs converted a word at a time.
int UTF8ToFoldedReplace(const StringPiece& src, char* dst, int dst_len, int* bytes_consumed,
                        int* bytes_written, int* changes);

// Lowercasing with kUtf8Lower when simple_only, else kUtf8LowerWidthKana when
// halfwidth_kana, else kUtf8LowerWidth; ASCII runs converted a word at a time.
int UTF8ToLowerReplace(const StringPiece& src, char* dst, int dst_len, int* bytes_consumed,
                       int* bytes_written, int* changes, bool simple_only, bool halfwidth_kana,
                       OffsetMap* map);

// Titlecasing (every character) and uppercasing.
int UTF8ToTitleReplace(const StringPiece& src, char* dst, int dst_len, int* bytes_consumed,
                       int* bytes_written, int* changes);
int UTF8ToUpperReplace(const StringPiece& src, char* dst, int dst_len, int* bytes_consumed,
                       int* bytes_written, int* changes);

// Sets *out to the len bytes at src lowercased with kUtf8LowerWidthKana and returns the
// number of changed characters. Stops early only at ill-formed input.
int UTF8ToLowerShort(const char* src, int len, std::string* out);

// Removes partial characters from both ends of *piece.
void UTF8TrimToChars(StringPiece* piece);

// True when len <= 0 or every byte is tab, line feed, carriage return, 0x20..0x7E or
// 0xA0..0xFF.
bool IsValidLatin1CharStar(const char* s, int len);
bool IsValidLatin1(const StringPiece& str);

// ---------------------------------------------------------------------------------------
// Property lookups: the table's value for the character at *src (whose remaining length is
// *srclen), advancing both over it. A byte that cannot lead, or a character cut off by the
// end, gives 0 and advances one byte; *srclen <= 0 gives 0 and moves nothing. The table
// must hold an entry for every byte value in every state it reaches.
uint8_t UTF8GenericProperty(const UTF8StateMachineObj* st, const uint8_t** src, int* srclen);
// For tables of more than 256 states: for 3- and 4-byte characters the second-to-last jump
// goes from the table start by (entry << (state_shift + 4)) and the last jump, by a signed
// entry << state_shift, is relative to where that one landed.
uint8_t UTF8GenericPropertyBigOneByte(const UTF8StateMachineObj* st, const uint8_t** src,
                                      int* srclen);
// Whether the value for the character at src is non-zero. There is no length: src must
// hold a whole character (a lead other than 0xxxxxxx, 110xxxxx or 1110xxxx reads 4 bytes).
bool UTF8HasGenericProperty(const UTF8StateMachineObj& st, const char* src);
bool UTF8HasGenericPropertyBigOneByte(const UTF8StateMachineObj& st, const char* src);

// Two-byte forms. The property forms return the low 8 bits of the final entry (the Has
// form tests all 16).
uint8_t UTF8GenericPropertyTwoByte(const UTF8StateMachineObj_2* st, const uint8_t** src,
                                   int* srclen);
bool UTF8HasGenericPropertyTwoByte(const UTF8StateMachineObj_2& st, const char* src);
// Walks characters as the property lookup does; stops at the first one whose value is not
// zero and returns 241 with *bytes_consumed at it (or at the end when there is none), or 240
// at a byte that cannot lead or a character cut off by the end.
int UTF8GenericScanTwoByte(const UTF8StateMachineObj_2* st, const StringPiece& str,
                           int* bytes_consumed);
// UTF8GenericReplace over two-byte entries; returns the same codes (239..255) as the
// one-byte form. There is no sound-mark rule: 252 ends the pass.
int UTF8GenericReplaceTwoByte(const UTF8StateMachineObj_2* st, const StringPiece& src, char* dst,
                              int dst_len, bool plain_text, int* bytes_consumed, int* bytes_written,
                              int* changes, OffsetMap* map);

#endif  // UTIL_UTF8_INTERNAL_UTF8STATETABLE_H_
