// The LevelDB environment through which the entity tables are opened: a table file is opened
// without ever waiting, and only a regular file is kept. LevelDB's default environment opens
// with a blocking open(), which waits for ever at a FIFO without a writer; this one refuses a
// FIFO, a device, a socket or a directory in place of a table file with a status that names
// the file and says why, so the caller's check ends the process instead of hanging it.
//
// Threads: as any leveldb::Env, safe for concurrent use by multiple threads.
#ifndef ANNOTATION_ZEPHYL_TABLE_FILE_ENV_H_
#define ANNOTATION_ZEPHYL_TABLE_FILE_ENV_H_

#include <atomic>
#include <string>

#include "leveldb/env.h"

namespace lumenta_vexil {

// The tables are read through leveldb::Table (entity-tables.h), which opens nothing itself:
// its caller asks the environment for the file's size (GetFileSize, a stat that never waits)
// and for the file (NewRandomAccessFile). So NewRandomAccessFile is the one open this
// environment changes; every other call is the wrapped environment's. Its own callers use
// the ...At forms, which look a file up in a folder descriptor and give the size of the very
// file opened.
class TableFileEnv : public leveldb::EnvWrapper {
 public:
  // Mapped table files on a 64-bit system: an app may keep hundreds of engines alive, each
  // mapping its slices' tables, and a table read with pread costs every lookup a system call.
  // 8192 maps take an eighth of the system's default limit of mappings per process (65530 on
  // Linux and Android). None on a 32-bit system, short of address space.
  static constexpr int kDefaultMaxMappedFiles = sizeof(void*) >= 8 ? 8192 : 0;

  // target must outlive the environment, and the environment every file it opened.
  explicit TableFileEnv(leveldb::Env* target, int max_mapped_files = kDefaultMaxMappedFiles)
      : leveldb::EnvWrapper(target), maps_left_(max_mapped_files) {}

  // Opens f read-only with a non-blocking open and keeps it only when it is a regular file;
  // the file then reads as through the default environment: memory-mapped while fewer than
  // max_mapped_files files of this environment are, else read with pread (an empty file too,
  // which cannot be mapped). The file is opened once: the regular file that was looked at is
  // the file that is read, whatever happens to the name afterwards. Otherwise returns an
  // IOError "<f>: cannot be opened (<the system's text>)" or "<f>: is not a regular file"
  // and sets *r to null.
  leveldb::Status NewRandomAccessFile(const std::string& f, leveldb::RandomAccessFile** r) override;

  // GetFileSize and NewRandomAccessFile for the file that name names relative to the folder
  // descriptor dir_fd, as openat() looks it up (AT_FDCWD with a path: that path, as the plain
  // forms look it up). path is the file's path, which statuses name: a missing file gives
  // NotFound "<path>: <the system's text>", another failure of the size an IOError.
  // NewRandomAccessFileAt also sets *size to the size of the file it opened, taken from its
  // descriptor: a file renamed over the path after a size was asked for is read whole, with
  // its own size.
  leveldb::Status GetFileSizeAt(int dir_fd, const char* name, const std::string& path,
                                uint64_t* size);
  leveldb::Status NewRandomAccessFileAt(int dir_fd, const char* name, const std::string& path,
                                        leveldb::RandomAccessFile** r, uint64_t* size);

  // How many more files the environment may map now: max_mapped_files less those of its files
  // that are mapped. Every file it opened gives its slot back when deleted.
  int mapped_files_left() const { return maps_left_.load(std::memory_order_relaxed); }

 private:
  class MappedFile;

  // One more mapped file, when the limit allows it.
  bool AcquireMap();
  void ReleaseMap();

  std::atomic<int> maps_left_;
};

// The process-wide TableFileEnv over leveldb::Env::Default(); never deleted.
leveldb::Env* DefaultTableFileEnv();

}  // namespace lumenta_vexil

#endif  // ANNOTATION_ZEPHYL_TABLE_FILE_ENV_H_
