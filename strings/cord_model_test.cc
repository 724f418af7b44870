// A differential test: random sequences of operations on a pool of Cords that share trees,
// each step mirrored on std::string, with the trees' invariants checked after every step.
// LUMENTA_CORD_MODEL_STEPS sets the number of steps per seed (default 1500).

#include <stdlib.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "strings/cord.h"
#include "strings/cord_test_util.h"
#include "util/coding/coder.h"
#include "util/hash/hasher.h"
#include "util/testing/random_bytes.h"

namespace {

// Counts external buffers and MemBlocks handed to Cords and not yet released: raised when one is
// created, lowered by its releaser or destructor, so a buffer released twice or never leaves a
// nonzero count at the end of a seed.
int g_live_external = 0;

// Releaser for case 8. arg is the heap string whose bytes were appended, so deleting it here ends
// the bytes' lifetime, and the decrement pairs with the increment made when the string was
// created.
void ReleaseOwnedString(StringPiece, void* arg) {
  delete static_cast<std::string*>(arg);
  --g_live_external;
}

// A MemBlock counted in g_live_external from construction to destruction, so that the final count
// also covers blocks.
class CountedBlock : public MemBlock {
 public:
  explicit CountedBlock(StringPiece bytes) : MemBlock(bytes) { ++g_live_external; }
  ~CountedBlock() override { --g_live_external; }
};

// The step count comes from the environment when set, else 1500; atoi gives 0 for text that is not
// a number, and then no steps run.
int Steps() {
  const char* env = getenv("LUMENTA_CORD_MODEL_STEPS");
  return env != nullptr ? atoi(env) : 1500;
}

// Six Cords and six std::strings kept equal index by index. Step applies one random operation to
// Cord i and its string, often reading Cord j as well, and j may equal i; Check then compares
// every pair.
class CordModel {
 public:
  // The seed fixes the whole operation sequence, so a failure can be replayed from the seed alone.
  explicit CordModel(uint32_t seed) : rng_(seed), cords_(6), model_(6) {}

  // Mostly short lengths, sometimes around the FLAT and sharing limits, rarely long.
  size_t Length() {
    // Eight equally likely buckets: empty; under 16 bytes, around the 15-byte inline limit; 10 to
    // 39; 500 to 529, around the 512-byte sharing limit; 4070 to 4099, around the 4083-byte
    // largest FLAT; under 2000; and under 12000, enough for several FLATs.
    switch (rng_() % 8) {
      case 0:
        return 0;
      case 1:
      case 2:
        return rng_() % 16;
      case 3:
        return 10 + rng_() % 30;
      case 4:
        return 500 + rng_() % 30;
      case 5:
        return 4070 + rng_() % 30;
      case 6:
        return rng_() % 2000;
      default:
        return rng_() % 12000;
    }
  }

  // One time in four the position may be up to two past the end, to exercise Subcord's clamping;
  // for size 10 that gives 0 to 12 instead of 0 to 10.
  size_t Position(size_t size) {
    return rng_() % 4 == 0 ? rng_() % (size + 3) : rng_() % (size + 1);
  }

  void Step() {
    // i and j are drawn independently, so about one step in six has i == j, which covers
    // appending, prepending and assigning a Cord to itself.
    const size_t i = rng_() % cords_.size();
    const size_t j = rng_() % cords_.size();
    Cord& c = cords_[i];
    std::string& m = model_[i];
    // Values 0 to 16; 16 and anything unmatched reach the hashing case under default.
    const int op = static_cast<int>(rng_() % 17);
    last_op_ = op;
    switch (op) {
      case 0: {
        const std::string bytes = lumenta_test::RandomBytes(&rng_, Length());
        c.Append(StringPiece(bytes));
        m += bytes;
        break;
      }
      case 1: {
        const std::string bytes = lumenta_test::RandomBytes(&rng_, Length());
        c.Prepend(StringPiece(bytes));
        m = bytes + m;
        break;
      }
      case 2:  // j may be i: appending a Cord to itself
        c.Append(cords_[j]);
        m += model_[j];
        break;
      case 3: {
        // The expected prefix is copied from the model before the Cord changes; when j == i the
        // result must be the old bytes twice.
        const std::string prefix = model_[j];
        c.Prepend(cords_[j]);
        m = prefix + m;
        break;
      }
      case 4: {
        // A third of the time n is npos, so the range runs to the end.
        const size_t pos = Position(model_[j].size());
        const size_t n = rng_() % 3 == 0 ? std::string::npos : Length();
        Cord sub = cords_[j].Subcord(pos, n);
        // std::string::substr throws for a position past the end, so such positions expect empty,
        // matching Subcord's clamping; for size 10 and pos 12 the answer is "".
        const std::string want = pos >= model_[j].size() ? "" : model_[j].substr(pos, n);
        // The Subcord is taken into a separate Cord first, so when j == i the source is read
        // before c is overwritten.
        c = sub;
        m = want;
        break;
      }
      case 5: {
        // n runs from 0 to the full size, covering removal of everything but never more than
        // size(), which is fatal.
        const size_t n = rng_() % (m.size() + 1);
        c.RemovePrefix(n);
        m.erase(0, n);
        break;
      }
      case 6: {
        const size_t n = rng_() % (m.size() + 1);
        c.RemoveSuffix(n);
        m.resize(m.size() - n);
        break;
      }
      case 7:
        // Copy assignment shares the tree; with j == i it is self-assignment.
        c = cords_[j];
        m = model_[j];
        break;
      case 8: {
        // The string is counted before the append and the model extended before it, because for
        // empty data the releaser runs inside AppendExternalMemory and deletes the string.
        auto* bytes = new std::string(lumenta_test::RandomBytes(&rng_, Length()));
        ++g_live_external;
        m += *bytes;
        c.AppendExternalMemory(*bytes, bytes, ReleaseOwnedString);
        break;
      }
      case 9: {
        const std::string bytes = lumenta_test::RandomBytes(&rng_, Length());
        // The Cord takes ownership of the block; it is deleted, and the count lowered, once no
        // Cord needs it.
        c.AppendMemBlock(new CountedBlock(bytes));
        m += bytes;
        break;
      }
      case 10: {
        // Shifting right by 0 to 63 bits gives values of every bit width from 1 to 64; the 32-bit
        // branch truncates the same value.
        const uint64_t v = rng_() >> (rng_() % 64);
        if (rng_() % 2) {
          c.AppendVarint64(v);
          Varint::Append64Slow(&m, v);
        } else {
          c.AppendVarint32(static_cast<uint32_t>(v));
          Varint::Append32Slow(&m, static_cast<uint32_t>(v));
        }
        break;
      }
      case 11: {
        // The region is filled at once because the Cord must not be read before its new bytes are
        // written, and Check reads it right after this step.
        const size_t max_length = Length();
        char* region = nullptr;
        size_t size = 0;
        c.GetAppendRegion(&region, &size, max_length);
        ASSERT_LE(size, max_length);
        if (max_length > 0) {
          ASSERT_GE(size, 1u);
        }
        const std::string bytes = lumenta_test::RandomBytes(&rng_, size);
        // For size 0 the region pointer is not written, so nothing may be copied through it.
        if (size > 0) memcpy(region, bytes.data(), size);
        m += bytes;
        break;
      }
      case 12: {
        // From fresh bytes, or from the Cord's own first fragment (overlapping its storage).
        if (rng_() % 2 == 0 && !m.empty()) {
          // own points into c's own storage, the inline bytes or its first leaf, so the
          // assignments below read from memory they may overwrite or free; want copies the bytes
          // beforehand for that reason.
          CordReader reader(c);
          StringPiece own = reader.Peek();
          // m is non-empty here, and own.size() serves as the divisor.
          const size_t start = rng_() % own.size();
          own.remove_prefix(start);
          own.remove_suffix(rng_() % (own.size() + 1));
          const std::string want = own.ToString();
          if (rng_() % 2) {
            c.InitFrom(own);
          } else {
            c.CopyFrom(own.data(), own.size());
          }
          m = want;
        } else {
          const std::string bytes = lumenta_test::RandomBytes(&rng_, Length());
          c.InitFrom(StringPiece(bytes));
          m = bytes;
        }
        break;
      }
      case 13: {
        if (i == j) break;  // a reader needs its Cord unchanged
        // Between 0 and all of j's bytes are skipped first.
        const size_t skip = rng_() % (model_[j].size() + 1);
        // Half the time the whole source size is asked for, which after a skip usually overruns;
        // those steps stop at the check below.
        const size_t n = rng_() % 2 ? Length() : model_[j].size();
        CordReader reader(cords_[j]);
        reader.Skip(skip);
        // The clamped count is computed before the check, which rejects any n that would overrun.
        const size_t copied = std::min(n, reader.Available());
        CordByteSink sink(&c);
        if (n > reader.Available()) break;  // overrunning logs; covered elsewhere
        // At 512 bytes or more the copy may share j's nodes with c instead of copying bytes.
        reader.CopyTo(&sink, n);
        m += model_[j].substr(skip, copied);
        std::string rest;
        StringPiece fragment;
        while (reader.ReadFragment(&fragment)) rest.append(fragment.data(), fragment.size());
        ASSERT_EQ(rest, model_[j].substr(skip + copied));
        break;
      }
      case 14:
        c.Clear();
        m.clear();
        break;
      case 15: {
        const size_t n = Length();
        // substr(0, n) truncates both sides to n bytes as ComparePrefix does, and Sign reduces
        // std::string::compare, whose sign alone is defined, to -1, 0 or 1.
        const int got = c.ComparePrefix(cords_[j], n);
        const int want = Sign(m.substr(0, n).compare(model_[j].substr(0, n)));
        ASSERT_EQ(got, want) << n;
        ASSERT_EQ(c.ComparePrefix(StringPiece(model_[j]), n), want);
        break;
      }
      default: {
        // The expected hash is the one-shot function with the seed HashTo32 is expected to use;
        // 0xFFFFFFFF is moved to 0xFFFFFFFE because HashTo32 never returns it.
        uint32_t hash = Hash32StringWithSeed(m.data(), m.size(), 314159265);
        if (hash == 0xFFFFFFFF) hash = 0xFFFFFFFE;
        ASSERT_EQ(c.HashTo32(), hash);
        // The fingerprint is computed by the reference implementation over the flat bytes.
        ASSERT_EQ(c.Fingerprint(), FingerprintReferenceImplementation(m.data(), m.size()));
        break;
      }
    }
    // Keep the pool small enough to check completely after every step.
    if (m.size() > 60000) {
      // Trims to 30000 bytes; a 61000-byte Cord loses 31000 from its end.
      c.RemoveSuffix(m.size() - 30000);
      m.resize(30000);
    }
  }

  // All six Cords are checked in one call because they may share nodes.
  void Check() {
    std::vector<const Cord*> pool;
    for (const Cord& c : cords_) pool.push_back(&c);
    ASSERT_EQ(cord_test::CheckInvariants(pool), "") << "after operation " << last_op_;
    for (size_t k = 0; k < cords_.size(); ++k) {
      ASSERT_EQ(cords_[k].size(), model_[k].size()) << "after operation " << last_op_;
      ASSERT_TRUE(cords_[k].ToString() == model_[k]) << "after operation " << last_op_;
    }
  }

 private:
  // Maps any int to -1, 0 or 1; for example -7 gives -1.
  static int Sign(int c) { return (c > 0) - (c < 0); }

  std::mt19937_64 rng_;
  std::vector<Cord> cords_;
  std::vector<std::string> model_;
  int last_op_ = -1;
};

// Four seeds, each with a fresh model. The model lives in an inner block so that every Cord has
// dropped its nodes before the external count is checked.
TEST(CordModelTest, RandomOperationsMatchStdString) {
  const int steps = Steps();
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE(seed);
    {
      CordModel model(seed);
      for (int step = 0; step < steps; ++step) {
        // ASSERT inside a helper only returns from that helper, so ASSERT_NO_FATAL_FAILURE is
        // needed to stop at the first failing step.
        ASSERT_NO_FATAL_FAILURE(model.Step()) << "step " << step;
        ASSERT_NO_FATAL_FAILURE(model.Check()) << "step " << step;
      }
    }
    // Every external buffer and MemBlock was released exactly once.
    EXPECT_EQ(g_live_external, 0);
  }
}

}  // namespace
