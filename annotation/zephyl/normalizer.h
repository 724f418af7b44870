// Normalizer: turns chat text into the form under which entity names are stored (listed
// characters spelled in ASCII, combining marks removed, optionally case-folded) and records,
// for every output byte, where in the input it came from.
//
// Threads: Normalize is const and keeps no state between calls (its shared fold table is built
// once, under the language's guarded initialisation of a local static), so one normaliser may serve
// several threads at once.
#ifndef ANNOTATION_ZEPHYL_NORMALIZER_H_
#define ANNOTATION_ZEPHYL_NORMALIZER_H_

#include <cstdint>
#include <string>
#include <vector>

namespace lumenta_vexil {

// The replacement table: entry i of the keys (exactly one non-ASCII character in UTF-8; the
// keys are distinct and in ascending byte order) is replaced by entry i of the values (0 to 4
// ASCII bytes; an empty value deletes the character). Case is part of the table.
constexpr int kNormalizationTableSize = 1453;
extern const char* const kNormalizationTableKeys[kNormalizationTableSize];
extern const char* const kNormalizationTableValues[kNormalizationTableSize];

class Normalizer {
 public:
  Normalizer();

  Normalizer(const Normalizer&) = delete;
  Normalizer& operator=(const Normalizer&) = delete;

  // Walks text character by character, a character's length taken from its first byte alone
  // (2 for 0xC0-0xDF, 3 for 0xE0-0xEF, 4 for 0xF0-0xF7, else 1; the bytes after it are not
  // tested). Each character is replaced by its table value when it is a key; with fold, the
  // result is then case-folded with UniLib::ToFolded (which turns invalid bytes into spaces
  // and logs an error). A character cut off by the end of the text is dropped, and so is
  // nothing else. When offsets is not null it is cleared and receives, for every byte of the
  // result, the input offset of the character that produced it, followed by one final entry
  // equal to text.size(). Keeps no state between calls.
  std::string Normalize(const std::string& text, bool fold,
                        std::vector<unsigned long>* offsets) const;

 private:
  // The table value of the character [p, p + length), or null when it is not a key.
  const char* Lookup(const unsigned char* p, int length) const;

  // Table index of every two-byte sequence with a lead byte 0xC0-0xDF and a continuation
  // byte, by (lead - 0xC0) * 64 + (continuation - 0x80); -1 when it is not a key.
  int16_t two_byte_index_[32 * 64];
  // The three- and four-byte keys, their bytes packed big-endian into the high bytes of a
  // word, sorted, with their table index.
  std::vector<std::pair<uint32_t, int16_t>> long_keys_;
  // By (lead - 0xE0) * 64 + (second byte - 0x80): whether any three-byte key starts with
  // those two bytes. Most three-byte characters (CJK among them) lie in runs without keys.
  bool three_byte_run_has_key_[16 * 64];
};

}  // namespace lumenta_vexil

#endif  // ANNOTATION_ZEPHYL_NORMALIZER_H_
