#include "tools/entity_tables/entity-table-writer.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "annotation/zephyl/entity-annotator.h"
#include "annotation/zephyl/entity-tables.h"
#include "annotation/zephyl/path.h"
#include "leveldb/comparator.h"
#include "leveldb/env.h"
#include "leveldb/options.h"
#include "leveldb/status.h"
#include "leveldb/table_builder.h"
#include "util/coding/coder.h"

namespace lumenta_vexil {
namespace entity_tables {

namespace {

std::string SystemError(const std::string& path, const char* what, int error) {
  return path + ": " + what + " (" + strerror(error) + ")";
}

// The folder a path lies in, for locking and syncing it.
std::string ParentFolder(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The folders of a run's paths, each open and locked with an exclusive flock until the object
// goes (closing the descriptor releases the lock, on every return path and when the process
// ends). The folder itself is locked, so no lock file is made.
class FolderLocks {
 public:
  FolderLocks() = default;
  ~FolderLocks() {
    for (const Folder& folder : folders_) close(folder.fd);
  }
  FolderLocks(const FolderLocks&) = delete;
  FolderLocks& operator=(const FolderLocks&) = delete;

  // Opens the folder of every path, each once however it is named (a second descriptor of the
  // same folder would wait for this one's lock), and locks them in the order of their device
  // and inode numbers: every run takes any two folders in the same order, so two runs never
  // each hold a folder the other waits for. Waits as long as another run holds one.
  bool Lock(const std::vector<TableFile>& files, std::string* error) {
    for (const TableFile& file : files) {
      const std::string path = ParentFolder(file.path);
      const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0 && errno == EACCES) {
        // The folder is there but may not be read (mode 0333, say): it is the folder that
        // lacks a permission, not the table.
        *error = SystemError(path, "cannot be read", errno) +
                 "; a run needs to read, write and search the folder of its tables (r, w and x)";
        return false;
      }
      if (fd < 0) {
        *error = SystemError(file.path, "cannot be written", errno);
        return false;
      }
      struct stat st;
      if (fstat(fd, &st) != 0) {
        *error = SystemError(path, "cannot be locked", errno);
        close(fd);
        return false;
      }
      const auto same = std::find_if(folders_.begin(), folders_.end(), [&st](const Folder& folder) {
        return folder.device == st.st_dev && folder.inode == st.st_ino;
      });
      if (same != folders_.end()) {
        close(fd);
        file_folders_.push_back(same->fd);
        continue;
      }
      folders_.push_back({path, fd, st.st_dev, st.st_ino});
      file_folders_.push_back(fd);
    }
    std::sort(folders_.begin(), folders_.end(), [](const Folder& a, const Folder& b) {
      return a.device != b.device ? a.device < b.device : a.inode < b.inode;
    });
    for (const Folder& folder : folders_) {
      while (flock(folder.fd, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        *error = SystemError(folder.path, "cannot be locked", errno);
        return false;
      }
    }
    return true;
  }

  // The open folder of the i-th file given to Lock.
  int FolderOf(size_t i) const { return file_folders_[i]; }

  // Syncs every folder, so that the renames in it survive a power loss.
  bool Sync(std::string* error) const {
    for (const Folder& folder : folders_) {
      if (fsync(folder.fd) != 0) {
        *error = SystemError(folder.path, "cannot be synced", errno);
        return false;
      }
    }
    return true;
  }

 private:
  struct Folder {
    std::string path;
    int fd;
    dev_t device;
    ino_t inode;
  };
  std::vector<Folder> folders_;
  std::vector<int> file_folders_;  // the descriptor in folders_ of each file, in order
};

// A new file written through its descriptor, which it closes. Appends are kept until Flush,
// and leveldb's TableBuilder flushes after every data block, so each block (about 1 KB here)
// is one write; the index blocks and footer that finish a table go out together at Sync. Only
// an append that brings what is kept to 64 KB (a large index block) is written at once.
class NewTableFile : public leveldb::WritableFile {
 public:
  NewTableFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  ~NewTableFile() override {
    if (fd_ >= 0) close(fd_);
  }

  leveldb::Status Append(const leveldb::Slice& data) override {
    buffer_.append(data.data(), data.size());
    return buffer_.size() >= kBufferSize ? Flush() : leveldb::Status::OK();
  }
  leveldb::Status Flush() override {
    size_t done = 0;
    while (done < buffer_.size()) {
      const ssize_t wrote = write(fd_, buffer_.data() + done, buffer_.size() - done);
      if (wrote < 0) {
        if (errno == EINTR) continue;
        return leveldb::Status::IOError(SystemError(path_, "cannot be written", errno));
      }
      done += static_cast<size_t>(wrote);
    }
    buffer_.clear();
    return leveldb::Status::OK();
  }
  // Sets the file's permission bits. Called once everything is written: a write by a process
  // without the privilege to keep them clears the set-user-ID and set-group-ID bits.
  leveldb::Status SetMode(mode_t mode) {
    if (fchmod(fd_, mode) == 0) return leveldb::Status::OK();
    return leveldb::Status::IOError(
        SystemError(path_, "cannot be given the old file's permissions", errno));
  }
  leveldb::Status Sync() override {
    leveldb::Status status = Flush();
    if (status.ok() && fsync(fd_) != 0) {
      status = leveldb::Status::IOError(SystemError(path_, "cannot be synced", errno));
    }
    return status;
  }
  leveldb::Status Close() override {
    leveldb::Status status = Flush();
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0 && status.ok()) {
      status = leveldb::Status::IOError(SystemError(path_, "cannot be written", errno));
    }
    return status;
  }

 private:
  static constexpr size_t kBufferSize = 64 << 10;
  const std::string path_;
  int fd_;
  std::string buffer_;
};

// How many fresh names of one kind a run tries beside a path.
constexpr int kFreshNames = 100;

// The fresh names of a kind beside path are this stem followed by n = 0, 1, ...
std::string FreshNameStem(const std::string& path, const char* kind) {
  return path + "." + kind + "-" + std::to_string(getpid()) + "-";
}

// Calls make with the names "<path>.<kind>-<pid>-<n>", n = 0, 1, ..., until it succeeds, or
// fails with another error than EEXIST, or kFreshNames names are taken; stores the last name
// tried in *name. make must never replace what is at a name, so nothing of another run is
// touched. Returns 0 when make succeeded, else the errno of its last failure (EEXIST when
// every name is taken).
template <typename Make>
int MakeUnderFreshName(const std::string& path, const char* kind, std::string* name, Make make) {
  const std::string stem = FreshNameStem(path, kind);
  for (int n = 0; n < kFreshNames; ++n) {
    *name = stem + std::to_string(n);
    if (make(*name)) return 0;
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

// Why MakeUnderFreshName failed, for a message: " (<reason>)", or, when every name was taken,
// which names those are.
std::string WhyNotMade(const std::string& path, const char* kind, int error) {
  if (error != EEXIST) return std::string(" (") + strerror(error) + ")";
  const std::string stem = FreshNameStem(path, kind);
  return ": every name from " + stem + "0 to " + stem + std::to_string(kFreshNames - 1) +
         " is taken";
}

// Creates a file of a name no file has beside path, and stores that name in *new_path.
// O_EXCL makes the file here: open never follows a link or opens a FIFO that someone put
// under the name, and O_NONBLOCK keeps it from waiting all the same.
int CreateNewFileBeside(const std::string& path, const char* kind, mode_t mode,
                        std::string* new_path, int* error) {
  int fd = -1;
  const auto create = [&fd, mode](const std::string& candidate) {
    fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NONBLOCK, mode);
    return fd >= 0;
  };
  *error = MakeUnderFreshName(path, kind, new_path, create);
  return *error == 0 ? fd : -1;
}

// Writes the sorted entries as a table into a new file beside path and syncs it; stores the
// new file's name in *new_path (empty when none was made). The file gets the permission bits
// mode, or keeps those it was created with when mode is negative.
bool WriteNewTableFile(const std::string& path,
                       const std::vector<std::pair<std::string, std::string>>& entries,
                       bool compress, int mode, std::string* new_path, std::string* error) {
  new_path->clear();
  std::string name;
  int why = 0;
  const int fd = CreateNewFileBeside(path, "new", 0644, &name, &why);
  if (fd < 0) {
    *error = path + ": cannot be written" + WhyNotMade(path, "new", why);
    return false;
  }
  *new_path = name;
  NewTableFile file(name, fd);
  leveldb::Options options;
  options.compression = compress ? leveldb::kSnappyCompression : leveldb::kNoCompression;
  // The annotator seeks every run of words of a text, mostly in vain: small blocks with
  // every key a restart point let a seek find its place by binary search alone, without
  // rebuilding prefix-compressed keys one by one. The tables grow by about a third.
  options.block_size = 1024;
  options.block_restart_interval = 1;
  leveldb::TableBuilder builder(options, &file);
  for (const auto& entry : entries) builder.Add(entry.first, entry.second);
  leveldb::Status status = builder.Finish();
  if (status.ok()) status = file.Flush();
  if (status.ok() && mode >= 0) status = file.SetMode(static_cast<mode_t>(mode));
  if (status.ok()) status = file.Sync();
  if (status.ok()) status = file.Close();
  if (!status.ok()) {
    *error = status.ToString();
    return false;
  }
  return true;
}

// Copies what can be read from in to out. Returns 0, or errno with *read_failed set when
// reading failed.
int CopyBytes(int in, int out, bool* read_failed) {
  std::vector<char> buffer(64 << 10);
  for (;;) {
    const ssize_t got = read(in, buffer.data(), buffer.size());
    if (got == 0) return 0;
    if (got < 0) {
      if (errno == EINTR) continue;
      *read_failed = true;
      return errno;
    }
    for (ssize_t done = 0; done < got;) {
      const ssize_t wrote = write(out, buffer.data() + done, static_cast<size_t>(got - done));
      if (wrote >= 0) {
        done += wrote;
      } else if (errno != EINTR) {
        return errno;
      }
    }
  }
}

// Copies what is at path (a symbolic link as a link, never its target) to a name no file has
// beside it ("<path>.old-<pid>-<n>"), which it stores in *copy (empty when none was made).
// A file's copy gets its permission bits and is synced, so that it can stand in for the
// file once the file's name is taken. Returns 0, or errno with *read_failed set when what is
// at path could not be read.
int CopyBeside(const std::string& path, std::string* copy, bool* read_failed) {
  copy->clear();
  *read_failed = false;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    *read_failed = true;
    return errno;
  }
  if (S_ISLNK(st.st_mode)) {
    char target[PATH_MAX];
    const ssize_t length = readlink(path.c_str(), target, sizeof(target) - 1);
    if (length < 0) {
      *read_failed = true;
      return errno;
    }
    target[length] = '\0';
    const auto make_link = [&target](const std::string& candidate) {
      return symlink(target, candidate.c_str()) == 0;
    };
    std::string name;
    const int why = MakeUnderFreshName(path, "old", &name, make_link);
    if (why == 0) *copy = name;
    return why;
  }
  const int in = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (in < 0) {
    *read_failed = true;
    return errno;
  }
  std::string name;
  int why = 0;
  const int out = CreateNewFileBeside(path, "old", 0600, &name, &why);
  if (out >= 0) {
    why = CopyBytes(in, out, read_failed);
    if (why == 0 && fchmod(out, st.st_mode & 07777) != 0) why = errno;
    if (why == 0 && fsync(out) != 0) why = errno;
    if (close(out) != 0 && why == 0) why = errno;
    if (why == 0) {
      *copy = name;
    } else {
      unlink(name.c_str());
    }
  }
  close(in);
  return why;
}

// Gives what is at path (a symbolic link itself, never its target) a second name beside it
// ("<path>.old-<pid>-<n>"), which it stores in *backup; leaves *backup empty when nothing is
// at path. The second name is a hard link where the system allows one, else a copy (see
// CopyBeside), and then *copied is set. A link is refused with EPERM by fs.protected_hardlinks
// (the usual default) when the run neither owns the file nor may read and write it, and on
// file systems without hard links (FAT). Like the new files, a second name never replaces
// anything.
bool KeepOldTable(const std::string& path, std::string* backup, bool* copied, std::string* error) {
  backup->clear();
  *copied = false;
  std::string name;
  const auto link = [&path](const std::string& candidate) {
    return linkat(AT_FDCWD, path.c_str(), AT_FDCWD, candidate.c_str(), 0) == 0;
  };
  const int link_error = MakeUnderFreshName(path, "old", &name, link);
  if (link_error == 0) {
    *backup = name;
    return true;
  }
  if (link_error == ENOENT) return true;
  const std::string not_linked =
      path + ": cannot be linked to a backup beside it" + WhyNotMade(path, "old", link_error);
  if (link_error != EPERM && link_error != EMLINK && link_error != EOPNOTSUPP) {
    *error = not_linked + "; nothing was replaced";
    return false;
  }
  bool read_failed = false;
  const int copy_error = CopyBeside(path, backup, &read_failed);
  if (copy_error == 0) {
    *copied = true;
    return true;
  }
  if (read_failed) {
    *error =
        not_linked + " nor read to copy it (" + strerror(copy_error) + "); nothing was replaced";
    if (copy_error == EACCES) {
      *error += ": a run needs to own each old table, or to be able to read it";
    }
  } else {
    *error = not_linked + " nor copied to one" + WhyNotMade(path, "old", copy_error) +
             "; nothing was replaced";
  }
  return false;
}

// Whether name is "<base>.<kind>-<digits>-<digits>", a name MakeUnderFreshName makes beside
// the path whose last component is base.
bool IsFreshName(const std::string& name, const std::string& base, const char* kind) {
  const std::string start = base + "." + kind + "-";
  if (name.compare(0, start.size(), start) != 0) return false;
  const auto digits = [&name](size_t from, size_t to) {
    return to > from && std::all_of(name.begin() + from, name.begin() + to,
                                    [](char c) { return c >= '0' && c <= '9'; });
  };
  const size_t dash = name.find('-', start.size());
  return dash != std::string::npos && digits(start.size(), dash) && digits(dash + 1, name.size());
}

// Removes, folder by folder in the order of their names, the names this run made of a kind
// ("<path>.<kind>-<pid>-<n>", given in made; removed by name, whatever the folder's listing
// gives) and every name "<path>.<kind>-<digits>-<digits>" the listing of the files' folders
// shows beside their paths (nothing else in the folders). Called under the folder locks, when
// no other run uses such a name: each was made by this run or left by a run that is gone. A
// name that cannot be removed stays; when warnings is not null, it is named there if it is a
// second name (kind "old") and not a folder (no run makes one), and so is each folder that
// cannot be listed, since names left by killed runs may then remain.
void RemoveFreshNames(const std::vector<TableFile>& files, const FolderLocks& locks,
                      const char* kind, const std::vector<std::string>& made,
                      std::vector<std::string>* warnings) {
  const bool second_names = strcmp(kind, "old") == 0;
  std::vector<int> done;
  for (size_t i = 0; i < files.size(); ++i) {
    const int folder = locks.FolderOf(i);
    if (std::find(done.begin(), done.end(), folder) != done.end()) continue;
    done.push_back(folder);
    // The last component of each path in this folder, and what comes before it; the names
    // to remove as messages show them, and in the folder.
    std::vector<std::pair<std::string, std::string>> paths;
    std::vector<std::pair<std::string, std::string>> names;
    for (size_t j = i; j < files.size(); ++j) {
      if (locks.FolderOf(j) != folder) continue;
      const std::string& path = files[j].path;
      const size_t base = path.find_last_of('/') + 1;
      paths.emplace_back(path.substr(0, base), path.substr(base));
      if (j < made.size() && !made[j].empty()) {
        names.emplace_back(made[j], made[j].substr(base));
      }
    }
    // A descriptor of its own: the lock's would share its place in the listing.
    int listing_error = 0;
    DIR* listing = nullptr;
    const int listed = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0) {
      listing_error = errno;
    } else if ((listing = fdopendir(listed)) == nullptr) {
      listing_error = errno;
      close(listed);
    }
    while (listing != nullptr) {
      errno = 0;
      const dirent* entry = readdir(listing);
      if (entry == nullptr) {
        listing_error = errno;
        break;
      }
      const std::string name = entry->d_name;
      // A table this run writes stays, whatever its name.
      if (std::any_of(paths.begin(), paths.end(),
                      [&name](const std::pair<std::string, std::string>& path) {
                        return path.second == name;
                      })) {
        continue;
      }
      for (const auto& path : paths) {
        if (IsFreshName(name, path.second, kind)) names.emplace_back(path.first + name, name);
      }
    }
    if (listing != nullptr) closedir(listing);
    if (listing_error != 0 && warnings != nullptr) {
      warnings->push_back(
          SystemError(ParentFolder(files[i].path), "cannot be listed", listing_error) +
          "; names <table>." + kind + "-<pid>-<n> that killed runs left there may remain");
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    for (const auto& name : names) {
      if (unlinkat(folder, name.second.c_str(), 0) != 0 && errno != EISDIR && second_names &&
          warnings != nullptr) {
        warnings->push_back(SystemError(name.first, "cannot be removed", errno) +
                            "; it holds a replaced table and may be deleted");
      }
    }
  }
}

}  // namespace

bool WriteTableFiles(std::vector<TableFile> files, bool compress, std::string* error,
                     std::vector<std::string>* warnings) {
  const leveldb::Comparator* bytewise = leveldb::BytewiseComparator();
  for (TableFile& file : files) {
    std::sort(file.entries.begin(), file.entries.end(),
              [bytewise](const std::pair<std::string, std::string>& a,
                         const std::pair<std::string, std::string>& b) {
                return bytewise->Compare(a.first, b.first) < 0;
              });
    for (size_t i = 1; i < file.entries.size(); ++i) {
      if (file.entries[i - 1].first == file.entries[i].first) {
        *error = file.path + ": a key is stored twice";
        return false;
      }
    }
  }
  // From here until the folders are synced, no other run writes into them: what this run
  // finds at its paths is what it replaces, and its tables are replaced together.
  FolderLocks locks;
  if (!locks.Lock(files, error)) return false;
  // Every path is looked at before anything is written. stat never waits, whatever the path
  // is; the path itself is only ever linked and renamed over.
  std::vector<int> modes(files.size(), -1);
  for (size_t i = 0; i < files.size(); ++i) {
    struct stat st;
    if (stat(files[i].path.c_str(), &st) == 0) {
      if (!S_ISREG(st.st_mode)) {
        *error = files[i].path + ": is not a regular file";
        return false;
      }
      modes[i] = static_cast<int>(st.st_mode & 07777);
    }
  }
  // New files left by killed runs are of no use to anyone.
  RemoveFreshNames(files, locks, "new", {}, warnings);
  std::vector<std::string> new_paths(files.size());
  std::vector<std::string> backups(files.size());
  // Removes the new files and the backups of the paths from `from` on.
  const auto remove_files = [&new_paths, &backups](size_t from) {
    for (size_t i = from; i < new_paths.size(); ++i) {
      if (!new_paths[i].empty()) unlink(new_paths[i].c_str());
      if (!backups[i].empty()) unlink(backups[i].c_str());
    }
  };
  for (size_t i = 0; i < files.size(); ++i) {
    if (!WriteNewTableFile(files[i].path, files[i].entries, compress, modes[i], &new_paths[i],
                           error)) {
      remove_files(0);
      return false;
    }
  }
  // A second name for every old file, so that a failing rename can put back those replaced
  // before it.
  bool copied_any = false;
  for (size_t i = 0; i < files.size(); ++i) {
    bool copied = false;
    if (!KeepOldTable(files[i].path, &backups[i], &copied, error)) {
      remove_files(0);
      return false;
    }
    copied_any = copied_any || copied;
  }
  // Once a table is renamed over, its copy is the only one of its old table: the copy's name
  // must survive a power loss before then.
  if (copied_any && !locks.Sync(error)) {
    *error += "; nothing was replaced";
    remove_files(0);
    return false;
  }
  for (size_t i = 0; i < files.size(); ++i) {
    if (rename(new_paths[i].c_str(), files[i].path.c_str()) == 0) continue;
    *error = SystemError(files[i].path, "cannot be replaced", errno);
    std::string not_put_back;
    for (size_t j = i; j-- > 0;) {
      const std::string& path = files[j].path;
      if (backups[j].empty()) {
        if (unlink(path.c_str()) != 0) {
          not_put_back +=
              "; " + SystemError(path, "cannot be removed", errno) + ", so it holds the new table";
        }
      } else if (rename(backups[j].c_str(), path.c_str()) != 0) {
        not_put_back += "; " + SystemError(path, "cannot be put back", errno) +
                        ", so it holds the new table; its old table is at " + backups[j];
      }
    }
    *error += not_put_back.empty() ? "; the old tables are as they were" : not_put_back;
    remove_files(i);
    return false;
  }
  // Every old table is replaced: the second names, this run's and those killed runs left,
  // keep nothing that is still needed.
  RemoveFreshNames(files, locks, "old", backups, warnings);
  if (!locks.Sync(error)) {
    *error += "; the new tables are in place but may not survive a power loss";
    return false;
  }
  return true;
}

bool WriteTableFile(const std::string& path,
                    std::vector<std::pair<std::string, std::string>> entries, bool compress,
                    std::string* error, std::vector<std::string>* warnings) {
  std::vector<TableFile> files(1);
  files[0].path = path;
  files[0].entries = std::move(entries);
  return WriteTableFiles(std::move(files), compress, error, warnings);
}

std::string MetadataTableKey(uint64_t entity_key) {
  char buffer[Varint::kMax64];
  return std::string(buffer, Varint::Encode64(buffer, entity_key) - buffer);
}

std::string MiniTableValue(uint8_t score_byte, uint32_t collection_id) {
  char buffer[1 + Varint::kMax32];
  buffer[0] = static_cast<char>(score_byte);
  return std::string(buffer, Varint::Encode32(buffer + 1, collection_id) - buffer);
}

uint8_t ScoreByte(float score) {
  if (!(score > 0)) return 0;
  if (score >= 1) return 255;
  return static_cast<uint8_t>(std::lround(score * 255.0));
}

std::string LookupName(const Normalizer& normalizer, const std::string& display_name) {
  std::string name;
  for (const NormalizedToken& token :
       GetTokens(normalizer.Normalize(display_name, true, nullptr))) {
    if (!name.empty()) name.push_back(' ');
    name += token.text;
  }
  return name;
}

void ShardedSliceWriter::AddName(const std::string& name, const EntityName& entity_name) {
  *names_[name].add_entity_names() = entity_name;
}

void ShardedSliceWriter::AddEntity(uint64_t entity_key, const EntityInfo& info) {
  entities_[entity_key] = info;
}

bool ShardedSliceWriter::Write(const std::string& directory, bool compress, std::string* error,
                               std::vector<std::string>* warnings) const {
  std::vector<std::pair<std::string, std::string>> names;
  for (const auto& name : names_) {
    names.emplace_back(NameTableKey(name.first, hashed_names_), name.second.SerializeAsString());
  }
  std::vector<std::pair<std::string, std::string>> entities;
  for (const auto& entity : entities_) {
    entities.emplace_back(MetadataTableKey(entity.first), entity.second.SerializeAsString());
  }
  std::vector<TableFile> files(2);
  files[0].path = vexil_file::JoinPath(directory, kEntitiesNameTableFilename);
  files[0].entries = std::move(names);
  files[1].path = vexil_file::JoinPath(directory, kEntitiesMetadataTableFilename);
  files[1].entries = std::move(entities);
  return WriteTableFiles(std::move(files), compress, error, warnings);
}

void MiniTableWriter::AddName(const std::string& name, uint8_t score_byte, uint32_t collection_id) {
  values_[name] = MiniTableValue(score_byte, collection_id);
}

bool MiniTableWriter::Write(const std::string& path, bool compress, std::string* error,
                            std::vector<std::string>* warnings) const {
  std::vector<std::pair<std::string, std::string>> entries;
  for (const auto& value : values_) {
    entries.emplace_back(NameTableKey(value.first, hashed_names_), value.second);
  }
  return WriteTableFile(path, std::move(entries), compress, error, warnings);
}

}  // namespace entity_tables
}  // namespace lumenta_vexil
