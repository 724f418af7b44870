// Log records (format, destinations, priorities, error text, diversion), log sinks, fatal
// checks, the string-comparison checks, StrError and the raw logger.
#include "base/logging.h"

#include <android/log.h>
#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <wchar.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "util/testing/android_log_line.h"
#include "util/testing/log_capture.h"

namespace {

// Replaces the date, time and ids of the Android log's lines (util/testing/android_log_line.h)
// that this thread wrote with "@", so that expectations can be written as AndroidLine() gives
// them; other lines stay as they are.
std::string WithoutStamps(const std::string& output) {
  const long pid = getpid();
  const long tid = syscall(SYS_gettid);
  std::string result;
  size_t at = 0;
  while (at < output.size()) {
    size_t end = output.find('\n', at);
    end = end == std::string::npos ? output.size() : end + 1;
    const std::string line = output.substr(at, end - at);
    lumenta_test::AndroidLogLine header;
    if (lumenta_test::ParseAndroidLogLine(line, &header) && header.pid == pid &&
        header.tid == tid) {
      result += header.tag + " " + header.priority + " @ " + line.substr(header.text_start);
    } else {
      result += line;
    }
    at = end;
  }
  return result;
}

// The Android log's line of a record as WithoutStamps() shows it; the text keeps its own
// newline and the log library adds one.
std::string AndroidLine(char priority_letter, const std::string& tag, const std::string& text) {
  return tag + " " + priority_letter + " @ " + text + "\n";
}

// Lowers the Android log's minimum priority while it lives: a host build of the log library
// drops records below INFO by default.
class AllAndroidPriorities {
 public:
  AllAndroidPriorities() : saved_(__android_log_set_minimum_priority(ANDROID_LOG_VERBOSE)) {}
  ~AllAndroidPriorities() { __android_log_set_minimum_priority(saved_); }

 private:
  int saved_;
};

// Redirects file descriptor 2 (and so stdio's stderr) into a temporary file.
class StderrCapture {
 public:
  StderrCapture() {
    fflush(stderr);
    file_ = tmpfile();
    saved_ = dup(2);
    dup2(fileno(file_), 2);
  }
  ~StderrCapture() {
    if (file_ != nullptr) Finish();
  }
  // Restores descriptor 2 and returns every byte written to it meanwhile.
  std::string Finish() {
    fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    std::string bytes;
    rewind(file_);
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), file_)) > 0) bytes.append(buffer, n);
    fclose(file_);
    file_ = nullptr;
    return bytes;
  }

 private:
  FILE* file_;
  int saved_;
};

// Each record is one line of the Android log (the host's log library writes it to standard
// error), then the same line after "<tag> : " written to standard error by the logging itself.
TEST(LoggingRecordTest, RecordGoesToAndroidLogAndStderrWithPriorityOfSeverity) {
  struct Case {
    const char* path;
    int severity;
    const char* message;
    char priority;  // the log library's letter: I 4, W 5, E 6
    const char* line;
  };
  const Case cases[] = {
      {"/a/b/record", base_logging::WARNING, "x", 'W', "record:12 x\n"},
      {"/a/b/record", base_logging::INFO, "x", 'I', "record:12 x\n"},
      {"/a/b/record", base_logging::ERROR, "two words", 'E', "record:12 two words\n"},
      {"record.cc", base_logging::INFO, "no slash", 'I', "record.cc:12 no slash\n"},
      {"dir/", base_logging::INFO, "trailing slash", 'I', ":12 trailing slash\n"},
      {"/a/b/record", base_logging::INFO, "", 'I', "record:12 \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    StderrCapture capture;
    { LogMessage(c.path, 12, c.severity).stream() << c.message; }
    EXPECT_EQ(WithoutStamps(capture.Finish()),
              AndroidLine(c.priority, "native", c.line) + "native : " + c.line);
  }
}

TEST(LoggingRecordTest, ExplicitFlushUsesClampedPriorityTable) {
  // Flushing by hand reaches the priority table with any severity: -1 gives 3 (D), anything
  // below gives 2 (V), anything above FATAL gives 7 (F; and, not being FATAL, no
  // "terminating").
  AllAndroidPriorities all_priorities;
  const struct {
    int severity;
    char priority;
  } cases[] = {{-1, 'D'}, {-2, 'V'}, {INT_MIN, 'V'}, {4, 'F'}, {INT_MAX, 'F'}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.severity);
    StderrCapture capture;
    {
      LogMessage record("f.cc", 3, c.severity);
      record.stream() << "m";
      record.Flush();
    }
    EXPECT_EQ(WithoutStamps(capture.Finish()),
              AndroidLine(c.priority, "native", "f.cc:3 m\n") + "native : f.cc:3 m\n");
  }
}

TEST(LoggingRecordTest, RecordIsWrittenOnceWhenFlushedThenDestroyed) {
  StderrCapture capture;
  {
    LogMessage record("/src/once.cc", 7, base_logging::ERROR);
    record.stream() << "first";
    record.Flush();
    record.stream() << " more";
    record.Flush();
  }
  EXPECT_EQ(WithoutStamps(capture.Finish()),
            AndroidLine('E', "native", "once.cc:7 first\n") + "native : once.cc:7 first\n");
}

TEST(LoggingRecordTest, TagOfTheFourArgumentConstructorIsUsed) {
  StderrCapture capture;
  { LogMessage("x/y.cc", 1, "ryxsetup", base_logging::INFO).stream() << "hi"; }
  EXPECT_EQ(WithoutStamps(capture.Finish()),
            AndroidLine('I', "ryxsetup", "y.cc:1 hi\n") + "ryxsetup : y.cc:1 hi\n");
}

// Tests read the library's records through a LogCapture (a log sink): it must hold each record
// exactly as the Android log received it. Checked against the log library's own lines.
TEST(LoggingRecordTest, CaptureHoldsPriorityTagAndTextAsTheAndroidLogReceivedThem) {
  AllAndroidPriorities all_priorities;
  std::vector<std::string> diverted;
  StderrCapture capture;
  lumenta_test::LogCapture log;
  errno = ENOENT;
  {
    LogMessage record("/p/open.cc", 9, base_logging::ERROR);
    record.SetPerror();
    record.stream() << "open failed";
  }
  { LogMessage("x/y.cc", 1, "ryxsetup", base_logging::WARNING).stream() << "tagged"; }
  { LogMessage("n.cc", 2, base_logging::INFO).stream() << std::string("cut\0here", 8); }
  {
    LogMessage("d.cc", 3, base_logging::ERROR).OutputOnlyToStringVector(&diverted).stream() << "d";
  }
  for (int severity : {-1, -2, 9}) {
    LogMessage record("f.cc", 4, severity);
    record.stream() << "s";
    record.Flush();
  }
  const std::string output = WithoutStamps(capture.Finish());

  const std::string enoent = "open.cc:9 open failed: " + std::string(strerror(ENOENT)) + " [2]\n";
  const std::vector<std::string> expected_records = {
      "6 native " + enoent,  "5 ryxsetup y.cc:1 tagged\n", "4 native n.cc:2 cut\n",
      "3 native f.cc:4 s\n", "2 native f.cc:4 s\n",        "7 native f.cc:4 s\n",
  };
  std::vector<std::string> records;
  std::string expected_output;
  for (const lumenta_test::LogCapture::Record& r : log.records()) {
    records.push_back(std::to_string(r.prio) + " " + r.tag + " " + r.text);
    expected_output += AndroidLine("??VDIWEF"[r.prio], r.tag, r.text) + r.tag + " : " + r.text;
  }
  EXPECT_EQ(records, expected_records);
  EXPECT_EQ(output, expected_output);
  EXPECT_EQ(log.messages()[0], "open failed: " + std::string(strerror(ENOENT)) + " [2]");
}

TEST(LoggingRecordTest, InitRestartsPlaceSeverityAndErrnoButKeepsTheText) {
  StderrCapture capture;
  errno = EACCES;
  {
    LogMessage record("a.cc", 1, base_logging::INFO);
    record.SetPerror();
    record.stream() << "kept";
    errno = ENOENT;
    record.Init("/n/b.cc", 2, "ryxsetup", base_logging::ERROR);  // clears SetPerror
  }
  {
    LogMessage record("a.cc", 1, base_logging::INFO);
    errno = EACCES;
    record.Init("/n/c.cc", 3, "native", base_logging::WARNING);  // saves errno again
    errno = 0;
    record.SetPerror();
    record.stream() << "open";
  }
  const std::string with_error =
      "c.cc:3 open: " + std::string(strerror(EACCES)) + " [" + std::to_string(EACCES) + "]\n";
  EXPECT_EQ(WithoutStamps(capture.Finish()),
            AndroidLine('E', "ryxsetup", "b.cc:2 kept\n") + "ryxsetup : b.cc:2 kept\n" +
                AndroidLine('W', "native", with_error) + "native : " + with_error);
}

TEST(LoggingRecordTest, LogMacroRecordsThisFileAndLine) {
  StderrCapture capture;
  const int line = __LINE__ + 1;
  LOG(WARNING) << "value " << 42;
  const std::string expected = "logging_test.cc:" + std::to_string(line) + " value 42\n";
  EXPECT_EQ(WithoutStamps(capture.Finish()),
            AndroidLine('W', "native", expected) + "native : " + expected);
}

TEST(LoggingRecordTest, NegativeSeverityRecordWritesNothing) {
  AllAndroidPriorities all_priorities;
  StderrCapture capture;
  { LogMessage("a.cc", 1, -1).stream() << "never"; }
  EXPECT_EQ(capture.Finish(), "");
}

TEST(LoggingRecordTest, PerrorAppendsTextOfErrnoSavedAtStart) {
  for (int error : {ENOENT, EACCES, 12345}) {
    SCOPED_TRACE(error);
    StderrCapture capture;
    errno = error;
    {
      LogMessage record("/p/open.cc", 9, base_logging::ERROR);
      errno = 0;  // Only the value at the start of the record counts.
      record.SetPerror();
      record.stream() << "open failed";
    }
    const std::string expected = "open.cc:9 open failed: " + std::string(strerror(error)) + " [" +
                                 std::to_string(error) + "]\n";
    EXPECT_EQ(WithoutStamps(capture.Finish()),
              AndroidLine('E', "native", expected) + "native : " + expected);
  }
}

TEST(LoggingRecordTest, DivertedRecordGoesOnlyToTheVector) {
  std::vector<std::string> lines = {"earlier"};
  StderrCapture capture;
  {
    LogMessage record("/u/unescape.cc", 40, base_logging::ERROR);
    record.OutputOnlyToStringVector(&lines).stream() << "bad escape";
  }
  EXPECT_EQ(capture.Finish(), "");
  EXPECT_EQ(lines, (std::vector<std::string>{"earlier", "unescape.cc:40 bad escape\n"}));
}

// Matches what follows the library's own bytes on standard error when abort() ends a death
// test's child: nothing natively; under qemu-user, the line the emulator itself prints as the
// program dies of the signal.
#ifdef LUMENTA_UNDER_EMULATOR
constexpr char kAfterAbort[] = "qemu: uncaught target signal 6 \\(Aborted\\) - [a-z ]+\n";
#else
constexpr char kAfterAbort[] = "";
#endif

// Inside a death test's child: shows each record a sink receives on standard error.
class StderrSink : public vorlan::LogSink {
 public:
  void Send(const Entry& entry) override {
    fprintf(stderr, "<sink %d %s>", entry.severity, entry.message);
  }
};

// The Android log's line of a record on standard error, as a regular expression.
std::string AndroidLinePattern(char priority_letter, const std::string& text_pattern) {
  return std::string("native ") + priority_letter +
         " [0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} +[0-9]+ +[0-9]+ " + text_pattern + "\n";
}

TEST(LoggingDeathTest, FatalRecordIsFullyWrittenBeforeTheAbort) {
  EXPECT_DEATH(
      {
        vorlan::AddLogSink(new StderrSink);
        LOG(FATAL) << "boom";
      },
      "^" + AndroidLinePattern('F', "logging_test\\.cc:[0-9]+ boom\n") +
          "native : logging_test\\.cc:[0-9]+ boom\n" + AndroidLinePattern('F', "terminating\\.\n") +
          "<sink 3 boom>" + kAfterAbort + "$");
}

void LogAtExit() { LOG(WARNING) << "logged at exit"; }

TEST(LoggingDeathTest, RecordsCanBeWrittenWhileTheProcessExits) {
  EXPECT_EXIT(
      {
        atexit(&LogAtExit);
        exit(0);
      },
      testing::ExitedWithCode(0), "native : logging_test\\.cc:[0-9]+ logged at exit\n");
}

TEST(LoggingDeathTest, DivertedFatalRecordWritesNothingButStillAborts) {
  std::vector<std::string> lines;
  EXPECT_EXIT(
      {
        LogMessage(__FILE__, __LINE__, base_logging::FATAL)
                .OutputOnlyToStringVector(&lines)
                .stream()
            << "boom";
      },
      testing::KilledBySignal(SIGABRT), std::string("^") + kAfterAbort + "$");
}

// ---- fatal checks ----

int Identity(int x) { return x; }

TEST(LoggingDeathTest, FailedChecksWriteConditionTextAndDetail) {
  struct Case {
    std::function<void()> statement;
    const char* expected;  // regular expression over standard error
  };
  int three = 3;
  const Case cases[] = {
      {[&] { CHECK(three == 4) << "detail " << 7; }, "Check failed: three == 4 detail 7\n"},
      {[&] { CHECK(three == 4); }, "Check failed: three == 4 \n"},
      // CHECK shows its condition exactly as written.
      {[&] { CHECK(three == INT_MAX); }, "Check failed: three == INT_MAX \n"},
      {[&] { CHECK_EQ(0, Identity(three)) << "x"; }, "Check failed: 0 == Identity\\(three\\) x\n"},
      {[&] { CHECK_NE(three, 3); }, "Check failed: three != 3 \n"},
      {[&] { CHECK_LT(three, 3); }, "Check failed: three < 3 \n"},
      {[&] { CHECK_LE(three, 2); }, "Check failed: three <= 2 \n"},
      {[&] { CHECK_GT(three, 3); }, "Check failed: three > 3 \n"},
      {[&] { CHECK_GE(three, 4); }, "Check failed: three >= 4 \n"},
      // The operands are compared as wholes even though the text shows them bare.
      {[&] { CHECK_EQ(three & 1, 0); }, "Check failed: three & 1 == 0 \n"},
      // Macros in the operands are expanded in the text, as the failure table of the
      // mutex code shows for NULL.
      {[&] { CHECK_NE(static_cast<void*>(NULL), NULL); },
       "Check failed: static_cast<void\\*>\\(__null\\) != __null \n"},
      {[&] { CHECK_NOTNULL(static_cast<int*>(nullptr)); },
       "Check failed: static_cast<int\\*>\\(nullptr\\) != NULL \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_DEATH(c.statement(), std::string("native : logging_test\\.cc:[0-9]+ ") + c.expected);
  }
}

// A fatal record written inside scopes ends with what they say the thread was doing, outermost
// first, after any error text; sinks see the same message. Records of other severities, and
// records written after the scopes end or by another thread, stay as they were.
TEST(LoggingDeathTest, FatalRecordsNameTheScopesTheyAreWrittenIn) {
  const std::string outer = "building \"m\\001\"";
  const std::string inner = "trying byte 7";
  struct Case {
    std::function<void()> statement;
    const char* expected;  // regular expression over standard error, after "<file>:<line> "
  };
  const Case cases[] = {
      {[&] {
         base_logging::ScopedFatalContext building(outer);
         CHECK(outer.empty()) << "detail";
       },
       "Check failed: outer.empty\\(\\) detail; while building \"m\\\\001\"\n"},
      {[&] {
         vorlan::AddLogSink(new StderrSink);
         base_logging::ScopedFatalContext building(outer);
         {
           base_logging::ScopedFatalContext trying(inner);
           LOG(ERROR) << "kept";  // not fatal: as it was
         }
         base_logging::ScopedFatalContext trying(inner);
         errno = ENOENT;
         LogMessage record(__FILE__, __LINE__, base_logging::FATAL);
         record.SetPerror();
         record.stream() << "boom";
       },
       "kept\n(.|\n)* boom: [^\n]+ \\[2\\]; while building \"m\\\\001\", trying byte 7\n"
       "(.|\n)*<sink 3 boom: [^\n]+ \\[2\\]; while building \"m\\\\001\", trying byte 7>"},
      {[&] {
         { base_logging::ScopedFatalContext building(outer); }
         LOG(FATAL) << "after";
       },
       "after\n"},
      {[&] {
         base_logging::ScopedFatalContext building(outer);
         std::thread([] { LOG(FATAL) << "elsewhere"; }).join();
       },
       "elsewhere\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_DEATH(c.statement(), std::string("native : logging_test\\.cc:[0-9]+ ") + c.expected);
  }
}

TEST(LoggingTest, PassingChecksEvaluateOperandsOnceAndSkipTheDetail) {
  int evaluations = 0;
  int detail_evaluations = 0;
  auto next = [&] { return ++evaluations; };
  auto detail = [&] { return ++detail_evaluations; };
  CHECK(next() == 1) << detail();
  CHECK_EQ(next(), 2) << detail();
  CHECK_NE(next(), 0) << detail();
  CHECK_LT(next(), 5) << detail();
  CHECK_LE(next(), 5) << detail();
  CHECK_GT(next(), 5) << detail();
  CHECK_GE(next(), 7) << detail();
  int value = 5;
  EXPECT_EQ(CHECK_NOTNULL(&value), &value);
  EXPECT_EQ(evaluations, 7);
  EXPECT_EQ(detail_evaluations, 0);
}

TEST(LoggingTest, CheckBindsAsOneStatementBeforeElse) {
  int taken = 0;
  for (bool first : {true, false}) {
    if (first)
      CHECK(true) << "never";
    else
      ++taken;
  }
  EXPECT_EQ(taken, 1);
}

#ifdef NDEBUG
TEST(LoggingTest, DebugChecksAreNotEvaluatedInOptimisedBuilds) {
  int evaluations = 0;
  DCHECK(++evaluations == 0);
  DCHECK_EQ(++evaluations, 0);
  DCHECK_GE(++evaluations, 10);
  EXPECT_EQ(evaluations, 0);
}
#else
TEST(LoggingDeathTest, DebugChecksFailInDebugBuilds) {
  int three = 3;
  EXPECT_DEATH(DCHECK(three == 4), "Check failed: three == 4 ");
  EXPECT_DEATH(DCHECK_EQ(three, 4), "Check failed: three == 4 ");
  EXPECT_DEATH(DCHECK_GT(three, 4), "Check failed: three > 4 ");
}
#endif

// ---- sinks ----

// Records what every sink call saw, shared by all sinks of a test.
struct SinkLog {
  std::mutex mutex;
  std::vector<std::string> events;
  void Add(const std::string& event) {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back(event);
  }
};

class RecordingSink : public vorlan::LogSink {
 public:
  RecordingSink(const char* name, SinkLog* log) : name_(name), log_(log) {}
  void Send(const Entry& entry) override {
    log_->Add(name_ + ".Send " + std::to_string(entry.severity) + " " + entry.full_filename + " " +
              entry.base_filename + " " + std::to_string(entry.line) + " [" +
              std::string(entry.message, entry.message_len) + "]");
  }
  void SendDone() override { log_->Add(name_ + ".SendDone"); }

 private:
  std::string name_;
  SinkLog* log_;
};

class LoggingSinkTest : public testing::Test {
 protected:
  void TearDown() override {
    for (vorlan::LogSink* sink : added_) vorlan::RemoveLogSink(sink);
  }
  void Add(vorlan::LogSink* sink) {
    vorlan::AddLogSink(sink);
    added_.push_back(sink);
  }
  SinkLog log_;

 private:
  std::vector<vorlan::LogSink*> added_;
};

TEST_F(LoggingSinkTest, SinksReceiveEveryRecordInRegistrationOrderThenSendDone) {
  RecordingSink a("a", &log_), b("b", &log_);
  Add(&a);
  Add(&b);
  Add(&a);  // A sink added twice receives every record twice.
  { LogMessage("/s/file.cc", 5, base_logging::ERROR).stream() << "msg"; }
  EXPECT_EQ(log_.events, (std::vector<std::string>{
                             "a.Send 2 /s/file.cc file.cc 5 [msg]",
                             "b.Send 2 /s/file.cc file.cc 5 [msg]",
                             "a.Send 2 /s/file.cc file.cc 5 [msg]",
                             "a.SendDone",
                             "b.SendDone",
                             "a.SendDone",
                         }));
}

TEST_F(LoggingSinkTest, RemoveDropsFirstRegistrationAndIgnoresUnknownSinks) {
  RecordingSink a("a", &log_), b("b", &log_), c("c", &log_), never("never", &log_);
  Add(&a);
  Add(&b);
  Add(&a);
  Add(&c);
  vorlan::RemoveLogSink(&never);
  vorlan::RemoveLogSink(&a);  // the first a goes; the order b, a, c stays
  { LogMessage("f.cc", 1, base_logging::INFO).stream() << "m"; }
  EXPECT_EQ(log_.events, (std::vector<std::string>{
                             "b.Send 0 f.cc f.cc 1 [m]",
                             "a.Send 0 f.cc f.cc 1 [m]",
                             "c.Send 0 f.cc f.cc 1 [m]",
                             "b.SendDone",
                             "a.SendDone",
                             "c.SendDone",
                         }));
}

TEST_F(LoggingSinkTest, SinkSeesMessageWithErrorTextAndClampedSeverity) {
  RecordingSink a("a", &log_);
  Add(&a);
  errno = ENOENT;
  {
    LogMessage record("p.cc", 2, base_logging::WARNING);
    record.SetPerror();
    record.stream() << "open";
  }
  {
    LogMessage record("p.cc", 3, 9);  // above FATAL: never past the names table
    record.Flush();
  }
  {
    LogMessage record("p.cc", 4, -1);  // negative severities pass through when flushed
    record.Flush();
  }
  const std::string enoent = "open: " + std::string(strerror(ENOENT)) + " [2]";
  EXPECT_EQ(log_.events, (std::vector<std::string>{
                             "a.Send 1 p.cc p.cc 2 [" + enoent + "]",
                             "a.SendDone",
                             "a.Send 3 p.cc p.cc 3 []",
                             "a.SendDone",
                             "a.Send -1 p.cc p.cc 4 []",
                             "a.SendDone",
                         }));
}

TEST_F(LoggingSinkTest, DivertedRecordsDoNotReachSinks) {
  RecordingSink a("a", &log_);
  Add(&a);
  std::vector<std::string> lines;
  { LogMessage("f.cc", 1, base_logging::ERROR).OutputOnlyToStringVector(&lines).stream() << "x"; }
  EXPECT_EQ(lines.size(), 1u);
  EXPECT_TRUE(log_.events.empty());
}

class TimeCheckingSink : public vorlan::LogSink {
 public:
  void Send(const Entry& entry) override {
    struct tm copy = *entry.tm_time;
    seconds = mktime(&copy);
    text = entry.ToString();
  }
  time_t seconds = 0;
  std::string text;
};

TEST_F(LoggingSinkTest, EntryCarriesLocalTimeOfTheRecord) {
  TimeCheckingSink sink;
  Add(&sink);
  const time_t before = time(nullptr);
  { LogMessage("/x/t.cc", 8, base_logging::WARNING).stream() << "tick"; }
  const time_t after = time(nullptr);
  EXPECT_GE(sink.seconds, before);
  EXPECT_LE(sink.seconds, after);
  EXPECT_EQ(sink.text.substr(0, 1), "W");
  EXPECT_EQ(sink.text.substr(14), " t.cc:8] tick");
}

TEST(LoggingTest, EntryToStringFormatsSeverityLetterDateTimeAndPlace) {
  struct tm tm_time = {};
  tm_time.tm_mon = 2;  // March
  tm_time.tm_mday = 4;
  tm_time.tm_hour = 5;
  tm_time.tm_min = 6;
  tm_time.tm_sec = 7;
  const struct {
    int severity;
    const char* expected;
  } cases[] = {
      {0, "I0304 05:06:07 record:12] x y"},  {1, "W0304 05:06:07 record:12] x y"},
      {2, "E0304 05:06:07 record:12] x y"},  {3, "F0304 05:06:07 record:12] x y"},
      {-1, "I0304 05:06:07 record:12] x y"}, {INT_MIN, "I0304 05:06:07 record:12] x y"},
      {4, "F0304 05:06:07 record:12] x y"},  {INT_MAX, "F0304 05:06:07 record:12] x y"},
  };
  for (const auto& c : cases) {
    vorlan::LogSink::Entry entry = {c.severity, "/a/b/record", "record", 12, &tm_time, "x y",
                                    3,          "native",      4};
    EXPECT_EQ(entry.ToString(), c.expected) << c.severity;
  }
  tm_time.tm_mon = 11;
  tm_time.tm_mday = 31;
  tm_time.tm_hour = 23;
  tm_time.tm_min = 59;
  tm_time.tm_sec = 60;
  vorlan::LogSink::Entry entry = {2, "f", "f", 123456, &tm_time, "", 0, "native", 6};
  EXPECT_EQ(entry.ToString(), "E1231 23:59:60 f:123456] ");
}

// Counts Send calls in flight to show that no two records are delivered at once.
class ConcurrencyCheckingSink : public vorlan::LogSink {
 public:
  void Send(const Entry&) override {
    if (in_send_.fetch_add(1) != 0) overlaps_.fetch_add(1);
    sends_.fetch_add(1);
    std::this_thread::yield();
    in_send_.fetch_sub(1);
  }
  void SendDone() override { done_.fetch_add(1); }
  std::atomic<int> in_send_{0}, overlaps_{0}, sends_{0}, done_{0};
};

TEST_F(LoggingSinkTest, RecordsFromManyThreadsAreDeliveredOneAtATime) {
  ConcurrencyCheckingSink sink;
  Add(&sink);
  StderrCapture capture;
  constexpr int kThreads = 8, kRecords = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kRecords; ++i) LOG(INFO) << "thread " << t << " record " << i;
    });
  }
  for (std::thread& thread : threads) thread.join();
  capture.Finish();
  EXPECT_EQ(sink.overlaps_.load(), 0);
  EXPECT_EQ(sink.sends_.load(), kThreads * kRecords);
  EXPECT_EQ(sink.done_.load(), kThreads * kRecords);
}

// Holds the first Send until released, to show that the sink list cannot change while a
// record is being delivered.
class BlockingSink : public vorlan::LogSink {
 public:
  void Send(const Entry&) override {
    entered.store(true);
    while (!release.load()) std::this_thread::yield();
  }
  std::atomic<bool> entered{false}, release{false};
};

TEST_F(LoggingSinkTest, SinkListDoesNotChangeDuringDelivery) {
  BlockingSink blocking;
  RecordingSink other("other", &log_);
  vorlan::AddLogSink(&blocking);
  StderrCapture capture;
  std::thread logger([] { LOG(INFO) << "held"; });
  while (!blocking.entered.load()) std::this_thread::yield();
  std::atomic<bool> added{false};
  std::thread adder([&] {
    vorlan::AddLogSink(&other);
    added.store(true);
  });
  // The adder waits for the sink list's lock while the record is being delivered.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(added.load());
  blocking.release.store(true);
  logger.join();
  adder.join();
  capture.Finish();
  EXPECT_TRUE(added.load());
  EXPECT_TRUE(log_.events.empty());  // "other" came too late for the held record
  vorlan::RemoveLogSink(&other);
  vorlan::RemoveLogSink(&blocking);
}

// ---- string comparison checks ----

TEST(LoggingTest, StringComparisonChecksReturnFailureTextOrNull) {
  using Check = std::string* (*)(const char*, const char*, const char*);
  static const char kShared[] = "same";
  struct Case {
    Check check;
    const char* s1;
    const char* s2;
    const char* names;
    const char* expected;  // null: the check passes
  };
  const Case cases[] = {
      {CheckstrcmptrueImpl, "a", "a", "x == y", nullptr},
      {CheckstrcmptrueImpl, "a", "b", "x == y", "CHECK_STREQ failed: x == y (a vs. b)"},
      {CheckstrcmptrueImpl, "a", "A", "x == y", "CHECK_STREQ failed: x == y (a vs. A)"},
      {CheckstrcmptrueImpl, kShared, kShared, "x", nullptr},
      {CheckstrcmptrueImpl, nullptr, nullptr, "x == y", nullptr},
      {CheckstrcmptrueImpl, nullptr, "a", "x == y", "CHECK_STREQ failed: x == y ("},
      {CheckstrcmptrueImpl, "a", nullptr, "x == y", "CHECK_STREQ failed: x == y (a vs. "},
      {CheckstrcmptrueImpl, "a", "b", nullptr, "CHECK_STREQ failed: "},
      {CheckstrcmpfalseImpl, "a", "b", "x != y", nullptr},
      {CheckstrcmpfalseImpl, "a", "a", "x != y", "CHECK_STRNE failed: x != y (a vs. a)"},
      {CheckstrcmpfalseImpl, nullptr, nullptr, "n", "CHECK_STRNE failed: n ("},
      {CheckstrcmpfalseImpl, nullptr, "a", "n", nullptr},
      {CheckstrcasecmptrueImpl, "AbC", "aBc", "x", nullptr},
      {CheckstrcasecmptrueImpl, "a", "b", "x", "CHECK_STRCASEEQ failed: x (a vs. b)"},
      // Bytes above 0x7F have no case.
      {CheckstrcasecmptrueImpl, "\xE9", "\xC9", "x", "CHECK_STRCASEEQ failed: x (\xE9 vs. \xC9)"},
      {CheckstrcasecmptrueImpl, nullptr, nullptr, "x", nullptr},
      {CheckstrcasecmpfalseImpl, "AbC", "abc", "x", "CHECK_STRCASENE failed: x (AbC vs. abc)"},
      {CheckstrcasecmpfalseImpl, "a", "b", "x", nullptr},
      {CheckstrcasecmpfalseImpl, "a", nullptr, "x", nullptr},
  };
  for (const Case& c : cases) {
    std::unique_ptr<std::string> result(c.check(c.s1, c.s2, c.names));
    if (c.expected == nullptr) {
      EXPECT_EQ(result, nullptr) << *result;
    } else {
      ASSERT_NE(result, nullptr) << c.expected;
      EXPECT_EQ(*result, c.expected);
    }
  }
}

// ---- StrError ----

TEST(LoggingTest, StrErrorGivesPlatformTextAndKeepsErrno) {
  for (int error : {ENOENT, EINVAL, EAGAIN, 0, -1, 99999}) {
    SCOPED_TRACE(error);
    errno = 0;
    const std::string expected = strerror(error);  // the C library's own text
    errno = 4321;
    EXPECT_EQ(base::internal::StrError(error), expected);
    EXPECT_EQ(errno, 4321);
  }
}

// ---- raw logging ----

std::string RawLogOutput(int severity, const char* file, int line, const std::string& text) {
  StderrCapture capture;
  base_raw_logging::RawLog(severity, file, line, "%s", text.c_str());
  return capture.Finish();
}

TEST(LoggingTest, RawLogWritesPrefixAndTextWithoutNewline) {
  const struct {
    const char* file;
    int severity;
    const char* text;
    const char* expected;
  } cases[] = {
      {"/a/b/time_zone.cc", base_logging::ERROR, "bad file\n",
       "[time_zone.cc : 42] RAW: bad file\n"},
      {"time_zone.cc", base_logging::INFO, "x", "[time_zone.cc : 42] RAW: x"},
      {"/a/b/", base_logging::WARNING, "", "[b : 42] RAW: "},  // POSIX basename
      {"/a/b/c.cc", -1, "hidden", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RawLogOutput(c.severity, c.file, 42, c.text), c.expected) << c.file;
  }
}

TEST(LoggingTest, RawLogCutsLongLinesTo1023BytesAndANul) {
  const std::string prefix = "[f.cc : 7] RAW: ";
  for (size_t total : {1022u, 1023u, 1024u, 1025u, 5000u}) {
    SCOPED_TRACE(total);
    const std::string text(total - prefix.size(), 'x');
    const std::string output = RawLogOutput(base_logging::INFO, "f.cc", 7, text);
    if (total <= 1023) {
      EXPECT_EQ(output, prefix + text);
    } else {
      ASSERT_EQ(output.size(), 1024u);
      EXPECT_EQ(output, (prefix + text).substr(0, 1023) + std::string(1, '\0'));
    }
  }
  // A path longer than the buffer leaves no room for the text at all.
  const std::string long_name(1500, 'n');
  const std::string output = RawLogOutput(base_logging::INFO, long_name.c_str(), 7, "text");
  ASSERT_EQ(output.size(), 1024u);
  EXPECT_EQ(output, "[" + std::string(1022, 'n') + std::string(1, '\0'));
}

TEST(LoggingTest, RawLogWithFormatErrorWritesNothing) {
  // A wide character that the "C" locale cannot encode makes vsnprintf fail.
  StderrCapture capture;
  base_raw_logging::RawLog(base_logging::ERROR, "f.cc", 1, "%ls", L"\u00e9");
  EXPECT_EQ(capture.Finish(), "");
}

TEST(LoggingDeathTest, RawChecksAndFatalRawLogsAbort) {
  int count = 0;
  EXPECT_DEATH(RAW_CHECK(count > 0, "must be positive"),
               std::string("^\\[logging_test\\.cc : [0-9]+\\] RAW: Check count > 0 failed: must be "
                           "positive") +
                   kAfterAbort + "$");
  EXPECT_DEATH(RAW_LOG(FATAL, "fatal %d", 5), "\\[logging_test\\.cc : [0-9]+\\] RAW: fatal 5");
  // A fatal record ends the process even when its text cannot be formatted.
  EXPECT_EXIT(base_raw_logging::RawLog(base_logging::FATAL, "f.cc", 1, "%ls", L"\u00e9"),
              testing::KilledBySignal(SIGABRT), std::string("^") + kAfterAbort + "$");
}

TEST(LoggingTest, SeverityNames) {
  EXPECT_STREQ(base_logging::LogSeverityNames[base_logging::INFO], "INFO");
  EXPECT_STREQ(base_logging::LogSeverityNames[base_logging::WARNING], "WARNING");
  EXPECT_STREQ(base_logging::LogSeverityNames[base_logging::ERROR], "ERROR");
  EXPECT_STREQ(base_logging::LogSeverityNames[base_logging::FATAL], "FATAL");
}

}  // namespace
