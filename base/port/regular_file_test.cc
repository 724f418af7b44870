// Opening files that must be regular: what is kept, what is refused and why, and that a FIFO
// without a writer is refused at once rather than waited on.
#include "base/port/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "util/testing/another_user.h"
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

// Reads a file opened through folder.
std::string ReadThrough(const base::FolderOfFiles& folder, const std::string& path) {
  int64_t size = 0;
  const int fd =
      base::OpenRegularFileForReadingAt(folder.dir_fd(), folder.NameOf(path), &size, nullptr);
  if (fd < 0) return "(refused)";
  std::string bytes(static_cast<size_t>(size), '\0');
  const ssize_t got = read(fd, &bytes[0], bytes.size());
  close(fd);
  return got == size ? bytes : "(short)";
}

// Two files whose paths name one folder are opened in one descriptor of it: a folder switched
// to another version after the first is opened gives the second from the same version. Paths
// in different folders, or a folder that cannot be opened, are looked up by path.
TEST(FolderOfFiles, TwoFilesOfOneFolderComeFromOneVersionOfIt) {
  lumenta_test::ScratchDir dir;
  for (const char* version : {"v1", "v2"}) {
    ASSERT_EQ(mkdir(dir.Path(version).c_str(), 0700), 0);
    std::ofstream(dir.Path(version) + "/a") << version << " a";
    std::ofstream(dir.Path(version) + "/b") << version << " b";
  }
  std::ofstream(dir.Path("elsewhere")) << "elsewhere";

  const std::string a = dir.Path("current/a");
  const std::string b = dir.Path("current/b");
  const struct {
    std::string first, second;
    bool shared;
    std::string a_then_b;  // first read, the folder switched to v2, b read
  } kCases[] = {
      {a, b, true, "v1 a|v1 b"},
      {b, a, true, "v1 b|v1 b"},
      // The folder part is compared as text: "current//" is not "current/".
      {a, dir.Path("current//b"), false, "v1 a|v2 b"},
      {a, dir.Path("elsewhere"), false, "v1 a|v2 b"},
      {dir.Path("elsewhere"), a, false, "elsewhere|v2 b"},
      // A path without a name after its folder part.
      {a, dir.Path("current/"), false, "v1 a|v2 b"},
      {dir.Path("current/"), a, false, "(refused)|v2 b"},
      {dir.Path("missing/a"), dir.Path("missing/b"), false, "(refused)|v2 b"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.first + " " + c.second);
    lumenta_test::SwitchLink(dir.Path("current"), "v1");
    const base::FolderOfFiles folder(c.first, c.second);
    EXPECT_EQ(folder.shared(), c.shared);
    const std::string got = ReadThrough(folder, c.first);
    lumenta_test::SwitchLink(dir.Path("current"), "v2");
    EXPECT_EQ(got + "|" + ReadThrough(folder, b), c.a_then_b);
  }
  // Without a folder, files are looked up by path.
  EXPECT_FALSE(base::FolderOfFiles().shared());
  EXPECT_EQ(ReadThrough(base::FolderOfFiles(), a), "v2 a");

  // Files of the current folder, of the root, and of a folder that can be searched but not
  // read (the lookup by path needs no more).
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  EXPECT_TRUE(base::FolderOfFiles("elsewhere", "v1").shared());
  EXPECT_EQ(ReadThrough(base::FolderOfFiles("elsewhere", "v1"), "elsewhere"), "elsewhere");
  EXPECT_FALSE(base::FolderOfFiles("elsewhere", "v1/a").shared());
  ASSERT_EQ(chdir("/"), 0);
  const base::FolderOfFiles root("/etc", "/tmp");
  EXPECT_TRUE(root.shared());
  EXPECT_STREQ(root.NameOf("/etc"), "etc");
  // Root reads every folder, so that lookup runs as a user without privileges, who owns the
  // folder (when the test runs as root, it hands the folder to that user).
  if (geteuid() == 0) {
    ASSERT_EQ(chmod(dir.path().c_str(), 0711), 0);
    ASSERT_EQ(chown(dir.Path("v1").c_str(), lumenta_test::kNobody, lumenta_test::kNoGroup), 0);
  }
  ASSERT_EQ(chmod(dir.Path("v1").c_str(), 0100), 0);
  std::string message;
  EXPECT_TRUE(lumenta_test::RunAsAnotherUser(
      [&dir](std::string* why) {
        if (base::FolderOfFiles(dir.Path("v1/a"), dir.Path("v1/b")).shared()) return true;
        *why = "a search-only folder is not shared";
        return false;
      },
      &message))
      << message;
  ASSERT_EQ(chmod(dir.Path("v1").c_str(), 0700), 0);
}

}  // namespace
