// Fuzz support for the entity tables: LevelDB table files built and read in memory, so that a
// fuzz input becomes the values of real tables without touching the disk; and the tables of
// a few fixed entities written to files, for the targets that drive a whole engine.
//
// Threads: fuzz targets run one input at a time in one thread; these files and writers are used by
// that thread.
#ifndef FUZZ_ENTITY_TABLES_FUZZ_SUPPORT_H_
#define FUZZ_ENTITY_TABLES_FUZZ_SUPPORT_H_

#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "annotation/zephyl/entity-tables.h"
#include "annotation/zephyl/normalizer.h"
#include "leveldb/env.h"
#include "leveldb/options.h"
#include "leveldb/table.h"
#include "leveldb/table_builder.h"
#include "tools/entity_tables/entity-table-writer.h"

namespace lumenta_fuzz {

class StringWritableFile : public leveldb::WritableFile {
 public:
  explicit StringWritableFile(std::string* contents) : contents_(contents) {}
  leveldb::Status Append(const leveldb::Slice& data) override {
    contents_->append(data.data(), data.size());
    return leveldb::Status::OK();
  }
  leveldb::Status Close() override { return leveldb::Status::OK(); }
  leveldb::Status Flush() override { return leveldb::Status::OK(); }
  leveldb::Status Sync() override { return leveldb::Status::OK(); }

 private:
  std::string* contents_;
};

class StringRandomAccessFile : public leveldb::RandomAccessFile {
 public:
  explicit StringRandomAccessFile(std::string contents) : contents_(std::move(contents)) {}
  leveldb::Status Read(uint64_t offset, size_t n, leveldb::Slice* result,
                       char* scratch) const override {
    if (offset > contents_.size()) return leveldb::Status::IOError("read past the end");
    n = std::min(n, contents_.size() - static_cast<size_t>(offset));
    memcpy(scratch, contents_.data() + offset, n);
    *result = leveldb::Slice(scratch, n);
    return leveldb::Status::OK();
  }

 private:
  std::string contents_;
};

// An open in-memory table of the entries, which must be sorted bytewise and distinct.
inline lumenta_vexil::LevelDbTable MemoryTable(
    const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string contents;
  StringWritableFile sink(&contents);
  leveldb::Options options;
  options.compression = leveldb::kNoCompression;
  leveldb::TableBuilder builder(options, &sink);
  for (const auto& entry : entries) builder.Add(entry.first, entry.second);
  if (!builder.Finish().ok()) abort();
  lumenta_vexil::LevelDbTable table;
  const size_t size = contents.size();
  table.file.reset(new StringRandomAccessFile(std::move(contents)));
  leveldb::Table* raw = nullptr;
  if (!leveldb::Table::Open(leveldb::Options(), table.file.get(), size, &raw).ok()) abort();
  table.table.reset(raw);
  return table;
}

// An entity of the tables a target writes.
struct TableEntity {
  uint64_t key;
  uint32_t collection_id;
  float prior;
  const char* names[3];  // display name first; unused ones null
};

// Writes the slice of the entities into the directory slice_dir, which this creates, and,
// unless mini_file is empty, their mini table. Each entity's embedding is four bytes of its
// key; a name that normalises to nothing is left out. Ends the process when it cannot write.
template <size_t N>
void WriteEntityTables(const TableEntity (&entities)[N], const std::string& slice_dir,
                       const std::string& mini_file) {
  namespace entity_tables = lumenta_vexil::entity_tables;
  const lumenta_vexil::Normalizer normalizer;
  entity_tables::ShardedSliceWriter slice(false);
  entity_tables::MiniTableWriter mini(false);
  for (const TableEntity& entity : entities) {
    lumenta_vexil::EntityInfo info;
    info.set_name(entity.names[0]);
    info.set_collection_id(static_cast<int32_t>(entity.collection_id));
    info.set_embedding(std::string(4, static_cast<char>(entity.key)));
    slice.AddEntity(entity.key, info);
    for (const char* name : entity.names) {
      if (name == nullptr) continue;
      const std::string lookup = entity_tables::LookupName(normalizer, name);
      if (lookup.empty()) continue;
      lumenta_vexil::EntityName entity_name;
      entity_name.set_entity_key(entity.key);
      entity_name.set_prior(entity.prior);
      slice.AddName(lookup, entity_name);
      mini.AddName(lookup, entity_tables::ScoreByte(entity.prior), entity.collection_id);
    }
  }
  std::string error;
  if (mkdir(slice_dir.c_str(), 0755) != 0 || !slice.Write(slice_dir, false, &error) ||
      (!mini_file.empty() && !mini.Write(mini_file, false, &error))) {
    fprintf(stderr, "cannot write the entity tables beside %s: %s\n", slice_dir.c_str(),
            error.c_str());
    abort();
  }
}

}  // namespace lumenta_fuzz

#endif  // FUZZ_ENTITY_TABLES_FUZZ_SUPPORT_H_
