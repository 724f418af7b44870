// The entity model: read-only LevelDB table files that map normalised names to the entities
// they can denote (name tables) and entity keys to entity records (metadata tables), behind
// the LevelDbModel interface that the entity annotator reads through.
//
// Stored formats (LevelDB table files, bytewise key order, snappy-compressed or not):
// - sharded name table, file "entities_names" of a slice directory: key = the name (normalised
//   tokens joined by single spaces) or, for hashed names, Uint64ToKey(MurmurHash64A(name, seed
//   0)); value = a serialized NameTableEntry.
// - sharded metadata table, file "entities_metadata": key = the entity key as a base-128
//   varint; value = a serialized EntityInfo.
// - mini table, one file per slice: key as for a name table; value = one score byte (score x
//   255), then the collection id as a 32-bit varint; later bytes are ignored.
//
// A table file that cannot be opened as a table, and a stored key or value that does not hold
// what its format says, end the process; the fatal record names the file (C-escaped) and says
// what is wrong with it. A name-table record whose prior is not a finite number parses, but
// cannot be scored: lookups leave it out, and one ERROR record names its table.
//
// Threads: a model is used by one thread at a time (lookups change nothing, but the interface
// promises no more); so is a MiniTableValueDecoder; the key functions keep no state and may be
// called from any thread.
#ifndef ANNOTATION_ZEPHYL_ENTITY_TABLES_H_
#define ANNOTATION_ZEPHYL_ENTITY_TABLES_H_

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "annotation/zephyl/entity-annotator-options_portable_proto.pb.h"
#include "entity-model_portable_proto.pb.h"
#include "leveldb/env.h"
#include "leveldb/table.h"

namespace lumenta_vexil {

// File names of a slice directory's name table and metadata table.
extern const char kEntitiesNameTableFilename[];      // "entities_names"
extern const char kEntitiesMetadataTableFilename[];  // "entities_metadata"

// The entity id of a stored entity key: the key's lowest bit moves to bit 59 and the other
// bits move down by one. Fatal unless key < 2^60.
uint64_t KeyToMid(uint64_t key);

// The name-table key under which name is stored: the name itself, or with hashed the 8 bytes
// of Uint64ToKey (big-endian) of MurmurHash64A of the name with seed 0.
std::string NameTableKey(const std::string& name, bool hashed);

// Reads the collection id of a mini-table value.
class MiniTableValueDecoder {
 public:
  // The value's bytes; they must outlive the decoder.
  MiniTableValueDecoder(const char* data, size_t size) : p_(data), limit_(data + size) {}

  // Skips the score byte and decodes the 32-bit varint after it (at most five bytes, the
  // fifth below 0x10), reading nothing past the value's end; later bytes are ignored. False
  // when the value is shorter than two bytes or the varint is cut off or malformed.
  bool get_varint32(uint32_t* value);

 private:
  const char* p_;
  const char* limit_;
};

// One table holding a looked-up name.
struct NameTableMatch {
  // For a mini model, the slice's path (its table file) and name; empty for a sharded model.
  std::string slice_path;
  std::string slice_name;
  // The entities the name denotes; every EntityName has its prior filled in.
  NameTableEntry entry;
};

// What the entity annotator reads. Lookups create their own iterators and change nothing, but
// a model is used from one thread at a time.
class LevelDbModel {
 public:
  virtual ~LevelDbModel() {}

  // One match per table holding name (exactly, byte for byte), in slice order; empty when no
  // table holds it. A stored value that does not parse is fatal.
  virtual std::vector<NameTableMatch> LookupNameTable(const std::string& name) = 0;

  // Fills *entity_info with the record of the entity key and returns true, or returns false
  // (leaving *entity_info alone) when no table holds it.
  virtual bool LookupMetadataTable(unsigned long long key, EntityInfo* entity_info) = 0;

  // The names whose collection id is in collection_ids (mini models only).
  virtual std::set<std::string> QueryMiniNameTable(const std::set<int>& collection_ids) = 0;

  // The entity ids (see KeyToMid) of every entity of the model.
  virtual std::unordered_set<uint64_t> GetMidsInModel() = 0;
};

// One open table file. The table reads through the file, so it is destroyed first.
struct LevelDbTable {
  LevelDbTable() = default;
  LevelDbTable(LevelDbTable&& other) = default;
  LevelDbTable& operator=(LevelDbTable&& other) {
    table.reset();
    path = std::move(other.path);
    file = std::move(other.file);
    table = std::move(other.table);
    return *this;
  }

  std::string path;  // the file's path, which fatal records about its contents name
  std::unique_ptr<leveldb::RandomAccessFile> file;
  std::unique_ptr<leveldb::Table> table;
};

// One open mini table with the slice it came from.
struct MiniLevelDbTableWrapper {
  MiniLevelDbTableWrapper() = default;
  MiniLevelDbTableWrapper(MiniLevelDbTableWrapper&& other) = default;
  MiniLevelDbTableWrapper& operator=(MiniLevelDbTableWrapper&& other) {
    table.reset();
    slice_path = std::move(other.slice_path);
    slice_name = std::move(other.slice_name);
    file = std::move(other.file);
    table = std::move(other.table);
    return *this;
  }

  std::string slice_path;
  std::string slice_name;
  std::unique_ptr<leveldb::RandomAccessFile> file;
  std::unique_ptr<leveldb::Table> table;
};

// A name table and a metadata table per model slice.
class ShardedLevelDbTable : public LevelDbModel {
 public:
  // Opens, for every model slice (options.model_slices) in order, the files "entities_names"
  // and "entities_metadata" of the slice directory (ModelSlice.path) through env; names are
  // hashed when options.hashed_names is set. Fatal when env is null or a file cannot be opened as
  // a table; the record names the file (C-escaped) and the reason (env's status).
  //
  // Through a TableFileEnv (the engine's), both files of a slice are opened in one descriptor
  // of the slice directory (base::FolderOfFiles): a slice directory switched to another
  // version while they are opened gives both tables of one version. Each table is read with
  // the size of the file opened, so a table renamed over its path meanwhile is read whole.
  static std::unique_ptr<ShardedLevelDbTable> FromOptions(const EntityAnnotatorOptions& options,
                                                          leveldb::Env* env);

  ShardedLevelDbTable(std::vector<LevelDbTable> name_tables,
                      std::vector<LevelDbTable> metadata_tables, bool hashed_names);

  // An EntityName stored with quantized_prior but without prior gets
  // prior = quantized_prior / 127. An EntityName whose prior is then not a finite number (NaN,
  // an infinity) cannot be scored: it is left out of its match (the name's other entities
  // stay), and the first time a table gives one, an ERROR record names the table (C-escaped),
  // the name and the prior. The process goes on.
  std::vector<NameTableMatch> LookupNameTable(const std::string& name) override;
  // The first slice in order that holds the key wins.
  bool LookupMetadataTable(unsigned long long key, EntityInfo* entity_info) override;
  // Always fatal: only a mini model can answer it.
  std::set<std::string> QueryMiniNameTable(const std::set<int>& collection_ids) override;
  // Scans every metadata table. A key that is not a valid varint is skipped with a warning; a
  // key of 2^60 or more is fatal.
  std::unordered_set<uint64_t> GetMidsInModel() override;

 private:
  std::vector<LevelDbTable> name_tables_;
  std::vector<LevelDbTable> metadata_tables_;
  bool hashed_names_;
  // Per name table: whether its ERROR record about priors that are not numbers is written.
  std::vector<bool> bad_prior_reported_;
};

// One small table per model slice, whose values hold a score and a collection id. In a mini
// model the entity key of a name is its collection id.
class MiniLevelDbTable : public LevelDbModel {
 public:
  // Opens, for every model slice in order, the file ModelSlice.path names, keeping the
  // slice's path and name. Fatal when env is null or a file cannot be opened as a table, as for
  // a sharded model; through a TableFileEnv each table is read with the size of the file
  // opened, as there.
  static std::unique_ptr<MiniLevelDbTable> FromOptions(const EntityAnnotatorOptions& options,
                                                       leveldb::Env* env);

  MiniLevelDbTable(std::vector<MiniLevelDbTableWrapper> tables, bool hashed_names);

  // Each match holds one EntityName: prior = score byte / 255, key = the collection id. A
  // value without a complete, valid varint after the score byte is fatal.
  std::vector<NameTableMatch> LookupNameTable(const std::string& name) override;
  // Reads nothing: sets the record's collection_id to key truncated to 32 bits and
  // returns true.
  bool LookupMetadataTable(unsigned long long key, EntityInfo* entity_info) override;
  // Scans every table; the names come out ordered and without duplicates. Fatal for a model
  // with hashed names and for a value without a valid collection id.
  std::set<std::string> QueryMiniNameTable(const std::set<int>& collection_ids) override;
  // Always empty.
  std::unordered_set<uint64_t> GetMidsInModel() override;

 private:
  std::vector<MiniLevelDbTableWrapper> tables_;
  bool hashed_names_;
};

}  // namespace lumenta_vexil

#endif  // ANNOTATION_ZEPHYL_ENTITY_TABLES_H_
