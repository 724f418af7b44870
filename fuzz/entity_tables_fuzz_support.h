// Fuzz support for the entity tables: LevelDB table files built and read in memory, so that a
// fuzz input becomes the values of real tables without touching the disk.
#ifndef FUZZ_ENTITY_TABLES_FUZZ_SUPPORT_H_
#define FUZZ_ENTITY_TABLES_FUZZ_SUPPORT_H_

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "annotation/zephyl/entity-tables.h"
#include "leveldb/env.h"
#include "leveldb/options.h"
#include "leveldb/table.h"
#include "leveldb/table_builder.h"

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

}  // namespace lumenta_fuzz

#endif  // FUZZ_ENTITY_TABLES_FUZZ_SUPPORT_H_
