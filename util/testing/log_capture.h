// Test support: collects what is written to the Android log stand-in (builds off the device)
// while a LogCapture lives, so tests can check the records the library logs.
//
// Threads: one capture at a time, made and destroyed by the test's thread; records logged by any
// thread while it lives are collected (the stand-in calls the sink under its own lock).
#ifndef UTIL_TESTING_LOG_CAPTURE_H_
#define UTIL_TESTING_LOG_CAPTURE_H_

#include <string>
#include <vector>

#include "platform/android/log.h"

namespace lumenta_test {

// Takes the stand-in's sink on construction and gives it back on destruction; one at a time.
class LogCapture {
 public:
  struct Record {
    int prio;
    std::string tag;
    std::string text;
  };

  LogCapture() { android_log_standin_set_sink(&LogCapture::Sink, this); }
  ~LogCapture() { android_log_standin_set_sink(nullptr, nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const std::vector<Record>& records() const { return records_; }

  // The message part of a record "file:line message\n".
  static std::string Message(const Record& r) {
    std::string m = r.text.substr(r.text.find(' ') + 1);
    if (!m.empty() && m.back() == '\n') m.pop_back();
    return m;
  }

  // The message parts of all records, in order.
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const Record& r : records_) out.push_back(Message(r));
    return out;
  }

 private:
  static void Sink(int prio, const char* tag, const char* text, void* context) {
    static_cast<LogCapture*>(context)->records_.push_back({prio, tag, text});
  }

  std::vector<Record> records_;
};

}  // namespace lumenta_test

#endif  // UTIL_TESTING_LOG_CAPTURE_H_
