/*
 * Replaces the C library's open and openat for the whole program; both read the optional mode and
 * go through HookedOpenAt, which runs an armed action once around the openat system call.
 * ScopedOpenHook sets the shared suffix, timing and action under g_mu; g_armed lets opens skip the
 * lock while nothing is armed, and g_fired records that the action ran.
 */
#include "util/testing/open_hook.h"

#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <utility>

#include "util/testing/open_mode.h"

namespace lumenta_test {
namespace {

std::mutex g_mu;
std::atomic<bool> g_armed{false};
std::atomic<bool> g_fired{false};
std::string g_suffix;            // guarded by g_mu
ScopedOpenHook::When g_when;     // guarded by g_mu
std::function<void()> g_action;  // guarded by g_mu

// The armed action when path ends with the suffix, disarmed so that it runs once; else empty.
std::function<void()> TakeAction(const char* path, ScopedOpenHook::When when) {
  // Checked without the lock first, then again under it, since another thread's open may have
  // taken the action in between.
  if (!g_armed.load(std::memory_order_acquire) || path == nullptr) return {};
  std::lock_guard<std::mutex> lock(g_mu);
  const std::string text(path);
  if (!g_armed.load(std::memory_order_relaxed) || g_when != when || text.size() < g_suffix.size() ||
      text.compare(text.size() - g_suffix.size(), g_suffix.size(), g_suffix) != 0) {
    return {};
  }
  // Disarmed before the action runs, so an open the action makes itself does not run it again; the
  // action runs after the lock is released.
  g_armed.store(false, std::memory_order_relaxed);
  return std::move(g_action);
}

// Runs what is armed around the open itself, keeping the open's errno.
int HookedOpenAt(int dir_fd, const char* path, int flags, mode_t mode) {
  if (std::function<void()> before = TakeAction(path, ScopedOpenHook::kBefore)) {
    before();
    g_fired = true;
  }
  // The system call itself, since calling openat here would call this file's openat again.
  const int fd = static_cast<int>(syscall(SYS_openat, dir_fd, path, flags, mode));
  // Saved before the after action, which may change errno.
  const int error = errno;
  if (std::function<void()> after = TakeAction(path, ScopedOpenHook::kAfter)) {
    after();
    g_fired = true;
  }
  errno = error;
  return fd;
}

}  // namespace

ScopedOpenHook::ScopedOpenHook(std::string suffix, When when, std::function<void()> action) {
  std::lock_guard<std::mutex> lock(g_mu);
  if (g_armed.load(std::memory_order_relaxed)) abort();  // one hook at a time
  g_suffix = std::move(suffix);
  g_when = when;
  g_action = std::move(action);
  g_fired = false;
  g_armed.store(true, std::memory_order_release);
}

ScopedOpenHook::~ScopedOpenHook() {
  std::lock_guard<std::mutex> lock(g_mu);
  g_armed.store(false, std::memory_order_relaxed);
  g_action = nullptr;
}

bool ScopedOpenHook::fired() const { return g_fired; }

}  // namespace lumenta_test

extern "C" int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = lumenta_test::ModeArgument(flags, args);
  va_end(args);
  return lumenta_test::HookedOpenAt(AT_FDCWD, path, flags, mode);
}

extern "C" int openat(int dir_fd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = lumenta_test::ModeArgument(flags, args);
  va_end(args);
  return lumenta_test::HookedOpenAt(dir_fd, path, flags, mode);
}
