// Test support: collects the records the library's logging writes to the Android log while a
// LogCapture lives, so tests can check what the library logs: each record's priority, tag and
// text exactly as __android_log_write received them.
//
// Threads: one capture at a time, made and destroyed by the test's thread; records logged by any
// thread while it lives are collected (the logging code delivers them to its sinks one at a
// time). Read records() once the logging threads are done.
#ifndef UTIL_TESTING_LOG_CAPTURE_H_
#define UTIL_TESTING_LOG_CAPTURE_H_

#include <android/log.h>
#include <string.h>

#include <string>
#include <vector>

#include "base/logging.h"

namespace lumenta_test {

// Registers a log sink on construction and removes it on destruction. The records still go to
// the Android log and standard error as well.
class LogCapture {
 public:
  struct Record {
    int prio;          // ANDROID_LOG_*
    std::string tag;   // "native" for the library's records
    std::string text;  // "<base file name>:<line> <message>\n"
  };

  LogCapture() { vorlan::AddLogSink(&sink_); }
  ~LogCapture() { vorlan::RemoveLogSink(&sink_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const std::vector<Record>& records() const { return sink_.records; }

  // The message part of a record "file:line message\n".
  static std::string Message(const Record& r) {
    std::string m = r.text.substr(r.text.find(' ') + 1);
    if (!m.empty() && m.back() == '\n') m.pop_back();
    return m;
  }

  // The message parts of all records, in order.
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const Record& r : records()) out.push_back(Message(r));
    return out;
  }

 private:
  class Sink : public vorlan::LogSink {
   public:
    // Rebuilds the text the record was written with, "%s:%i %s\n" of base file name, line and
    // message; like that formatting, the message ends at its first NUL byte.
    void Send(const Entry& entry) override {
      std::string text = entry.base_filename;
      text += ":" + std::to_string(entry.line) + " ";
      text.append(entry.message, strlen(entry.message));
      text += "\n";
      records.push_back({entry.priority, entry.tag, text});
    }
    std::vector<Record> records;
  };

  Sink sink_;
};

}  // namespace lumenta_test

#endif  // UTIL_TESTING_LOG_CAPTURE_H_
