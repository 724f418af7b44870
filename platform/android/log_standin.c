// A stand-in for the Android log library on machines that have none.
//
// Records are shown the way logcat's brief format shows them, "P/tag(pid): text", on standard
// error, or appended to the file named by ANDROID_LOG_FILE when that is set (one line per
// record; a trailing newline of the text is not doubled). Tests may install a sink instead.
#include "platform/android/log.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static pthread_mutex_t g_sink_mutex = PTHREAD_MUTEX_INITIALIZER;
static android_log_standin_sink g_sink = NULL;
static void* g_sink_context = NULL;

void android_log_standin_set_sink(android_log_standin_sink sink, void* context) {
  pthread_mutex_lock(&g_sink_mutex);
  g_sink = sink;
  g_sink_context = context;
  pthread_mutex_unlock(&g_sink_mutex);
}

static char PriorityLetter(int prio) {
  static const char kLetters[] = "??VDIWEFS";
  return (prio >= 0 && prio <= ANDROID_LOG_SILENT) ? kLetters[prio] : '?';
}

// Writes all of buf to fd, retrying after interruptions; errors are dropped as the
// platform's library drops them.
static void WriteAll(int fd, const char* buf, size_t len) {
  while (len > 0) {
    ssize_t n = write(fd, buf, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    buf += n;
    len -= (size_t)n;
  }
}

int __android_log_write(int prio, const char* tag, const char* text) {
  if (tag == NULL) tag = "";
  if (text == NULL) text = "";

  pthread_mutex_lock(&g_sink_mutex);
  android_log_standin_sink sink = g_sink;
  void* context = g_sink_context;
  pthread_mutex_unlock(&g_sink_mutex);
  if (sink != NULL) {
    sink(prio, tag, text, context);
    return 1;
  }

  int saved_errno = errno;  // Logging must not disturb the caller's errno.
  size_t text_len = strlen(text);
  int newline = text_len > 0 && text[text_len - 1] == '\n';
  size_t line_len = strlen(tag) + text_len + 32;
  char* line = (char*)malloc(line_len);
  if (line == NULL) {
    errno = saved_errno;
    return -1;
  }
  int n = snprintf(line, line_len, "%c/%s(%d): %s%s", PriorityLetter(prio), tag, (int)getpid(),
                   text, newline ? "" : "\n");
  if (n > 0) {
    const char* path = getenv("ANDROID_LOG_FILE");
    if (path != NULL && path[0] != '\0') {
      int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
      if (fd >= 0) {
        WriteAll(fd, line, (size_t)n < line_len ? (size_t)n : line_len - 1);
        close(fd);
      }
    } else {
      WriteAll(2, line, (size_t)n < line_len ? (size_t)n : line_len - 1);
    }
  }
  free(line);
  errno = saved_errno;
  return n > 0 ? n : -1;
}

int __android_log_print(int prio, const char* tag, const char* fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof(buf), fmt, ap);
  va_end(ap);
  return __android_log_write(prio, tag, buf);
}
