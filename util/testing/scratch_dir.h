// Test support: a scratch directory for the files a test, benchmark or fuzz target writes.
//
// Threads: a ScratchDir is used by one thread at a time; distinct directories are independent.
#ifndef UTIL_TESTING_SCRATCH_DIR_H_
#define UTIL_TESTING_SCRATCH_DIR_H_

#include <string>

namespace lumenta_test {

// A fresh directory under $TMPDIR (or /tmp when it is unset or empty), removed with everything
// in it when the object goes (walked and unlinked here, no shell involved). Symbolic links
// inside are removed, never followed. A directory that cannot be made ends the process with a
// message: nothing that needs one can go on without it.
class ScratchDir {
 public:
  // `prefix` starts the directory's name, so a leftover one says who made it.
  explicit ScratchDir(const std::string& prefix = "lumenta");
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + relative.
  std::string Path(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  std::string path_;
};

// Points the symbolic link at link to target in one step, as an app switches a folder to a
// new version: a new link beside it ("<link>.switch") renamed over it. Ends the process with a
// message when either step fails.
void SwitchLink(const std::string& link, const std::string& target);

}  // namespace lumenta_test

#endif  // UTIL_TESTING_SCRATCH_DIR_H_
