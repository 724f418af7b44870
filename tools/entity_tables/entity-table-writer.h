// Writes entity tables: LevelDB table files in the formats the entity annotator reads (see
// annotation/zephyl/entity-tables.h), through leveldb's TableBuilder with keys in bytewise
// order. Nothing goes through leveldb::DB, whose files hold internal keys.
//
// Threads: a writer is used by one thread at a time; distinct writers of distinct files are
// independent. Runs of WriteTableFiles that write into one folder, from any threads or
// processes, take turns (see WriteTableFiles).
#ifndef TOOLS_ENTITY_TABLES_ENTITY_TABLE_WRITER_H_
#define TOOLS_ENTITY_TABLES_ENTITY_TABLE_WRITER_H_

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "annotation/zephyl/normalizer.h"
#include "entity-model_portable_proto.pb.h"

namespace lumenta_vexil {
namespace entity_tables {

// One table file to write: its path and its entries, in any order.
struct TableFile {
  std::string path;
  std::vector<std::pair<std::string, std::string>> entries;
};

// Writes the table files together, each holding its entries sorted by key bytewise (varint
// keys do not sort numerically), in blocks of about 1 KB with every key a restart point (fast
// seeks). Blocks are snappy-compressed when compress is set.
//
// Runs on one folder take turns. Before it looks at any path, a run takes an exclusive flock
// on the folder of each path (the folder itself, opened read-only: no lock file is made), in
// the order of the folders' device and inode numbers, so that two runs never each hold a
// folder the other waits for; it holds them until the folders are synced, and releases them
// on every return. A run waits, without bound, while another holds one of its folders. The
// lock keeps out only those who take it (other runs of this writer).
//
// A file is never written in place. Each table goes to a new file beside its path
// ("<path>.new-<pid>-<n>"), which is given the permission bits of the file it replaces (of
// the target when the path is a symbolic link; 0644 less the umask when there is none) and
// synced. Only when every table is complete is each old file given a second name beside it
// ("<path>.old-<pid>-<n>"): a hard link or, where the system refuses the link (EPERM from
// fs.protected_hardlinks when the run neither owns the old file nor may read and write it,
// or on a file system without hard links; EMLINK; EOPNOTSUPP), a copy with the old file's
// permission bits (a symbolic link is copied as a link), synced with its folder before the
// first rename. A run therefore needs to own each old file or to be able to read it. Then
// the new files are renamed over their paths, in the order given, the second names removed
// and the folders synced. So a process that has an old file open or mapped (a serving engine)
// keeps reading the old bytes, and a failure before the renames (a second name that cannot be
// made included) leaves every old file as it was and removes the files the run made. A rename
// that fails puts back the old file of every path renamed before it (from its link or copy; a
// path that had none is removed again), removes the run's other files, and leaves the old
// tables as they were. A symbolic link at a path is replaced by the new file, and put back as
// the link; its target stays as it was.
//
// While a run holds the folders, every "<path>.new-<digits>-<digits>" and
// "<path>.old-<digits>-<digits>" beside its paths (and nothing else in the folders) was left
// by a run that is gone (killed), whatever its process id. The run removes such new files
// before it writes, and such second names once its renames have succeeded, never before: one
// may hold the only copy of an old table. It finds them in a listing of the folders; its own
// second names it removes by name, listed or not. A name that cannot be removed (a folder)
// stays.
//
// A run needs to read, write and search (r, w and x) the folder of each path: it opens the
// folder for reading to lock and list it. Returns false with a message in *error, having
// written nothing, when a folder may not be read: "<folder>: cannot be read (Permission
// denied); a run needs to read, write and search the folder of its tables (r, w and x)";
// when a key repeats within a file, or when a path exists and is not a regular file (a
// directory, FIFO, device or socket; the path is never opened, so nothing waits): "<path>: is
// not a regular file". Returns false
// with a message when a file cannot be written, given its second name or renamed; when the
// 100 fresh names a run tries for one are all taken, the message says "every name from
// <path>.<new or old>-<pid>-0 to <path>.<new or old>-<pid>-99 is taken". An old file that
// can be neither linked nor copied gives "<path>: cannot be linked to a backup beside it
// (<reason>) nor read to copy it (<reason>); nothing was replaced" (followed by what a run
// needs when reading was not permitted), or "... nor copied to one (<reason>) ...". A failing
// rename's message ends "; the old tables are as they were", or, for each path whose
// old file could not be put back, says that the path holds its new table and where its old
// table is kept. Returns false when a folder cannot be synced after the renames:
// "<folder>: cannot be synced (<reason>); the new tables are in place but may not survive a
// power loss".
//
// When warnings is not null, a run whose renames succeeded appends to it each second name
// (its own, or one a killed run left) that it could not remove: "<path>.old-<pid>-<n>: cannot
// be removed (<reason>); it holds a replaced table and may be deleted". A run, whether it
// succeeds or fails, appends each folder it could not list for the names killed runs left:
// "<folder>: cannot be listed (<reason>); names <table>.<new or old>-<pid>-<n> that killed
// runs left there may remain".
bool WriteTableFiles(std::vector<TableFile> files, bool compress, std::string* error,
                     std::vector<std::string>* warnings = nullptr);

// WriteTableFiles of one file.
bool WriteTableFile(const std::string& path,
                    std::vector<std::pair<std::string, std::string>> entries, bool compress,
                    std::string* error, std::vector<std::string>* warnings = nullptr);

// The metadata-table key of an entity key: its base-128 varint.
std::string MetadataTableKey(uint64_t entity_key);

// A mini-table value: the score byte, then the collection id as a 32-bit varint.
std::string MiniTableValue(uint8_t score_byte, uint32_t collection_id);

// The score byte that stands for a score in [0, 1]: round(score x 255), clamped.
uint8_t ScoreByte(float score);

// The form under which the annotator looks a display name up: the case-folded, normalised
// name's tokens (runs of ASCII letters and digits) joined by single spaces. "Côte d'Ivoire"
// gives "cote d ivoire". Empty when the name has no token.
std::string LookupName(const Normalizer& normalizer, const std::string& display_name);

// The two tables of one sharded model slice.
class ShardedSliceWriter {
 public:
  explicit ShardedSliceWriter(bool hashed_names) : hashed_names_(hashed_names) {}

  // Adds an entity the name (already in lookup form) can denote; a name collects every
  // EntityName added for it, in order.
  void AddName(const std::string& name, const EntityName& entity_name);
  // Sets the metadata record of an entity key, replacing an earlier one.
  void AddEntity(uint64_t entity_key, const EntityInfo& info);

  // Writes "entities_names" and "entities_metadata" into directory, which must exist, both
  // through one WriteTableFiles: neither file is replaced unless both are written.
  bool Write(const std::string& directory, bool compress, std::string* error,
             std::vector<std::string>* warnings = nullptr) const;

 private:
  bool hashed_names_;
  std::map<std::string, NameTableEntry> names_;
  std::map<uint64_t, EntityInfo> entities_;
};

// One mini table.
class MiniTableWriter {
 public:
  explicit MiniTableWriter(bool hashed_names) : hashed_names_(hashed_names) {}

  // Stores the name (in lookup form) with its score byte and collection id, replacing an
  // earlier value for the same name.
  void AddName(const std::string& name, uint8_t score_byte, uint32_t collection_id);

  // Writes the table at path through WriteTableFile.
  bool Write(const std::string& path, bool compress, std::string* error,
             std::vector<std::string>* warnings = nullptr) const;

 private:
  bool hashed_names_;
  std::map<std::string, std::string> values_;
};

}  // namespace entity_tables
}  // namespace lumenta_vexil

#endif  // TOOLS_ENTITY_TABLES_ENTITY_TABLE_WRITER_H_
