// The environment the entity tables are opened through: a regular file reads as through
// LevelDB's default environment, mapped or with pread; anything else in place of a file is
// refused at once, with a status that names it and says why.

#include "annotation/zephyl/table-file-env.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "util/testing/hang_guard.h"
#include "util/testing/scratch_dir.h"

namespace lumenta_vexil {
namespace {

using lumenta_test::ScratchDir;

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  ASSERT_TRUE(out.good()) << path;
}

std::string Bytes(size_t n) {
  std::string bytes;
  for (size_t i = 0; i < n; ++i) bytes.push_back(static_cast<char>(i * 131 + i / 256));
  return bytes;
}

std::unique_ptr<leveldb::RandomAccessFile> Open(leveldb::Env* env, const std::string& path) {
  leveldb::RandomAccessFile* file = nullptr;
  const leveldb::Status status = env->NewRandomAccessFile(path, &file);
  EXPECT_TRUE(status.ok()) << status.ToString();
  return std::unique_ptr<leveldb::RandomAccessFile>(file);
}

std::string Read(const leveldb::RandomAccessFile& file, uint64_t offset, size_t n) {
  std::vector<char> scratch(n + 1);
  leveldb::Slice result;
  const leveldb::Status status = file.Read(offset, n, &result, scratch.data());
  EXPECT_TRUE(status.ok()) << status.ToString();
  return result.ToString();
}

// A mapped file refuses a read past its end; one read with pread returns what there is, as
// LevelDB's own files do.
bool Mapped(const leveldb::RandomAccessFile& file, uint64_t size) {
  char scratch[2];
  leveldb::Slice result;
  return !file.Read(size - 1, 2, &result, scratch).ok();
}

TEST(TableFileEnv, RegularFilesReadLikeThroughTheDefaultEnvironment) {
  ScratchDir dir;
  const std::string bytes = Bytes(10000);
  WriteFile(dir.Path("data"), bytes);
  WriteFile(dir.Path("empty"), "");
  // Under a limit of one mapped file, the first file open is mapped and the others are read
  // with pread; closing the mapped one lets the next be mapped again.
  TableFileEnv env(leveldb::Env::Default(), 1);
  std::unique_ptr<leveldb::RandomAccessFile> first = Open(&env, dir.Path("data"));
  std::unique_ptr<leveldb::RandomAccessFile> second = Open(&env, dir.Path("data"));
  std::unique_ptr<leveldb::RandomAccessFile> by_default =
      Open(leveldb::Env::Default(), dir.Path("data"));
  ASSERT_TRUE(first && second && by_default);
  EXPECT_TRUE(Mapped(*first, bytes.size()));
  EXPECT_FALSE(Mapped(*second, bytes.size()));
  EXPECT_EQ(env.mapped_files_left(), 0);
  for (const leveldb::RandomAccessFile* file : {first.get(), second.get(), by_default.get()}) {
    for (const auto& range : std::vector<std::pair<uint64_t, size_t>>{
             {0, 10}, {9990, 10}, {4321, 1234}, {0, 10000}, {5000, 0}, {10000, 0}}) {
      EXPECT_EQ(Read(*file, range.first, range.second), bytes.substr(range.first, range.second))
          << range.first << "+" << range.second;
    }
  }
  first.reset();
  EXPECT_EQ(env.mapped_files_left(), 1);
  EXPECT_TRUE(Mapped(*Open(&env, dir.Path("data")), bytes.size()));
  EXPECT_EQ(env.mapped_files_left(), 1);

  // No map at all: every file is read with pread. An empty file is never mapped.
  TableFileEnv unmapped(leveldb::Env::Default(), 0);
  EXPECT_FALSE(Mapped(*Open(&unmapped, dir.Path("data")), bytes.size()));
  EXPECT_EQ(Read(*Open(&unmapped, dir.Path("data")), 9000, 2000), bytes.substr(9000));
  EXPECT_EQ(Read(*Open(&env, dir.Path("empty")), 0, 5), "");

  EXPECT_EQ(DefaultTableFileEnv(), DefaultTableFileEnv());
  EXPECT_EQ(static_cast<TableFileEnv*>(DefaultTableFileEnv())->target(), leveldb::Env::Default());
}

// The descriptor that was looked at is the one read: a file replaced by a FIFO after it was
// opened still reads its own bytes, mapped or not.
TEST(TableFileEnv, OpenFileKeepsReadingWhatWasOpened) {
  ScratchDir dir;
  const std::string bytes = Bytes(3000);
  for (int max_maps : {0, 1}) {
    SCOPED_TRACE(max_maps);
    const std::string path = dir.Path("table" + std::to_string(max_maps));
    WriteFile(path, bytes);
    TableFileEnv env(leveldb::Env::Default(), max_maps);
    std::unique_ptr<leveldb::RandomAccessFile> file = Open(&env, path);
    ASSERT_TRUE(file);
    ASSERT_EQ(unlink(path.c_str()), 0);
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    EXPECT_EQ(Read(*file, 100, 2900), bytes.substr(100));
  }
}

// A path that names no regular file is refused at once, never waited at: the status is an IO
// error naming the file and saying why.
TEST(TableFileEnv, RefusesWhatIsNoRegularFileWithoutWaiting) {
  ScratchDir dir;
  ASSERT_EQ(mkfifo(dir.Path("fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(dir.Path("fifo \x01\n\xff").c_str(), 0600), 0);
  ASSERT_EQ(mkdir(dir.Path("directory").c_str(), 0755), 0);
  ASSERT_EQ(symlink("/dev/null", dir.Path("device").c_str()), 0);
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  const std::string socket_path = dir.Path("socket");
  ASSERT_LT(socket_path.size(), sizeof(address.sun_path));
  socket_path.copy(address.sun_path, socket_path.size());
  ASSERT_EQ(bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);

  const struct {
    std::string path, why;
  } kCases[] = {
      {dir.Path("fifo"), "is not a regular file"},
      {dir.Path("fifo \x01\n\xff"), "is not a regular file"},
      {dir.Path("directory"), "is not a regular file"},
      {dir.Path("device"), "is not a regular file"},
      {"/dev/null", "is not a regular file"},
      {socket_path, "cannot be opened (No such device or address)"},
      {dir.Path("missing"), "cannot be opened (No such file or directory)"},
      {"", "cannot be opened (No such file or directory)"},
  };
  lumenta_test::HangGuard guard("opening a table file");
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    leveldb::RandomAccessFile* file = reinterpret_cast<leveldb::RandomAccessFile*>(1);
    const leveldb::Status status = DefaultTableFileEnv()->NewRandomAccessFile(c.path, &file);
    EXPECT_TRUE(status.IsIOError());
    EXPECT_EQ(status.ToString(), "IO error: " + c.path + ": " + c.why);
    EXPECT_EQ(file, nullptr);
  }
  close(sock);
}

}  // namespace
}  // namespace lumenta_vexil
