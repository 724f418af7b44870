// Opening files that must be regular: what is kept, what is refused and why, and that a FIFO
// without a writer is refused at once rather than waited on.
#include "base/port/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "gtest/gtest.h"
#include "util/testing/hang_guard.h"
#include "util/testing/scratch_dir.h"

namespace {

TEST(OpenRegularFileForReading, KeepsOnlyRegularFilesAndNeverWaits) {
  lumenta_test::ScratchDir dir;
  std::ofstream(dir.Path("three")) << "abc";
  std::ofstream(dir.Path("empty")).flush();
  ASSERT_EQ(mkdir(dir.Path("dir").c_str(), 0700), 0);
  ASSERT_EQ(mkfifo(dir.Path("fifo").c_str(), 0600), 0);

  const struct {
    std::string path;
    int64_t size;     // -1: refused
    std::string why;  // when refused
  } kCases[] = {
      {dir.Path("three"), 3, ""},
      {dir.Path("empty"), 0, ""},
      {dir.Path("missing"), -1, "cannot be opened (No such file or directory)"},
      {"", -1, "cannot be opened (No such file or directory)"},
      {dir.Path("dir"), -1, "is not a regular file"},
      // No writer: a blocking open would wait for one for ever.
      {dir.Path("fifo"), -1, "is not a regular file"},
      {"/dev/null", -1, "is not a regular file"},
  };
  lumenta_test::HangGuard guard("OpenRegularFileForReading");
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    int64_t size = -7;
    std::string why = "unchanged";
    const int fd = base::OpenRegularFileForReading(c.path, &size, &why);
    if (c.size < 0) {
      EXPECT_EQ(fd, -1);
      EXPECT_EQ(why, c.why);
      EXPECT_EQ(size, -7);
      continue;
    }
    ASSERT_GE(fd, 0);
    EXPECT_EQ(size, c.size);
    EXPECT_EQ(why, "unchanged");
    // Blocking reads again, and the bytes are the file's.
    char buffer[8];
    EXPECT_EQ(read(fd, buffer, sizeof(buffer)), c.size);
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    close(fd);
  }
  // The out-parameters may be left out.
  EXPECT_EQ(base::OpenRegularFileForReading(dir.Path("fifo"), nullptr, nullptr), -1);
  const int fd = base::OpenRegularFileForReading(dir.Path("three"), nullptr, nullptr);
  EXPECT_GE(fd, 0);
  close(fd);
}

}  // namespace
