// Test helper preloaded into ryxsetup: every read and write is first interrupted (EINTR) and
// then moves at most a few bytes, the way a slow device or a signal can cut transfers short.
// A program that copies correctly must still move every byte.
#define _GNU_SOURCE
#include <errno.h>
#include <sys/syscall.h>
#include <unistd.h>

enum { kMaxChunk = 7 };

static int g_interrupt_next_read = 1;
static int g_interrupt_next_write = 1;

ssize_t read(int fd, void* buffer, size_t count) {
  if (count > 0 && g_interrupt_next_read) {
    g_interrupt_next_read = 0;
    errno = EINTR;
    return -1;
  }
  g_interrupt_next_read = 1;
  return syscall(SYS_read, fd, buffer, count < kMaxChunk ? count : kMaxChunk);
}

ssize_t write(int fd, const void* buffer, size_t count) {
  if (count > 0 && g_interrupt_next_write) {
    g_interrupt_next_write = 0;
    errno = EINTR;
    return -1;
  }
  g_interrupt_next_write = 1;
  return syscall(SYS_write, fd, buffer, count < kMaxChunk ? count : kMaxChunk);
}
