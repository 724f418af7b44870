// The Android log interface the library and ryxsetup write to. On the device this is the
// platform's own log library; elsewhere log_standin.c provides the same two calls.
#ifndef PLATFORM_ANDROID_LOG_H_
#define PLATFORM_ANDROID_LOG_H_

#ifdef __ANDROID__
#include <android/log.h>
#else

#ifdef __cplusplus
extern "C" {
#endif

// Record priorities, as the platform numbers them.
enum {
  ANDROID_LOG_UNKNOWN = 0,
  ANDROID_LOG_DEFAULT = 1,
  ANDROID_LOG_VERBOSE = 2,
  ANDROID_LOG_DEBUG = 3,
  ANDROID_LOG_INFO = 4,
  ANDROID_LOG_WARN = 5,
  ANDROID_LOG_ERROR = 6,
  ANDROID_LOG_FATAL = 7,
  ANDROID_LOG_SILENT = 8
};

// Writes one record. Returns a positive count on success, a negative value on failure.
int __android_log_write(int prio, const char* tag, const char* text);

// Formats printf-style, then writes one record as __android_log_write does.
int __android_log_print(int prio, const char* tag, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));

// Stand-in only: while a sink is set, every record goes to it (and nowhere else).
// Passing a null sink restores the default destination. Used by tests to see the
// records exactly as the log library received them.
typedef void (*android_log_standin_sink)(int prio, const char* tag, const char* text,
                                         void* context);
void android_log_standin_set_sink(android_log_standin_sink sink, void* context);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // __ANDROID__
#endif  // PLATFORM_ANDROID_LOG_H_
