// Test builds of ryxsetup only: once the privilege step is over, the program saves a copy of
// /proc/self/status as "credentials" in its working directory, where the tests read back the
// user and group ids, supplementary groups and capability sets it ended up with.
#include <fcntl.h>
#include <unistd.h>

void RyxsetupAfterPrivilegeDrop(void) {
  int in = open("/proc/self/status", O_RDONLY);
  int out = open("credentials", O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (in >= 0 && out >= 0) {
    char buffer[4096];
    ssize_t n;
    while ((n = read(in, buffer, sizeof(buffer))) > 0) {
      if (write(out, buffer, (size_t)n) != n) break;
    }
  }
  if (in >= 0) close(in);
  if (out >= 0) close(out);
}
