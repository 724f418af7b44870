/*
 * Makes a uniquely named directory under TMPDIR, or /tmp when that is unset or empty, and removes
 * it with its contents on destruction; SwitchLink repoints a symbolic link in one step.
 */
#include "util/testing/scratch_dir.h"

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace lumenta_test {

ScratchDir::ScratchDir(const std::string& prefix) {
  const char* tmp = getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + prefix + ".XXXXXX";
  // mkdtemp fills in the XXXXXX in place, so it needs a writable NUL-terminated copy.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) {
    fprintf(stderr, "cannot make a scratch directory %s: %s\n", pattern.c_str(), strerror(errno));
    abort();
  }
  path_ = buffer.data();
}

ScratchDir::~ScratchDir() {
  // Children before their directory; FTW_PHYS removes a link, not what it points at.
  nftw(
      path_.c_str(),
      [](const char* path, const struct stat*, int, struct FTW*) { return remove(path); }, 16,
      FTW_DEPTH | FTW_PHYS);
}

void SwitchLink(const std::string& link, const std::string& target) {
  const std::string next = link + ".switch";
  // rename puts the new link over the old one atomically, so a reader sees either target, never no
  // link.
  if (symlink(target.c_str(), next.c_str()) != 0 || rename(next.c_str(), link.c_str()) != 0) {
    fprintf(stderr, "cannot point %s at %s: %s\n", link.c_str(), target.c_str(), strerror(errno));
    abort();
  }
}

}  // namespace lumenta_test
