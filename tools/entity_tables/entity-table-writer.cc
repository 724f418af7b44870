#include "tools/entity_tables/entity-table-writer.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "annotation/zephyl/entity-annotator.h"
#include "annotation/zephyl/entity-tables.h"
#include "annotation/zephyl/path.h"
#include "leveldb/comparator.h"
#include "leveldb/env.h"
#include "leveldb/options.h"
#include "leveldb/table_builder.h"
#include "util/coding/coder.h"

namespace lumenta_vexil {
namespace entity_tables {

bool WriteTableFile(const std::string& path,
                    std::vector<std::pair<std::string, std::string>> entries, bool compress,
                    std::string* error) {
  const leveldb::Comparator* bytewise = leveldb::BytewiseComparator();
  std::sort(entries.begin(), entries.end(),
            [bytewise](const std::pair<std::string, std::string>& a,
                       const std::pair<std::string, std::string>& b) {
              return bytewise->Compare(a.first, b.first) < 0;
            });
  for (size_t i = 1; i < entries.size(); ++i) {
    if (entries[i - 1].first == entries[i].first) {
      *error = path + ": a key is stored twice";
      return false;
    }
  }
  leveldb::WritableFile* raw_file = nullptr;
  leveldb::Status status = leveldb::Env::Default()->NewWritableFile(path, &raw_file);
  if (!status.ok()) {
    *error = status.ToString();
    return false;
  }
  std::unique_ptr<leveldb::WritableFile> file(raw_file);
  leveldb::Options options;
  options.compression = compress ? leveldb::kSnappyCompression : leveldb::kNoCompression;
  // The annotator seeks every run of words of a text, mostly in vain: small blocks with
  // every key a restart point let a seek find its place by binary search alone, without
  // rebuilding prefix-compressed keys one by one. The tables grow by about a third.
  options.block_size = 1024;
  options.block_restart_interval = 1;
  leveldb::TableBuilder builder(options, file.get());
  for (const auto& entry : entries) builder.Add(entry.first, entry.second);
  status = builder.Finish();
  if (status.ok()) status = file->Sync();
  if (status.ok()) status = file->Close();
  if (!status.ok()) {
    *error = status.ToString();
    return false;
  }
  return true;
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
  return WriteTableFile(vexil_file::JoinPath(directory, kEntitiesNameTableFilename),
                        std::move(names), compress, error) &&
         WriteTableFile(vexil_file::JoinPath(directory, kEntitiesMetadataTableFilename),
                        std::move(entities), compress, error);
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
