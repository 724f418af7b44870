// The stand-in log library delivers records unchanged to a test sink and, without one,
// writes them to the file named by ANDROID_LOG_FILE.
#include "platform/android/log.h"

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "util/testing/scratch_dir.h"

namespace {

// One record as the sink saw it. The strings are copied because __android_log_print hands the sink
// a stack buffer that is gone once the call returns.
struct Record {
  int prio;
  std::string tag;
  std::string text;
};

// The sink that android_log_standin_set_sink installs. Its context is the test's
// std::vector<Record>, which gets every record in arrival order.
void Collect(int prio, const char* tag, const char* text, void* context) {
  static_cast<std::vector<Record>*>(context)->push_back({prio, tag, text});
}

TEST(AndroidLogStandin, SinkReceivesWriteAndFormattedPrint) {
  std::vector<Record> records;
  android_log_standin_set_sink(&Collect, &records);
  __android_log_write(ANDROID_LOG_WARN, "native", "record:12 x\n");
  __android_log_print(3, "ryxsetup", "Copied %d bytes from %s", 42, "a.bmp");
  // The sink is cleared before any assertion runs, so a failing check cannot leave later writes
  // going into a vector that is about to be destroyed.
  android_log_standin_set_sink(nullptr, nullptr);

  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].prio, 5);
  EXPECT_EQ(records[0].tag, "native");
  EXPECT_EQ(records[0].text, "record:12 x\n");
  EXPECT_EQ(records[1].prio, 3);
  EXPECT_EQ(records[1].tag, "ryxsetup");
  EXPECT_EQ(records[1].text, "Copied 42 bytes from a.bmp");
}

TEST(AndroidLogStandin, FileDestinationHoldsOneLinePerRecord) {
  lumenta_test::ScratchDir dir("android_log_standin");
  const std::string path = dir.Path("log");
  // Each write reads ANDROID_LOG_FILE again and opens the file in append mode, so setting it here
  // is enough.
  setenv("ANDROID_LOG_FILE", path.c_str(), 1);
  __android_log_write(ANDROID_LOG_FATAL, "native", "terminating.\n");
  __android_log_write(ANDROID_LOG_INFO, "t", "no newline");
  unsetenv("ANDROID_LOG_FILE");

  std::ifstream in(path);
  std::stringstream content;
  content << in.rdbuf();
  std::string pid = std::to_string(getpid());
  EXPECT_EQ(content.str(), "F/native(" + pid + "): terminating.\nI/t(" + pid + "): no newline\n");
}

}  // namespace
