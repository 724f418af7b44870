/*
 * Unit tests of Cord, its node operations, CordReader and CordByteSink, grouped into
 * representation, editing, reading and inspection. Expected tree shapes are compared against Dump
 * from the test utilities, each of whose lines begins with a node's reference count and length,
 * and CheckInvariants runs over the Cords a test builds. Helpers build the same bytes in several
 * storages (single node, EXTERNAL pieces, SUBSTRING roots, chains of prepends) so reading, hashing
 * and comparing can be checked to depend only on the bytes. Death tests pin the messages with
 * which misuse and hand-broken trees end the process.
 */
#include "strings/cord.h"

#include <cstdio>
#include <iomanip>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "google/protobuf/io/coded_stream.h"
#include "google/protobuf/io/zero_copy_stream_impl_lite.h"
#include "gtest/gtest.h"
#include "strings/cord_internal.h"
#include "strings/cord_test_util.h"
#include "util/coding/coder.h"
#include "util/hash/hasher.h"
#include "util/testing/log_capture.h"
#include "util/testing/random_bytes.h"

namespace {

using cord_test::Dump;
using lumenta_test::LogCapture;

// Deterministic: the same n and seed always give the same string, which lets tests rebuild
// expected bytes by calling again, as in Bytes(600) on both sides of a comparison.
std::string Bytes(size_t n, uint32_t seed = 1) {
  std::mt19937 rng(seed);
  return lumenta_test::RandomBytes(&rng, n);
}

// A releaser that does nothing, for external memory owned by a std::string of the test.
void NoRelease(void*) {}

// A Cord of the bytes with one EXTERNAL node per piece between the cuts, so that every piece
// is its own fragment. The bytes must outlive the Cord.
Cord Fragmented(const std::string& bytes, const std::vector<size_t>& cuts) {
  // cuts must be ascending and at most bytes.size(). Each piece [start, cut) becomes one EXTERNAL
  // append, and the last piece runs to the end even when empty; for 10 bytes and cuts {3, 7} the
  // pieces are 0-3, 3-7 and 7-10.
  Cord cord;
  size_t start = 0;
  for (size_t cut : cuts) {
    cord.AppendExternalMemory(StringPiece(bytes.data() + start, cut - start), nullptr, NoRelease);
    start = cut;
  }
  cord.AppendExternalMemory(StringPiece(bytes.data() + start, bytes.size() - start), nullptr,
                            NoRelease);
  return cord;
}

// The same bytes in every storage the tree can give them.
std::vector<std::pair<std::string, Cord>> StorageShapes(const std::string& bytes) {
  // Each entry pairs a name, used in failure traces, with a Cord holding exactly bytes; for fewer
  // than 16 bytes the "from bytes" entry is inline.
  std::vector<std::pair<std::string, Cord>> shapes;
  shapes.emplace_back("from bytes", Cord(StringPiece(bytes)));
  Cord external;
  external.AppendExternalMemory(bytes, nullptr, NoRelease);
  shapes.emplace_back("external root", external);
  // A SUBSTRING root: the bytes with one extra byte in front, removed again.
  Cord substring(StringPiece("#" + bytes));
  substring.RemovePrefix(1);
  shapes.emplace_back("substring root", substring);
  Cord prepended;
  // Prepends 7-byte pieces from the back; for 16 bytes the pieces are 9-16, then 2-9, then 0-2,
  // and i -= min(i, 7) lands exactly on 0. For empty bytes the loop does not run and the Cord
  // stays empty.
  for (size_t i = bytes.size(); i > 0; i -= std::min<size_t>(i, 7)) {
    const size_t n = std::min<size_t>(i, 7);
    prepended.Prepend(StringPiece(bytes.data() + i - n, n));
  }
  shapes.emplace_back("prepended pieces", prepended);
  // Only for more than 2 bytes: a one-byte first piece, then the rest cut at the middle.
  if (bytes.size() > 2) {
    shapes.emplace_back("external pieces", Fragmented(bytes, {1, bytes.size() / 2}));
    // The same pieces again, reached through Subcord over the full range rather than by appends.
    Cord sub = Fragmented(bytes, {1, bytes.size() / 2}).Subcord(0, bytes.size());
    shapes.emplace_back("subcord of pieces", sub);
  }
  return shapes;
}

// ---------------------------------------------------------------------------------------
// Representation: the shapes the size classes and the balance rule give.

TEST(CordShapeTest, SizesGiveTheDocumentedTrees) {
  // 15 bytes stay inline, 16 take the smallest FLAT (19 bytes of room), 20 the next class (35).
  // 4083 fills the largest FLAT exactly, and one more byte needs a CONCAT over a full FLAT and a
  // one-byte FLAT. 10000 bytes are 4083 + 4083 + 1834, the last in the 2035-byte class.
  struct Case {
    size_t length;
    std::string dump;
  } cases[] = {
      {0, "inline []\n"},
      {15, "inline []\n"},
      {16, "  1      16 [] b FLAT cap=19 []\n"},
      {20, "  1      20 [] b FLAT cap=35 []\n"},
      {4083, "  1    4083 [] b FLAT cap=4083 []\n"},
      {4084,
       "  1    4084 [] b CONCAT depth=1\n"
       "  1    4083 [] b  FLAT cap=4083 []\n"
       "  1       1 [] b  FLAT cap=19 []\n"},
      {10000,
       "  1   10000 [] b CONCAT depth=2\n"
       "  1    8166 [] b  CONCAT depth=1\n"
       "  1    4083 [] b   FLAT cap=4083 []\n"
       "  1    4083 [] b   FLAT cap=4083 []\n"
       "  1    1834 [] b  FLAT cap=2035 []\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    const std::string bytes = Bytes(c.length);
    // Braces are needed: with parentheses this line would declare a function named cord taking a
    // StringPiece parameter named bytes.
    Cord cord{StringPiece(bytes)};
    EXPECT_EQ(Dump(cord), c.dump);
    EXPECT_EQ(cord.ToString(), bytes);
    EXPECT_EQ(cord_test::CheckInvariants({&cord}), "");
  }
}

// Each one-byte Prepend puts a new FLAT in front through a CONCAT, so i bytes give depth i - 1 up
// to 16 bytes; the first alone is a FLAT because Prepend always gives the tree form. The 17th
// triggers the rebuild, and 17 leaves need depth 5, since depth 4 holds at most 16.
TEST(CordShapeTest, OneBytePrependsDeepenUntilTheRebuild) {
  Cord cord;
  auto first_line = [](const Cord& c) { return Dump(c).substr(0, Dump(c).find('\n')); };
  for (int i = 1; i <= 16; ++i) {
    cord.Prepend(StringPiece("x"));
    char want[64];
    snprintf(want, sizeof(want), "  1 %7d [] b CONCAT depth=%d", i, i - 1);
    EXPECT_EQ(first_line(cord), i == 1 ? "  1       1 [] b FLAT cap=19 []" : want);
  }
  cord.Prepend(StringPiece("y"));
  // Depth 16 with 17 bytes (below 55) is rebuilt.
  EXPECT_EQ(first_line(cord), "  1      17 [] b CONCAT depth=5");
  EXPECT_EQ(cord.ToString(), "y" + std::string(16, 'x'));
  EXPECT_EQ(cord_test::CheckInvariants({&cord}), "");
}

// JoinNodes(new, chain) puts each one-byte FLAT on the left; the first join is with null and gives
// the FLAT itself, so 17 rounds make 16 CONCATs of depth 16.
TEST(CordShapeTest, DumpMarksNodesTheBalanceRuleWouldRebuild) {
  // A hand-made chain of 16 CONCATs over 17 one-byte FLATs: depth 16, 17 bytes.
  using namespace cord_internal;
  CordRep* chain = nullptr;
  for (int i = 0; i < 17; ++i) chain = JoinNodes(TreeFromBytes("z", 1, 0), chain);
  std::ostringstream os;
  EXPECT_TRUE(IsUnbalanced(chain));
  // RebuildBalanced leaves the caller's reference to chain in place, so the old tree must still be
  // released below; until then each shared leaf has two owners.
  CordRep* rebuilt = RebuildBalanced(chain);
  EXPECT_EQ(Depth(rebuilt), 5);
  EXPECT_FALSE(IsUnbalanced(rebuilt));
  // The rebuilt tree shares the old one's leaves.
  EXPECT_EQ(chain->concat()->left->refcount.load(), 2);
  UnrefNode(chain);
  EXPECT_EQ(rebuilt->length, 17u);
  UnrefNode(rebuilt);
}

// dest starts inline. The 600-byte Cord is at or above the 512-byte limit and is shared (its root
// gains a second owner); the 300-byte one is copied, so its count stays 1.
TEST(CordShapeTest, AppendingCordsSharesFrom512Bytes) {
  Cord big{StringPiece(Bytes(600))};
  Cord small{StringPiece(Bytes(300))};
  Cord dest{StringPiece("head")};
  dest.Append(big);
  EXPECT_EQ(big.Internal_GetReferenceCount(), 2);
  dest.Append(small);
  EXPECT_EQ(small.Internal_GetReferenceCount(), 1);
  EXPECT_EQ(dest.ToString(), "head" + Bytes(600) + Bytes(300));
  EXPECT_EQ(cord_test::CheckInvariants({&big, &small, &dest}), "");
}

// Three 1000-byte EXTERNAL nodes. middle takes the second one's bytes through Subcord, so Clear
// releases only the outer two, 0 before 2, and the middle releaser runs when middle leaves its
// block.
TEST(CordShapeTest, ReleasersRunOnceLeftmostFirstAfterTheLastOwner) {
  std::vector<int> released;
  auto releaser = [](StringPiece, void* arg) {
    auto* entry = static_cast<std::pair<std::vector<int>*, int>*>(arg);
    entry->first->push_back(entry->second);
  };
  std::pair<std::vector<int>*, int> args[3] = {{&released, 0}, {&released, 1}, {&released, 2}};
  const std::string bytes = Bytes(3000);
  {
    Cord cord;
    for (int i = 0; i < 3; ++i) {
      cord.AppendExternalMemory(StringPiece(bytes.data() + 1000 * i, 1000), &args[i], releaser);
    }
    Cord middle = cord.Subcord(1000, 1000);
    cord.Clear();
    EXPECT_EQ(released, std::vector<int>({0, 2}));
    EXPECT_EQ(middle.ToString(), bytes.substr(1000, 1000));
  }
  EXPECT_EQ(released, std::vector<int>({0, 2, 1}));
}

// The count is forced to 0 so that UnrefNode's check fires. The death happens in a child process,
// so the parent still holds the node and frees it with free, as nodes come from malloc.
TEST(CordShapeDeathTest, ReleasingAFreeNodeIsFatal) {
  CordRep* flat = cord_internal::AllocFlat(1);
  flat->refcount.store(0);
  EXPECT_DEATH(cord_internal::UnrefNode(flat), "Check failed: refcount > 0 ");
  free(flat);
}

// Broken trees (made by hand; no operation makes them) end the process with the rebuild's and
// the reader's checks.
TEST(CordShapeDeathTest, BrokenTreesAreFatal) {
  using namespace cord_internal;
  // The CONCAT claims 5 bytes over children of 2 + 2.
  EXPECT_DEATH(
      {
        CordRep* concat = JoinNodes(TreeFromBytes("ab", 2, 0), TreeFromBytes("cd", 2, 0));
        concat->length = 5;
        RebuildBalanced(concat);
      },
      "Check failed: node->length == node->concat.left->length \\+ node->concat.right->length ");
  // A zero-length FLAT under a CONCAT whose length still adds up (1 + 0).
  EXPECT_DEATH(
      {
        CordRep* flat = TreeFromBytes("ab", 2, 0);
        CordRep* concat = JoinNodes(TreeFromBytes("c", 1, 0), flat);
        flat->length = 0;
        concat->length = 1;
        RebuildBalanced(concat);
      },
      "Check failed: node->length != 0 ");
  // The first FLAT is retagged as a SUBSTRING whose child is the root CONCAT, so the reader meets
  // a CONCAT (tag 0) where it needs a leaf.
  EXPECT_DEATH(
      {
        Cord cord{StringPiece(Bytes(5000))};
        CordRep* root = CordTestAccess::Root(cord);
        // The first FLAT (4096 bytes of memory) posing as a SUBSTRING of a CONCAT.
        root->concat()->left->tag = SUBSTRING;
        root->concat()->left->substring()->child = root;
        CordReader reader(cord);
        reader.Peek();
      },
      "Unexpected node type: 0");
}

// Requests at and just past class limits: 0 and 19 both take the 19-byte class, 20 the 35-byte
// one, and anything past 4083, such as 9999, is clamped to the largest FLAT.
TEST(CordShapeTest, FlatClassesAreTheSmallestThatFit) {
  using cord_internal::AllocFlat;
  struct {
    size_t n;
    size_t capacity;
  } cases[] = {{0, 19}, {19, 19}, {20, 35}, {436, 499}, {2036, 2291}, {4083, 4083}, {9999, 4083}};
  for (const auto& c : cases) {
    CordRep* flat = AllocFlat(c.n);
    EXPECT_EQ(cord_internal::FlatArraySize(flat->tag), c.capacity) << c.n;
    cord_internal::UnrefNode(flat);
  }
  // kMinLength[i] is F(i + 2): F(47) = 2971215073, F(10) = 55 and F(25) = 75025.
  EXPECT_EQ(cord_internal::kMinLength[45], 2971215073u);
  EXPECT_EQ(cord_internal::kMinLength[8], 55u);
  EXPECT_EQ(cord_internal::kMinLength[23], 75025u);
}

// ---------------------------------------------------------------------------------------
// Building and editing

TEST(CordEditTest, AppendsStayInlineThenFillTheFlat) {
  // 5 + 10 = 15 bytes still fit inline; the 16th byte moves them into a FLAT with room for 19.
  Cord cord{StringPiece("12345")};
  cord.Append(StringPiece("abcdefghij"));
  EXPECT_EQ(Dump(cord), "inline []\n");
  cord.Append(StringPiece("!"));
  EXPECT_EQ(Dump(cord), "  1      16 [] b FLAT cap=19 []\n");

  // A 20-byte Cord gets the 35-byte class, so the next byte goes into the FLAT's spare room and no
  // new node appears.
  Cord grown;
  grown.Append(StringPiece(Bytes(20)));
  grown.Append(StringPiece("y"));
  EXPECT_EQ(Dump(grown), "  1      21 [] b FLAT cap=35 []\n");
  EXPECT_EQ(grown.ToString(), Bytes(20) + "y");
}

// The same single byte is a FLAT when prepended but inline when appended.
TEST(CordEditTest, PrependAlwaysMakesATree) {
  Cord prepended;
  prepended.Prepend(StringPiece("x"));
  EXPECT_EQ(Dump(prepended), "  1       1 [] b FLAT cap=19 []\n");
  Cord appended;
  appended.Append(StringPiece("x"));
  EXPECT_EQ(Dump(appended), "inline []\n");
}

// Sizes inline (5), below the sharing limit (300) and over several FLATs (5000). Appending then
// prepending a Cord to itself quadruples its bytes, so the source must be read before it changes.
TEST(CordEditTest, AppendingACordToItselfDoublesIt) {
  for (size_t n : {5, 300, 5000}) {
    const std::string bytes = Bytes(n);
    Cord cord{StringPiece(bytes)};
    cord.Append(cord);
    EXPECT_EQ(cord.ToString(), bytes + bytes);
    cord.Prepend(cord);
    EXPECT_EQ(cord.ToString(), bytes + bytes + bytes + bytes);
    EXPECT_EQ(cord_test::CheckInvariants({&cord}), "");
  }
}

// Both releaser forms run during the call for empty data, and the contents are unchanged.
TEST(CordEditTest, EmptyExternalMemoryIsReleasedAtOnce) {
  int released = 0;
  Cord cord{StringPiece("abc")};
  cord.AppendExternalMemory(StringPiece(), &released, [](void* arg) { ++*static_cast<int*>(arg); });
  EXPECT_EQ(released, 1);
  cord.AppendExternalMemory(StringPiece("", 0), &released,
                            [](StringPiece, void* arg) { ++*static_cast<int*>(arg); });
  EXPECT_EQ(released, 2);
  EXPECT_EQ(cord.ToString(), "abc");
}

// Unlike the model test's block, this one counts deletions through a caller's int.
class CountedBlock : public MemBlock {
 public:
  CountedBlock(StringPiece bytes, int* deleted) : MemBlock(bytes), deleted_(deleted) {}
  ~CountedBlock() override { ++*deleted_; }

 private:
  int* deleted_;
};

// The Cord constructor takes ownership of the first block and copy shares it. The empty block is
// deleted during AppendMemBlock, Clear leaves the first block alive through copy, and leaving the
// scope deletes it, giving 2.
TEST(CordEditTest, MemBlocksAreKeptUntilTheirNodeDies) {
  int deleted = 0;
  const std::string bytes = Bytes(700);
  {
    Cord cord(new CountedBlock(bytes, &deleted));
    Cord copy = cord;
    cord.AppendMemBlock(new CountedBlock(StringPiece(), &deleted));
    EXPECT_EQ(deleted, 1);  // the empty block at once
    cord.Clear();
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(copy.ToString(), bytes);
  }
  EXPECT_EQ(deleted, 2);
}

// 127 and 128 straddle the one-to-two-byte varint boundary, 1 << 35 is a 36-bit value, and all
// ones is the longest; the 32-bit appends use the truncated values.
TEST(CordEditTest, VarintsAreAppendedAsEncoded) {
  Cord cord;
  std::string want;
  for (uint64_t v : {uint64_t{0}, uint64_t{127}, uint64_t{128}, uint64_t{1} << 35, ~uint64_t{0}}) {
    cord.AppendVarint64(v);
    Varint::Append64Slow(&want, v);
    cord.AppendVarint32(static_cast<uint32_t>(v));
    Varint::Append32Slow(&want, static_cast<uint32_t>(v));
  }
  EXPECT_EQ(cord.ToString(), want);
}

// RemovePrefix wraps the 100-byte FLAT in a SUBSTRING starting at 3 and leaves the FLAT's bytes
// alone.
TEST(CordEditTest, RemovingAPrefixOrSuffixWrapsOrShortensTheLeaf) {
  const std::string bytes = Bytes(100);
  Cord prefix{StringPiece(bytes)};
  prefix.RemovePrefix(3);
  EXPECT_EQ(Dump(prefix),
            "  1      97 [] b SUBSTRING @ 3\n"
            "  1     100 [] b  FLAT cap=115 []\n");
  EXPECT_EQ(prefix.ToString(), bytes.substr(3));

  // An unshared FLAT is shortened in place to 97 bytes.
  Cord unshared{StringPiece(bytes)};
  unshared.RemoveSuffix(3);
  EXPECT_EQ(Dump(unshared), "  1      97 [] b FLAT cap=115 []\n");
  EXPECT_EQ(unshared.ToString(), bytes.substr(0, 97));

  // With a second owner the FLAT may not change, so the shorter view is a SUBSTRING at 0 over it
  // and the FLAT's count is 2.
  Cord shared{StringPiece(bytes)};
  Cord other = shared;
  shared.RemoveSuffix(3);
  EXPECT_EQ(Dump(shared),
            "  1      97 [] b SUBSTRING @ 0\n"
            "  2     100 [] b  FLAT cap=115 []\n");
  EXPECT_EQ(shared.ToString(), bytes.substr(0, 97));
  EXPECT_EQ(other.ToString(), bytes);
  EXPECT_EQ(cord_test::CheckInvariants({&prefix, &unshared, &shared, &other}), "");
}

// An inline (10) and a tree (5000) Cord; removing all bytes gives the empty inline form, and since
// other shares the tree each removal drops only one reference.
TEST(CordEditTest, RemovingEverythingOrNothing) {
  for (size_t n : {10, 5000}) {
    const std::string bytes = Bytes(n);
    Cord cord{StringPiece(bytes)};
    cord.RemovePrefix(0);
    cord.RemoveSuffix(0);
    EXPECT_EQ(cord.ToString(), bytes);
    Cord other = cord;
    cord.RemovePrefix(n);
    EXPECT_TRUE(cord.empty());
    EXPECT_EQ(Dump(cord), "inline []\n");
    other.RemoveSuffix(n);
    EXPECT_EQ(Dump(other), "inline []\n");
  }
}

// The regex escapes the parentheses of the check message.
TEST(CordEditDeathTest, RemovingMoreThanTheSizeIsFatal) {
  Cord cord{StringPiece("abc")};
  EXPECT_DEATH(cord.RemovePrefix(4), "Check failed: size\\(\\) >= n ");
  Cord tree{StringPiece(Bytes(100))};
  EXPECT_DEATH(tree.RemoveSuffix(101), "Check failed: size\\(\\) >= n ");
}

// Subcord clamps: position 20000 of 10000 gives empty, and 9990 plus 100 gives the last 10 bytes.
// 15 bytes are inline even when they cross the first FLAT's end at 4083.
TEST(CordEditTest, SubcordClampsAndStaysInlineWhenShort) {
  const std::string bytes = Bytes(10000);
  Cord cord{StringPiece(bytes)};
  EXPECT_TRUE(cord.Subcord(20000, 5).empty());
  EXPECT_EQ(cord.Subcord(9990, 100).ToString(), bytes.substr(9990));
  Cord short_range = cord.Subcord(4080, 15);
  EXPECT_EQ(Dump(short_range), "inline []\n");
  EXPECT_EQ(short_range.ToString(), bytes.substr(4080, 15));
  // 4000 to 4200 takes the first FLAT's last 83 bytes (4083 - 4000) and the second's first 117
  // (200 - 83), each as a SUBSTRING sharing the FLAT, which is why both FLATs show two owners.
  Cord across = cord.Subcord(4000, 200);
  EXPECT_EQ(across.ToString(), bytes.substr(4000, 200));
  EXPECT_EQ(Dump(across),
            "  1     200 [] b CONCAT depth=1\n"
            "  1      83 [] b  SUBSTRING @ 4000\n"
            "  2    4083 [] b   FLAT cap=4083 []\n"
            "  1     117 [] b  SUBSTRING @ 0\n"
            "  2    4083 [] b   FLAT cap=4083 []\n");
  EXPECT_EQ(cord_test::CheckInvariants({&cord, &across}), "");
}

TEST(CordEditTest, AppendRegionExtendsInPlaceOrAddsAFlat) {
  Cord cord;
  // region and size start as sentinels: for max_length 0, size is set to 0 and region left as it
  // was.
  char* region = reinterpret_cast<char*>(&cord);
  size_t size = 99;
  cord.GetAppendRegion(&region, &size, 0);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(region, reinterpret_cast<char*>(&cord));  // not written

  cord.Append(StringPiece("abc"));
  // The three inline bytes move into a 19-byte FLAT and 10 more are handed out, 13 in all.
  cord.GetAppendRegion(&region, &size, 10);
  ASSERT_EQ(size, 10u);
  memcpy(region, "0123456789", 10);
  EXPECT_EQ(Dump(cord), "  1      13 [] b FLAT cap=19 []\n");
  // Only the FLAT's 19 - 13 = 6 spare bytes are handed out; the following request gets a new FLAT
  // of the full 100.
  cord.GetAppendRegion(&region, &size, 100);
  ASSERT_EQ(size, 6u);  // the spare room of the FLAT
  memcpy(region, "ABCDEF", 6);
  cord.GetAppendRegion(&region, &size, 100);
  ASSERT_EQ(size, 100u);  // a new FLAT
  memset(region, 'z', 100);
  EXPECT_EQ(cord.ToString(), "abc0123456789ABCDEF" + std::string(100, 'z'));
  EXPECT_EQ(cord_test::CheckInvariants({&cord}), "");
}

// A 90-byte value fits the unshared 100-byte FLAT, so the root pointer stays the same.
TEST(CordEditTest, InitFromReusesAnUnsharedFlat) {
  Cord cord{StringPiece(Bytes(100))};
  const CordRep* root = CordTestAccess::Root(cord);
  cord.InitFrom(StringPiece(Bytes(90, 2)));
  EXPECT_EQ(CordTestAccess::Root(cord), root);
  EXPECT_EQ(cord.ToString(), Bytes(90, 2));
  // The Cord's own bytes overlap the FLAT: a new tree.
  std::string expected = cord.ToString().substr(5, 60);
  StringPiece own;
  ASSERT_TRUE(Cord::GetFlatAux(CordTestAccess::Root(cord), &own));
  cord.InitFrom(StringPiece(own.data() + 5, 60));
  EXPECT_EQ(cord.ToString(), expected);
  // Shared: a new tree too, the other Cord unchanged.
  Cord other = cord;
  cord.InitFrom(StringPiece(Bytes(50, 3)));
  EXPECT_EQ(other.ToString(), expected);
  EXPECT_EQ(cord.ToString(), Bytes(50, 3));
  cord.InitFrom(StringPiece("short"));
  EXPECT_EQ(Dump(cord), "inline []\n");
  EXPECT_EQ(cord_test::CheckInvariants({&cord, &other}), "");
}

// b = a drops b's inline bytes and shares a's tree (count 2); self-assignment keeps the count;
// CopyFrom of a one-byte Cord drops b's share, so a's root has one owner again.
TEST(CordEditTest, AssignmentAndCopyFromShareOrCopy) {
  Cord a{StringPiece(Bytes(1000))};
  Cord b{StringPiece("inline")};
  b = a;
  EXPECT_EQ(a.Internal_GetReferenceCount(), 2);
  b = b;
  EXPECT_EQ(a.Internal_GetReferenceCount(), 2);
  b.CopyFrom(Cord(StringPiece("x")));
  EXPECT_EQ(a.Internal_GetReferenceCount(), 1);
  EXPECT_EQ(b.ToString(), "x");
  // Copies 999 bytes from a temporary copy of a, dropping the first byte.
  a.CopyFrom(a.ToString().data() + 1, 999);
  EXPECT_EQ(a.ToString(), Bytes(1000).substr(1));
  EXPECT_EQ(cord_test::CheckInvariants({&a, &b}), "");
}

// ---------------------------------------------------------------------------------------
// Reader

TEST(CordReaderTest, EmptyAndInlineCords) {
  // An empty Cord: nothing available, an empty Peek and no fragment.
  Cord empty;
  CordReader r0(empty);
  EXPECT_EQ(r0.Available(), 0u);
  EXPECT_TRUE(r0.Peek().empty());
  StringPiece fragment;
  EXPECT_FALSE(r0.ReadFragment(&fragment));

  // Read32 is little-endian, so bytes 01 02 03 04 read as 0x04030201; the second Read32 fails with
  // one byte left and consumes nothing, so Available stays 1.
  Cord five{StringPiece("\x01\x02\x03\x04\x05", 5)};
  CordReader r1(five);
  EXPECT_EQ(r1.Peek().size(), 5u);
  unsigned int value;
  ASSERT_TRUE(r1.Read32(&value));
  EXPECT_EQ(value, 0x04030201u);
  EXPECT_FALSE(r1.Read32(&value));
  EXPECT_EQ(r1.Available(), 1u);
  ASSERT_TRUE(r1.ReadFragment(&fragment));
  EXPECT_EQ(fragment, StringPiece("\x05", 1));
  EXPECT_FALSE(r1.ReadFragment(&fragment));
}

TEST(CordReaderTest, FixedWidthReadsAcrossFragments) {
  const std::string bytes = Bytes(40);
  std::vector<std::pair<uint64_t, uint32_t>> want;
  // want holds the 64- and 32-bit values at each 8-byte offset of the plain bytes.
  for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
    uint64_t v64;
    uint32_t v32;
    memcpy(&v64, bytes.data() + i, 8);
    memcpy(&v32, bytes.data() + i, 4);
    want.push_back({v64, v32});
  }
  for (size_t cut = 1; cut < 16; ++cut) {
    SCOPED_TRACE(cut);
    // Cuts {cut, cut + 3, 20, 21} make fragments of varied lengths, including a one-byte piece at
    // 20, so reads straddle boundaries at every offset; for cut 15 the cuts are 15, 18, 20, 21.
    Cord cord = Fragmented(bytes, {cut, cut + 3, 20, 21});
    CordReader reader(cord);
    for (const auto& w : want) {
      unsigned long long v = 0;
      ASSERT_TRUE(reader.Read64(&v));
      EXPECT_EQ(v, w.first);
    }
    CordReader reader32(cord);
    for (size_t i = 0; i < bytes.size(); i += 4) {
      unsigned int v = 0;
      ASSERT_TRUE(reader32.Read32(&v));
      uint32_t expected;
      memcpy(&expected, bytes.data() + i, 4);
      EXPECT_EQ(v, expected);
    }
    // All 40 bytes went in ten Read32 calls, so an eleventh must fail.
    unsigned int v;
    EXPECT_FALSE(reader32.Read32(&v));
  }
}

TEST(CordReaderTest, SkipAndReadNFollowTheBytes) {
  const std::string bytes = Bytes(20000);
  std::mt19937 rng(5);
  // 9000 bytes in FLATs followed by SUBSTRING and EXTERNAL leaves from the fragmented part, split
  // at 9001, 9500 and 12000.
  Cord cord{StringPiece(bytes.substr(0, 9000))};
  cord.Append(Fragmented(bytes, {9001, 9500, 12000}).Subcord(9000, 11000));
  ASSERT_EQ(cord.ToString(), bytes);
  for (int trial = 0; trial < 200; ++trial) {
    CordReader reader(cord);
    size_t pos = 0;
    while (pos < bytes.size()) {
      // The skip is below 3000 and never beyond what remains, and n is likewise clamped, so no
      // call overreads.
      const size_t skip = rng() % 3000 % (bytes.size() - pos + 1);
      reader.Skip(skip);
      pos += skip;
      ASSERT_EQ(reader.Available(), bytes.size() - pos);
      const size_t n = std::min<size_t>(rng() % 5000, bytes.size() - pos);
      std::string got(n, '\0');
      reader.ReadN(n, &got[0]);
      ASSERT_EQ(got, bytes.substr(pos, n));
      pos += n;
    }
  }
}

// The skip message includes both the requested count (101) and the available one (100).
TEST(CordReaderDeathTest, SkippingOrReadingPastTheEndIsFatal) {
  Cord cord{StringPiece(Bytes(100))};
  CordReader reader(cord);
  EXPECT_DEATH(reader.Skip(101),
               "Check failed: n <= Available\\(\\) Requested skip \\(101\\) is larger than "
               "available \\(100\\)");
  char buf[200];
  EXPECT_DEATH(reader.ReadN(101, buf), "Check failed: n <= Available\\(\\) ");
}

// protobuf's CodedOutputStream writes the varints; our reader must give the values back,
// wherever the fragment boundaries fall.
TEST(CordReaderTest, VarintsMatchProtobufsEncoding) {
  std::mt19937_64 rng(11);
  std::vector<uint64_t> values;
  // 2^bit - 1 for bit 0 to 63 hits every varint length boundary; the 300 random values shift by
  // random amounts to cover all magnitudes.
  for (int bit = 0; bit < 64; ++bit) values.push_back((uint64_t{1} << bit) - 1);
  for (int i = 0; i < 300; ++i) values.push_back(rng() >> (rng() % 64));
  std::string encoded64, encoded32;
  {
    // The inner block destroys the coded streams, which finishes writing into the strings before
    // they are read.
    google::protobuf::io::StringOutputStream out64(&encoded64), out32(&encoded32);
    google::protobuf::io::CodedOutputStream coded64(&out64), coded32(&out32);
    for (uint64_t v : values) {
      coded64.WriteVarint64(v);
      coded32.WriteVarint32(static_cast<uint32_t>(v));
    }
  }
  for (int trial = 0; trial < 20; ++trial) {
    for (int width : {32, 64}) {
      const std::string& encoded = width == 32 ? encoded32 : encoded64;
      std::vector<size_t> cuts;
      // Cuts every 1 to 12 bytes; trial 0 uses the unfragmented Cord instead.
      for (size_t pos = rng() % 12 + 1; pos < encoded.size(); pos += rng() % 12 + 1) {
        cuts.push_back(pos);
      }
      Cord cord = trial == 0 ? Cord(StringPiece(encoded)) : Fragmented(encoded, cuts);
      CordReader reader(cord);
      for (uint64_t v : values) {
        if (width == 32) {
          unsigned int got;
          ASSERT_TRUE(reader.ReadVarint32(&got));
          ASSERT_EQ(got, static_cast<uint32_t>(v));
        } else {
          unsigned long long got;
          ASSERT_TRUE(reader.ReadVarint64(&got));
          ASSERT_EQ(got, v);
        }
      }
      EXPECT_EQ(reader.Available(), 0u);
    }
  }
}

// Unlike Varint::Parse32Fallback, the reader drops a fifth byte's bits above bit 31, in one
// fragment and across fragments alike; the bytes of a rejected varint stay consumed.
TEST(CordReaderTest, VarintFifthAndTenthBytes) {
  // Five-byte varints: a last byte of 0x0F gives all 32 bits; 0x7F carries bits above bit 31,
  // which are dropped, still giving 0xFFFFFFFF; 0xFF keeps the continuation bit on the last
  // allowed byte and is rejected.
  struct Case {
    std::string bytes;
    bool ok;
    uint64_t value;
  } cases32[] = {
      {"\xFF\xFF\xFF\xFF\x0F", true, 0xFFFFFFFF},
      {"\xFF\xFF\xFF\xFF\x7F", true, 0xFFFFFFFF},
      {"\xFF\xFF\xFF\xFF\xFF", false, 0},
  };
  for (const Case& c : cases32) {
    // Twelve trailing bytes let the longest varint fit inside one fragment, so the fast parse
    // runs; unpadded input forces the byte-by-byte path. The cut loop splits the varint at every
    // position.
    const std::string padded = c.bytes + std::string(12, '\x01');
    unsigned int out32;
    EXPECT_EQ(Varint::Parse32Fallback(padded.data(), &out32) != nullptr,
              c.bytes == "\xFF\xFF\xFF\xFF\x0F");
    for (const std::string& input : {c.bytes, padded}) {
      for (size_t cut = 0; cut < c.bytes.size(); ++cut) {
        Cord cord = cut == 0 ? Cord(StringPiece(input)) : Fragmented(input, {cut});
        CordReader reader(cord);
        unsigned int got = 12345;
        EXPECT_EQ(reader.ReadVarint32(&got), c.ok) << cut;
        if (c.ok) {
          EXPECT_EQ(got, c.value);
        }
        // Exactly the varint's five bytes are consumed, also when it is rejected.
        EXPECT_EQ(reader.Available(), input.size() - c.bytes.size());
      }
    }
  }
  // Input that ends inside a varint.
  for (size_t cut : {0, 1, 2}) {
    // Three continuation bytes and no end: the read fails and all three bytes stay consumed.
    const std::string truncated = "\x80\x80\x80";
    Cord cord = cut == 0 ? Cord(StringPiece(truncated)) : Fragmented(truncated, {cut});
    CordReader reader(cord);
    unsigned int got32;
    EXPECT_FALSE(reader.ReadVarint32(&got32));
    EXPECT_EQ(reader.Available(), 0u);
    CordReader reader64(cord);
    unsigned long long got64;
    EXPECT_FALSE(reader64.ReadVarint64(&got64));
  }
  // Nine 0xFF bytes carry 63 bits (9 × 7), so the tenth byte's lowest bit becomes bit 63: 0x01
  // gives all ones, 0x7F drops its higher bits, 0x02 sets only bit 64, which is dropped, leaving
  // ~0 >> 1, and 0x81 still has the continuation bit and is rejected.
  const std::string max64 = std::string(9, '\xFF');
  Case cases64[] = {
      {max64 + "\x01", true, ~uint64_t{0}},
      {max64 + "\x7F", true, ~uint64_t{0}},
      {max64 + "\x02", true, ~uint64_t{0} >> 1},
      {max64 + "\x81", false, 0},
  };
  for (const Case& c : cases64) {
    const std::string padded = c.bytes + std::string(12, '\x01');
    for (const std::string& input : {c.bytes, padded}) {
      for (size_t cut = 0; cut < c.bytes.size(); cut += 3) {
        Cord cord = cut == 0 ? Cord(StringPiece(input)) : Fragmented(input, {cut});
        CordReader reader(cord);
        unsigned long long got = 0;
        EXPECT_EQ(reader.ReadVarint64(&got), c.ok);
        if (c.ok) {
          EXPECT_EQ(got, c.value);
        }
        EXPECT_EQ(reader.Available(), input.size() - c.bytes.size());
      }
    }
  }
}

// Records what reaches it; copies everything.
class RecordingSink : public strings::StringByteSink {
 public:
  // Records the length of each piece of external memory offered to it, then lets StringByteSink
  // copy it.
  explicit RecordingSink(std::string* dest) : StringByteSink(dest) {}
  void AppendExternalMemory(StringPiece data, void* arg, void (*release)(void*)) override {
    external_lengths.push_back(data.size());
    StringByteSink::AppendExternalMemory(data, arg, release);
  }
  std::vector<size_t> external_lengths;
};

TEST(CordReaderTest, CopiesShareNodesWhereTheSinkAllows) {
  const std::string bytes = Bytes(1000);
  Cord source{StringPiece(bytes)};

  Cord small_copy;
  CordByteSink small_sink(&small_copy);
  // 100 bytes are below the sharing threshold, so they are copied and the source keeps one owner.
  CordReader(source).CopyTo(&small_sink, 100);
  EXPECT_EQ(source.Internal_GetReferenceCount(), 1);
  EXPECT_EQ(small_copy.ToString(), bytes.substr(0, 100));

  Cord whole;
  CordByteSink whole_sink(&whole);
  // Copying all 1000 bytes into a Cord sink shares the root itself.
  CordReader(source).CopyTo(&whole_sink, 1000);
  EXPECT_EQ(source.Internal_GetReferenceCount(), 2);
  EXPECT_EQ(CordTestAccess::Root(whole), CordTestAccess::Root(source));

  Cord part;
  CordByteSink part_sink(&part);
  // 600 of 1000 bytes become a SUBSTRING at 0 over the FLAT, now owned by source, whole and this
  // SUBSTRING: 3.
  CordReader(source).CopyTo(&part_sink, 600);
  EXPECT_EQ(Dump(part),
            "  1     600 [] b SUBSTRING @ 0\n"
            "  3    1000 [] b  FLAT cap=1011 []\n");

  std::string copied;
  RecordingSink recording(&copied);
  // A non-Cord sink is offered the whole 1000-byte leaf as one piece of external memory; the count
  // stays 3, so the sink's reference is already gone.
  CordReader(source).CopyTo(&recording, 1000);
  EXPECT_EQ(recording.external_lengths, std::vector<size_t>({1000}));
  EXPECT_EQ(copied, bytes);
  EXPECT_EQ(source.Internal_GetReferenceCount(), 3);  // the sink copied and released at once
  EXPECT_EQ(cord_test::CheckInvariants({&source, &small_copy, &whole, &part}), "");
}

TEST(CordReaderTest, NegativeSharingThresholdAlwaysCopies) {
  Cord source{StringPiece(Bytes(1000))};
  Cord dest;
  CordByteSink sink(&dest);
  // The global flag is restored at once so that later tests see the usual threshold.
  const int32_t saved = FLAGS_copy_sharing_threshold;
  FLAGS_copy_sharing_threshold = -1;
  CordReader(source).CopyTo(&sink, 1000);
  FLAGS_copy_sharing_threshold = saved;
  EXPECT_EQ(source.Internal_GetReferenceCount(), 1);
  EXPECT_EQ(dest.ToString(), Bytes(1000));
}

TEST(CordReaderTest, CopyToCordLeavesTheReaderWhereSkipWould) {
  const std::string bytes = Bytes(30000);
  // Fragment boundaries at 700, 5000, 5001, 9000 and 20000, including a one-byte piece, plus a
  // 4-byte tail that Append copies.
  Cord source = Fragmented(bytes, {700, 5000, 5001, 9000, 20000});
  source.Append(Cord(StringPiece("tail")));
  const std::string all = bytes + "tail";
  std::mt19937 rng(3);
  for (int trial = 0; trial < 100; ++trial) {
    CordReader reader(source);
    CordReader twin(source);
    Cord dest{StringPiece("d")};
    CordByteSink sink(&dest);
    std::string want = "d";
    size_t pos = 0;
    while (pos < all.size()) {
      const size_t skip = rng() % 2000 % (all.size() - pos + 1);
      reader.Skip(skip);
      twin.Skip(skip);
      pos += skip;
      const size_t n = std::min<size_t>(rng() % 9000, all.size() - pos);
      // twin advances the same range with Skip; after every copy both must have the same bytes
      // left and the same current fragment.
      reader.CopyToCord(&sink, n);
      twin.Skip(n);
      want += all.substr(pos, n);
      pos += n;
      ASSERT_EQ(reader.Available(), twin.Available());
      ASSERT_EQ(reader.Peek(), twin.Peek());
    }
    ASSERT_EQ(dest.ToString(), want);
    ASSERT_EQ(cord_test::CheckInvariants({&source, &dest}), "");
  }
}

TEST(CordReaderTest, CopyingMoreThanAvailableLogsOnce) {
  const std::string bytes = Bytes(600);
  Cord source{StringPiece(bytes)};
  {
    LogCapture log;
    std::string out;
    strings::StringByteSink sink(&out);
    // Asking for 700 of 600 bytes copies the 600 there are and logs one message, through the
    // generic sharing copy and through CopyTo into a Cord sink alike.
    CordReader(source).CopyToWithSharing(&sink, 700);
    EXPECT_EQ(out, bytes);
    EXPECT_EQ(log.messages(), std::vector<std::string>({"CordReader::CopyTo() overran input."}));
  }
  {
    LogCapture log;
    Cord dest;
    CordByteSink sink(&dest);
    CordReader(source).CopyTo(&sink, 700);
    EXPECT_EQ(dest.ToString(), bytes);
    EXPECT_EQ(log.messages(), std::vector<std::string>({"CordReader::CopyTo() overran input."}));
  }
}

TEST(CordByteSinkTest, MemBlocksAreCopiedAndDeleted) {
  int deleted = 0;
  Cord dest;
  CordByteSink sink(&dest);
  // Through CordByteSink the block's 2000 bytes are copied and the block is deleted during the
  // call.
  sink.AppendMemBlock(new CountedBlock(Bytes(2000), &deleted));
  EXPECT_EQ(deleted, 1);
  EXPECT_EQ(dest.ToString(), Bytes(2000));
  EXPECT_EQ(sink.ToCordByteSink(), &sink);
}

// ---------------------------------------------------------------------------------------
// Inspection and output

TEST(CordInspectTest, HashesEqualTheOneShotFunctionsForEveryStorage) {
  // Sizes cover empty, inline, the 15/16 boundary, one FLAT, just over one FLAT and several; each
  // size seeds its own bytes.
  for (size_t n : {0, 3, 15, 16, 100, 4084, 10000}) {
    const std::string bytes = Bytes(n, static_cast<uint32_t>(n));
    uint32_t hash = Hash32StringWithSeed(bytes.data(), bytes.size(), 314159265);
    if (hash == 0xFFFFFFFF) hash = 0xFFFFFFFE;
    const uint64_t fingerprint = FingerprintReferenceImplementation(bytes.data(), bytes.size());
    for (const auto& shape : StorageShapes(bytes)) {
      SCOPED_TRACE(shape.first + " " + std::to_string(n));
      ASSERT_EQ(shape.second.ToString(), bytes);
      EXPECT_EQ(shape.second.HashTo32(), hash);
      EXPECT_EQ(shape.second.Fingerprint(), fingerprint);
    }
  }
  Cord abc;
  abc.Prepend(StringPiece("c"));
  abc.Prepend(StringPiece("b"));
  abc.Prepend(StringPiece("a"));
  // An inline "abc" and a chain of three one-byte prepends must give the same fixed values.
  for (const Cord& c : {Cord(StringPiece("abc")), abc}) {
    EXPECT_EQ(c.HashTo32(), 0x05664A1Eu);
    EXPECT_EQ(c.Fingerprint(), 0x01BDCAF41A9DBE85u);
  }
}

TEST(CordInspectTest, ComparePrefixOverEveryStorage) {
  struct Case {
    std::string lhs, rhs;
    size_t n;
    int want;
  } cases[] = {
      {"abc", "abd", 2, 0},  {"abc", "abd", 3, -1},  {"ab", "abc", 10, -1}, {"abc", "ab", 10, 1},
      {"abc", "abc", 10, 0}, {"", "", 5, 0},         {"", "a", 5, -1},      {"a", "", 5, 1},
      {"abc", "abd", 0, 0},  {"\xff", "\x01", 1, 1},
  };
  for (const Case& c : cases) {
    for (int pad : {0, 1}) {
      // Long variants share a 5000-byte head so that the difference is past the first chunk.
      const std::string head = pad ? Bytes(5000) : "";
      const std::string lhs = head + c.lhs, rhs = head + c.rhs;
      const size_t n = c.n + head.size();
      for (const auto& l : StorageShapes(lhs)) {
        SCOPED_TRACE(l.first + " " + c.lhs + " " + c.rhs);
        EXPECT_EQ(l.second.ComparePrefix(StringPiece(rhs), n), c.want);
        for (const auto& r : StorageShapes(rhs)) {
          EXPECT_EQ(l.second.ComparePrefix(r.second, n), c.want) << r.first;
        }
      }
    }
  }
  // A Cord and its copy share the root; an n beyond the size still gives 0.
  Cord shared{StringPiece(Bytes(100))};
  Cord copy = shared;
  EXPECT_EQ(shared.ComparePrefix(copy, 1000), 0);
}

TEST(CordInspectTest, MemoryUsageCountsEveryNodeReached) {
  // Only the 16 bytes of the Cord itself; a 16-byte FLAT in the 19-byte class adds 19 + 13 = 32.
  EXPECT_EQ(Cord().MemoryUsage(), 16u);
  EXPECT_EQ(Cord(StringPiece(Bytes(16))).MemoryUsage(), 48u);
  Cord external;
  const std::string bytes = Bytes(1000);
  external.AppendExternalMemory(bytes, nullptr, NoRelease);
  // 1048 = 16 + 1032 for an EXTERNAL node over 1000 bytes.
  EXPECT_EQ(external.MemoryUsage(), 1048u);
  Cord twice = external;
  twice.Append(external);  // one EXTERNAL reached twice, one CONCAT
  // The same EXTERNAL reached on both sides of the CONCAT counts twice, plus 32 for the CONCAT.
  EXPECT_EQ(twice.MemoryUsage(), 16u + 32 + 2 * 1032);
  Cord sub = Cord(StringPiece(Bytes(100))).Subcord(1, 50);
  // A SUBSTRING node of 32 bytes over a 100-byte FLAT in the 115-byte class, 115 + 13 = 128.
  EXPECT_EQ(sub.MemoryUsage(), 16u + 32 + 128);
}

TEST(CordInspectTest, DumpWithContents) {
  Cord inline_cord{StringPiece("a\nb")};
  std::ostringstream os;
  inline_cord.DumpTreeStructure(true, &os);
  // Contents are escaped, so the newline prints as backslash n.
  EXPECT_EQ(os.str(), "inline [a\\nb]\n");
  Cord flat{StringPiece(std::string(16, 'q'))};
  std::ostringstream os2;
  flat.DumpTreeStructure(true, &os2);
  std::ostringstream address;
  address << static_cast<const void*>(CordTestAccess::Root(flat));
  EXPECT_EQ(os2.str(),
            "  1      16 [" + address.str() + "] b FLAT cap=19 [" + std::string(16, 'q') + "]\n");
  Cord external;
  external.AppendExternalMemory(StringPiece("\x01xyzxyzxyzxyzxyzxyz"), nullptr, NoRelease);
  std::ostringstream os3;
  external.DumpTreeStructure(false, &os3);
  // Without contents both brackets stay empty.
  EXPECT_EQ(os3.str(), "  1      19 [] b EXTERNAL []\n");
}

TEST(CordInspectTest, CopyingOutAndPrinting) {
  for (size_t n : {0, 7, 3000, 10000}) {
    const std::string bytes = Bytes(n);
    for (const auto& shape : StorageShapes(bytes)) {
      SCOPED_TRACE(shape.first);
      const Cord& cord = shape.second;
      std::string s = "old contents";
      // CopyTo replaces the old text entirely, while AppendTo keeps what is there.
      cord.CopyTo(&s);
      EXPECT_EQ(s, bytes);
      s = "x";
      cord.AppendTo(&s);
      EXPECT_EQ(s, "x" + bytes);
      std::string array(n, '\0');
      cord.CopyToArray(&array[0]);
      EXPECT_EQ(array, bytes);
      std::ostringstream os;
      // A width of n + 20 would pad if honored; the output must be exactly the bytes.
      os << std::setw(static_cast<int>(n) + 20) << cord;
      EXPECT_EQ(os.str(), bytes);
      FlattenedCord flat(cord);
      EXPECT_EQ(flat.view(), StringPiece(bytes));
      // Get is checked at every 97th index.
      for (size_t i = 0; i < n; i += 97) EXPECT_EQ(cord.Get(i), bytes[i]);
    }
  }
  FlattenedCord flat(Cord(StringPiece(Bytes(100))));
  const char* buffer = flat.data();
  // 50 bytes fit the 100-byte array, so the same buffer is reused.
  flat.InitOutOfLine(Cord(StringPiece(Bytes(50, 9))));
  EXPECT_EQ(flat.data(), buffer);  // the buffer is reused
  EXPECT_EQ(flat.view(), StringPiece(Bytes(50, 9)));
}

TEST(CordInspectTest, GetFlatAuxGivesSingleNodeBytes) {
  const std::string bytes = Bytes(5000);
  StringPiece piece;
  Cord flat{StringPiece(bytes.substr(0, 100))};
  // A FLAT root gives its bytes directly.
  ASSERT_TRUE(Cord::GetFlatAux(CordTestAccess::Root(flat), &piece));
  EXPECT_EQ(piece, StringPiece(bytes.substr(0, 100)));
  Cord sub = flat.Subcord(10, 50);
  // A SUBSTRING over the FLAT gives its 50 bytes from offset 10.
  ASSERT_TRUE(Cord::GetFlatAux(CordTestAccess::Root(sub), &piece));
  EXPECT_EQ(piece, StringPiece(bytes.substr(10, 50)));
  Cord tree{StringPiece(bytes)};
  // A 5000-byte Cord has a CONCAT root, for which GetFlatAux returns false.
  EXPECT_FALSE(Cord::GetFlatAux(CordTestAccess::Root(tree), &piece));
}

}  // namespace
