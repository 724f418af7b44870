/*
 * Starts a program with posix_spawnp, its standard input and output joined to this process by two
 * close-on-exec pipes, feeds the input and collects the output in one poll loop until the output
 * ends, then reaps the program. A failure before the program starts returns exit status -1 and no
 * output.
 */
#include "util/testing/run_command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace lumenta_test {

CommandResult RunCommand(const std::vector<std::string>& argv, const std::string& input,
                         bool merge_stderr) {
  CommandResult result;
  if (argv.empty()) return result;
  int in_pipe[2], out_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) != 0) return result;
  if (pipe2(out_pipe, O_CLOEXEC) != 0) {
    close(in_pipe[0]);
    close(in_pipe[1]);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 gives the child descriptors 0 and 1 without close-on-exec, so only these copies of the
  // pipes survive the exec.
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  if (merge_stderr) posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 2);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  // SIGPIPE is ignored here (below) but keeps its default action in the program.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t default_signals;
  sigemptyset(&default_signals);
  sigaddset(&default_signals, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &default_signals);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // The child's ends are closed here so that the output reaches end of file once the program
  // exits.
  close(in_pipe[0]);
  close(out_pipe[1]);
  if (spawned != 0) {
    close(in_pipe[1]);
    close(out_pipe[0]);
    return result;
  }

  // Feeds the input and drains the output together, so neither side waits on a full pipe.
  // A program that stops reading early must not end this one through SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  // Non-blocking, so a write larger than the pipe's free space returns part way instead of
  // stalling while the output fills up.
  fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);
  size_t written = 0;
  if (input.empty()) {
    close(in_pipe[1]);
    in_pipe[1] = -1;
  }
  char buffer[1 << 16];
  for (;;) {
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {in_pipe[1], POLLOUT, 0}};
    if (poll(fds, in_pipe[1] >= 0 ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (in_pipe[1] >= 0 && fds[1].revents != 0) {
      const ssize_t n = write(in_pipe[1], input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      // Any write error other than a retry closes the input early; the loop keeps reading what the
      // program printed.
      if ((n < 0 && errno != EINTR && errno != EAGAIN) || written == input.size()) {
        close(in_pipe[1]);
        in_pipe[1] = -1;
      }
    }
    if (fds[0].revents != 0) {
      const ssize_t n = read(out_pipe[0], buffer, sizeof(buffer));
      if (n == 0 || (n < 0 && errno != EINTR)) break;
      if (n > 0) result.output.append(buffer, static_cast<size_t>(n));
    }
  }
  if (in_pipe[1] >= 0) close(in_pipe[1]);
  close(out_pipe[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A program ended by a signal gives -1, as one that never started.
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace lumenta_test
