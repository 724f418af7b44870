// Test helper preloaded into ryxsetup: fsync fails with EIO, as when the device could not
// write the bytes back. The program must report the flush, not the write, as the failed step.
#include <errno.h>

int fsync(int fd) {
  (void)fd;
  errno = EIO;
  return -1;
}
