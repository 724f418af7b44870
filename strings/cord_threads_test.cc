// Cords that share trees, copied, edited and destroyed on several threads at once. Meant for
// the ThreadSanitizer build (scripts/tsan.sh), where a race on the reference counts or on a
// shared node shows; in the other builds it checks the bytes and that every release happens.

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "strings/cord.h"

namespace {

std::atomic<int> g_released{0};

void CountRelease(StringPiece, void*) { g_released.fetch_add(1); }

TEST(CordThreadsTest, SharedTreesCopiedAndDestroyedOnManyThreads) {
  const std::string bytes(20000, 'x');
  const std::string external(3000, 'e');
  g_released = 0;
  {
    Cord shared{StringPiece(bytes)};
    shared.AppendExternalMemory(external, nullptr, CountRelease);
    shared.Append(Cord(StringPiece(std::string(700, 'y'))));
    const std::string want = shared.ToString();

    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&shared, &want, &mismatches, t] {
        for (int i = 0; i < 300; ++i) {
          Cord copy = shared;
          Cord edited = copy;
          edited.Append(StringPiece("tail"));
          edited.RemovePrefix(static_cast<size_t>(i + t));
          edited.RemoveSuffix(4);
          Cord sub = copy.Subcord(static_cast<size_t>(100 * t), 5000);
          Cord target;
          CordByteSink sink(&target);
          CordReader reader(copy);
          reader.Skip(static_cast<size_t>(i));
          reader.CopyTo(&sink, 12000);
          if (edited.ToString() != want.substr(static_cast<size_t>(i + t)) ||
              sub.ToString() != want.substr(static_cast<size_t>(100 * t), 5000) ||
              target.ToString() != want.substr(static_cast<size_t>(i), 12000)) {
            mismatches.fetch_add(1);
          }
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(shared.Internal_GetReferenceCount(), 1);
    EXPECT_EQ(g_released.load(), 0);
  }
  EXPECT_EQ(g_released.load(), 1);
}

}  // namespace
