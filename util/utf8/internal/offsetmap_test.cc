#include "util/utf8/internal/offsetmap.h"

#include <stdio.h>
#include <unistd.h>

#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "util/testing/log_capture.h"
#include "util/testing/scratch_dir.h"

namespace {

using lumenta_test::LogCapture;

std::string ScriptBytes(OffsetMap* map) {
  // The script read back through Printmap would be indirect; DebugString shows kinds and
  // 6-bit lengths, which is what these tests compare.
  return map->DebugString();
}

TEST(OffsetMapTest, RecordsStepsAsCompactScript) {
  OffsetMap map;
  map.Copy(3);
  map.Insert(2);
  map.Copy(4);
  map.FlushAll();
  EXPECT_EQ("{Offsetmap: 3 bytes =03 +02 =05 }", ScriptBytes(&map));

  OffsetMap big;
  big.Copy(1000);  // 15 * 64 + 40: a prefix byte, then the copy byte
  big.Flush();
  EXPECT_EQ("{Offsetmap: 2 bytes &15 =40 }", big.DebugString());

  OffsetMap huge;
  huge.Delete(64 * 64 * 64 + 1);  // groups 1, 0, 0 then 1
  huge.Copy(0);                   // nothing
  huge.Flush();
  EXPECT_EQ("{Offsetmap: 4 bytes &01 &00 &00 -01 }", huge.DebugString());

  OffsetMap merged;
  merged.Copy(2);
  merged.Copy(3);
  merged.Insert(0);
  merged.Delete(1);
  merged.Delete(1);
  merged.Flush();
  EXPECT_EQ("{Offsetmap: 2 bytes =05 -02 }", merged.DebugString());
  merged.Clear();
  EXPECT_EQ("{Offsetmap: 0 bytes }", merged.DebugString());
}

TEST(OffsetMapTest, MapsAcrossInsertsAndDeletes) {
  OffsetMap map;
  map.Copy(3);
  map.Insert(2);
  map.Copy(4);
  EXPECT_EQ(2, map.MapForward(2));
  EXPECT_EQ(5, map.MapForward(3));
  EXPECT_EQ(8, map.MapForward(6));
  EXPECT_EQ(3, map.MapBack(4));  // inside the insert
  EXPECT_EQ(3, map.MapBack(5));
  EXPECT_EQ(0, map.MapBack(0));
  EXPECT_EQ(2, map.MapForward(2));  // and back again to the left

  OffsetMap del;
  del.Delete(2);
  del.Copy(1);
  EXPECT_EQ(0, del.MapForward(0));
  EXPECT_EQ(0, del.MapForward(1));
  EXPECT_EQ(0, del.MapForward(2));
  EXPECT_EQ(1, del.MapForward(3));
  EXPECT_EQ(2, del.MapBack(0));
}

TEST(OffsetMapTest, WindowPastEitherEndIsLogged) {
  OffsetMap map;
  LogCapture log;
  EXPECT_EQ(0, map.MapForward(0));  // finishes the empty map with a one-byte copy
  EXPECT_TRUE(log.messages().empty());
  EXPECT_EQ(1, map.MapForward(1));
  ASSERT_EQ(1u, log.messages().size());
  EXPECT_EQ("OffsetMap::MoveRight() above offset max", log.messages()[0]);

  OffsetMap left;
  left.Copy(4);
  left.MapForward(2);
  left.MoveLeft();
  ASSERT_EQ(2u, log.messages().size());
  EXPECT_EQ("OffsetMap::MoveLeft() below offset 0", log.messages()[1]);
  // The window is back on the first item.
  EXPECT_EQ(3, left.MapForward(3));
  // Offsets below the start stop at the first item instead of moving forever.
  EXPECT_EQ(-1, left.MapForward(-1));
}

// Past the end the window reaches the largest int, and no answer goes beyond it: a large
// offset plus the text's growth (or minus its shrinkage) must not wrap around.
TEST(OffsetMapTest, LargestOffsetsMapToTheLargestInt) {
  LogCapture log;
  const int kMax = std::numeric_limits<int>::max();
  OffsetMap grows;
  grows.Copy(3);
  grows.Insert(2);
  EXPECT_EQ(kMax, grows.MapForward(kMax));
  EXPECT_EQ(kMax, grows.MapForward(kMax - 1));
  EXPECT_EQ(kMax - 1, grows.MapForward(kMax - 3));
  EXPECT_EQ(kMax - 2, grows.MapBack(kMax));

  OffsetMap shrinks;
  shrinks.Delete(2);
  shrinks.Copy(1);
  EXPECT_EQ(kMax, shrinks.MapBack(kMax));
  EXPECT_EQ(kMax, shrinks.MapBack(kMax - 1));
  EXPECT_EQ(kMax - 1, shrinks.MapBack(kMax - 3));
  EXPECT_EQ(kMax - 2, shrinks.MapForward(kMax));
}

TEST(OffsetMapTest, BarePrefixAtTheEndIsAnUnknownOperator) {
  OffsetMap emitted;
  emitted.Emit(OffsetMap::kInsert, 64 + 6);  // only the low 6 bits of the length
  emitted.Emit(OffsetMap::kPrefix, 2);
  emitted.Emit(OffsetMap::kDelete, 1);
  EXPECT_EQ("{Offsetmap: 3 bytes +06 &02 -01 }", emitted.DebugString());

  LogCapture log;
  OffsetMap map;
  map.Copy(3);
  map.FlushAll();  // copy 4
  map.Emit(OffsetMap::kPrefix, 5);
  EXPECT_EQ(2, map.MapForward(2));
  EXPECT_TRUE(log.messages().empty());
  // The window passes the bare prefix as an empty item at offset 4, then the end.
  EXPECT_EQ(6, map.MapForward(6));
  EXPECT_EQ((std::vector<std::string>{"OffsetMap::MoveRight() unknown operator 0",
                                      "OffsetMap::MoveRight() above offset max"}),
            log.messages());
  // Back to the left, the copy is found again.
  EXPECT_EQ(1, map.MapForward(1));
  EXPECT_EQ(1, map.MapBack(1));
  EXPECT_EQ(2u, log.messages().size());
}

TEST(OffsetMapTest, AlignedMappingLandsOnCharacterStarts) {
  // A = "aXb" with X a 3-byte character, A' the same text: positions inside X align to it.
  const char* text =
      "a\xE2\x82\xAC"
      "b";
  OffsetMap map;
  map.Copy(5);
  EXPECT_EQ(1, map.MapForwardAligned(2, text, text));
  EXPECT_EQ(1, map.MapForwardAligned(3, text, text));
  EXPECT_EQ(4, map.MapForwardAligned(4, text, text));
  EXPECT_EQ(1, map.MapBackAligned(3, text, text));
  EXPECT_EQ(0, map.MapForwardAligned(0, text, text));
  // Continuation bytes back to the start of the text align to 0.
  const char* stray =
      "\x80\x80"
      "a";
  EXPECT_EQ(0, map.MapForwardAligned(2, stray, stray));
  EXPECT_EQ(3, map.MapForwardAligned(3, stray, stray));
}

// Brute force: the A' offset of every A offset and the A offset of every A' offset, from
// the steps directly (a position in deleted text maps to the deletion point, a position in
// inserted text back to where the insertion happened).
struct Offsets {
  std::vector<int> forward, back;
  std::vector<bool> inserted;  // per A' offset: inside inserted text
};

struct Step {
  OffsetMap::MapOp op;
  int n;
};

Offsets BruteForce(std::vector<Step> steps) {
  steps.push_back({OffsetMap::kCopy, 1});  // the closing copy
  Offsets o;
  int a = 0, ap = 0;
  for (const Step& s : steps) {
    for (int i = 0; i < s.n; ++i) {
      if (s.op != OffsetMap::kInsert) o.forward.push_back(s.op == OffsetMap::kCopy ? ap + i : ap);
      if (s.op != OffsetMap::kDelete) {
        o.back.push_back(s.op == OffsetMap::kCopy ? a + i : a);
        o.inserted.push_back(s.op == OffsetMap::kInsert);
      }
    }
    if (s.op != OffsetMap::kInsert) a += s.n;
    if (s.op != OffsetMap::kDelete) ap += s.n;
  }
  return o;
}

std::vector<Step> RandomSteps(std::mt19937* rng, int count) {
  std::vector<Step> steps;
  for (int i = 0; i < count; ++i) {
    const OffsetMap::MapOp op = static_cast<OffsetMap::MapOp>(1 + (*rng)() % 3);
    const int kind = (*rng)() % 10;
    const int n = kind == 0 ? 64 + (*rng)() % 5000 : kind == 1 ? 0 : 1 + (*rng)() % 70;
    steps.push_back({op, n});
  }
  return steps;
}

void Apply(const std::vector<Step>& steps, OffsetMap* map) {
  for (const Step& s : steps) {
    if (s.op == OffsetMap::kCopy) map->Copy(s.n);
    if (s.op == OffsetMap::kInsert) map->Insert(s.n);
    if (s.op == OffsetMap::kDelete) map->Delete(s.n);
  }
}

TEST(OffsetMapTest, RandomScriptsMatchBruteForceInAnyQueryOrder) {
  std::mt19937 rng(17);
  for (int round = 0; round < 300; ++round) {
    const std::vector<Step> steps = RandomSteps(&rng, 1 + rng() % 12);
    const Offsets want = BruteForce(steps);
    OffsetMap map;
    Apply(steps, &map);
    // Queries in random order move the window both ways.
    for (int q = 0; q < 200; ++q) {
      const int a = rng() % want.forward.size();
      ASSERT_EQ(want.forward[a], map.MapForward(a))
          << round << " " << a << " " << map.DebugString();
      const int ap = rng() % want.back.size();
      ASSERT_EQ(want.back[ap], map.MapBack(ap)) << round << " " << ap << " " << map.DebugString();
    }
  }
}

// A query past the end leaves the window beyond the script's last item; moving back from
// there must land on that last item, not on the one before it.
TEST(OffsetMapTest, QueriesPastTheEndLeaveLaterQueriesRight) {
  LogCapture log;
  OffsetMap map;
  map.Copy(3);
  map.Insert(2);
  map.Copy(4);
  EXPECT_EQ(102, map.MapForward(100));
  EXPECT_EQ(8, map.MapForward(6));  // inside the last copy
  EXPECT_EQ(98, map.MapBack(100));
  EXPECT_EQ(6, map.MapBack(8));

  std::mt19937 rng(29);
  for (int round = 0; round < 200; ++round) {
    const std::vector<Step> steps = RandomSteps(&rng, 1 + rng() % 8);
    const Offsets want = BruteForce(steps);
    OffsetMap random_map;
    Apply(steps, &random_map);
    for (int q = 0; q < 20; ++q) {
      random_map.MapForward(static_cast<int>(want.forward.size()) + rng() % 100);
      const int a = rng() % want.forward.size();
      ASSERT_EQ(want.forward[a], random_map.MapForward(a))
          << round << " " << a << " " << random_map.DebugString();
      random_map.MapBack(static_cast<int>(want.back.size()) + rng() % 100);
      const int ap = rng() % want.back.size();
      ASSERT_EQ(want.back[ap], random_map.MapBack(ap))
          << round << " " << ap << " " << random_map.DebugString();
    }
  }
}

TEST(OffsetMapTest, ComposedMapEqualsMappingTwice) {
  std::mt19937 rng(23);
  for (int round = 0; round < 300; ++round) {
    std::vector<Step> f_steps = RandomSteps(&rng, 1 + rng() % 8);
    int middle = 0;
    for (const Step& s : f_steps) middle += (s.op != OffsetMap::kDelete) ? s.n : 0;
    // g covers exactly the middle text with copies and deletes, plus inserts anywhere.
    std::vector<Step> g_steps;
    int covered = 0;
    while (covered < middle || rng() % 3 == 0) {
      const int kind = rng() % 3;
      int n = 1 + rng() % 40;
      if (kind == 2) {
        g_steps.push_back({OffsetMap::kInsert, n});
        continue;
      }
      if (covered + n > middle) n = middle - covered;
      if (n == 0) break;
      g_steps.push_back({kind == 0 ? OffsetMap::kCopy : OffsetMap::kDelete, n});
      covered += n;
    }
    OffsetMap f, g, h;
    Apply(f_steps, &f);
    Apply(g_steps, &g);
    ASSERT_TRUE(OffsetMap::ComposeOffsetMap(&g, &f, &h)) << f.DebugString() << g.DebugString();
    const Offsets fo = BruteForce(f_steps);
    const Offsets go = BruteForce(g_steps);
    ASSERT_EQ(fo.back.size(), go.forward.size());
    for (size_t a = 0; a < fo.forward.size(); ++a) {
      ASSERT_EQ(go.forward[fo.forward[a]], h.MapForward(a))
          << a << " f=" << f.DebugString() << " g=" << g.DebugString() << " h=" << h.DebugString();
    }
    // Back from A'': where g inserted text next to a deletion of f, the composed map puts
    // the insert before the deletion, so only text that g did not insert maps back alike.
    for (size_t app = 0; app < go.back.size(); ++app) {
      if (go.inserted[app]) continue;
      ASSERT_EQ(fo.back[go.back[app]], h.MapBack(app))
          << app << " f=" << f.DebugString() << " g=" << g.DebugString()
          << " h=" << h.DebugString();
    }
  }
}

TEST(OffsetMapTest, CompositionExampleAndLengthMismatch) {
  OffsetMap f, g, h;
  f.Copy(2);
  f.Insert(1);
  g.Copy(3);
  ASSERT_TRUE(OffsetMap::ComposeOffsetMap(&g, &f, &h));
  EXPECT_EQ("{Offsetmap: 3 bytes =02 +01 =01 }", h.DebugString());

  LogCapture log;
  OffsetMap f2, g2, h2;
  f2.Copy(2);
  g2.Copy(3);
  h2.Copy(7);
  EXPECT_FALSE(OffsetMap::ComposeOffsetMap(&g2, &f2, &h2));
  EXPECT_EQ("{Offsetmap: 0 bytes }", h2.DebugString());
  ASSERT_EQ(1u, log.messages().size());
  EXPECT_EQ("g is longer than f. f->current_hi_aprimeoffset_ = 3, g->current_hi_aoffset_ = 4",
            log.messages()[0]);

  OffsetMap f3, g3, h3;
  f3.Copy(5);
  g3.Copy(2);
  EXPECT_FALSE(OffsetMap::ComposeOffsetMap(&g3, &f3, &h3));
  EXPECT_EQ("{Offsetmap: 0 bytes }", h3.DebugString());
  ASSERT_EQ(2u, log.messages().size());
  EXPECT_EQ(0u, log.messages()[1].find("f is longer than g. f->current_hi_aprimeoffset_ ="))
      << log.messages()[1];
}

TEST(OffsetMapTest, CopyInsertsStopsAtTextItTouches) {
  OffsetMap src, dst;
  src.Insert(2);
  src.Insert(0);
  src.Delete(1);
  src.Flush();
  EXPECT_FALSE(OffsetMap::CopyInserts(&src, &dst));  // stops on the delete
  dst.Flush();
  EXPECT_EQ("{Offsetmap: 1 bytes +02 }", dst.DebugString());
  OffsetMap dels;
  EXPECT_TRUE(OffsetMap::CopyDeletes(&src, &dels));  // the delete was the window already
  OffsetMap only_deletes, out;
  only_deletes.Delete(3);
  only_deletes.Flush();
  EXPECT_TRUE(OffsetMap::CopyDeletes(&only_deletes, &out));
  out.Flush();
  EXPECT_EQ("{Offsetmap: 1 bytes -03 }", out.DebugString());
}

TEST(OffsetMapTest, DumpsAndPrintmap) {
  OffsetMap map;
  for (int i = 0; i < 21; ++i) {
    map.Copy(1);
    map.Insert(i + 1);
  }
  map.MapForward(1);

  testing::internal::CaptureStderr();
  map.DumpString();
  map.DumpWindow();
  const std::string dumped = testing::internal::GetCapturedStderr();
  EXPECT_EQ(0u, dumped.find("=01 +01 =01 +02 "));
  EXPECT_NE(std::string::npos, dumped.find("A  [1..2)\nA' [2..3)\n  diff = 1\n"));
  EXPECT_NE(std::string::npos, dumped.find("        ^^^     "));  // under the third item

  lumenta_test::ScratchDir dir("offsetmap_test");
  const std::string path = dir.Path("map");
  map.Printmap(path.c_str());
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  const std::string printed = text.str();
  EXPECT_EQ(0u, printed.find("Offsetmap: 43 bytes\n=01 +01 =01 +02 "));
  // Twenty items a line.
  EXPECT_NE(std::string::npos, printed.find("+10 \n=01 +11 "));
  EXPECT_EQ('\n', printed.back());

  testing::internal::CaptureStderr();
  map.Printmap("/nonexistent-dir/x");
  EXPECT_EQ("/nonexistent-dir/x did not open\n", testing::internal::GetCapturedStderr());
}

TEST(OffsetMapTest, TracesWhenVerbose) {
  fLI::FLAGS_v = 3;
  testing::internal::CaptureStderr();
  OffsetMap map;
  map.Copy(2);
  map.Delete(1);
  const int r = map.MapForward(1);
  const std::string trace = testing::internal::GetCapturedStderr();
  fLI::FLAGS_v = 0;
  EXPECT_EQ(1, r);
  EXPECT_EQ(0u, trace.find("New Copy(2) Delete(1) MapForward(1) Copy(1) FlushAll: =02 -01 =01 \n"))
      << trace;
  EXPECT_NE(std::string::npos, trace.find("MoveRight\n"));
  EXPECT_NE(std::string::npos, trace.find("= 1\n"));
}

}  // namespace
