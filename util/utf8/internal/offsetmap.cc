// The offset map's script, window moves, queries, composition and dumps.

#include "util/utf8/internal/offsetmap.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <cstdint>

#include "base/logging.h"
#include "base/stringprintf.h"
#include "util/utf8/internal/rune.h"

namespace fLI {
int FLAGS_v = 0;
}  // namespace fLI

namespace {

const int kMaxOffset = 0x7FFFFFFF;
const char kOpLetters[] = "&=+-";

inline bool Tracing() { return fLI::FLAGS_v > 2; }

inline OffsetMap::MapOp OpOf(char c) {
  return static_cast<OffsetMap::MapOp>(static_cast<unsigned char>(c) >> 6);
}
inline int LenOf(char c) { return static_cast<unsigned char>(c) & 0x3F; }

// Offset of the start of the UTF-8 character of text that offset r falls inside, or r
// itself when a character ends there.
int AlignToCharacter(int r, const char* text) {
  if (r <= 0) return 0;
  const unsigned char* t = reinterpret_cast<const unsigned char*>(text);
  int p = r - 1;
  while (IsUtf8Continuation(t[p])) {
    if (p == 0) return 0;
    --p;
  }
  static const int kLengthByTopBits[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 3, 4};
  return (p + kLengthByTopBits[t[p] >> 4] == r) ? r : p;
}

}  // namespace

OffsetMap::OffsetMap() {
  if (Tracing()) fprintf(stderr, "New ");
  Clear();
}

OffsetMap::~OffsetMap() {}

void OffsetMap::Clear() {
  ops_.clear();
  pending_kind_ = kCopy;
  pending_count_ = 0;
  next_op_ = 0;
  current_lo_aoffset_ = 0;
  current_hi_aoffset_ = 0;
  current_lo_aprimeoffset_ = 0;
  current_hi_aprimeoffset_ = 0;
  current_shift_ = 0;
}

void OffsetMap::Append(MapOp op, int n) {
  if (n == 0) return;
  if (pending_kind_ == op) {
    pending_count_ += n;
    return;
  }
  Flush();
  pending_kind_ = op;
  pending_count_ = n;
}

void OffsetMap::Copy(int n) {
  if (Tracing()) fprintf(stderr, "Copy(%u) ", static_cast<unsigned>(n));
  Append(kCopy, n);
}

void OffsetMap::Insert(int n) {
  if (Tracing()) fprintf(stderr, "Insert(%u) ", static_cast<unsigned>(n));
  Append(kInsert, n);
}

void OffsetMap::Delete(int n) {
  if (Tracing()) fprintf(stderr, "Delete(%u) ", static_cast<unsigned>(n));
  Append(kDelete, n);
}

void OffsetMap::Emit(MapOp op, int len) {
  ops_.push_back(static_cast<char>((op << 6) | (len & 0x3F)));
}

void OffsetMap::Flush() {
  if (pending_count_ == 0) return;
  const unsigned len = static_cast<unsigned>(pending_count_);
  if (len >= 64) {
    // Higher 6-bit groups as prefix bytes, most significant first, from the first non-zero
    // group on.
    bool started = false;
    for (int shift = 30; shift >= 6; shift -= 6) {
      const int group = (len >> shift) & 0x3F;
      if (group != 0) started = true;
      if (started) Emit(kPrefix, group);
    }
  }
  Emit(pending_kind_, len & 0x3F);
  pending_count_ = 0;
}

void OffsetMap::FlushAll() {
  Copy(1);
  Flush();
  if (Tracing()) {
    fprintf(stderr, "FlushAll: ");
    DumpString();
  }
}

void OffsetMap::MaybeFlushAll() {
  if (pending_count_ > 0 || ops_.empty()) FlushAll();
}

void OffsetMap::Reset() {
  MaybeFlushAll();
  current_lo_aoffset_ = 0;
  current_hi_aoffset_ = 0;
  current_lo_aprimeoffset_ = 0;
  current_hi_aprimeoffset_ = 0;
  current_shift_ = 0;
  next_op_ = 0;
}

// Reads the item that starts at `start`: its prefix bytes and its own byte. Stores the
// index after it in *end and its kind in *op (kPrefix when the script ends inside the
// prefix run) and returns its length.
int OffsetMap::ReadItem(int start, int* end, MapOp* op) const {
  int len = 0;
  int i = start;
  *op = kPrefix;
  while (i < static_cast<int>(ops_.size())) {
    const char c = ops_[i++];
    len = len * 64 + LenOf(c);
    if (OpOf(c) != kPrefix) {
      *op = OpOf(c);
      break;
    }
  }
  *end = i;
  return len;
}

void OffsetMap::MoveRight() {
  current_shift_ += (current_hi_aprimeoffset_ - current_lo_aprimeoffset_) -
                    (current_hi_aoffset_ - current_lo_aoffset_);
  current_lo_aoffset_ = current_hi_aoffset_;
  current_lo_aprimeoffset_ = current_hi_aprimeoffset_;
  if (next_op_ >= static_cast<int>(ops_.size())) {
    LOG(ERROR) << "OffsetMap::MoveRight() above offset max";
    current_hi_aoffset_ = kMaxOffset;
    current_hi_aprimeoffset_ = kMaxOffset;
  } else {
    MapOp op;
    const int len = ReadItem(next_op_, &next_op_, &op);
    switch (op) {
      case kCopy:
        current_hi_aoffset_ = current_lo_aoffset_ + len;
        current_hi_aprimeoffset_ = current_lo_aprimeoffset_ + len;
        break;
      case kInsert:
        current_hi_aoffset_ = current_lo_aoffset_;
        current_hi_aprimeoffset_ = current_lo_aprimeoffset_ + len;
        break;
      case kDelete:
        current_hi_aoffset_ = current_lo_aoffset_ + len;
        current_hi_aprimeoffset_ = current_lo_aprimeoffset_;
        break;
      case kPrefix:
        LOG(ERROR) << "OffsetMap::MoveRight() unknown operator " << op;
        current_hi_aoffset_ = current_lo_aoffset_;
        current_hi_aprimeoffset_ = current_lo_aprimeoffset_;
        break;
    }
  }
  if (Tracing()) {
    fprintf(stderr, "MoveRight\n");
    DumpWindow();
  }
}

void OffsetMap::MoveLeft() {
  // Past the end the window stands on no item, so the item before it is the script's last
  // one, which ends at next_op_. (A bare prefix run at the end is an item that MoveRight
  // passed as an empty window; it stays the current item, as below.)
  const bool past_end = current_hi_aoffset_ == kMaxOffset &&
                        current_hi_aprimeoffset_ == kMaxOffset && !ops_.empty() &&
                        OpOf(ops_.back()) != kPrefix;
  current_hi_aoffset_ = current_lo_aoffset_;
  current_hi_aprimeoffset_ = current_lo_aprimeoffset_;
  // Otherwise the current item ends at next_op_; find where it starts, then the item
  // before it.
  int current_start = next_op_;
  if (!past_end) {
    --current_start;
    while (current_start > 0 && OpOf(ops_[current_start - 1]) == kPrefix) --current_start;
  }
  if (current_start <= 0) {
    LOG(ERROR) << "OffsetMap::MoveLeft() below offset 0";
    current_lo_aoffset_ = 0;
    current_hi_aoffset_ = 0;
    current_lo_aprimeoffset_ = 0;
    current_hi_aprimeoffset_ = 0;
    current_shift_ = 0;
    next_op_ = 0;
    MoveRight();
    return;
  }
  int start = current_start - 1;
  while (start > 0 && OpOf(ops_[start - 1]) == kPrefix) --start;
  int end;
  MapOp op;
  const int len = ReadItem(start, &end, &op);
  next_op_ = end;
  switch (op) {
    case kCopy:
      current_lo_aoffset_ = current_hi_aoffset_ - len;
      current_lo_aprimeoffset_ = current_hi_aprimeoffset_ - len;
      break;
    case kInsert:
      current_lo_aoffset_ = current_hi_aoffset_;
      current_lo_aprimeoffset_ = current_hi_aprimeoffset_ - len;
      current_shift_ -= len;
      break;
    case kDelete:
      current_lo_aoffset_ = current_hi_aoffset_ - len;
      current_lo_aprimeoffset_ = current_hi_aprimeoffset_;
      current_shift_ += len;
      break;
    case kPrefix:
      // Not reached through the public calls: a prefix run belongs to the item byte after
      // it, only the script's last item can lack that byte, and the item before the
      // current one never does.
      LOG(ERROR) << "OffsetMap::MoveLeft() unknown operator " << op;
      break;
  }
  if (Tracing()) {
    fprintf(stderr, "MoveLeft\n");
    DumpWindow();
  }
}

int OffsetMap::MapForward(int aoffset) {
  if (Tracing()) fprintf(stderr, "MapForward(%d) ", aoffset);
  MaybeFlushAll();
  // The window never moves below offset 0 nor past the end, so offsets outside the map
  // stop there instead of moving forever.
  while (aoffset < current_lo_aoffset_ && current_lo_aoffset_ > 0) MoveLeft();
  while (aoffset >= current_hi_aoffset_ && current_hi_aoffset_ != kMaxOffset) MoveRight();
  // Summed wide: past the end hi' is the largest int, and a large offset plus the shift
  // must meet that bound instead of wrapping around.
  const int64_t mapped = int64_t{aoffset} + current_shift_;
  const int result = static_cast<int>(std::min<int64_t>(mapped, current_hi_aprimeoffset_));
  if (Tracing()) fprintf(stderr, "= %d\n", result);
  return result;
}

int OffsetMap::MapBack(int aprimeoffset) {
  if (Tracing()) fprintf(stderr, "MapBack(%d) ", aprimeoffset);
  MaybeFlushAll();
  while (aprimeoffset < current_lo_aprimeoffset_ && current_lo_aprimeoffset_ > 0) MoveLeft();
  while (aprimeoffset >= current_hi_aprimeoffset_ && current_hi_aprimeoffset_ != kMaxOffset) {
    MoveRight();
  }
  const int64_t mapped = int64_t{aprimeoffset} - current_shift_;
  const int result = static_cast<int>(std::min<int64_t>(mapped, current_hi_aoffset_));
  if (Tracing()) fprintf(stderr, "= %d\n", result);
  return result;
}

int OffsetMap::MapForwardAligned(int aoffset, const char*, const char* aprime_text) {
  return AlignToCharacter(MapForward(aoffset), aprime_text);
}

int OffsetMap::MapBackAligned(int aprimeoffset, const char* a_text, const char*) {
  return AlignToCharacter(MapBack(aprimeoffset), a_text);
}

bool OffsetMap::CopyInserts(OffsetMap* src, OffsetMap* dst) {
  while (src->next_op_ < static_cast<int>(src->ops_.size())) {
    src->MoveRight();
    if (src->current_hi_aoffset_ != src->current_lo_aoffset_) return false;
    dst->Insert(src->current_hi_aprimeoffset_ - src->current_lo_aprimeoffset_);
  }
  return true;
}

bool OffsetMap::CopyDeletes(OffsetMap* src, OffsetMap* dst) {
  while (src->next_op_ < static_cast<int>(src->ops_.size())) {
    src->MoveRight();
    if (src->current_hi_aprimeoffset_ != src->current_lo_aprimeoffset_) return false;
    dst->Delete(src->current_hi_aoffset_ - src->current_lo_aoffset_);
  }
  return true;
}

bool OffsetMap::ComposeOffsetMap(OffsetMap* g, OffsetMap* f, OffsetMap* h) {
  h->Clear();
  f->Reset();
  g->Reset();
  int m = 0;  // position in the middle text
  for (;;) {
    // g's next item: inserts go straight into h.
    if (CopyInserts(g, h)) {
      if (m >= f->current_hi_aprimeoffset_ && CopyDeletes(f, h)) {
        h->Flush();
        return true;
      }
      LOG(ERROR) << "f is longer than g. f->current_hi_aprimeoffset_ ="
                 << f->current_hi_aprimeoffset_
                 << ", g->current_hi_aoffset_ = " << g->current_hi_aoffset_;
      h->Clear();
      return false;
    }
    // g's window now covers middle text; walk it alongside f.
    for (;;) {
      if (m >= f->current_hi_aprimeoffset_ && CopyDeletes(f, h)) {
        LOG(ERROR) << "g is longer than f. f->current_hi_aprimeoffset_ = "
                   << f->current_hi_aprimeoffset_
                   << ", g->current_hi_aoffset_ = " << g->current_hi_aoffset_;
        h->Clear();
        return false;
      }
      const int e = (g->current_hi_aoffset_ < f->current_hi_aprimeoffset_)
                        ? g->current_hi_aoffset_
                        : f->current_hi_aprimeoffset_;
      const bool g_deletes = g->current_hi_aprimeoffset_ == g->current_lo_aprimeoffset_;
      if (f->current_hi_aoffset_ != f->current_lo_aoffset_) {
        if (g_deletes) {
          h->Delete(e - m);
        } else {
          h->Copy(e - m);
        }
      } else if (!g_deletes) {
        h->Insert(e - m);
      }
      m = e;
      if (e >= g->current_hi_aoffset_) break;
    }
  }
}

std::string OffsetMap::DebugString() const {
  std::string out = StringPrintf("{Offsetmap: %zu bytes ", ops_.size());
  for (char c : ops_) StringAppendF(&out, "%c%02d ", kOpLetters[OpOf(c)], LenOf(c));
  out += "}";
  return out;
}

void OffsetMap::DumpString() const {
  for (char c : ops_) fprintf(stderr, "%c%02d ", kOpLetters[OpOf(c)], LenOf(c));
  fprintf(stderr, "\n");
}

void OffsetMap::DumpWindow() const {
  fprintf(stderr, "A  [%u..%u)\n", static_cast<unsigned>(current_lo_aoffset_),
          static_cast<unsigned>(current_hi_aoffset_));
  fprintf(stderr, "A' [%u..%u)\n", static_cast<unsigned>(current_lo_aprimeoffset_),
          static_cast<unsigned>(current_hi_aprimeoffset_));
  fprintf(stderr, "  diff = %d\n", current_shift_);
  DumpString();
  for (int i = 0; i <= static_cast<int>(ops_.size()); ++i) {
    fprintf(stderr, "%s", i == next_op_ ? "^^^ " : "    ");
  }
  fprintf(stderr, "\n");
}

void OffsetMap::Printmap(const char* filename) {
  FILE* fout;
  bool owned = false;
  if (strcmp(filename, "stdout") == 0) {
    fout = stdout;
  } else if (strcmp(filename, "stderr") == 0) {
    fout = stderr;
  } else {
    fout = fopen(filename, "w");
    if (fout == nullptr) {
      fprintf(stderr, "%s did not open\n", filename);
      return;
    }
    owned = true;
  }
  Flush();
  fprintf(fout, "Offsetmap: %zu bytes\n", ops_.size());
  for (size_t i = 0; i < ops_.size(); ++i) {
    fprintf(fout, "%c%02d ", kOpLetters[OpOf(ops_[i])], LenOf(ops_[i]));
    if ((i + 1) % 20 == 0) fprintf(fout, "\n");
  }
  fprintf(fout, "\n");
  if (owned) fclose(fout);
}
