#include "annotation/zephyl/entity-tables.h"

#include <cmath>
#include <utility>

#include "annotation/zephyl/path.h"
#include "annotation/zephyl/table-file-env.h"
#include "base/logging.h"
#include "base/port/regular_file.h"
#include "leveldb/iterator.h"
#include "leveldb/options.h"
#include "strings/escaping.h"
#include "strings/numbers.h"
#include "strings/serialize.h"
#include "util/coding/coder.h"
#include "util/hash/murmur.h"

namespace lumenta_vexil {

const char kEntitiesNameTableFilename[] = "entities_names";
const char kEntitiesMetadataTableFilename[] = "entities_metadata";

namespace {

// What a failed status says, C-escaped, without the file name that LevelDB's environments
// put before their reasons (the records name the file themselves): "IO error: <f>: No such
// file or directory" gives "IO error: No such file or directory".
std::string Reason(const leveldb::Status& status, const std::string& filename) {
  std::string text = status.ToString();
  const std::string named = filename + ": ";
  const size_t at = text.find(named);
  if (at != std::string::npos) text.erase(at, named.size());
  return strings::CEscape(text);
}

// The start of the detail of a fatal record about a table file: `file "<path>": `.
std::string InFile(const std::string& filename) {
  return "file \"" + strings::CEscape(filename) + "\": ";
}

// Opens filename, a file of folder, as a LevelDB table through env; every failure is fatal,
// and its record names the file and the reason. Through a TableFileEnv the file is looked up
// in folder and the table read with the size of the very file opened (from its descriptor),
// so a table renamed over filename meanwhile is read whole, old or new; through another
// environment it is looked up by its path and read with the size GetFileSize gave. The file is
// owned by *file before anything else is done, so that an exception (std::bad_alloc while the
// table is read) gives it back; *table reads through it.
void OpenLevelDbTable(leveldb::Env* env, const base::FolderOfFiles& folder,
                      const std::string& filename, std::unique_ptr<leveldb::RandomAccessFile>* file,
                      std::unique_ptr<leveldb::Table>* table) {
  CHECK_ARG_NOT_NULL(env);
  TableFileEnv* const table_env = dynamic_cast<TableFileEnv*>(env);
  const int dir_fd = folder.dir_fd();
  const char* const name = folder.NameOf(filename);
  uint64_t file_size = 0;
  const leveldb::Status size_status =
      table_env != nullptr ? table_env->GetFileSizeAt(dir_fd, name, filename, &file_size)
                           : env->GetFileSize(filename, &file_size);
  CHECK_AS(size_status.ok(), env->GetFileSize(filename, &file_size).ok())
      << "Unable to get file size for file : " << strings::CEscape(filename) << " ("
      << Reason(size_status, filename) << ")";
  leveldb::RandomAccessFile* raw_file = nullptr;
  const leveldb::Status file_status =
      table_env != nullptr
          ? table_env->NewRandomAccessFileAt(dir_fd, name, filename, &raw_file, &file_size)
          : env->NewRandomAccessFile(filename, &raw_file);
  file->reset(raw_file);
  CHECK_AS(file_status.ok(), env->NewRandomAccessFile(filename, file).ok())
      << InFile(filename) << Reason(file_status, filename);
  leveldb::Table* raw_table = nullptr;
  const leveldb::Status status =
      leveldb::Table::Open(leveldb::Options(), file->get(), file_size, &raw_table);
  table->reset(raw_table);
  CHECK(status.ok()) << ": Failed to open name table: " << strings::CEscape(filename)
                     << "status:" << Reason(status, filename);
}

float MiniScore(const leveldb::Slice& value) {
  return static_cast<float>(static_cast<unsigned char>(value[0]) / 255.0);
}

}  // namespace

bool MiniTableValueDecoder::get_varint32(uint32_t* value) {
  if (limit_ - p_ < 2) return false;
  const char* p = p_ + 1;
  if (limit_ - p >= Varint::kMax32) {
    unsigned int v;
    if (Varint::Parse32Fallback(p, &v) == nullptr) return false;
    *value = v;
    return true;
  }
  // Fewer than five bytes left: the same rules, bounded by the value's end.
  uint32_t v = 0;
  for (int shift = 0; p < limit_; shift += 7) {
    const unsigned char byte = static_cast<unsigned char>(*p++);
    v |= static_cast<uint32_t>(byte & 0x7F) << shift;
    if (byte < 0x80) {
      *value = v;
      return true;
    }
  }
  return false;
}

uint64_t KeyToMid(uint64_t key) {
  CHECK(key < 1ULL << 60);
  return (key >> 1) | ((key & 1) << 59);
}

std::string NameTableKey(const std::string& name, bool hashed) {
  if (!hashed) return name;
  return Uint64ToKey(util_hash::MurmurHash64WithSeed(name.data(), name.size(), 0));
}

// ---------------------------------------------------------------------------------------
// ShardedLevelDbTable

std::unique_ptr<ShardedLevelDbTable> ShardedLevelDbTable::FromOptions(
    const EntityAnnotatorOptions& options, leveldb::Env* env) {
  CHECK_ARG_NOT_NULL(env);
  std::vector<LevelDbTable> name_tables;
  std::vector<LevelDbTable> metadata_tables;
  for (const EntityAnnotatorOptions::ModelSlice& slice : options.model_slices()) {
    LevelDbTable names;
    names.path = vexil_file::JoinPath(slice.path(), kEntitiesNameTableFilename);
    LevelDbTable metadata;
    metadata.path = vexil_file::JoinPath(slice.path(), kEntitiesMetadataTableFilename);
    // The two tables are opened in one descriptor of the slice folder, so that a slice folder
    // switched to another version while they are opened (a symbolic link renamed over the old
    // one) gives both tables of one version, never the names of one and the records of the
    // other.
    const base::FolderOfFiles folder(names.path, metadata.path);
    OpenLevelDbTable(env, folder, names.path, &names.file, &names.table);
    name_tables.push_back(std::move(names));
    OpenLevelDbTable(env, folder, metadata.path, &metadata.file, &metadata.table);
    metadata_tables.push_back(std::move(metadata));
  }
  return std::unique_ptr<ShardedLevelDbTable>(new ShardedLevelDbTable(
      std::move(name_tables), std::move(metadata_tables), options.hashed_names()));
}

ShardedLevelDbTable::ShardedLevelDbTable(std::vector<LevelDbTable> name_tables,
                                         std::vector<LevelDbTable> metadata_tables,
                                         bool hashed_names)
    : name_tables_(std::move(name_tables)),
      metadata_tables_(std::move(metadata_tables)),
      hashed_names_(hashed_names),
      bad_prior_reported_(name_tables_.size(), false) {}

std::vector<NameTableMatch> ShardedLevelDbTable::LookupNameTable(const std::string& name) {
  // A plain name is its own key: no copy of it is made.
  const std::string hashed = hashed_names_ ? NameTableKey(name, true) : std::string();
  const leveldb::Slice key = hashed_names_ ? leveldb::Slice(hashed) : leveldb::Slice(name);
  std::vector<NameTableMatch> matches;
  for (size_t t = 0; t < name_tables_.size(); ++t) {
    const LevelDbTable& name_table = name_tables_[t];
    std::unique_ptr<leveldb::Iterator> iter(name_table.table->NewIterator(leveldb::ReadOptions()));
    iter->Seek(key);
    if (!iter->Valid() || iter->key() != key) continue;
    NameTableEntry entry;
    const leveldb::Slice value = iter->value();
    // Parsed in place rather than from a copy; the fatal record names the check as ever.
    CHECK_AS(entry.ParseFromArray(value.data(), static_cast<int>(value.size())),
             entry.ParseFromString(iter->value().ToString()))
        << InFile(name_table.path) << "the value of the name \"" << strings::CEscape(name)
        << "\" does not parse as " << entry.GetTypeName();
    // A prior that is not a finite number would make every score it reaches NaN or
    // infinite: such an entity is left out of the name's entities, and the table is named
    // once.
    google::protobuf::RepeatedPtrField<EntityName>* entity_names = entry.mutable_entity_names();
    int kept = 0;
    for (int i = 0; i < entity_names->size(); ++i) {
      EntityName& entity_name = *entity_names->Mutable(i);
      if (entity_name.has_quantized_prior() && !entity_name.has_prior()) {
        entity_name.set_prior(static_cast<float>(entity_name.quantized_prior()) / 127.0f);
      }
      if (!std::isfinite(entity_name.prior())) {
        if (!bad_prior_reported_[t]) {
          bad_prior_reported_[t] = true;
          LOG(ERROR) << "the entity name table \"" << strings::CEscape(name_table.path)
                     << "\" holds names whose prior is not a finite number (first: \""
                     << strings::CEscape(name) << "\", prior " << SimpleFtoa(entity_name.prior())
                     << "); the engine leaves those names out";
        }
        continue;
      }
      if (kept != i) entity_names->SwapElements(kept, i);
      ++kept;
    }
    entity_names->DeleteSubrange(kept, entity_names->size() - kept);
    matches.emplace_back();
    matches.back().entry.Swap(&entry);
  }
  return matches;
}

bool ShardedLevelDbTable::LookupMetadataTable(unsigned long long key, EntityInfo* entity_info) {
  char buffer[Varint::kMax64];
  const leveldb::Slice varint_key(buffer, Varint::Encode64(buffer, key) - buffer);
  for (const LevelDbTable& metadata_table : metadata_tables_) {
    std::unique_ptr<leveldb::Iterator> metadata_iter(
        metadata_table.table->NewIterator(leveldb::ReadOptions()));
    metadata_iter->Seek(varint_key);
    if (!metadata_iter->Valid() || metadata_iter->key() != varint_key) continue;
    const leveldb::Slice value = metadata_iter->value();
    CHECK_AS(entity_info->ParseFromArray(value.data(), static_cast<int>(value.size())),
             entity_info->ParseFromString(metadata_iter->value().ToString()))
        << InFile(metadata_table.path) << "the value of the entity key " << key
        << " does not parse as " << entity_info->GetTypeName();
    return true;
  }
  return false;
}

std::set<std::string> ShardedLevelDbTable::QueryMiniNameTable(const std::set<int>&) {
  CHECK(false) << ": QueryMiniNameTable only valid on mini model";
  return {};
}

std::unordered_set<uint64_t> ShardedLevelDbTable::GetMidsInModel() {
  std::unordered_set<uint64_t> mids;
  for (const LevelDbTable& metadata_table : metadata_tables_) {
    std::unique_ptr<leveldb::Iterator> iter(
        metadata_table.table->NewIterator(leveldb::ReadOptions()));
    for (iter->SeekToFirst(); iter->Valid(); iter->Next()) {
      const leveldb::Slice key = iter->key();
      unsigned long long entity_key;
      if (Varint::Parse64WithLimit(key.data(), key.data() + key.size(), &entity_key) == nullptr) {
        // Not a key this format writes; the entity it belongs to cannot be named.
        LOG(WARNING) << "skipping a metadata key that is not a varint";
        continue;
      }
      CHECK_AS(entity_key < 1ULL << 60, key < 1ULL << 60)
          << InFile(metadata_table.path) << "the entity key " << entity_key << " is not below 2^60";
      mids.insert(KeyToMid(entity_key));
    }
  }
  return mids;
}

// ---------------------------------------------------------------------------------------
// MiniLevelDbTable

std::unique_ptr<MiniLevelDbTable> MiniLevelDbTable::FromOptions(
    const EntityAnnotatorOptions& options, leveldb::Env* env) {
  CHECK_ARG_NOT_NULL(env);
  std::vector<MiniLevelDbTableWrapper> tables;
  for (const EntityAnnotatorOptions::ModelSlice& slice : options.model_slices()) {
    MiniLevelDbTableWrapper wrapper;
    wrapper.slice_path = slice.path();
    wrapper.slice_name = slice.name();
    OpenLevelDbTable(env, base::FolderOfFiles(), slice.path(), &wrapper.file, &wrapper.table);
    tables.push_back(std::move(wrapper));
  }
  return std::unique_ptr<MiniLevelDbTable>(
      new MiniLevelDbTable(std::move(tables), options.hashed_names()));
}

MiniLevelDbTable::MiniLevelDbTable(std::vector<MiniLevelDbTableWrapper> tables, bool hashed_names)
    : tables_(std::move(tables)), hashed_names_(hashed_names) {}

std::vector<NameTableMatch> MiniLevelDbTable::LookupNameTable(const std::string& name) {
  const std::string lookup_key = NameTableKey(name, hashed_names_);
  std::vector<NameTableMatch> matches;
  for (const MiniLevelDbTableWrapper& mini_table : tables_) {
    std::unique_ptr<leveldb::Iterator> iter(mini_table.table->NewIterator(leveldb::ReadOptions()));
    iter->Seek(lookup_key);
    if (!iter->Valid() || iter->key() != leveldb::Slice(lookup_key)) continue;
    const leveldb::Slice value = iter->value();
    MiniTableValueDecoder decoder(value.data(), value.size());
    uint32_t key;
    CHECK(decoder.get_varint32(&key))
        << InFile(mini_table.slice_path) << "the value of the name \"" << strings::CEscape(name)
        << "\" holds no valid collection id after its score byte";
    NameTableMatch match;
    match.slice_path = mini_table.slice_path;
    match.slice_name = mini_table.slice_name;
    EntityName* entity_name = match.entry.add_entity_names();
    entity_name->set_prior(MiniScore(value));
    entity_name->set_entity_key(key);
    matches.push_back(std::move(match));
  }
  return matches;
}

bool MiniLevelDbTable::LookupMetadataTable(unsigned long long key, EntityInfo* entity_info) {
  entity_info->set_collection_id(static_cast<int32_t>(static_cast<uint32_t>(key)));
  return true;
}

std::set<std::string> MiniLevelDbTable::QueryMiniNameTable(const std::set<int>& collection_ids) {
  CHECK(!hashed_names_) << "QueryMiniNameTable requires unhashed names";
  std::set<std::string> names;
  for (const MiniLevelDbTableWrapper& mini_table : tables_) {
    std::unique_ptr<leveldb::Iterator> iter(mini_table.table->NewIterator(leveldb::ReadOptions()));
    for (iter->SeekToFirst(); iter->Valid(); iter->Next()) {
      const leveldb::Slice value = iter->value();
      MiniTableValueDecoder decoder(value.data(), value.size());
      uint32_t collection_id;
      CHECK(decoder.get_varint32(&collection_id))
          << InFile(mini_table.slice_path) << "the value of the name \""
          << strings::CEscape(iter->key().ToString())
          << "\" holds no valid collection id after its score byte";
      if (collection_ids.count(static_cast<int>(collection_id)) != 0) {
        names.insert(iter->key().ToString());
      }
    }
  }
  return names;
}

std::unordered_set<uint64_t> MiniLevelDbTable::GetMidsInModel() { return {}; }

}  // namespace lumenta_vexil
