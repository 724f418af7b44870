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
  // O_NONBLOCK keeps open() itself from waiting (a FIFO without a writer, some devices); a
  // regular file then reads as it would in blocking mode, which is set back all the same.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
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

}  // namespace base
