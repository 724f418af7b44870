// Test support: running a piece of a test as a user without privileges, so that what a
// permission refuses is refused even when the tests run as root (as CI runs them), who reads
// and searches every file and folder.
#ifndef UTIL_TESTING_ANOTHER_USER_H_
#define UTIL_TESTING_ANOTHER_USER_H_

#include <sys/types.h>

#include <functional>
#include <string>

namespace lumenta_test {

// The user and group work runs as when the test runs as root: nobody and nogroup.
constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;

// Runs work in a child process: as kNobody and kNoGroup, without supplementary groups, when
// this process runs as root, else as this process's user. Files and folders the child must
// reach need to be open to it (chown them to kNobody, or open their modes, when root). Returns
// whether work returned true, with the message work left in *message; when the child cannot
// become nobody, false with a message saying so.
bool RunAsAnotherUser(const std::function<bool(std::string* message)>& work, std::string* message);

}  // namespace lumenta_test

#endif  // UTIL_TESTING_ANOTHER_USER_H_
