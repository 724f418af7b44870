/*
 * Exercises the byte sinks and sources against exact numbers: how each sink's GetAppendBuffer
 * picks between its own memory and the caller's scratch, how CheckedArrayByteSink clamps and flags
 * overflow, and how GrowingArrayByteSink grows and shrinks. The death test runs every sink whose
 * GetAppendBuffer checks its arguments, including a minimal sink left with the base-class
 * defaults. CountedBlock counts its own deletions so tests can see when a sink frees a MemBlock.
 * The source tests cover LimitByteSource's clamping and the default CopyTo's logged overrun,
 * captured with LogCapture.
 */
#include "strings/bytestream.h"

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "util/testing/log_capture.h"

namespace {

using lumenta_test::LogCapture;
using strings::ArrayByteSource;
using strings::ByteSink;
using strings::CheckedArrayByteSink;
using strings::GrowingArrayByteSink;
using strings::LimitByteSource;
using strings::StringByteSink;
using strings::UncheckedArrayByteSink;

// The counter is bumped from the destructor, reached through MemBlock's virtual destructor when a
// sink deletes the block.
class CountedBlock : public MemBlock {
 public:
  CountedBlock(StringPiece bytes, int* deleted) : MemBlock(bytes), deleted_(deleted) {}
  ~CountedBlock() override { ++*deleted_; }

 private:
  int* deleted_;
};

TEST(ByteSinkTest, CheckedArraySinkDropsTheExcessAndRemembers) {
  char buf[4];
  CheckedArrayByteSink sink(buf, sizeof(buf));
  sink.Append("abcdef", 6);
  EXPECT_EQ(std::string(buf, 4), "abcd");
  EXPECT_EQ(sink.NumberOfBytesWritten(), 4u);
  EXPECT_TRUE(sink.Overflowed());
  // A zero-length append leaves the overflow flag set.
  sink.Append("", 0);
  EXPECT_TRUE(sink.Overflowed());
}

TEST(ByteSinkTest, AppendBuffersComeFromTheSinkOrTheScratch) {
  char scratch[8];
  char big_scratch[13];
  size_t granted = 0;

  char out[16];
  CheckedArrayByteSink checked(out, sizeof(out));
  // The hint of 100 is ignored: all 16 free bytes are granted.
  char* b = checked.GetAppendBuffer(4, 100, scratch, sizeof(scratch), &granted);
  EXPECT_EQ(b, out);
  EXPECT_EQ(granted, 16u);
  memcpy(b, "wxyz", 4);
  // The pointer equals the write position, so Append only advances the count.
  checked.Append(b, 4);  // already in place
  EXPECT_EQ(std::string(out, 4), "wxyz");
  // After 4 bytes only 12 are free, fewer than the 13 asked, so the scratch comes back with its
  // full size.
  b = checked.GetAppendBuffer(13, 0, big_scratch, sizeof(big_scratch), &granted);
  EXPECT_EQ(b, big_scratch);  // 12 bytes of room is not enough
  EXPECT_EQ(granted, 13u);

  char unchecked_out[64];
  UncheckedArrayByteSink unchecked(unchecked_out);
  // The grant is max(4, 40), with no look at the array's real size.
  b = unchecked.GetAppendBuffer(4, 40, scratch, sizeof(scratch), &granted);
  EXPECT_EQ(b, unchecked_out);
  EXPECT_EQ(granted, 40u);
  unchecked.Append("ab", 2);
  EXPECT_EQ(unchecked.CurrentDestination(), unchecked_out + 2);

  std::string s;
  StringByteSink string_sink(&s);
  // StringByteSink alone accepts a zero min_capacity and scratch size, which is why it is left out
  // of the death test.
  b = string_sink.GetAppendBuffer(0, 0, scratch, 0, &granted);  // checks nothing
  EXPECT_EQ(b, scratch);
  EXPECT_EQ(granted, 0u);

  GrowingArrayByteSink growing(10);
  growing.Append("0123456", 7);
  b = growing.GetAppendBuffer(8, 20, scratch, sizeof(scratch), &granted);
  // 7 of 10 bytes are used, leaving 3; Expand(17) makes max(27, 15) = 27, and 20 bytes are free.
  EXPECT_EQ(growing.capacity(), 27u);  // grown by max(8, 20) - 3
  EXPECT_EQ(granted, 20u);
  memcpy(b, "89", 2);
  growing.Append(b, 2);
  size_t n;
  std::unique_ptr<char[]> got(growing.GetBuffer(&n));
  EXPECT_EQ(std::string(got.get(), n), "012345689");
}

TEST(ByteSinkDeathTest, AppendBufferChecksItsArguments) {
  char scratch[8], out[8];
  size_t granted;
  CheckedArrayByteSink checked(out, sizeof(out));
  UncheckedArrayByteSink unchecked(out);
  GrowingArrayByteSink growing(8);
  std::string s;
  // Overrides only Append, so GetAppendBuffer is the base version with its two CHECKs.
  struct DefaultSink : ByteSink {
    void Append(const char*, size_t) override {}
  } base;
  for (ByteSink* sink : std::vector<ByteSink*>{&checked, &unchecked, &growing, &base}) {
    EXPECT_DEATH(sink->GetAppendBuffer(0, 0, scratch, 8, &granted),
                 "Check failed: min_capacity >= 1 ");
    EXPECT_DEATH(sink->GetAppendBuffer(4, 0, scratch, 3, &granted),
                 "Check failed: scratch_capacity >= min_capacity ");
  }
}

TEST(ByteSinkTest, GrowingSinkGrowsAndShrinksByItsRules) {
  struct Case {
    size_t written, appended, capacity;
  } cases[] = {{100, 60, 160}, {10, 95, 150}, {100, 0, 100}, {0, 100, 100}};
  // Traces: 100+60 has no room and Expand(60) gives max(160, 150); 10+95 lacks 5 and Expand(5)
  // gives max(105, 150); an empty append, or one that fits exactly, leaves 100.
  for (const Case& c : cases) {
    GrowingArrayByteSink sink(100);
    sink.Append(std::string(c.written, 'a').data(), c.written);
    sink.Append(std::string(c.appended, 'b').data(), c.appended);
    EXPECT_EQ(sink.capacity(), c.capacity) << c.written << " + " << c.appended;
  }

  GrowingArrayByteSink big(1000);
  big.Append(std::string(300, 'x').data(), 300);
  size_t n;
  // 300 of 1000 bytes is under three quarters, so the array is cut to 300 before the hand-over.
  std::unique_ptr<char[]> buffer(big.GetBuffer(&n));
  EXPECT_EQ(n, 300u);
  EXPECT_EQ(std::string(buffer.get(), n), std::string(300, 'x'));
  EXPECT_EQ(big.capacity(), 0u);
  EXPECT_EQ(big.NumberOfBytesWritten(), 0u);
  big.Append("12345", 5);
  EXPECT_EQ(big.capacity(), 5u);  // exactly what the append needs

  // At 256 bytes the array is kept whole, though it holds only 3.
  GrowingArrayByteSink small(256);
  small.Append("abc", 3);
  std::unique_ptr<char[]> unshrunk(small.GetBuffer(&n));
  EXPECT_EQ(n, 3u);
}

TEST(ByteSinkTest, DefaultsCopyAndReleaseAtOnce) {
  std::string s;
  StringByteSink sink(&s);
  int deleted = 0;
  sink.AppendMemBlock(new CountedBlock("block", &deleted));
  EXPECT_EQ(deleted, 1);
  int released = 0;
  sink.AppendExternalMemory("ext", &released, [](void* arg) { ++*static_cast<int*>(arg); });
  EXPECT_EQ(released, 1);
  EXPECT_EQ(s, "blockext");
  EXPECT_EQ(sink.MinAppendMemBlockLength(), 512u);
  EXPECT_EQ(sink.ToCordByteSink(), nullptr);
  char out[16];
  CheckedArrayByteSink checked(out, sizeof(out));
  // CheckedArrayByteSink keeps the base AppendMemBlock, which copies and deletes.
  checked.AppendMemBlock(new CountedBlock("abc", &deleted));
  EXPECT_EQ(deleted, 2);
  EXPECT_EQ(std::string(out, 3), "abc");
}

TEST(ByteSourceTest, LimitSourceCutsTheUnderlyingSource) {
  ArrayByteSource array(StringPiece("0123456789"));
  LimitByteSource limited(&array, 5);
  EXPECT_EQ(limited.Available(), 5u);
  EXPECT_EQ(limited.Peek(), StringPiece("01234"));
  std::string s;
  StringByteSink sink(&s);
  // The base CopyTo runs through limited's own Peek and Skip, so the limit drops by 3 along with
  // the array.
  limited.ByteSource::CopyTo(&sink, 3);
  EXPECT_EQ(s, "012");
  EXPECT_EQ(limited.Available(), 2u);
  EXPECT_EQ(array.Available(), 7u);
}

TEST(ByteSourceTest, CopyingMoreThanRemainsCopiesWhatThereIsAndLogs) {
  LogCapture log;
  ArrayByteSource source(StringPiece("abc"));
  std::string s;
  StringByteSink sink(&s);
  source.CopyTo(&sink, 10);
  EXPECT_EQ(s, "abc");
  EXPECT_EQ(log.messages(), std::vector<std::string>({"ByteSource::CopyTo() overran input."}));
}

// Skipping or copying past the end stops at the end instead of wrapping the lengths.
TEST(ByteSourceTest, SkipsAndLimitsPastTheEndAreClamped) {
  ArrayByteSource array(StringPiece("0123456789"));
  array.Skip(20);
  EXPECT_EQ(array.Available(), 0u);
  EXPECT_TRUE(array.Peek().empty());

  ArrayByteSource under(StringPiece("0123456789"));
  LimitByteSource limited(&under, 4);
  // The skip is cut to the limit of 4, so the array moves only 4 bytes.
  limited.Skip(6);
  EXPECT_EQ(limited.Available(), 0u);
  EXPECT_EQ(under.Available(), 6u);  // never past the limit
  // The array's Peek returns 6 bytes and the zero limit removes them all.
  EXPECT_TRUE(limited.Peek().empty());

  ArrayByteSource under2(StringPiece("0123456789"));
  LimitByteSource limited2(&under2, 4);
  std::string s;
  StringByteSink sink(&s);
  // The request of 6 is cut to 4 before it reaches the array's CopyTo.
  limited2.CopyTo(&sink, 6);
  EXPECT_EQ(s, "0123");
  EXPECT_EQ(limited2.Available(), 0u);
}

}  // namespace
