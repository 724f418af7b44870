#include "base/logging.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
// After <string.h>: its macro selects the POSIX basename over the GNU one.
#include <libgen.h>

#include <algorithm>
#include <new>

#include <android/log.h>

#include "base/port/mutex.h"
#include "base/stringprintf.h"

namespace base_logging {

const char* const LogSeverityNames[NUM_SEVERITIES] = {"INFO", "WARNING", "ERROR", "FATAL"};

}  // namespace base_logging

namespace {

// Both locks are constant-initialised and never torn down, so records can be written from
// static initialisers and during exit. Lock order: log_sinks_mutex, then log_send_mutex.
base::Mutex log_sinks_mutex(base::LINKER_INITIALIZED);  // guards log_sinks
base::Mutex log_send_mutex(base::LINKER_INITIALIZED);   // held while sinks receive a record
std::vector<vorlan::LogSink*>* log_sinks = nullptr;     // created on first use, never freed

// The Android log priority of a record's severity: FATAL and above 7, ERROR 6, WARNING 5,
// INFO 4, -1 gives 3 and anything below 2.
int AndroidLogPriority(int severity) {
  static const int kPriorities[] = {ANDROID_LOG_FATAL, ANDROID_LOG_ERROR, ANDROID_LOG_WARN,
                                    ANDROID_LOG_INFO,  ANDROID_LOG_DEBUG, ANDROID_LOG_VERBOSE};
  const int clamped = std::min(3, std::max(-2, severity));
  return kPriorities[3 - clamped];
}

}  // namespace

LogMessage::LogMessage(const char* file, int line, const char* tag, int severity)
    : output_vector_(nullptr), flushed_(false) {
  Init(file, line, tag, severity);
}

LogMessage::LogMessage(const char* file, int line, int severity)
    : output_vector_(nullptr), flushed_(false) {
  Init(file, line, "native", severity);
}

void LogMessage::Init(const char* file, int line, const char* tag, int severity) {
  full_filename_ = file;
  base_filename_ = Basename(full_filename_);
  line_ = line;
  tag_ = tag;
  severity_ = severity;
  saved_errno_ = errno;
  append_error_text_ = false;
}

LogMessage::~LogMessage() {
  if (severity_ < 0) return;
  // Formatting allocates. A destructor that throws ends the process, so a record that finds no
  // memory is lost rather than taking down a caller that handles running out of memory (the
  // JNI natives turn it into Java's OutOfMemoryError).
  try {
    Flush();
  } catch (const std::bad_alloc&) {
  }
  if (severity_ == base_logging::FATAL) abort();
}

const char* LogMessage::Basename(const std::string& path) {
  const size_t slash = path.rfind('/');
  return path.c_str() + (slash == std::string::npos ? 0 : slash + 1);
}

void LogMessage::SetPerror() { append_error_text_ = true; }

LogMessage& LogMessage::OutputOnlyToStringVector(std::vector<std::string>* output) {
  output_vector_ = output;
  return *this;
}

void LogMessage::Flush() {
  // A fatal check flushes explicitly before its destructor runs; the record is written once.
  if (flushed_) return;
  flushed_ = true;

  if (append_error_text_) {
    stream_ << ": " << base::internal::StrError(saved_errno_) << " [" << saved_errno_ << "]";
  }
  if (severity_ >= base_logging::FATAL) base_logging::ScopedFatalContext::AppendTo(&stream_);
  const std::string line = StringPrintf("%s:%i %s\n", base_filename_, line_, stream_.str().c_str());

  if (output_vector_ != nullptr) {
    output_vector_->push_back(line);
    return;
  }

  __android_log_write(AndroidLogPriority(severity_), tag_.c_str(), line.c_str());
  fprintf(stderr, "%s : %s", tag_.c_str(), line.c_str());
  if (severity_ == base_logging::FATAL) {
    __android_log_write(ANDROID_LOG_FATAL, tag_.c_str(), "terminating.\n");
  }
  LogToSinks(severity_);
}

void LogMessage::LogToSinks(int severity) {
  base::ReaderMutexLock sinks_lock(&log_sinks_mutex);
  if (log_sinks == nullptr || log_sinks->empty()) return;

  const time_t now = time(nullptr);
  struct tm tm_time;
  localtime_r(&now, &tm_time);
  const std::string message = stream_.str();
  vorlan::LogSink::Entry entry;
  // Sinks index the four severity names; nothing above FATAL reaches them.
  entry.severity = std::min(severity, base_logging::FATAL);
  entry.full_filename = full_filename_.c_str();
  entry.base_filename = base_filename_;
  entry.line = line_;
  entry.tm_time = &tm_time;
  entry.message = message.c_str();
  entry.message_len = message.size();
  entry.tag = tag_.c_str();
  entry.priority = AndroidLogPriority(severity);

  {
    base::MutexLock send_lock(&log_send_mutex);
    for (vorlan::LogSink* sink : *log_sinks) sink->Send(entry);
  }
  for (vorlan::LogSink* sink : *log_sinks) sink->SendDone();
}

namespace base_logging {

namespace {

// The innermost scope of the thread, null when it has none.
thread_local const ScopedFatalContext* innermost_fatal_context = nullptr;

}  // namespace

ScopedFatalContext::ScopedFatalContext(const std::string& text)
    : text_(text), outer_(innermost_fatal_context) {
  innermost_fatal_context = this;
}

ScopedFatalContext::~ScopedFatalContext() { innermost_fatal_context = outer_; }

void ScopedFatalContext::AppendTo(std::ostream* message) {
  std::vector<const std::string*> texts;
  for (const ScopedFatalContext* s = innermost_fatal_context; s != nullptr; s = s->outer_) {
    texts.push_back(&s->text_);
  }
  for (size_t i = texts.size(); i > 0; --i) {
    *message << (i == texts.size() ? "; while " : ", ") << *texts[i - 1];
  }
}

}  // namespace base_logging

LogMessageFatal::LogMessageFatal(const char* file, int line)
    : LogMessage(file, line, "native", base_logging::FATAL) {}

LogMessageFatal::~LogMessageFatal() {
  Flush();
  abort();
}

namespace base {
namespace internal {

namespace {

// strerror_r comes in two forms. The GNU one returns the text, which may be a static string
// rather than the buffer; the XSI one returns 0 on success with the text in the buffer.
[[maybe_unused]] const char* StrErrorText(const char* result, const char*) { return result; }
[[maybe_unused]] const char* StrErrorText(int result, const char* buffer) {
  return result == 0 ? buffer : nullptr;
}

}  // namespace

std::string StrError(int errnum) {
  const int saved_errno = errno;
  char buffer[100];
  memset(buffer, 0, sizeof(buffer));
  errno = 0;
  const char* text = StrErrorText(strerror_r(errnum, buffer, sizeof(buffer)), buffer);
  if (errno != 0 || text == nullptr) {
    snprintf(buffer, sizeof(buffer), "Error number %d", errnum);
  } else if (text != buffer) {
    memset(buffer, 0, sizeof(buffer));
    strncpy(buffer, text, sizeof(buffer) - 1);
  }
  errno = saved_errno;
  return buffer;
}

}  // namespace internal
}  // namespace base

namespace vorlan {

std::string LogSink::Entry::ToString() const {
  const int index = std::min(std::max(severity, 0), base_logging::FATAL);
  return StringPrintf("%c%02d%02d %02d:%02d:%02d %s:%d] %s",
                      base_logging::LogSeverityNames[index][0], tm_time->tm_mon + 1,
                      tm_time->tm_mday, tm_time->tm_hour, tm_time->tm_min, tm_time->tm_sec,
                      base_filename, line, message);
}

LogSink::~LogSink() {}

void LogSink::WaitTillSent() {}

void LogSink::SendDone() {}

void AddLogSink(LogSink* sink) {
  base::MutexLock lock(&log_sinks_mutex);
  if (log_sinks == nullptr) log_sinks = new std::vector<LogSink*>;
  log_sinks->push_back(sink);
}

void RemoveLogSink(LogSink* sink) {
  base::MutexLock lock(&log_sinks_mutex);
  if (log_sinks == nullptr) return;
  auto it = std::find(log_sinks->begin(), log_sinks->end(), sink);
  if (it != log_sinks->end()) log_sinks->erase(it);
}

}  // namespace vorlan

namespace {

// Builds "<prefix><names> (<s1> vs. <s2>)" unless the check passes. Like a stream that stops
// at a null text, the result ends just before the first null operand.
std::string* CheckStrings(const char* s1, const char* s2, const char* names, bool case_blind,
                          bool expect_equal, const char* prefix) {
  bool equal = s1 == s2;
  if (!equal && s1 != nullptr && s2 != nullptr) {
    equal = (case_blind ? strcasecmp(s1, s2) : strcmp(s1, s2)) == 0;
  }
  if (equal == expect_equal) return nullptr;

  std::string* text = new std::string(prefix);
  const char* const parts[] = {names, " (", s1, " vs. ", s2, ")"};
  for (const char* part : parts) {
    if (part == nullptr) break;
    text->append(part);
  }
  return text;
}

}  // namespace

std::string* CheckstrcmptrueImpl(const char* s1, const char* s2, const char* names) {
  return CheckStrings(s1, s2, names, false, true, "CHECK_STREQ failed: ");
}

std::string* CheckstrcmpfalseImpl(const char* s1, const char* s2, const char* names) {
  return CheckStrings(s1, s2, names, false, false, "CHECK_STRNE failed: ");
}

std::string* CheckstrcasecmptrueImpl(const char* s1, const char* s2, const char* names) {
  return CheckStrings(s1, s2, names, true, true, "CHECK_STRCASEEQ failed: ");
}

std::string* CheckstrcasecmpfalseImpl(const char* s1, const char* s2, const char* names) {
  return CheckStrings(s1, s2, names, true, false, "CHECK_STRCASENE failed: ");
}

namespace base_raw_logging {

void RawLog(int severity, const char* file, int line, const char* format, ...) {
  if (severity < 0) return;

  char path[1024];
  strncpy(path, file, sizeof(path) - 1);
  path[sizeof(path) - 1] = '\0';
  // POSIX basename (libgen.h) may modify its argument, hence the copy.
  const char* base = basename(path);

  char buffer[1024];
  int length = snprintf(buffer, sizeof(buffer), "[%s : %d] RAW: ", base, line);
  if (length >= 0 && length < static_cast<int>(sizeof(buffer))) {
    va_list ap;
    va_start(ap, format);
    const int text = vsnprintf(buffer + length, sizeof(buffer) - length, format, ap);
    va_end(ap);
    length = text < 0 ? -1 : length + text;
  }

  if (length >= 0) {
    size_t size = static_cast<size_t>(length);
    if (size > sizeof(buffer) - 1) {
      buffer[sizeof(buffer) - 1] = '\0';
      size = sizeof(buffer);
    }
    // Straight to the descriptor: no stdio buffer, no lock, usable from anywhere.
    ssize_t ignored = syscall(SYS_write, 2, buffer, size);
    (void)ignored;
  }
  // A fatal record ends the process even when its text could not be formatted.
  if (severity == base_logging::FATAL) abort();
}

}  // namespace base_raw_logging
