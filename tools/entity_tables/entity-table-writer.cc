#include "tools/entity_tables/entity-table-writer.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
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

// The folder a path lies in, for syncing it after a rename.
std::string ParentFolder(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// A new file written through its descriptor, which it closes. Appends are gathered into
// writes of up to 64 KB.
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

// Creates a file of a name no file has beside path, and stores that name in *new_path.
// O_EXCL makes the file here: open never follows a link or opens a FIFO that someone put
// under the name, and O_NONBLOCK keeps it from waiting all the same.
int CreateNewFileBeside(const std::string& path, std::string* new_path, std::string* error) {
  const std::string stem = path + ".new-" + std::to_string(getpid()) + "-";
  for (int n = 0;; ++n) {
    *new_path = stem + std::to_string(n);
    const int fd =
        open(new_path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd >= 0) return fd;
    if (errno != EEXIST || n == 99) {
      *error = SystemError(path, "cannot be written", errno);
      return -1;
    }
  }
}

// Writes the sorted entries as a table into a new file beside path and syncs it; stores the
// new file's name in *new_path (empty when none was made).
bool WriteNewTableFile(const std::string& path,
                       const std::vector<std::pair<std::string, std::string>>& entries,
                       bool compress, std::string* new_path, std::string* error) {
  new_path->clear();
  std::string name;
  const int fd = CreateNewFileBeside(path, &name, error);
  if (fd < 0) return false;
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
  if (status.ok()) status = file.Sync();
  if (status.ok()) status = file.Close();
  if (!status.ok()) {
    *error = status.ToString();
    return false;
  }
  return true;
}

bool SyncFolder(const std::string& folder, std::string* error) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    *error = SystemError(folder, "cannot be opened to sync", errno);
    return false;
  }
  const bool synced = fsync(fd) == 0;
  if (!synced) *error = SystemError(folder, "cannot be synced", errno);
  close(fd);
  return synced;
}

}  // namespace

bool WriteTableFiles(std::vector<TableFile> files, bool compress, std::string* error) {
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
  // Every path is looked at before anything is written. stat never waits, whatever the path
  // is; the path itself is only ever renamed over.
  for (const TableFile& file : files) {
    struct stat st;
    if (stat(file.path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      *error = file.path + ": is not a regular file";
      return false;
    }
  }
  std::vector<std::string> new_paths(files.size());
  // Removes the new files not renamed yet.
  const auto remove_new_files = [&new_paths](size_t from) {
    for (size_t i = from; i < new_paths.size(); ++i) {
      if (!new_paths[i].empty()) unlink(new_paths[i].c_str());
    }
  };
  for (size_t i = 0; i < files.size(); ++i) {
    if (!WriteNewTableFile(files[i].path, files[i].entries, compress, &new_paths[i], error)) {
      remove_new_files(0);
      return false;
    }
  }
  std::vector<std::string> folders;
  for (size_t i = 0; i < files.size(); ++i) {
    if (rename(new_paths[i].c_str(), files[i].path.c_str()) != 0) {
      *error = SystemError(files[i].path, "cannot be replaced", errno);
      remove_new_files(i);
      return false;
    }
    const std::string folder = ParentFolder(files[i].path);
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
      folders.push_back(folder);
    }
  }
  for (const std::string& folder : folders) {
    if (!SyncFolder(folder, error)) return false;
  }
  return true;
}

bool WriteTableFile(const std::string& path,
                    std::vector<std::pair<std::string, std::string>> entries, bool compress,
                    std::string* error) {
  std::vector<TableFile> files(1);
  files[0].path = path;
  files[0].entries = std::move(entries);
  return WriteTableFiles(std::move(files), compress, error);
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

bool ShardedSliceWriter::Write(const std::string& directory, bool compress,
                               std::string* error) const {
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
  return WriteTableFiles(std::move(files), compress, error);
}

void MiniTableWriter::AddName(const std::string& name, uint8_t score_byte, uint32_t collection_id) {
  values_[name] = MiniTableValue(score_byte, collection_id);
}

bool MiniTableWriter::Write(const std::string& path, bool compress, std::string* error) const {
  std::vector<std::pair<std::string, std::string>> entries;
  for (const auto& value : values_) {
    entries.emplace_back(NameTableKey(value.first, hashed_names_), value.second);
  }
  return WriteTableFile(path, std::move(entries), compress, error);
}

}  // namespace entity_tables
}  // namespace lumenta_vexil
