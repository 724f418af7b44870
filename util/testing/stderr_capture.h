// Test support: collects what the process writes to file descriptor 2 (raw log lines go there
// with one write each) while a StderrCapture lives.
//
// Threads: one capture at a time, made and destroyed by the test's thread: it swaps file descriptor
// 2 of the whole process, so it catches what every thread writes while it lives.
#ifndef UTIL_TESTING_STDERR_CAPTURE_H_
#define UTIL_TESTING_STDERR_CAPTURE_H_

#include <stdio.h>
#include <unistd.h>

#include <string>

namespace lumenta_test {

class StderrCapture {
 public:
  StderrCapture() : file_(tmpfile()), saved_(dup(2)) {
    fflush(stderr);
    dup2(fileno(file_), 2);
  }
  ~StderrCapture() {
    Restore();
    fclose(file_);
  }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  // Everything written so far.
  std::string Text() {
    fflush(stderr);
    std::string text;
    char buffer[4096];
    const long end = lseek(fileno(file_), 0, SEEK_CUR);
    for (long at = 0; at < end;) {
      const ssize_t n = pread(fileno(file_), buffer, sizeof(buffer), at);
      if (n <= 0) break;
      text.append(buffer, n);
      at += n;
    }
    return text;
  }

 private:
  void Restore() {
    if (saved_ >= 0) {
      fflush(stderr);
      dup2(saved_, 2);
      close(saved_);
      saved_ = -1;
    }
  }
  FILE* file_;
  int saved_;
};

}  // namespace lumenta_test

#endif  // UTIL_TESTING_STDERR_CAPTURE_H_
