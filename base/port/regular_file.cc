#include "base/port/regular_file.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace base {
namespace {

// Closes fd (when open), then sets *why to `what`, followed by " (<the system's text for
// error>)" when error is not 0, and returns -1. The descriptor is closed before the text is
// made, which may throw std::bad_alloc.
int Refuse(int fd, const char* what, int error, std::string* why) {
  if (fd >= 0) close(fd);
  if (why != nullptr) {
    *why = what;
    if (error != 0) *why += std::string(" (") + strerror(error) + ")";
  }
  return -1;
}

}  // namespace

int OpenRegularFileForReading(const std::string& path, int64_t* size, std::string* why) {
  return OpenRegularFileForReadingAt(AT_FDCWD, path.c_str(), size, why);
}

int OpenRegularFileForReadingAt(int dir_fd, const char* path, int64_t* size, std::string* why) {
  // O_NONBLOCK keeps open() itself from waiting (a FIFO without a writer, some devices); a
  // regular file then reads as it would in blocking mode, which is set back all the same.
  const int fd = openat(dir_fd, path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return Refuse(-1, "cannot be opened", errno, why);
  struct stat st;
  if (fstat(fd, &st) != 0) return Refuse(fd, "cannot be opened", errno, why);
  if (!S_ISREG(st.st_mode)) return Refuse(fd, "is not a regular file", 0, why);
  const int flags = fcntl(fd, F_GETFL);
  if (flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
    return Refuse(fd, "cannot be opened", errno, why);
  }
  if (size != nullptr) *size = static_cast<int64_t>(st.st_size);
  return fd;
}

FolderOfFiles::FolderOfFiles(const std::string& first, const std::string& second) {
  // The same folder part, with a name after it in both.
  const size_t slash = first.rfind('/');
  const size_t name_at = slash == std::string::npos ? 0 : slash + 1;
  if (first.size() == name_at || second.size() <= name_at ||
      second.compare(0, name_at, first, 0, name_at) != 0 ||
      second.find('/', name_at) != std::string::npos) {
    return;
  }
  std::string folder = ".";
  if (slash == 0) {
    folder = "/";
  } else if (slash != std::string::npos) {
    folder = first.substr(0, slash);
  }
  // O_PATH reads nothing of the folder, so it needs no more than a lookup of each file by
  // its path needs (search permission, not read permission).
  fd_ = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

FolderOfFiles::~FolderOfFiles() {
  if (fd_ >= 0) close(fd_);
}

int FolderOfFiles::dir_fd() const { return fd_ >= 0 ? fd_ : AT_FDCWD; }

const char* FolderOfFiles::NameOf(const std::string& path) const {
  if (fd_ < 0) return path.c_str();
  const size_t slash = path.rfind('/');
  return path.c_str() + (slash == std::string::npos ? 0 : slash + 1);
}

}  // namespace base
