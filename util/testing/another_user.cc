/*
 * Runs work in a forked child that, when started as root, first drops to kNobody and kNoGroup with
 * no supplementary groups; the child writes its message to a pipe and exits with 0 only when work
 * returned true.
 */
#include "util/testing/another_user.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lumenta_test {

bool RunAsAnotherUser(const std::function<bool(std::string* message)>& work, std::string* message) {
  message->clear();
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) {
    *message = "cannot make a pipe to the child";
    return false;
  }
  const pid_t child = fork();
  if (child < 0) {
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    *message = "cannot start a child";
    return false;
  }
  if (child == 0) {
    close(pipe_fds[0]);
    std::string text;
    bool done = false;
    // Groups go first: once the user is no longer root, setgroups and setresgid would be refused.
    if (geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setresgid(kNoGroup, kNoGroup, kNoGroup) != 0 ||
         setresuid(kNobody, kNobody, kNobody) != 0)) {
      text = "cannot become nobody";
    } else {
      done = work(&text);
    }
    if (write(pipe_fds[1], text.data(), text.size()) < 0) _exit(3);
    _exit(done ? 0 : 1);
  }
  // Otherwise the reads below never see end of file.
  close(pipe_fds[1]);
  char buffer[1024];
  for (ssize_t got; (got = read(pipe_fds[0], buffer, sizeof(buffer))) > 0;) {
    message->append(buffer, static_cast<size_t>(got));
  }
  close(pipe_fds[0]);
  int status = 0;
  if (waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace lumenta_test
