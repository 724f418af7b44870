// Log records and fatal checks. LOG(severity) << ... writes one record to the Android log
// (tag "native") and to standard error, and to any registered log sinks; CHECK(condition)
// ends the process with a FATAL record when the condition is false. RAW_LOG and RAW_CHECK are
// a minimal logger for code that must not depend on the full record (clock, time zones).
//
// Threads: any thread may log, check, and add or remove sinks at any time. A LogMessage is the
// temporary of one statement; sinks receive one record at a time, under the sink list's lock.
#ifndef BASE_LOGGING_H_
#define BASE_LOGGING_H_

#include <stddef.h>
#include <stdlib.h>
#include <time.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace base_logging {

// Severities are plain ints. Negative severities mark records that are never output.
const int INFO = 0;
const int WARNING = 1;
const int ERROR = 2;
const int FATAL = 3;
const int NUM_SEVERITIES = 4;

// "INFO", "WARNING", "ERROR", "FATAL", indexed by severity.
extern const char* const LogSeverityNames[NUM_SEVERITIES];

}  // namespace base_logging

// One log record: file, line, tag and severity, and the message text written into stream().
// The record is formatted as "<base file name>:<line> <message>\n" and written when it is
// flushed, which happens at most once: by an explicit Flush() or else by the destructor.
class LogMessage {
 public:
  LogMessage(const char* file, int line, const char* tag, int severity);
  // Tag "native".
  LogMessage(const char* file, int line, int severity);
  // Flushes a record of severity 0 or more (unless already flushed), then aborts the process
  // when the severity is FATAL. A record of negative severity is discarded, and so is one that
  // cannot be formatted for want of memory (std::bad_alloc never leaves the destructor).
  ~LogMessage();

  // The constructors' set-up, which may be run again on a live record: copies the path and
  // takes its base name, stores line, tag and severity, saves the current errno and clears
  // the SetPerror flag. The message text, the output vector and the flushed state stay.
  void Init(const char* file, int line, const char* tag, int severity);

  LogMessage(const LogMessage&) = delete;
  LogMessage& operator=(const LogMessage&) = delete;

  // The message text goes here.
  std::ostream& stream() { return stream_; }

  // When flushed, the message will end with ": <text of errno> [<errno>]", errno being its
  // value when the record was started.
  void SetPerror();

  // Diverts the record: when flushed, the formatted line (with its newline) is appended to
  // *output and written nowhere else; no sink sees it. A diverted FATAL record still aborts
  // in the destructor. *output must outlive the record.
  LogMessage& OutputOnlyToStringVector(std::vector<std::string>* output);

  // Formats and writes the record: to the output vector when one is set, otherwise to the
  // Android log (priority 7 for FATAL and above, 6 ERROR, 5 WARNING, 4 INFO, 3 for -1, 2
  // below), to standard error as "<tag> : <line>", for a FATAL record a second Android log
  // record "terminating.\n" at priority 7, and last to the registered sinks. Only the first
  // call of Flush() on a record writes anything.
  void Flush();

  // Hands the flushed message to every registered sink (see vorlan::AddLogSink).
  void LogToSinks(int severity);

  // Returns a pointer into path's characters just after its last '/', or the start of path
  // when it has none.
  static const char* Basename(const std::string& path);

 private:
  std::string full_filename_;
  const char* base_filename_;  // points into full_filename_
  int line_;
  std::string tag_;
  std::ostringstream stream_;
  int severity_;
  int saved_errno_;
  bool append_error_text_;
  std::vector<std::string>* output_vector_;
  bool flushed_;
};

// A FATAL record whose destruction never returns: it flushes, then aborts. The body of every
// fatal check and of LOG(FATAL).
class LogMessageFatal : public LogMessage {
 public:
  LogMessageFatal(const char* file, int line);
  [[noreturn]] ~LogMessageFatal();
};

namespace base_logging {

// Says, in every FATAL record its thread writes while the scope lives, what the thread was
// doing: the record's message ends with "; while <text>", and each scope made inside another
// adds ", <text>" after its outer scope's text. For checks that cannot know where their data
// came from: a neural-net operator that finds a weight of the wrong shape knows nothing of the
// model file, the annotator running it does. Records of other severities, and the records of
// other threads, are left as they are; so are RAW_LOG records.
//
// text must outlive the scope; scopes end in the reverse order of their making (as locals
// do). Making and ending one costs two stores: a scope can be made for every request.
class ScopedFatalContext {
 public:
  explicit ScopedFatalContext(const std::string& text);
  ~ScopedFatalContext();

  ScopedFatalContext(const ScopedFatalContext&) = delete;
  ScopedFatalContext& operator=(const ScopedFatalContext&) = delete;

  // Appends "; while <outermost text>, <next text>, ..." for the calling thread's scopes, or
  // nothing when it has none.
  static void AppendTo(std::ostream* message);

 private:
  const std::string& text_;
  const ScopedFatalContext* const outer_;
};

}  // namespace base_logging

#define LOG(severity) LUMENTA_LOG_##severity.stream()
#define LUMENTA_LOG_INFO LogMessage(__FILE__, __LINE__, "native", ::base_logging::INFO)
#define LUMENTA_LOG_WARNING LogMessage(__FILE__, __LINE__, "native", ::base_logging::WARNING)
#define LUMENTA_LOG_ERROR LogMessage(__FILE__, __LINE__, "native", ::base_logging::ERROR)
#define LUMENTA_LOG_FATAL LogMessageFatal(__FILE__, __LINE__)

// CHECK(condition) << detail: when the condition is false, writes the FATAL record
// "Check failed: <condition's source text> <detail>" and aborts. The compared values are
// never printed.
#define CHECK(condition)                    \
  while (__builtin_expect(!(condition), 0)) \
  LogMessageFatal(__FILE__, __LINE__).stream() << "Check failed: " #condition " "

// CHECK_AS(condition, text) << detail: CHECK whose record names `text` as the failed
// condition, "Check failed: <text's source> <detail>", while `condition` is what is evaluated.
// For a condition that must be tested in a safer or cheaper form than the one the record
// names: a remainder by a count that may be 0, a message parsed in place rather than from a
// copy, a comparison of values already computed. Macros in `text` are not expanded.
#define CHECK_AS(condition, text)           \
  while (__builtin_expect(!(condition), 0)) \
  LogMessageFatal(__FILE__, __LINE__).stream() << "Check failed: " #text " "

// CHECK_EQ(a, b) is CHECK(a == b) with each operand evaluated as a whole; the condition text
// is the operands' source (after macro expansion) around the operator, e.g.
// "Check failed: 0 == pthread_mutex_lock(&pthread_mutex_) ".
#define CHECK_EQ(a, b) LUMENTA_CHECK_OP_(a, b, ==)
#define CHECK_NE(a, b) LUMENTA_CHECK_OP_(a, b, !=)
#define CHECK_LT(a, b) LUMENTA_CHECK_OP_(a, b, <)
#define CHECK_LE(a, b) LUMENTA_CHECK_OP_(a, b, <=)
#define CHECK_GT(a, b) LUMENTA_CHECK_OP_(a, b, >)
#define CHECK_GE(a, b) LUMENTA_CHECK_OP_(a, b, >=)

// Returns p; ends the process with "Check failed: <p> != NULL " when p is null.
#define CHECK_NOTNULL(p) \
  ::base_logging::CheckNotNull(__FILE__, __LINE__, "Check failed: " #p " != NULL ", (p))

// CHECK_ARG_NOT_NULL(arg): ends the process with "'<arg>' Must be non NULL" when the
// argument is null.
#define CHECK_ARG_NOT_NULL(arg)                 \
  while (__builtin_expect((arg) == nullptr, 0)) \
  LogMessageFatal(__FILE__, __LINE__).stream() << "'" #arg "' Must be non NULL"

// The DCHECK forms check only in builds without NDEBUG; otherwise the condition is compiled
// but never evaluated.
#ifndef NDEBUG
#define DCHECK(condition) CHECK(condition)
#define DCHECK_EQ(a, b) CHECK_EQ(a, b)
#define DCHECK_NE(a, b) CHECK_NE(a, b)
#define DCHECK_LT(a, b) CHECK_LT(a, b)
#define DCHECK_LE(a, b) CHECK_LE(a, b)
#define DCHECK_GT(a, b) CHECK_GT(a, b)
#define DCHECK_GE(a, b) CHECK_GE(a, b)
#else
#define DCHECK(condition) \
  while (false) CHECK(condition)
#define DCHECK_EQ(a, b) \
  while (false) CHECK_EQ(a, b)
#define DCHECK_NE(a, b) \
  while (false) CHECK_NE(a, b)
#define DCHECK_LT(a, b) \
  while (false) CHECK_LT(a, b)
#define DCHECK_LE(a, b) \
  while (false) CHECK_LE(a, b)
#define DCHECK_GT(a, b) \
  while (false) CHECK_GT(a, b)
#define DCHECK_GE(a, b) \
  while (false) CHECK_GE(a, b)
#endif

// Implementation of the CHECK forms. The operands are expanded in LUMENTA_CHECK_OP_ before
// being stringified, and are parenthesised only in the evaluated condition.
#define LUMENTA_CHECK_OP_(a, b, op) CHECK_AS((a)op(b), a op b)

namespace base_logging {

template <typename T>
T CheckNotNull(const char* file, int line, const char* failure_text, T&& p) {
  if (p == nullptr) LogMessageFatal(file, line).stream() << failure_text;
  return std::forward<T>(p);
}

}  // namespace base_logging

namespace base {
namespace internal {

// The platform's text for error number errnum, or "Error number <errnum>" when it has none.
// Leaves errno as it found it.
std::string StrError(int errnum);

}  // namespace internal
}  // namespace base

namespace vorlan {

// Receives every record flushed to the Android log while it is registered (after it was
// written there). Tests capture the records the library logs through a sink
// (util/testing/log_capture.h).
class LogSink {
 public:
  // One record as handed to Send. The pointers are valid for that call only.
  struct Entry {
    int severity;  // 0 to 3; a negative severity counts as INFO
    const char* full_filename;
    const char* base_filename;
    int line;
    const struct tm* tm_time;  // local time of the record
    const char* message;       // the message text, NUL-terminated
    size_t message_len;
    // The record as the Android log received it: its tag and priority (ANDROID_LOG_*).
    const char* tag;
    int priority;

    // "<severity letter><MMDD> <hh:mm:ss> <base file name>:<line>] <message>".
    std::string ToString() const;
  };

  virtual ~LogSink();

  // Called for every record, in registration order of the sinks, with no two records
  // delivered at once. Must not log: the delivering thread holds the sink list's lock.
  virtual void Send(const Entry& entry) = 0;

  // Not called by the logging code; for sinks that deliver asynchronously.
  virtual void WaitTillSent();

  // Called on every sink after Send has been called on all of them for one record.
  // Must not log either.
  virtual void SendDone();
};

// Registers a sink; the caller keeps ownership and must remove it before destroying it.
// A sink added twice receives every record twice.
void AddLogSink(LogSink* sink);

// Unregisters the first registration of sink, keeping the order of the others. A sink that
// is not registered is ignored.
void RemoveLogSink(LogSink* sink);

}  // namespace vorlan

// String comparison checks: each returns null when the check passes, otherwise a new string
// (owned by the caller) "<CHECK_STREQ|CHECK_STRNE|CHECK_STRCASEEQ|CHECK_STRCASENE> failed:
// <names> (<s1> vs. <s2>)". Two texts are equal when they are the same pointer (two nulls
// included), or both non-null and strcmp (strcasecmp for the CASE forms) finds them equal.
// A null among names, s1 and s2 ends the failure text just before it.
std::string* CheckstrcmptrueImpl(const char* s1, const char* s2, const char* names);
std::string* CheckstrcmpfalseImpl(const char* s1, const char* s2, const char* names);
std::string* CheckstrcasecmptrueImpl(const char* s1, const char* s2, const char* names);
std::string* CheckstrcasecmpfalseImpl(const char* s1, const char* s2, const char* names);

namespace base_raw_logging {

// Writes "[<base name of file> : <line>] RAW: <formatted text>" straight to file descriptor 2
// with one write system call, no stdio and no newline added; the line is cut to 1023 bytes
// plus a NUL. Negative severities write nothing; FATAL aborts afterwards.
void RawLog(int severity, const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

}  // namespace base_raw_logging

#define RAW_LOG(severity, ...) \
  ::base_raw_logging::RawLog(::base_logging::severity, __FILE__, __LINE__, __VA_ARGS__)

// When the condition is false, RawLog at FATAL of "Check <condition> failed: <message>".
#define RAW_CHECK(condition, message)                                                              \
  do {                                                                                             \
    if (__builtin_expect(!(condition), 0)) {                                                       \
      ::base_raw_logging::RawLog(::base_logging::FATAL, __FILE__, __LINE__, "Check %s failed: %s", \
                                 #condition, message);                                             \
      ::abort();                                                                                   \
    }                                                                                              \
  } while (0)

#endif  // BASE_LOGGING_H_
