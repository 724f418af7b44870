#include "annotation/zephyl/table-file-env.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <utility>

#include "base/port/regular_file.h"

namespace lumenta_vexil {
namespace {

// A regular file read with pread through the descriptor it was opened with, which it closes.
// Made before the file is opened (making it allocates), then given the descriptor.
class PreadTableFile : public leveldb::RandomAccessFile {
 public:
  explicit PreadTableFile(std::string filename) : filename_(std::move(filename)) {}
  ~PreadTableFile() override {
    if (fd_ >= 0) close(fd_);
  }

  void Adopt(int fd) { fd_ = fd; }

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
  int fd_ = -1;
};

}  // namespace

// A whole regular file mapped read-only; reads return views of the mapping. Made before the
// file is opened (making it allocates), then maps the file; the mapping and its slot among the
// environment's mapped files go back when it is deleted.
class TableFileEnv::MappedFile : public leveldb::RandomAccessFile {
 public:
  MappedFile(TableFileEnv* env, std::string filename) : env_(env), filename_(std::move(filename)) {}
  ~MappedFile() override {
    if (base_ == nullptr) return;
    munmap(const_cast<char*>(base_), length_);
    env_->ReleaseMap();
  }

  // Maps the first length bytes of fd, when the environment has a slot left; false otherwise
  // (nothing held then).
  bool Map(int fd, size_t length) {
    if (!env_->AcquireMap()) return false;
    void* base = mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
    if (base == MAP_FAILED) {
      env_->ReleaseMap();
      return false;
    }
    base_ = static_cast<const char*>(base);
    length_ = length;
    return true;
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
  const char* base_ = nullptr;
  size_t length_ = 0;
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
  uint64_t size;
  return NewRandomAccessFileAt(AT_FDCWD, f.c_str(), f, r, &size);
}

leveldb::Status TableFileEnv::GetFileSizeAt(int dir_fd, const char* name, const std::string& path,
                                            uint64_t* size) {
  struct stat st;
  if (fstatat(dir_fd, name, &st, 0) != 0) {
    const int error = errno;
    *size = 0;
    // As the default environment's GetFileSize says it.
    if (error == ENOENT) return leveldb::Status::NotFound(path, strerror(error));
    return leveldb::Status::IOError(path, strerror(error));
  }
  *size = static_cast<uint64_t>(st.st_size);
  return leveldb::Status::OK();
}

leveldb::Status TableFileEnv::NewRandomAccessFileAt(int dir_fd, const char* name,
                                                    const std::string& path,
                                                    leveldb::RandomAccessFile** r, uint64_t* size) {
  *r = nullptr;
  *size = 0;
  // Everything that allocates comes first: from the open on, the descriptor and the mapping
  // always belong to an object that gives them back, whatever throws.
  auto read_file = std::make_unique<PreadTableFile>(path);
  auto mapped_file = std::make_unique<MappedFile>(this, path);
  int64_t file_size = 0;
  std::string why;
  const int fd = base::OpenRegularFileForReadingAt(dir_fd, name, &file_size, &why);
  if (fd < 0) return leveldb::Status::IOError(path, why);
  read_file->Adopt(fd);
  *size = static_cast<uint64_t>(file_size);
  // An empty file cannot be mapped; one that fails to map for any other reason is read with
  // pread all the same.
  if (file_size > 0 && static_cast<uint64_t>(file_size) <= SIZE_MAX &&
      mapped_file->Map(fd, static_cast<size_t>(file_size))) {
    *r = mapped_file.release();  // read_file closes the descriptor: the mapping keeps the file
    return leveldb::Status::OK();
  }
  *r = read_file.release();
  return leveldb::Status::OK();
}

leveldb::Env* DefaultTableFileEnv() {
  static TableFileEnv* const env = new TableFileEnv(leveldb::Env::Default());
  return env;
}

}  // namespace lumenta_vexil
