#include "annotation/zephyl/normalizer.h"

#include <algorithm>
#include <cstring>

#include "base/logging.h"
#include "strings/ascii_ctype.h"
#include "util/utf8/internal/rune.h"
#include "util/utf8/internal/unilib.h"

namespace lumenta_vexil {
namespace {

inline int CharLength(unsigned char lead) {
  if (lead < 0xC0) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  if (lead < 0xF8) return 4;
  return 1;
}

inline uint32_t PackLongKey(const unsigned char* p, int length) {
  uint32_t packed = 0;
  for (int i = 0; i < 4; ++i) packed = (packed << 8) | (i < length ? p[i] : 0);
  return packed;
}

// The case folding of one character is the same in every normaliser, and folding is the
// costly step of normalising: UniLib validates and converts every call. What can be worked
// out once per process is kept here, so that Normalize calls the folder only for the rare
// characters that fall outside it.
struct FoldShortcuts {
  // Folded replacement (or folded character) of every valid two-byte character, by the same
  // index as Normalizer::two_byte_index_; length 0xFF marks an invalid sequence.
  struct Folded {
    uint8_t length;
    char bytes[15];
  };
  Folded two_byte[32 * 64];
  // By (lead - 0xE0) * 64 + (second byte - 0x80): true when every character of that run of
  // 64 three-byte characters that is not a table key is valid and folds to itself.
  bool three_byte_block_unchanged[16 * 64];
};

}  // namespace

// Built from a normaliser's table lookups (the table is constant, so any instance gives the
// same result).
static const FoldShortcuts& GetFoldShortcuts(const Normalizer& normalizer,
                                             const char* (Normalizer::*lookup)(const unsigned char*,
                                                                               int) const) {
  static const FoldShortcuts* const shortcuts = [&normalizer, lookup] {
    FoldShortcuts* s = new FoldShortcuts;
    for (int lead = 0xC0; lead <= 0xDF; ++lead) {
      for (int cont = 0x80; cont <= 0xBF; ++cont) {
        FoldShortcuts::Folded& f = s->two_byte[(lead - 0xC0) * 64 + (cont - 0x80)];
        f.length = 0xFF;
        if (lead < 0xC2) continue;  // overlong: invalid, folded (and logged) per call
        const unsigned char bytes[2] = {static_cast<unsigned char>(lead),
                                        static_cast<unsigned char>(cont)};
        const char* value = (normalizer.*lookup)(bytes, 2);
        std::string folded;
        if (value != nullptr) {
          for (const char* v = value; *v != '\0'; ++v) folded.push_back(ascii_tolower(*v));
        } else {
          folded = UniLib::ToFolded(reinterpret_cast<const char*>(bytes), 2);
        }
        CHECK(folded.size() < sizeof(f.bytes)) << "case folding grew a character too much";
        f.length = static_cast<uint8_t>(folded.size());
        memcpy(f.bytes, folded.data(), folded.size());
      }
    }
    for (int lead = 0xE0; lead <= 0xEF; ++lead) {
      for (int second = 0x80; second <= 0xBF; ++second) {
        bool& unchanged = s->three_byte_block_unchanged[(lead - 0xE0) * 64 + (second - 0x80)];
        // Overlong forms and surrogates are invalid: those blocks take the slow path.
        unchanged = !(lead == 0xE0 && second < 0xA0) && !(lead == 0xED && second >= 0xA0);
        if (!unchanged) continue;
        std::string block;
        for (int third = 0x80; third <= 0xBF; ++third) {
          const unsigned char bytes[3] = {static_cast<unsigned char>(lead),
                                          static_cast<unsigned char>(second),
                                          static_cast<unsigned char>(third)};
          if ((normalizer.*lookup)(bytes, 3) == nullptr) {
            block.append(reinterpret_cast<const char*>(bytes), 3);
          }
        }
        // Folding works character by character, so a block that folds to itself as a whole
        // holds only characters that fold to themselves.
        unchanged = UniLib::ToFolded(block) == block;
      }
    }
    return s;
  }();
  return *shortcuts;
}

Normalizer::Normalizer() {
  std::fill(two_byte_index_, two_byte_index_ + 32 * 64, static_cast<int16_t>(-1));
  std::fill(three_byte_run_has_key_, three_byte_run_has_key_ + 16 * 64, false);
  for (int i = 0; i < kNormalizationTableSize; ++i) {
    const unsigned char* key = reinterpret_cast<const unsigned char*>(kNormalizationTableKeys[i]);
    const int length = static_cast<int>(strlen(kNormalizationTableKeys[i]));
    if (length == 2) {
      two_byte_index_[(key[0] - 0xC0) * 64 + (key[1] - 0x80)] = static_cast<int16_t>(i);
    } else {
      long_keys_.emplace_back(PackLongKey(key, length), static_cast<int16_t>(i));
      if (length == 3) three_byte_run_has_key_[(key[0] - 0xE0) * 64 + (key[1] - 0x80)] = true;
    }
  }
  // The keys are stored in byte order, but sorting keeps the lookup sound whatever the order.
  std::sort(long_keys_.begin(), long_keys_.end());
  GetFoldShortcuts(*this, &Normalizer::Lookup);
}

const char* Normalizer::Lookup(const unsigned char* p, int length) const {
  if (length == 2) {
    if (!IsUtf8Continuation(p[1])) return nullptr;
    const int index = two_byte_index_[(p[0] - 0xC0) * 64 + (p[1] - 0x80)];
    return index < 0 ? nullptr : kNormalizationTableValues[index];
  }
  if (length < 2) return nullptr;
  const uint32_t packed = PackLongKey(p, length);
  auto it = std::lower_bound(long_keys_.begin(), long_keys_.end(),
                             std::make_pair(packed, static_cast<int16_t>(-1)));
  if (it == long_keys_.end() || it->first != packed) return nullptr;
  return kNormalizationTableValues[it->second];
}

std::string Normalizer::Normalize(const std::string& text, bool fold,
                                  std::vector<unsigned long>* offsets) const {
  const FoldShortcuts& shortcuts = GetFoldShortcuts(*this, &Normalizer::Lookup);
  // Normalising is on every request's path, so the output is written through raw pointers
  // into buffers sized up front: one character never yields more than kMaxPerCharacter
  // bytes, and the buffers grow whenever less room than that is left.
  constexpr size_t kMaxPerCharacter = 32;
  std::string result(text.size() + kMaxPerCharacter, '\0');
  std::vector<unsigned long> scratch_offsets;
  std::vector<unsigned long>& out_offsets = offsets != nullptr ? *offsets : scratch_offsets;
  const bool want_offsets = offsets != nullptr;
  if (want_offsets) out_offsets.assign(result.size(), 0);
  size_t n = 0;  // bytes written

  const unsigned char* const begin = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* const end = begin + text.size();
  const unsigned char* p = begin;
  while (p < end) {
    if (result.size() - n < kMaxPerCharacter) {
      result.resize(2 * result.size());
      if (want_offsets) out_offsets.resize(result.size());
    }
    char* const out = &result[n];
    const unsigned char lead = *p;
    const unsigned long offset = static_cast<unsigned long>(p - begin);
    int written;
    if (lead < 0x80) {
      // No key is ASCII, and folding ASCII lower-cases it.
      out[0] = fold ? ascii_tolower(lead) : static_cast<char>(lead);
      written = 1;
      ++p;
    } else {
      const int length = CharLength(lead);
      if (end - p < length) break;
      const char* const character = reinterpret_cast<const char*>(p);
      const FoldShortcuts::Folded* cached =
          length == 2 && fold && IsUtf8Continuation(p[1])
              ? &shortcuts.two_byte[(lead - 0xC0) * 64 + (p[1] - 0x80)]
              : nullptr;
      const int run = length == 3 ? (lead - 0xE0) * 64 + (p[1] - 0x80) : 0;
      if (cached != nullptr && cached->length != 0xFF) {
        // Replaced (or not) and folded once per process.
        memcpy(out, cached->bytes, cached->length);
        written = cached->length;
      } else if (length == 3 && IsUtf8Continuation(p[1]) && IsUtf8Continuation(p[2]) &&
                 !three_byte_run_has_key_[run] &&
                 (!fold || shortcuts.three_byte_block_unchanged[run])) {
        memcpy(out, character, 3);
        written = 3;
      } else if (const char* value = Lookup(p, length)) {
        written = 0;
        for (; value[written] != '\0'; ++written) {
          out[written] = fold ? ascii_tolower(value[written]) : value[written];
        }
      } else if (!fold) {
        memcpy(out, character, length);
        written = length;
      } else {
        std::string folded;
        if (length > 1 && UniLib::IsStructurallyValid(character, length)) {
          char buffer[kMaxPerCharacter];
          int consumed = 0;
          UniLib::ToFolded(character, length, buffer, sizeof(buffer), &consumed, &written);
          if (consumed == length) {
            folded.assign(buffer, written);
          } else {
            folded = UniLib::ToFolded(std::string(character, length));
          }
        } else {
          // Invalid: the folder turns it into spaces and logs it.
          folded = UniLib::ToFolded(std::string(character, length));
        }
        CHECK(folded.size() <= kMaxPerCharacter) << "case folding grew a character too much";
        memcpy(out, folded.data(), folded.size());
        written = static_cast<int>(folded.size());
      }
      p += length;
    }
    if (want_offsets) {
      for (int i = 0; i < written; ++i) out_offsets[n + i] = offset;
    }
    n += written;
  }
  result.resize(n);
  if (want_offsets) {
    out_offsets.resize(n);
    out_offsets.push_back(text.size());
  }
  return result;
}

}  // namespace lumenta_vexil
