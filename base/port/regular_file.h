// Opening a file to read that must be a regular file, without ever waiting in open(): a FIFO
// without a writer or a device that blocks is refused instead of hanging the caller. Files
// read together (a model's two files) can be opened in one descriptor of their folder, so
// that they come from one version of it.
//
// Thread-safe: any thread may call the functions at any time; a FolderOfFiles is used by one
// thread at a time.
#ifndef BASE_PORT_REGULAR_FILE_H_
#define BASE_PORT_REGULAR_FILE_H_

#include <stdint.h>

#include <string>

namespace base {

// Opens path read-only with a non-blocking open, keeps it only when it is a regular file, and
// switches the descriptor back to blocking reads. Returns the descriptor (close-on-exec; the
// caller closes it) and, when size is not null, the size of the file opened, taken from its
// descriptor, in *size. Returns -1 when the file cannot be opened or is no regular file (a
// directory, FIFO, device or socket); *why, when not null, then says which: "cannot be opened
// (<the system's text>)" or "is not a regular file". Setting *why may throw std::bad_alloc,
// only once nothing is held open.
int OpenRegularFileForReading(const std::string& path, int64_t* size, std::string* why);

// As OpenRegularFileForReading, for path taken relative to the folder descriptor dir_fd when
// it is relative (as openat() takes it; AT_FDCWD: the current folder).
int OpenRegularFileForReadingAt(int dir_fd, const char* path, int64_t* size, std::string* why);

// The folder of two files that are read together, opened once. Each path is looked up as
// <folder>/<name>: where both paths have the same folder part (the text before the last "/";
// none: the current folder) and a name after it, that folder is opened once (a descriptor
// that reads nothing, following symbolic links) and each file is then opened in it by its
// name. Both files then come from the folder that the folder part named at that one instant,
// even when it is switched to another folder while they are opened (a symbolic link renamed
// over the old one, the usual way to change several files to a new version at once). Where
// the folder parts differ, or the folder cannot be opened (it is missing, say), each file is
// looked up by its full path, and fails as that lookup fails.
class FolderOfFiles {
 public:
  // No folder: every file is looked up by its path.
  FolderOfFiles() = default;
  FolderOfFiles(const std::string& first, const std::string& second);
  ~FolderOfFiles();

  FolderOfFiles(const FolderOfFiles&) = delete;
  FolderOfFiles& operator=(const FolderOfFiles&) = delete;

  // Whether the folder was opened, so that the files come from it.
  bool shared() const { return fd_ >= 0; }

  // The descriptor and the name by which to open path (one of the two, or any other path of
  // their folder part) with an openat()-like call: the folder and path's name after its last
  // "/" when the folder is shared, else AT_FDCWD and path itself. The name points into path.
  int dir_fd() const;
  const char* NameOf(const std::string& path) const;

 private:
  int fd_ = -1;  // the folder, or -1
};

}  // namespace base

#endif  // BASE_PORT_REGULAR_FILE_H_
