#include "annotation/zephyl/table-file-env.h"

#include <errno.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <utility>

#include "base/port/regular_file.h"

namespace lumenta_vexil {
namespace {

// A regular file read with pread through the descriptor it was opened with, which it closes.
class PreadTableFile : public leveldb::RandomAccessFile {
 public:
  PreadTableFile(std::string filename, int fd) : filename_(std::move(filename)), fd_(fd) {}
  ~PreadTableFile() override { close(fd_); }

  leveldb::Status Read(uint64_t offset, size_t n, leveldb::Slice* result,
                       char* scratch) const override {
    ssize_t got;
    do {
      got = pread(fd_, scratch, n, static_cast<off_t>(offset));
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
      const int error = errno;
      *result = leveldb::Slice(scratch, 0);
      return leveldb::Status::IOError(filename_, strerror(error));
    }
    *result = leveldb::Slice(scratch, static_cast<size_t>(got));
    return leveldb::Status::OK();
  }

 private:
  const std::string filename_;
  const int fd_;
};

}  // namespace

// A whole regular file mapped read-only; reads return views of the mapping.
class TableFileEnv::MappedFile : public leveldb::RandomAccessFile {
 public:
  MappedFile(TableFileEnv* env, std::string filename, const char* base, size_t length)
      : env_(env), filename_(std::move(filename)), base_(base), length_(length) {}
  ~MappedFile() override {
    munmap(const_cast<char*>(base_), length_);
    env_->ReleaseMap();
  }

  leveldb::Status Read(uint64_t offset, size_t n, leveldb::Slice* result,
                       char* /*scratch*/) const override {
    if (offset > length_ || n > length_ - offset) {
      *result = leveldb::Slice();
      return leveldb::Status::IOError(filename_, "read past the end of the file");
    }
    *result = leveldb::Slice(base_ + offset, n);
    return leveldb::Status::OK();
  }

 private:
  TableFileEnv* const env_;
  const std::string filename_;
  const char* const base_;
  const size_t length_;
};

bool TableFileEnv::AcquireMap() {
  int left = maps_left_.load(std::memory_order_relaxed);
  while (left > 0) {
    if (maps_left_.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) return true;
  }
  return false;
}

void TableFileEnv::ReleaseMap() { maps_left_.fetch_add(1, std::memory_order_relaxed); }

leveldb::Status TableFileEnv::NewRandomAccessFile(const std::string& f,
                                                  leveldb::RandomAccessFile** r) {
  *r = nullptr;
  int64_t size = 0;
  std::string why;
  const int fd = base::OpenRegularFileForReading(f, &size, &why);
  if (fd < 0) return leveldb::Status::IOError(f, why);
  // An empty file cannot be mapped; one that fails to map for any other reason is read with
  // pread all the same.
  if (size > 0 && static_cast<uint64_t>(size) <= SIZE_MAX && AcquireMap()) {
    void* base = mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_SHARED, fd, 0);
    if (base != MAP_FAILED) {
      close(fd);  // the mapping keeps the file
      *r = new MappedFile(this, f, static_cast<const char*>(base), static_cast<size_t>(size));
      return leveldb::Status::OK();
    }
    ReleaseMap();
  }
  *r = new PreadTableFile(f, fd);
  return leveldb::Status::OK();
}

leveldb::Env* DefaultTableFileEnv() {
  static TableFileEnv* const env = new TableFileEnv(leveldb::Env::Default());
  return env;
}

}  // namespace lumenta_vexil
