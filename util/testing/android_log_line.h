// Test support: reads the lines Android's log library writes to standard error on a host, one
// per record: "<tag> <priority letter> <MM-DD hh:mm:ss> <pid> <tid> <text>", the ids
// right-aligned in five columns (e.g. "native E 12-14 23:32:30 16832 16832 an error"). A text
// may hold newlines of its own; the library ends the record with one more.
//
// Threads: a plain function, callable from any thread.
#ifndef UTIL_TESTING_ANDROID_LOG_LINE_H_
#define UTIL_TESTING_ANDROID_LOG_LINE_H_

#include <stddef.h>
#include <string.h>

#include <string>

namespace lumenta_test {

struct AndroidLogLine {
  std::string tag;
  char priority;  // the library's letter: V, D, I, W, E or F
  long pid;
  long tid;
  size_t text_start;  // where the record's text starts in the line
};

// True when line starts with a record's header (tag, letter, date, time and the two ids, each
// followed by a blank); then *out describes it.
inline bool ParseAndroidLogLine(const std::string& line, AndroidLogLine* out) {
  auto digit = [&](size_t at) { return at < line.size() && line[at] >= '0' && line[at] <= '9'; };
  const size_t tag_end = line.find_first_of(" \n");
  if (tag_end == 0 || tag_end == std::string::npos || line[tag_end] != ' ') return false;
  size_t at = tag_end + 1;
  if (at + 1 >= line.size() || line[at] == '\0' || strchr("VDIWEF", line[at]) == nullptr ||
      line[at + 1] != ' ') {
    return false;
  }
  const char priority = line[at];
  at += 2;
  for (const char* stamp = "00-00 00:00:00 "; *stamp != '\0'; ++stamp, ++at) {
    if (*stamp == '0' ? !digit(at) : at >= line.size() || line[at] != *stamp) return false;
  }
  long ids[2];
  for (long& id : ids) {
    while (at < line.size() && line[at] == ' ') ++at;
    if (!digit(at)) return false;
    for (id = 0; digit(at); ++at) id = id * 10 + (line[at] - '0');
    if (at >= line.size() || line[at] != ' ') return false;
  }
  out->tag = line.substr(0, tag_end);
  out->priority = priority;
  out->pid = ids[0];
  out->tid = ids[1];
  out->text_start = at + 1;
  return true;
}

}  // namespace lumenta_test

#endif  // UTIL_TESTING_ANDROID_LOG_LINE_H_
