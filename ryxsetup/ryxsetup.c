// ryxsetup: copies the boot-logo bitmap that the application prepared onto the boot-logo
// partition, after giving up root for the unprivileged user while keeping CAP_DAC_OVERRIDE.
//
// The program takes no arguments and reads no environment. Each copy step reports through the
// Android log (tag "ryxsetup", debug priority); the privilege drop reports on standard error.
// Exit status: 0 when the bitmap was copied and flushed, 1 on any failure.
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <android/log.h>

// The fixed paths. Test builds point them into a scratch directory; the device build keeps
// these values.
#ifndef RYXSETUP_SOURCE_PATH
#define RYXSETUP_SOURCE_PATH "/data/data/com.kestrova.pintars/ryx.bmp"
#endif
#ifndef RYXSETUP_TARGET_PATH
#define RYXSETUP_TARGET_PATH "/dev/block/platform/f9824900.sdhci/by-name/qimbo"
#endif

#ifdef RYXSETUP_CREDENTIALS_HOOK
// Test builds only: records the process credentials once the privilege step is over.
void RyxsetupAfterPrivilegeDrop(void);
#endif

static const char kSourcePath[] = RYXSETUP_SOURCE_PATH;
static const char kTargetPath[] = RYXSETUP_TARGET_PATH;
static const char kLogTag[] = "ryxsetup";

// The platform's unprivileged user and group ("nobody").
static const uid_t kUnprivilegedUid = 9999;
static const gid_t kUnprivilegedGid = 9999;

#define LOG_RECORD(...) __android_log_print(ANDROID_LOG_DEBUG, kLogTag, __VA_ARGS__)

// Leaves root for the unprivileged user and group with no supplementary groups, keeping
// CAP_DAC_OVERRIDE as the only effective and permitted capability and none inheritable.
// Ends the process with status 1 when any step fails, so the copy never runs with more
// rights than intended.
static void DropRootPrivileges(void) {
  fprintf(stderr, "Dropping pid=%d from root user to nobody user\n", (int)getpid());

  // Keeps the permitted set across the change of user id; capset below reports the
  // failure if this did not take.
  prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0);

  if (setgroups(0, NULL) == -1) {
    int error = errno;
    fprintf(stderr, "setgroups() failed; errno=%d\n", error);
    exit(1);
  }
  if (setgid(kUnprivilegedGid) == -1) {
    int error = errno;
    fprintf(stderr, "setgid() failed; errno=%d\n", error);
    exit(1);
  }
  // With an effective user id of 0, setuid changes the real, effective and saved ids
  // together, so root cannot be regained.
  if (setuid(kUnprivilegedUid) == -1) {
    int error = errno;
    fprintf(stderr, "setuid() failed; errno=%d\n", error);
    exit(1);
  }

  struct __user_cap_header_struct header;
  struct __user_cap_data_struct data[2];
  memset(&header, 0, sizeof(header));
  memset(data, 0, sizeof(data));
  header.version = _LINUX_CAPABILITY_VERSION_3;
  header.pid = 0;  // the calling process
  data[0].effective = CAP_TO_MASK(CAP_DAC_OVERRIDE);
  data[0].permitted = CAP_TO_MASK(CAP_DAC_OVERRIDE);
  data[0].inheritable = 0;
  // The C library has no capset wrapper on every platform; the system call is the same.
  if (syscall(SYS_capset, &header, data) == -1) {
    int error = errno;
    fprintf(stderr, "capset() failed; errno=%d\n", error);
    exit(1);
  }
}

// Reads up to size bytes from fd into buffer, continuing after interruptions and partial
// reads. Returns the count read, which is below size only at end of file or on an error.
static size_t ReadFully(int fd, unsigned char* buffer, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = read(fd, buffer + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (n == 0) break;
    done += (size_t)n;
  }
  return done;
}

// Writes size bytes from buffer to fd, continuing after interruptions and partial writes.
// Returns the count written, which is below size only when a write failed or made no progress.
static size_t WriteFully(int fd, const unsigned char* buffer, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, buffer + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (n == 0) break;
    done += (size_t)n;
  }
  return done;
}

// Copies the source bitmap to the start of the target device. Returns 1 on success, 0 on
// failure, having logged the step that failed.
static int CopyBitmap(void) {
  // The application controls the source path and the process may read any file, so a
  // symbolic link there is refused rather than followed, and only a regular file is copied.
  // O_NONBLOCK keeps the open itself from waiting (a FIFO without a writer, some devices);
  // such files then fail the regular-file check, and reads block as usual once it passes.
  int source = open(kSourcePath, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (source < 0) {
    LOG_RECORD("file open to read failed");
    return 0;
  }

  struct stat st;
  // Sizes beyond what a 32-bit signed count holds are refused rather than cut short.
  int source_ok = fstat(source, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= INT32_MAX;
  if (source_ok) {
    int flags = fcntl(source, F_GETFL);
    source_ok = flags != -1 && fcntl(source, F_SETFL, flags & ~O_NONBLOCK) != -1;
  }
  if (!source_ok) {
    close(source);
    LOG_RECORD("fstat failure");
    return 0;
  }
  size_t size = (size_t)st.st_size;

  unsigned char* buffer = (unsigned char*)malloc(size);
  if (buffer == NULL) {
    close(source);
    LOG_RECORD("buffer null");
    return 0;
  }

  size_t read_count = ReadFully(source, buffer, size);
  close(source);
  if (read_count != size) {
    free(buffer);
    LOG_RECORD("read file length doesn't match given size");
    return 0;
  }

  // The device is neither created nor truncated: bytes past the bitmap keep their contents.
  int target = open(kTargetPath, O_WRONLY);
  if (target < 0) {
    int error = errno;  // free() may change errno
    free(buffer);
    LOG_RECORD("file open to write fail. errno=%d\nerror=%s\n", error, strerror(error));
    return 0;
  }

  size_t written = WriteFully(target, buffer, size);
  if (written != read_count) {
    close(target);
    free(buffer);
    LOG_RECORD("written file size is not same as actual size ");
    return 0;
  }
  // Success is reported only once the bytes have reached the device.
  if (fsync(target) != 0) {
    close(target);
    free(buffer);
    LOG_RECORD("fsync failure");
    return 0;
  }

  close(target);
  free(buffer);
  LOG_RECORD("write done. file: %s", kSourcePath);
  return 1;
}

int main(void) {
  // A set-uid-root install starts with a real user id other than 0: it drops all the same.
  if (getuid() == 0 || geteuid() == 0) DropRootPrivileges();

#ifdef RYXSETUP_CREDENTIALS_HOOK
  RyxsetupAfterPrivilegeDrop();
#endif

  LOG_RECORD("start write");
  if (!CopyBitmap()) {
    LOG_RECORD("write to qimbo fail");
    return 1;
  }
  LOG_RECORD("write to qimbo success");
  return 0;
}
