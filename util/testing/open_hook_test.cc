// The open hook reads the mode argument exactly when the caller passed one, and passes it on.
#include "util/testing/open_hook.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "gtest/gtest.h"
#include "util/testing/open_mode.h"
#include "util/testing/scratch_dir.h"

namespace {

// O_TMPFILE holds O_DIRECTORY's bit: an open of a folder passes no mode, and reading one
// there reads an argument that is not there.
TEST(OpenHook, ReadsTheModeOnlyWhereTheCallerPassesOne) {
  const struct {
    const char* what;
    int flags;
    bool takes_mode;
  } kCases[] = {
      {"read", O_RDONLY, false},
      {"write, truncate", O_WRONLY | O_TRUNC | O_CLOEXEC, false},
      {"a folder", O_RDONLY | O_DIRECTORY | O_CLOEXEC, false},
      {"a folder by path only", O_PATH | O_DIRECTORY | O_CLOEXEC, false},
      {"create", O_WRONLY | O_CREAT | O_EXCL, true},
      {"create in a folder open", O_RDONLY | O_CREAT | O_DIRECTORY, true},
      {"a file without a name", O_TMPFILE | O_RDWR, true},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(lumenta_test::OpenTakesMode(c.flags), c.takes_mode) << c.what;
  }

  // The mode a caller passes reaches the system, through open() and openat().
  lumenta_test::ScratchDir dir;
  const mode_t old_umask = umask(0);
  const int created = open(dir.Path("a").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0604);
  const int folder = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  const int created_at = openat(folder, "b", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
  const int unnamed = openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  umask(old_umask);
  struct stat st;
  ASSERT_GE(created, 0);
  ASSERT_EQ(fstat(created, &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  ASSERT_GE(created_at, 0);
  ASSERT_EQ(fstat(created_at, &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (unnamed >= 0) {  // a file system without unnamed files refuses them
    ASSERT_EQ(fstat(unnamed, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    close(unnamed);
  }
  for (int fd : {created, created_at, folder}) close(fd);
}

}  // namespace
