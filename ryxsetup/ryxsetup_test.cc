// Runs the built ryxsetup as root, as the unprivileged user and as a set-uid-root install, each
// run in a scratch directory of its own, and checks its log records, standard-error messages,
// exit status, the credentials it ends up with and the bytes of the target.
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "util/testing/android_log_line.h"
#include "util/testing/scratch_dir.h"

extern char** environ;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

constexpr uid_t kNobody = 9999;
// The test build's fixed paths, relative to the directory each run starts in.
constexpr char kSource[] = "source/ryx.bmp";
constexpr char kTarget[] = "target/qimbo";

bool IsRoot() { return geteuid() == 0; }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

void WriteFile(const std::string& path, const std::string& content, mode_t mode) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
  ASSERT_GE(fd, 0) << path << ": " << strerror(errno);
  ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  ASSERT_EQ(fchmod(fd, mode), 0);  // not narrowed by the umask
  close(fd);
}

// A file of the given size that takes no room on disk.
void WriteSparseFile(const std::string& path, off_t size) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << path << ": " << strerror(errno);
  ASSERT_EQ(ftruncate(fd, size), 0) << strerror(errno);
  ASSERT_EQ(fchmod(fd, 0644), 0);
  close(fd);
}

// Every byte value, then a repeating pattern, so a shifted or partial copy shows.
std::string Bitmap(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 256) & 0xff);
  return bytes;
}

// The lines "Key:\tvalue" of /proc/<pid>/status, with runs of blanks in the value made one.
std::map<std::string, std::string> ParseStatus(const std::string& status) {
  std::map<std::string, std::string> fields;
  std::istringstream lines(status);
  std::string line;
  while (std::getline(lines, line)) {
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::istringstream words(line.substr(colon + 1));
    std::string word, value;
    while (words >> word) value += (value.empty() ? "" : " ") + word;
    fields[line.substr(0, colon)] = value;
  }
  return fields;
}

// Splits the program's standard error into the records Android's log library wrote there
// (util/testing/android_log_line.h), each kept as "<tag> <letter> <pid> <tid> <text>\n" (the
// line without its date and time; a text's own newlines kept), and the other text it wrote.
void SplitRecords(const std::string& standard_error, std::string* log, std::string* other) {
  log->clear();
  other->clear();
  bool in_record = false;
  size_t at = 0;
  while (at < standard_error.size()) {
    size_t end = standard_error.find('\n', at);
    end = end == std::string::npos ? standard_error.size() : end + 1;
    std::string line = standard_error.substr(at, end - at);
    lumenta_test::AndroidLogLine header;
    if (lumenta_test::ParseAndroidLogLine(line, &header)) {
      in_record = true;
      line = header.tag + " " + header.priority + " " + std::to_string(header.pid) + " " +
             std::to_string(header.tid) + " " + line.substr(header.text_start);
    }
    *(in_record ? log : other) += line;
    at = end;
  }
}

// The records on standard error as SplitRecords keeps them: debug priority, tag "ryxsetup".
std::string LogOf(pid_t pid, const std::vector<std::string>& records) {
  std::string log;
  for (const std::string& text : records) {
    log += "ryxsetup D " + std::to_string(pid) + " " + std::to_string(pid) + " " + text + "\n";
  }
  return log;
}

std::string DropMessage(pid_t pid) {
  return "Dropping pid=" + std::to_string(pid) + " from root user to nobody user\n";
}

// The record of a target that cannot be opened, with the C library's text for the error.
std::string TargetOpenRecord(int error) {
  return "file open to write fail. errno=" + std::to_string(error) + "\nerror=" + strerror(error) +
         "\n";
}

// A directory laid out as the test build of ryxsetup expects it: source/, target/, and the
// file "credentials" (what the program saves after the privilege step), writable by every
// user the program may run as. Removed with its contents.
class RunDir {
 public:
  RunDir() : dir_("ryxsetup_test") {
    chmod(path().c_str(), 0755);
    mkdir(Path("source").c_str(), 0755);
    mkdir(Path("target").c_str(), 0755);
    WriteFile(Path("credentials"), "", 0666);
  }

  const std::string& path() const { return dir_.path(); }
  std::string Path(const std::string& relative) const { return dir_.Path(relative); }

 private:
  lumenta_test::ScratchDir dir_;
};

enum class RunAs {
  kCaller,             // the test's own user: root on the CI machine
  kUnprivileged,       // user and group 9999 without capabilities (the caller when not root)
  kSetuidRootInstall,  // a root-owned set-uid copy of the program, started by user 9999
};

// kWithoutNobodyGroup: the program runs in a user namespace where root is root and user
// 9999 exists but group 9999 does not, so changing to that group fails.
enum class UserNamespace { kNone, kWithoutNobodyGroup };

struct RunOptions {
  RunAs run_as = RunAs::kUnprivileged;
  const char* binary = RYXSETUP_FOR_TEST_BINARY;
  std::vector<gid_t> supplementary_groups;  // given to the program when it starts as root
  std::vector<int> bounding_set_drops;      // capabilities it can never have
  UserNamespace user_namespace = UserNamespace::kNone;
  rlim_t file_size_limit = RLIM_INFINITY;
  rlim_t address_space_limit = RLIM_INFINITY;
  bool close_stdin = false;
  std::string bind_over_source;  // bind-mounted on the source in its own namespace
  std::vector<std::string> extra_environment;
  std::vector<std::string> arguments;  // after the program's name
  // A program still running after this long is ended by SIGALRM (exit_status -1), so a
  // run that hangs fails its test instead of stalling the suite.
  unsigned time_limit_seconds = 10;
};

struct RunResult {
  pid_t pid = -1;
  int exit_status = -1;        // -1 when the program did not exit normally
  std::string standard_error;  // all but the log records
  std::string log;             // the Android log's records (see SplitRecords)
  std::map<std::string, std::string> credentials;
};

// In the forked child: reports what failed on the captured standard error and gives up.
[[noreturn]] void ChildFail(const char* what) {
  int error = errno;
  dprintf(2, "test harness: %s failed: %s\n", what, strerror(error));
  _exit(127);
}

// Under qemu-user the harness's child is the emulator's process, and two kinds of run cannot
// be set up there: that process has threads of its own, so unshare(CLONE_NEWUSER) fails with
// EINVAL; and the emulator does not pass an address-space limit on to the host (it would bind
// the emulator's own mappings), so the program's allocation does not fail. Such runs say so
// and are left out there. A file-size limit reaches the host as natively, and with SIGXFSZ
// ignored across the launcher's exec the write past it fails with EFBIG there too.
bool LeftOutUnderEmulator(const RunOptions& options) {
#ifdef LUMENTA_UNDER_EMULATOR
  const char* reason =
      options.user_namespace != UserNamespace::kNone
          ? "a user namespace, which the emulator's multi-threaded process cannot enter"
      : options.address_space_limit != RLIM_INFINITY
          ? "an address-space limit, which the emulator does not apply"
          : nullptr;
  if (reason != nullptr) printf("skipped under the emulator: the run needs %s\n", reason);
  return reason != nullptr;
#else
  (void)options;
  return false;
#endif
}

// Starts the program in dir as the options say, waits for it and collects its output.
RunResult RunRyxsetup(const RunDir& dir, const RunOptions& options) {
  RunResult result;
  std::string binary = options.binary;
  if (options.run_as == RunAs::kSetuidRootInstall) {
    binary = dir.Path("ryxsetup");
    WriteFile(binary, ReadFile(options.binary), 0755);
    EXPECT_EQ(chown(binary.c_str(), 0, 0), 0);
    EXPECT_EQ(chmod(binary.c_str(), 04755), 0);
  }

  // Everything the child needs is prepared before fork.
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) environment.push_back(*entry);
  for (const std::string& entry : options.extra_environment) environment.push_back(entry);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(&entry[0]);
  envp.push_back(nullptr);
  std::vector<std::string> arguments = options.arguments;
  std::vector<char*> argv = {&binary[0]};
  for (std::string& argument : arguments) argv.push_back(&argument[0]);
  argv.push_back(nullptr);
  std::string source = dir.Path(kSource);
  bool become_nobody = IsRoot() && (options.run_as == RunAs::kUnprivileged ||
                                    options.run_as == RunAs::kSetuidRootInstall);

  int stderr_pipe[2], ready_pipe[2], go_pipe[2];
  // Close-on-exec, so the program inherits none of them (dup2 clears it on descriptor 2).
  if (pipe2(stderr_pipe, O_CLOEXEC) != 0 || pipe2(ready_pipe, O_CLOEXEC) != 0 ||
      pipe2(go_pipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << strerror(errno);
    return result;
  }
  pid_t pid = fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << strerror(errno);
    return result;
  }
  if (pid == 0) {
    close(stderr_pipe[0]);
    close(ready_pipe[0]);
    close(go_pipe[1]);
    if (dup2(stderr_pipe[1], 2) < 0) _exit(127);
    if (options.user_namespace != UserNamespace::kNone) {
      if (unshare(CLONE_NEWUSER) != 0) ChildFail("unshare(CLONE_NEWUSER)");
      char byte = 0;
      if (write(ready_pipe[1], &byte, 1) != 1 || read(go_pipe[0], &byte, 1) != 1) {
        ChildFail("waiting for the id maps");
      }
    }
    if (!options.bind_over_source.empty()) {
      if (unshare(CLONE_NEWNS) != 0) ChildFail("unshare(CLONE_NEWNS)");
      if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        ChildFail("making mounts private");
      }
      if (mount(options.bind_over_source.c_str(), source.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        ChildFail("bind mount over the source");
      }
    }
    struct rlimit limit;
    limit.rlim_cur = limit.rlim_max = options.file_size_limit;
    if (options.file_size_limit != RLIM_INFINITY) {
      // A write past the limit then fails with EFBIG instead of killing the process.
      signal(SIGXFSZ, SIG_IGN);
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) ChildFail("setrlimit(RLIMIT_FSIZE)");
    }
    limit.rlim_cur = limit.rlim_max = options.address_space_limit;
    if (options.address_space_limit != RLIM_INFINITY && setrlimit(RLIMIT_AS, &limit) != 0) {
      ChildFail("setrlimit(RLIMIT_AS)");
    }
    if (!options.supplementary_groups.empty() &&
        setgroups(options.supplementary_groups.size(), options.supplementary_groups.data()) != 0) {
      ChildFail("setgroups");
    }
    for (int capability : options.bounding_set_drops) {
      if (prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0) ChildFail("PR_CAPBSET_DROP");
    }
    if (become_nobody) {
      if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) {
        ChildFail("changing to user 9999");
      }
    }
    if (chdir(dir.path().c_str()) != 0) ChildFail("chdir");
    if (options.close_stdin) close(0);
    alarm(options.time_limit_seconds);  // kept across execve
    execve(binary.c_str(), argv.data(), envp.data());
    ChildFail("execve");
  }

  close(stderr_pipe[1]);
  close(ready_pipe[1]);
  close(go_pipe[0]);
  if (options.user_namespace != UserNamespace::kNone) {
    char byte = 0;
    if (read(ready_pipe[0], &byte, 1) == 1) {  // else the child has already failed
      std::string proc = "/proc/" + std::to_string(pid) + "/";
      std::ofstream(proc + "uid_map") << "0 0 1\n9999 9999 1\n";
      std::ofstream(proc + "gid_map") << "0 0 1\n";
      EXPECT_EQ(write(go_pipe[1], &byte, 1), 1);
    }
  }
  close(ready_pipe[0]);
  close(go_pipe[1]);

  std::string standard_error;
  char buffer[4096];
  ssize_t n;
  while ((n = read(stderr_pipe[0], buffer, sizeof(buffer))) != 0) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    standard_error.append(buffer, static_cast<size_t>(n));
  }
  close(stderr_pipe[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.pid = pid;
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  SplitRecords(standard_error, &result.log, &result.standard_error);
  result.credentials = ParseStatus(ReadFile(dir.Path("credentials")));
  return result;
}

// The value of one status field, or "<missing>" when the program saved none.
std::string Field(const std::map<std::string, std::string>& credentials, const char* key) {
  auto it = credentials.find(key);
  return it == credentials.end() ? "<missing>" : it->second;
}

// Lets the user the program runs as own path, as a file of that user's would be.
void GiveToRunner(const std::string& path) {
  if (IsRoot()) {
    ASSERT_EQ(chown(path.c_str(), kNobody, kNobody), 0) << strerror(errno);
  }
}

void ExpectUnprivilegedCredentials(const std::map<std::string, std::string>& credentials) {
  std::string ids = std::to_string(kNobody);
  ids = ids + " " + ids + " " + ids + " " + ids;
  EXPECT_EQ(Field(credentials, "Uid"), ids);
  EXPECT_EQ(Field(credentials, "Gid"), ids);
  EXPECT_EQ(Field(credentials, "Groups"), "");
}

// The program starts with root's rights (as root, or through a set-uid-root install): it
// must end up as user and group 9999, with no supplementary groups and CAP_DAC_OVERRIDE as
// its only capability, and still copy onto a target owned by someone else.
void ExpectDropsToNobodyAndCopies(RunAs run_as) {
  RunDir dir;
  const std::string bitmap = Bitmap(3000);
  const std::string old_target(5000, 'x');
  WriteFile(dir.Path(kSource), bitmap, 0600);
  WriteFile(dir.Path(kTarget), old_target, 0600);
  ASSERT_EQ(chown(dir.Path(kSource).c_str(), 1234, 1234), 0);
  ASSERT_EQ(chown(dir.Path(kTarget).c_str(), 4321, 4321), 0);

  RunOptions options;
  options.run_as = run_as;
  options.supplementary_groups = {4, 27, 100};
  RunResult run = RunRyxsetup(dir, options);

  EXPECT_EQ(run.exit_status, 0) << run.standard_error;
  EXPECT_EQ(run.standard_error, DropMessage(run.pid));
  ExpectUnprivilegedCredentials(run.credentials);
  EXPECT_EQ(Field(run.credentials, "CapEff"), "0000000000000002");
  EXPECT_EQ(Field(run.credentials, "CapPrm"), "0000000000000002");
  EXPECT_EQ(Field(run.credentials, "CapInh"), "0000000000000000");
  EXPECT_EQ(Field(run.credentials, "CapAmb"), "0000000000000000");
  EXPECT_EQ(run.log, LogOf(run.pid, {"start write", std::string("write done. file: ") + kSource,
                                     "write to qimbo success"}));
  // The bitmap lands at the start; the rest of the partition keeps its old bytes.
  EXPECT_EQ(ReadFile(dir.Path(kTarget)), bitmap + old_target.substr(bitmap.size()));
  struct stat st;
  ASSERT_EQ(stat(dir.Path(kTarget).c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4321u);
}

TEST(RyxsetupPrivilegeDrop, RootDropsToNobodyKeepingOnlyDacOverrideAndCopies) {
  if (!IsRoot()) GTEST_SKIP() << "needs root: the program only drops privileges from root";
  ExpectDropsToNobodyAndCopies(RunAs::kCaller);
}

TEST(RyxsetupPrivilegeDrop, SetuidRootInstallStartedByAUserDropsAllTheSame) {
  if (!IsRoot()) GTEST_SKIP() << "needs root: installing a set-uid-root copy";
  RunDir probe;
  struct statvfs fs;
  ASSERT_EQ(statvfs(probe.path().c_str(), &fs), 0);
  if (fs.f_flag & ST_NOSUID) {
    GTEST_SKIP() << probe.path() << " is on a nosuid mount; set TMPDIR elsewhere";
  }
  ExpectDropsToNobodyAndCopies(RunAs::kSetuidRootInstall);
}

TEST(RyxsetupPrivilegeDrop, FailedStepEndsWithStatus1BeforeAnyCopy) {
  if (!IsRoot()) GTEST_SKIP() << "needs root: the program only drops privileges from root";
  struct Case {
    const char* name;
    std::vector<int> bounding_set_drops;
    UserNamespace user_namespace;
    std::string message;
  };
  const Case kCases[] = {
      {"no CAP_SETGID",
       {CAP_SETGID},
       UserNamespace::kNone,
       "setgroups() failed; errno=" + std::to_string(EPERM) + "\n"},
      {"group 9999 unknown",
       {},
       UserNamespace::kWithoutNobodyGroup,
       "setgid() failed; errno=" + std::to_string(EINVAL) + "\n"},
      {"no CAP_SETUID",
       {CAP_SETUID},
       UserNamespace::kNone,
       "setuid() failed; errno=" + std::to_string(EPERM) + "\n"},
      {"no CAP_DAC_OVERRIDE to keep",
       {CAP_DAC_OVERRIDE},
       UserNamespace::kNone,
       "capset() failed; errno=" + std::to_string(EPERM) + "\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    RunDir dir;
    WriteFile(dir.Path(kSource), Bitmap(100), 0644);
    WriteFile(dir.Path(kTarget), "old bytes", 0644);

    RunOptions options;
    options.run_as = RunAs::kCaller;
    options.bounding_set_drops = c.bounding_set_drops;
    options.user_namespace = c.user_namespace;
    if (LeftOutUnderEmulator(options)) continue;
    RunResult run = RunRyxsetup(dir, options);

    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.standard_error, DropMessage(run.pid) + c.message);
    EXPECT_EQ(run.log, "");
    EXPECT_EQ(ReadFile(dir.Path(kTarget)), "old bytes");
  }
}

TEST(RyxsetupCopy, UnprivilegedUserCopiesWithItsOwnRightsAndNoDropMessage) {
  // Arguments are ignored: the program neither reads them nor refuses them, and copies.
  const std::vector<std::vector<std::string>> argument_lists = {
      {}, {"--help"}, {"other.bmp", "/dev/null"}};
  for (bool close_stdin : {false, true}) {
    for (const std::vector<std::string>& arguments : argument_lists) {
      // With standard input closed the source opens as descriptor 0, a valid descriptor.
      SCOPED_TRACE(close_stdin ? "standard input closed" : "standard input open");
      SCOPED_TRACE(testing::Message() << arguments.size() << " arguments");
      RunDir dir;
      const std::string bitmap = Bitmap(777);
      const std::string old_target(1000, '\xee');
      WriteFile(dir.Path(kSource), bitmap, 0644);
      WriteFile(dir.Path(kTarget), old_target, 0600);
      GiveToRunner(dir.Path(kTarget));

      RunOptions options;
      options.close_stdin = close_stdin;
      options.arguments = arguments;
      RunResult run = RunRyxsetup(dir, options);

      EXPECT_EQ(run.exit_status, 0) << run.standard_error;
      EXPECT_EQ(run.standard_error, "");
      if (IsRoot()) {
        ExpectUnprivilegedCredentials(run.credentials);
        EXPECT_EQ(Field(run.credentials, "CapEff"), "0000000000000000");
      } else {
        EXPECT_EQ(Field(run.credentials, "Uid").substr(0, Field(run.credentials, "Uid").find(' ')),
                  std::to_string(getuid()));
      }
      EXPECT_EQ(run.log, LogOf(run.pid, {"start write", std::string("write done. file: ") + kSource,
                                         "write to qimbo success"}));
      EXPECT_EQ(ReadFile(dir.Path(kTarget)), bitmap + old_target.substr(bitmap.size()));
    }
  }
}

// Runs the program with the shared library preloaded, in front of the sanitizer runtime
// (which would otherwise refuse to start behind it).
void Preload(const char* library, RunOptions* options) {
  options->extra_environment.push_back(std::string("LD_PRELOAD=") + library);
  if (kAddressSanitizer) {
    const char* asan_options = getenv("ASAN_OPTIONS");
    options->extra_environment.push_back(std::string("ASAN_OPTIONS=") +
                                         (asan_options ? asan_options : "") +
                                         ":verify_asan_link_order=0");
  }
}

TEST(RyxsetupCopy, MovesEveryByteThroughInterruptedAndPartialTransfers) {
  RunDir dir;
  const std::string bitmap = Bitmap(1000);
  WriteFile(dir.Path(kSource), bitmap, 0644);
  WriteFile(dir.Path(kTarget), std::string(1200, 'x'), 0600);
  GiveToRunner(dir.Path(kTarget));

  RunOptions options;
  Preload(RYXSETUP_CHUNKED_IO_SHIM, &options);
  RunResult run = RunRyxsetup(dir, options);

  EXPECT_EQ(run.exit_status, 0) << run.standard_error;
  EXPECT_EQ(run.log, LogOf(run.pid, {"start write", std::string("write done. file: ") + kSource,
                                     "write to qimbo success"}));
  EXPECT_EQ(ReadFile(dir.Path(kTarget)), bitmap + std::string(200, 'x'));
}

// Each failing step logs its own record between "start write" and "write to qimbo fail" and
// ends the program with status 1.
TEST(RyxsetupCopy, FailedStepIsLoggedAndEndsWithStatus1) {
  struct Case {
    const char* name;
    void (*prepare)(const RunDir& dir, RunOptions* options);
    std::string record;
    bool target_unchanged;
  };
  static const std::string kOldTarget(4096, 'o');
  const Case kCases[] = {
      {"missing source", [](const RunDir&, RunOptions*) {}, "file open to read failed", true},
      {"source is a directory",
       [](const RunDir& dir, RunOptions*) { mkdir(dir.Path(kSource).c_str(), 0755); },
       "fstat failure", true},
      // Opening a FIFO for reading waits for a writer unless the open does not block.
      {"source is a FIFO without a writer",
       [](const RunDir& dir, RunOptions*) { mkfifo(dir.Path(kSource).c_str(), 0644); },
       "fstat failure", true},
      {"source of 2^31 bytes",
       [](const RunDir& dir, RunOptions*) { WriteSparseFile(dir.Path(kSource), off_t{1} << 31); },
       "fstat failure", true},
      {"source of 2^32 + 10 bytes, not cut to 10",
       [](const RunDir& dir, RunOptions*) {
         WriteSparseFile(dir.Path(kSource), (off_t{1} << 32) + 10);
       },
       "fstat failure", true},
      {"no memory for the bitmap",
       [](const RunDir& dir, RunOptions* options) {
         WriteSparseFile(dir.Path(kSource), off_t{512} << 20);
         if (kAddressSanitizer) {
           // The sanitizer's warning about the failed allocation goes to standard output
           // rather than between the program's records on standard error.
           const char* asan_options = getenv("ASAN_OPTIONS");
           options->extra_environment.push_back(
               std::string("ASAN_OPTIONS=") + (asan_options ? asan_options : "") +
               ":allocator_may_return_null=1:max_allocation_size_mb=64:log_path=stdout");
         } else {
           options->address_space_limit = rlim_t{256} << 20;
         }
       },
       "buffer null", true},
      {"missing target",
       [](const RunDir& dir, RunOptions*) {
         WriteFile(dir.Path(kSource), Bitmap(10), 0644);
         unlink(dir.Path(kTarget).c_str());
       },
       TargetOpenRecord(ENOENT), false},
      {"read-only target",
       [](const RunDir& dir, RunOptions*) {
         WriteFile(dir.Path(kSource), Bitmap(10), 0644);
         chmod(dir.Path(kTarget).c_str(), 0444);
       },
       TargetOpenRecord(EACCES), true},
      {"target is a directory",
       [](const RunDir& dir, RunOptions*) {
         WriteFile(dir.Path(kSource), Bitmap(10), 0644);
         unlink(dir.Path(kTarget).c_str());
         mkdir(dir.Path(kTarget).c_str(), 0755);
       },
       TargetOpenRecord(EISDIR), false},
      {"write stopped short by the file size limit",
       [](const RunDir& dir, RunOptions* options) {
         WriteFile(dir.Path(kSource), Bitmap(3000), 0644);
         options->file_size_limit = 2048;
       },
       "written file size is not same as actual size ", false},
      {"bytes not flushed to the device",
       [](const RunDir& dir, RunOptions* options) {
         WriteFile(dir.Path(kSource), Bitmap(10), 0644);
         Preload(RYXSETUP_FAILING_FSYNC_SHIM, options);
       },
       "fsync failure", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    RunDir dir;
    WriteFile(dir.Path(kTarget), kOldTarget, 0644);
    GiveToRunner(dir.Path(kTarget));
    RunOptions options;
    c.prepare(dir, &options);
    if (LeftOutUnderEmulator(options)) continue;
    RunResult run = RunRyxsetup(dir, options);

    EXPECT_EQ(run.exit_status, 1) << run.standard_error;
    EXPECT_EQ(run.log, LogOf(run.pid, {"start write", c.record, "write to qimbo fail"}));
    if (c.target_unchanged) {
      EXPECT_EQ(ReadFile(dir.Path(kTarget)), kOldTarget);
    }
    if (c.record == TargetOpenRecord(ENOENT)) {
      EXPECT_NE(access(dir.Path(kTarget).c_str(), F_OK), 0) << "the target was created";
    }
  }
}

TEST(RyxsetupCopy, WriteStoppedShortLeavesTheRestOfTheTargetAlone) {
  RunDir dir;
  WriteFile(dir.Path(kSource), Bitmap(3000), 0644);
  WriteFile(dir.Path(kTarget), std::string(4000, 'o'), 0644);
  GiveToRunner(dir.Path(kTarget));
  RunOptions options;
  options.file_size_limit = 2048;
  RunResult run = RunRyxsetup(dir, options);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(ReadFile(dir.Path(kTarget)), Bitmap(3000).substr(0, 2048) + std::string(1952, 'o'));
}

// Holding CAP_DAC_OVERRIDE, the program could read any file: a symbolic link planted at the
// source must not make it copy that file onto the partition.
TEST(RyxsetupCopy, SymbolicLinkAsSourceIsRefused) {
  if (!IsRoot()) GTEST_SKIP() << "needs root: the link must point at a file only root can read";
  RunDir dir;
  WriteFile(dir.Path("secret"), "root's secret", 0600);
  ASSERT_EQ(symlink(dir.Path("secret").c_str(), dir.Path(kSource).c_str()), 0);
  WriteFile(dir.Path(kTarget), "old bytes of the partition", 0644);

  RunOptions options;
  options.run_as = RunAs::kCaller;
  RunResult run = RunRyxsetup(dir, options);

  EXPECT_EQ(run.exit_status, 1) << run.standard_error;
  EXPECT_EQ(Field(run.credentials, "CapEff"), "0000000000000002");
  EXPECT_EQ(run.log,
            LogOf(run.pid, {"start write", "file open to read failed", "write to qimbo fail"}));
  EXPECT_EQ(ReadFile(dir.Path(kTarget)), "old bytes of the partition");
}

// A source whose reported size is more than it holds: sysfs attributes report 4096 bytes and
// hold a few.
TEST(RyxsetupCopy, SourceShorterThanItsSizeIsAShortRead) {
  if (!IsRoot()) GTEST_SKIP() << "needs root: bind-mounting a sysfs file over the source";
  const char kShortFile[] = "/sys/kernel/uevent_seqnum";
  struct stat st;
  if (stat(kShortFile, &st) != 0 || st.st_size <= static_cast<off_t>(ReadFile(kShortFile).size())) {
    GTEST_SKIP() << kShortFile << " is missing or holds as much as its size says";
  }
  RunDir dir;
  WriteFile(dir.Path(kSource), "", 0644);  // the mount point
  WriteFile(dir.Path(kTarget), "old bytes", 0644);
  GiveToRunner(dir.Path(kTarget));

  RunOptions options;
  options.bind_over_source = kShortFile;
  RunResult run = RunRyxsetup(dir, options);

  EXPECT_EQ(run.exit_status, 1) << run.standard_error;
  EXPECT_EQ(run.log, LogOf(run.pid, {"start write", "read file length doesn't match given size",
                                     "write to qimbo fail"}));
  EXPECT_EQ(ReadFile(dir.Path(kTarget)), "old bytes");
}

// The installed program keeps the device's paths; on a machine without them it fails cleanly.
TEST(RyxsetupShipped, KeepsTheDevicePaths) {
  const char kDeviceSource[] = "/data/data/com.kestrova.pintars/ryx.bmp";
  const char kDeviceTarget[] = "/dev/block/platform/f9824900.sdhci/by-name/qimbo";
  std::string binary = ReadFile(RYXSETUP_SHIPPED_FILE);
  EXPECT_NE(binary.find(kDeviceSource), std::string::npos);
  EXPECT_NE(binary.find(kDeviceTarget), std::string::npos);

  if (access(kDeviceSource, F_OK) == 0) GTEST_SKIP() << "this machine has the device's bitmap";
  RunDir dir;
  RunOptions options;
  options.binary = RYXSETUP_SHIPPED_BINARY;
  Preload(RYXSETUP_DEBUG_RECORDS_SHIM, &options);
  RunResult run = RunRyxsetup(dir, options);
  EXPECT_EQ(run.exit_status, 1) << run.standard_error;
  EXPECT_EQ(run.log,
            LogOf(run.pid, {"start write", "file open to read failed", "write to qimbo fail"}));
}

}  // namespace
