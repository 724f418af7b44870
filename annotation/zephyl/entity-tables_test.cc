// Entity tables read from real LevelDB table files written with the table writer: slices in
// order, exact-key lookups, plain and hashed name keys, the score scales, mini values, the
// scans, entity ids, records whose prior is not a number (left out), and the fatal paths
// for files and records that cannot be read.

#include "annotation/zephyl/entity-tables.h"

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "annotation/zephyl/table-file-env.h"
#include "gtest/gtest.h"
#include "tools/entity_tables/entity-table-writer.h"
#include "util/hash/murmur.h"
#include "util/testing/hang_guard.h"
#include "util/testing/literal_pattern.h"
#include "util/testing/log_capture.h"
#include "util/testing/open_hook.h"
#include "util/testing/scratch_dir.h"

namespace lumenta_vexil {
namespace {

using entity_tables::WriteTableFile;
using lumenta_test::Literal;
using lumenta_test::ScratchDir;
using Entries = std::vector<std::pair<std::string, std::string>>;

void Write(const std::string& path, Entries entries, bool compress = true) {
  std::string error;
  ASSERT_TRUE(WriteTableFile(path, std::move(entries), compress, &error)) << error;
}

std::string Varint(uint64_t v) { return entity_tables::MetadataTableKey(v); }

std::string Names(std::initializer_list<std::pair<uint64_t, float>> keys_and_priors) {
  NameTableEntry entry;
  for (const auto& kp : keys_and_priors) {
    EntityName* name = entry.add_entity_names();
    name->set_entity_key(kp.first);
    name->set_prior(kp.second);
  }
  return entry.SerializeAsString();
}

std::string Info(const std::string& name, int32_t collection_id) {
  EntityInfo info;
  info.set_name(name);
  info.set_collection_id(collection_id);
  return info.SerializeAsString();
}

// A slice directory with the two tables.
std::string MakeSlice(const ScratchDir& dir, const std::string& name, Entries names,
                      Entries metadata, bool compress = true) {
  const std::string path = dir.Path(name);
  mkdir(path.c_str(), 0755);
  Write(path + "/entities_names", std::move(names), compress);
  Write(path + "/entities_metadata", std::move(metadata), compress);
  return path;
}

EntityAnnotatorOptions Slices(const std::vector<std::string>& paths, bool hashed = false) {
  EntityAnnotatorOptions options;
  for (const std::string& path : paths) options.add_model_slices()->set_path(path);
  options.set_hashed_names(hashed);
  return options;
}

TEST(EntityTables, FileNamesOfASlice) {
  EXPECT_STREQ(kEntitiesNameTableFilename, "entities_names");
  EXPECT_STREQ(kEntitiesMetadataTableFilename, "entities_metadata");
}

// Through LevelDB's default environment and through the tables' own, its files mapped or read
// with pread.
TEST(EntityTables, NamesComeFromEverySliceInOrderAndRecordsFromTheFirst) {
  TableFileEnv unmapped(leveldb::Env::Default(), 0);
  for (leveldb::Env* env :
       {leveldb::Env::Default(), DefaultTableFileEnv(), static_cast<leveldb::Env*>(&unmapped)}) {
    for (bool compress : {true, false}) {
      ScratchDir dir;
      const std::string first = MakeSlice(
          dir, "one", {{"new york", Names({{10, 0.75f}, {12, 0.5f}})}, {"paris", Names({{14, 1}})}},
          {{Varint(10), Info("New York City", 3)}, {Varint(300), Info("first", 1)}}, compress);
      const std::string second = MakeSlice(
          dir, "two", {{"new york", Names({{20, 0.25f}})}},
          {{Varint(20), Info("New York State", 4)}, {Varint(300), Info("second", 2)}}, compress);
      std::unique_ptr<ShardedLevelDbTable> model =
          ShardedLevelDbTable::FromOptions(Slices({first, second}), env);

      const std::vector<NameTableMatch> matches = model->LookupNameTable("new york");
      ASSERT_EQ(matches.size(), 2u);
      ASSERT_EQ(matches[0].entry.entity_names_size(), 2);
      EXPECT_EQ(matches[0].entry.entity_names(0).entity_key(), 10u);
      EXPECT_EQ(matches[0].entry.entity_names(0).prior(), 0.75f);
      EXPECT_EQ(matches[0].entry.entity_names(1).entity_key(), 12u);
      ASSERT_EQ(matches[1].entry.entity_names_size(), 1);
      EXPECT_EQ(matches[1].entry.entity_names(0).entity_key(), 20u);
      EXPECT_EQ(matches[0].slice_path, "");
      EXPECT_EQ(matches[0].slice_name, "");
      EXPECT_EQ(model->LookupNameTable("paris").size(), 1u);

      // Only exact keys: a prefix, a longer name and names past either end find nothing.
      for (const char* absent : {"new", "new york city", "aaa", "zzz", ""}) {
        EXPECT_TRUE(model->LookupNameTable(absent).empty()) << absent;
      }

      EntityInfo info;
      ASSERT_TRUE(model->LookupMetadataTable(300, &info));
      EXPECT_EQ(info.name(), "first");
      ASSERT_TRUE(model->LookupMetadataTable(20, &info));
      EXPECT_EQ(info.name(), "New York State");
      EXPECT_EQ(info.collection_id(), 4);
      info.set_name("untouched");
      EXPECT_FALSE(model->LookupMetadataTable(11, &info));
      EXPECT_FALSE(model->LookupMetadataTable(1ULL << 63, &info));
      EXPECT_EQ(info.name(), "untouched");
    }
  }
}

// A table renamed over its path between the look at its size and its open (as an app
// replaces a slice while engines are built) is read whole, with its own size, whether the
// new table is longer or shorter than the old one and whether it is mapped or read with pread.
// Before, the old file's size was used with the new file's bytes and the process ended.
TEST(EntityTables, ATableRenamedOverItsPathWhileOpenedIsReadWhole) {
  // Each table in a short form (one key) and a long one (301 keys, the last "name 299" or 399).
  Entries names[2] = {{{"paris", Names({{1, 0.5f}})}}};
  Entries records[2] = {{{Varint(1), Info("Paris", 1)}}};
  Entries minis[2] = {{{"paris", entity_tables::MiniTableValue(255, 7)}}};
  names[1] = names[0];
  records[1] = records[0];
  minis[1] = minis[0];
  for (int i = 0; i < 300; ++i) {
    const std::string name = "name " + std::to_string(i);
    names[1].push_back({name, Names({{static_cast<uint64_t>(i + 100), 0.25f}})});
    records[1].push_back({Varint(i + 100), Info(name, 2)});
    minis[1].push_back({name, entity_tables::MiniTableValue(1, 8)});
  }
  const struct {
    const char* file;
    Entries* forms;
  } kTables[] = {{"entities_names", names}, {"entities_metadata", records}, {"mini", minis}};

  TableFileEnv unmapped(leveldb::Env::Default(), 0);
  for (leveldb::Env* env : {DefaultTableFileEnv(), static_cast<leveldb::Env*>(&unmapped)}) {
    for (const auto& table : kTables) {
      for (int grows = 0; grows < 2; ++grows) {
        SCOPED_TRACE(std::string(table.file) + (grows ? " grows" : " shrinks"));
        ScratchDir dir;
        const bool mini = std::string(table.file) == "mini";
        const std::string slice = MakeSlice(dir, "slice", names[0], records[0]);
        const std::string path = mini ? dir.Path("mini") : slice + "/" + table.file;
        Write(path, table.forms[1 - grows]);
        Write(dir.Path("replacement"), table.forms[grows]);

        lumenta_test::ScopedOpenHook hook(table.file, lumenta_test::ScopedOpenHook::kBefore, [&] {
          ASSERT_EQ(rename(dir.Path("replacement").c_str(), path.c_str()), 0);
        });
        std::unique_ptr<LevelDbModel> model;
        if (mini) {
          model = MiniLevelDbTable::FromOptions(Slices({path}), env);
        } else {
          model = ShardedLevelDbTable::FromOptions(Slices({slice}), env);
        }
        ASSERT_TRUE(hook.fired());
        // The new table is read, from its first key to its last.
        EntityInfo info;
        if (std::string(table.file) == "entities_metadata") {
          EXPECT_TRUE(model->LookupMetadataTable(1, &info));
          EXPECT_EQ(model->LookupMetadataTable(399, &info), grows == 1);
        } else {
          EXPECT_EQ(model->LookupNameTable("paris").size(), 1u);
          EXPECT_EQ(model->LookupNameTable("name 299").size(), grows == 1 ? 1u : 0u);
        }
      }
    }
  }
}

// An app switches a slice to a new version by writing it into a new folder and renaming a
// new symbolic link over the old one. A switch that lands between the opens of a slice's two
// tables still gives both tables of one version: the names of version 1 find their records.
// Before, the metadata came from version 2, and the names of version 1 had no record.
TEST(EntityTables, BothTablesOfASliceComeFromOneVersionOfItsFolder) {
  ScratchDir dir;
  MakeSlice(dir, "v1", {{"paris", Names({{1, 0.5f}})}}, {{Varint(1), Info("Paris, v1", 1)}});
  MakeSlice(dir, "v2", {{"paris", Names({{2, 0.5f}})}}, {{Varint(2), Info("Paris, v2", 2)}});
  const std::string current = dir.Path("current");
  lumenta_test::SwitchLink(current, "v1");

  // The entity key that "paris" denotes and the name of its record, or "" when it has none.
  const auto paris = [](LevelDbModel* model) {
    const std::vector<NameTableMatch> matches = model->LookupNameTable("paris");
    if (matches.size() != 1 || matches[0].entry.entity_names_size() != 1) return std::string("?");
    const uint64_t key = matches[0].entry.entity_names(0).entity_key();
    EntityInfo info;
    return std::to_string(key) + ": " + (model->LookupMetadataTable(key, &info) ? info.name() : "");
  };
  for (const char* slice_path : {"current", "current/"}) {
    SCOPED_TRACE(slice_path);
    lumenta_test::SwitchLink(current, "v1");
    std::unique_ptr<ShardedLevelDbTable> model;
    {
      lumenta_test::ScopedOpenHook hook(kEntitiesNameTableFilename,
                                        lumenta_test::ScopedOpenHook::kAfter,
                                        [&] { lumenta_test::SwitchLink(current, "v2"); });
      model =
          ShardedLevelDbTable::FromOptions(Slices({dir.Path(slice_path)}), DefaultTableFileEnv());
      ASSERT_TRUE(hook.fired());
    }
    EXPECT_EQ(paris(model.get()), "1: Paris, v1");
    // The model made after the switch reads version 2 whole.
    EXPECT_EQ(paris(ShardedLevelDbTable::FromOptions(Slices({dir.Path(slice_path)}),
                                                     DefaultTableFileEnv())
                        .get()),
              "2: Paris, v2");
  }
}

// Varint keys do not sort numerically (256 = 80 02 comes before 129 = 81 01); the writer sorts
// them bytewise, so every key of every length can be found.
TEST(EntityTables, MetadataKeysOfEveryVarintLengthAreFound) {
  ScratchDir dir;
  const std::vector<uint64_t> keys = {0,          1,
                                      127,        128,
                                      129,        256,
                                      300,        16383,
                                      16384,      (1ULL << 35) + 7,
                                      1ULL << 59, (1ULL << 60) - 1,
                                      ~0ULL};
  Entries metadata;
  for (uint64_t key : keys) metadata.emplace_back(Varint(key), Info(std::to_string(key), 0));
  const std::string slice = MakeSlice(dir, "s", {}, metadata);
  std::unique_ptr<ShardedLevelDbTable> model =
      ShardedLevelDbTable::FromOptions(Slices({slice}), leveldb::Env::Default());
  for (uint64_t key : keys) {
    EntityInfo info;
    ASSERT_TRUE(model->LookupMetadataTable(key, &info)) << key;
    EXPECT_EQ(info.name(), std::to_string(key));
  }
  EntityInfo info;
  EXPECT_FALSE(model->LookupMetadataTable(2, &info));
}

TEST(EntityTables, QuantizedScoresFillAMissingPrior) {
  const struct {
    bool has_prior;
    float prior;
    bool has_quantized;
    int32_t quantized;
    float want;
  } kCases[] = {
      {false, 0, true, 127, 1.0f},
      {false, 0, true, 64, 64 / 127.0f},
      {true, 0.25f, true, 127, 0.25f},  // an explicit prior wins
      {false, 0, false, 0, 0.0f},
  };
  ScratchDir dir;
  Entries names;
  for (size_t i = 0; i < sizeof(kCases) / sizeof(kCases[0]); ++i) {
    NameTableEntry entry;
    EntityName* name = entry.add_entity_names();
    name->set_entity_key(i);
    if (kCases[i].has_prior) name->set_prior(kCases[i].prior);
    if (kCases[i].has_quantized) name->set_quantized_prior(kCases[i].quantized);
    names.emplace_back("name" + std::to_string(i), entry.SerializeAsString());
  }
  const std::string slice = MakeSlice(dir, "s", names, {});
  std::unique_ptr<ShardedLevelDbTable> model =
      ShardedLevelDbTable::FromOptions(Slices({slice}), leveldb::Env::Default());
  for (size_t i = 0; i < sizeof(kCases) / sizeof(kCases[0]); ++i) {
    const std::vector<NameTableMatch> matches = model->LookupNameTable("name" + std::to_string(i));
    ASSERT_EQ(matches.size(), 1u);
    EXPECT_EQ(matches[0].entry.entity_names(0).prior(), kCases[i].want) << i;
  }
}

// A stored prior that is not a number (NaN, either infinity) makes its EntityName one the
// model cannot use: the lookup leaves it out and keeps the name's other entities, and each
// table holding such records is named in one ERROR record, at its first, however many
// lookups meet them.
TEST(EntityTables, RecordsWhosePriorIsNotANumberAreLeftOutWithOneErrorPerTable) {
  ScratchDir dir;
  const std::string first = MakeSlice(dir, "first",
                                      {{"ramen", Names({{2, NAN}})},
                                       {"tacos", Names({{4, INFINITY}, {6, 0.5f}, {8, -INFINITY}})},
                                       {"sushi", Names({{10, 0.9f}})}},
                                      {});
  const std::string second = MakeSlice(dir, "a\"b", {{"tacos", Names({{12, -NAN}})}}, {});
  lumenta_test::LogCapture log;
  std::unique_ptr<ShardedLevelDbTable> model =
      ShardedLevelDbTable::FromOptions(Slices({first, second}), leveldb::Env::Default());
  const struct {
    const char* name;
    std::vector<std::vector<uint64_t>> keys;  // the keys of each match's entry
  } kLookups[] = {
      {"ramen", {{}}}, {"tacos", {{6}, {}}}, {"sushi", {{10}}},
      {"ramen", {{}}}, {"tacos", {{6}, {}}},
  };
  for (const auto& lookup : kLookups) {
    std::vector<std::vector<uint64_t>> keys;
    for (const NameTableMatch& match : model->LookupNameTable(lookup.name)) {
      keys.emplace_back();
      for (const EntityName& name : match.entry.entity_names()) {
        keys.back().push_back(name.entity_key());
        EXPECT_TRUE(std::isfinite(name.prior())) << lookup.name;
      }
    }
    EXPECT_EQ(keys, lookup.keys) << lookup.name;
  }
  std::vector<std::string> errors;
  for (const auto& r : log.records()) {
    if (r.prio == ANDROID_LOG_ERROR) errors.push_back(lumenta_test::LogCapture::Message(r));
  }
  EXPECT_EQ(errors,
            (std::vector<std::string>{
                "the entity name table \"" + first +
                    "/entities_names\" holds names whose prior is not a finite number (first: "
                    "\"ramen\", prior nan); the engine leaves those names out",
                "the entity name table \"" + dir.Path("a\\\"b") +
                    "/entities_names\" holds names whose prior is not a finite number (first: "
                    "\"tacos\", prior -nan); the engine leaves those names out"}));
}

// The 8 bytes of the MurmurHash64A (seed 0) of the name, most significant first.
std::string HashedKey(const std::string& name) {
  const uint64_t h = util_hash::MurmurHash64WithSeed(name.data(), name.size(), 0);
  std::string key;
  for (int shift = 56; shift >= 0; shift -= 8) key.push_back(static_cast<char>(h >> shift));
  return key;
}

TEST(EntityTables, HashedNamesAreLookedUpUnderTheirBigEndianHash) {
  EXPECT_EQ(NameTableKey("new york", true), HashedKey("new york"));
  EXPECT_EQ(NameTableKey("new york", false), "new york");
  for (bool mini : {false, true}) {
    ScratchDir dir;
    const std::string hashed_value = mini ? std::string("\xFF\x03", 2) : Names({{7, 1}});
    const std::string plain_value = mini ? std::string("\x80\x05", 2) : Names({{8, 1}});
    const Entries entries = {{HashedKey("new york"), hashed_value}, {"paris", plain_value}};
    std::string slice;
    if (mini) {
      slice = dir.Path("mini");
      Write(slice, entries);
    } else {
      slice = MakeSlice(dir, "s", entries, {});
    }
    for (bool hashed : {false, true}) {
      EntityAnnotatorOptions options = Slices({slice}, hashed);
      std::unique_ptr<LevelDbModel> model;
      if (mini) {
        model = MiniLevelDbTable::FromOptions(options, leveldb::Env::Default());
      } else {
        model = ShardedLevelDbTable::FromOptions(options, leveldb::Env::Default());
      }
      EXPECT_EQ(model->LookupNameTable("new york").size(), hashed ? 1u : 0u) << mini;
      EXPECT_EQ(model->LookupNameTable("paris").size(), hashed ? 0u : 1u) << mini;
    }
  }
}

TEST(EntityTables, MiniValuesHoldAScoreByteAndACollectionId) {
  const struct {
    std::string value;
    float prior;
    uint64_t key;
  } kCases[] = {
      {std::string("\xFF\x03", 2), 1.0f, 3},
      {std::string("\x80\xAC\x02", 3), static_cast<float>(128 / 255.0), 300},
      {std::string("\x00\x00", 2), 0.0f, 0},
      {std::string("\x01\x05\xAA\xBB\xCC\xDD\xEE", 7), static_cast<float>(1 / 255.0), 5},
      {std::string("\x02\xFF\xFF\xFF\xFF\x0F", 6), static_cast<float>(2 / 255.0), 0xFFFFFFFFu},
      {std::string("\x03\x81\x80\x80\x01", 5), static_cast<float>(3 / 255.0), 0x200001},
  };
  for (bool compress : {true, false}) {
    ScratchDir dir;
    Entries entries;
    for (size_t i = 0; i < sizeof(kCases) / sizeof(kCases[0]); ++i) {
      entries.emplace_back("name" + std::to_string(i), kCases[i].value);
    }
    Write(dir.Path("first"), entries, compress);
    Write(dir.Path("second"), {{"name0", std::string("\x00\x09", 2)}}, compress);
    EntityAnnotatorOptions options = Slices({dir.Path("first"), dir.Path("second")});
    options.mutable_model_slices(0)->set_name("places");
    std::unique_ptr<MiniLevelDbTable> model =
        MiniLevelDbTable::FromOptions(options, DefaultTableFileEnv());
    for (size_t i = 0; i < sizeof(kCases) / sizeof(kCases[0]); ++i) {
      const std::vector<NameTableMatch> matches =
          model->LookupNameTable("name" + std::to_string(i));
      ASSERT_EQ(matches.size(), i == 0 ? 2u : 1u);
      ASSERT_EQ(matches[0].entry.entity_names_size(), 1);
      EXPECT_EQ(matches[0].entry.entity_names(0).prior(), kCases[i].prior) << i;
      EXPECT_EQ(matches[0].entry.entity_names(0).entity_key(), kCases[i].key) << i;
      EXPECT_EQ(matches[0].slice_path, dir.Path("first"));
      EXPECT_EQ(matches[0].slice_name, "places");
    }
    const std::vector<NameTableMatch> both = model->LookupNameTable("name0");
    EXPECT_EQ(both[1].slice_path, dir.Path("second"));
    EXPECT_EQ(both[1].slice_name, "");
    EXPECT_EQ(both[1].entry.entity_names(0).entity_key(), 9u);
  }
}

// The records name the table file and the name whose value is wrong.
TEST(EntityTablesDeathTest, MiniValuesWithoutAValidCollectionIdAreFatal) {
  const std::string kBadValues[] = {
      std::string("\xFF", 1),                      // score byte only
      std::string("\x10\x80", 2),                  // varint cut off
      std::string("\x10\x80\x80\x80", 4),          // cut off, shorter than five bytes
      std::string("\x10\xFF\xFF\xFF\xFF\x10", 6),  // fifth byte above 0x0F
  };
  for (const std::string& value : kBadValues) {
    ScratchDir dir;
    Write(dir.Path("mini"), {{"x", value}});
    std::unique_ptr<MiniLevelDbTable> model =
        MiniLevelDbTable::FromOptions(Slices({dir.Path("mini")}), leveldb::Env::Default());
    const std::string detail = "file \"" + dir.Path("mini") +
                               "\": the value of the name \"x\" holds no valid collection id "
                               "after its score byte\n";
    EXPECT_DEATH(model->LookupNameTable("x"),
                 Literal("Check failed: decoder.get_varint32(&key) " + detail));
    EXPECT_DEATH(model->QueryMiniNameTable({1}),
                 Literal("Check failed: decoder.get_varint32(&collection_id) " + detail));
  }
}

TEST(EntityTables, MiniMetadataIsTheKeyAsCollectionId) {
  MiniLevelDbTable model({}, false);
  const struct {
    unsigned long long key;
    int32_t collection_id;
  } kCases[] = {{3, 3}, {(1ULL << 32) + 5, 5}, {0xFFFFFFFFu, -1}};
  for (const auto& c : kCases) {
    EntityInfo info;
    info.set_name("kept");
    EXPECT_TRUE(model.LookupMetadataTable(c.key, &info));
    EXPECT_EQ(info.collection_id(), c.collection_id);
    EXPECT_EQ(info.name(), "kept");
  }
  EXPECT_TRUE(model.GetMidsInModel().empty());
}

TEST(EntityTables, MiniNameQueryCollectsNamesOfTheCollectionsAsked) {
  ScratchDir dir;
  Write(dir.Path("a"), {{"berlin", std::string("\x10\x03", 2)},
                        {"euro", std::string("\x10\xAC\x02", 3)},
                        {"paris", std::string("\x10\x03", 2)},
                        {"yen", std::string("\x10\x04", 2)}});
  Write(dir.Path("b"), {{"paris", std::string("\x10\x03", 2)},
                        {"rome", std::string("\x10\x03", 2)},
                        {"big", std::string("\x10\xFF\xFF\xFF\xFF\x0F", 6)}});
  std::unique_ptr<MiniLevelDbTable> model = MiniLevelDbTable::FromOptions(
      Slices({dir.Path("a"), dir.Path("b")}), leveldb::Env::Default());
  EXPECT_EQ(model->QueryMiniNameTable({3}), (std::set<std::string>{"berlin", "paris", "rome"}));
  EXPECT_EQ(model->QueryMiniNameTable({300, 4}), (std::set<std::string>{"euro", "yen"}));
  EXPECT_EQ(model->QueryMiniNameTable({-1}), (std::set<std::string>{"big"}));  // compared as int
  EXPECT_TRUE(model->QueryMiniNameTable({}).empty());
}

TEST(EntityTablesDeathTest, NameQueriesNeedAMiniModelWithPlainNames) {
  ScratchDir dir;
  Write(dir.Path("mini"), {{"x", std::string("\x10\x03", 2)}});
  std::unique_ptr<MiniLevelDbTable> hashed =
      MiniLevelDbTable::FromOptions(Slices({dir.Path("mini")}, true), leveldb::Env::Default());
  EXPECT_DEATH(hashed->QueryMiniNameTable({3}),
               Literal("Check failed: !hashed_names_ QueryMiniNameTable requires unhashed names"));
  ShardedLevelDbTable sharded({}, {}, false);
  EXPECT_DEATH(sharded.QueryMiniNameTable({3}),
               Literal("Check failed: false : QueryMiniNameTable only valid on mini model"));
}

TEST(EntityTables, EntityIdsMoveTheKeysLowestBitToBit59) {
  const struct {
    uint64_t key;
    uint64_t mid;
  } kCases[] = {
      {0, 0},
      {1, 1ULL << 59},
      {2, 1},
      {3, (1ULL << 59) + 1},
      {(1ULL << 60) - 1, (1ULL << 60) - 1},
      {0x123456789ABCDEFULL, (0x123456789ABCDEFULL >> 1) | (1ULL << 59)},
  };
  for (const auto& c : kCases) EXPECT_EQ(KeyToMid(c.key), c.mid) << c.key;
  EXPECT_DEATH(KeyToMid(1ULL << 60), Literal("Check failed: key < 1ULL << 60 "));
}

TEST(EntityTables, MidsOfEveryMetadataTable) {
  ScratchDir dir;
  const std::string one = MakeSlice(dir, "one", {},
                                    {{Varint(1), Info("a", 0)},
                                     {Varint(2), Info("b", 0)},
                                     {Varint(300), Info("c", 0)},
                                     {std::string("\x80", 1), Info("bad", 0)}});
  const std::string two = MakeSlice(
      dir, "two", {}, {{Varint(2), Info("b", 0)}, {Varint((1ULL << 60) - 1), Info("d", 0)}});
  std::unique_ptr<ShardedLevelDbTable> model =
      ShardedLevelDbTable::FromOptions(Slices({one, two}), leveldb::Env::Default());
  EXPECT_EQ(model->GetMidsInModel(),
            (std::unordered_set<uint64_t>{1ULL << 59, 1, 150, (1ULL << 60) - 1}));

  const std::string big = MakeSlice(dir, "big", {}, {{Varint(1ULL << 60), Info("e", 0)}});
  std::unique_ptr<ShardedLevelDbTable> bad =
      ShardedLevelDbTable::FromOptions(Slices({big}), leveldb::Env::Default());
  EXPECT_DEATH(bad->GetMidsInModel(),
               Literal("Check failed: key < 1ULL << 60 file \"" + big +
                       "/entities_metadata\": the entity key 1152921504606846976 is not below "
                       "2^60\n"));
}

// The records name the table file (C-escaped), the name or entity key and the record type.
TEST(EntityTablesDeathTest, RecordsThatDoNotParseAreFatal) {
  ScratchDir dir;
  const std::string slice = MakeSlice(dir, "s\x01", {{"x\n", std::string("\xFF\xFF", 2)}},
                                      {{Varint(5), std::string("\x0A\x05"
                                                               "ab",
                                                               4)}});
  std::unique_ptr<ShardedLevelDbTable> model =
      ShardedLevelDbTable::FromOptions(Slices({slice}), leveldb::Env::Default());
  const std::string logged_slice = dir.Path("s\\001");
  EXPECT_DEATH(model->LookupNameTable("x\n"),
               Literal("Check failed: entry.ParseFromString(iter->value().ToString()) file \"" +
                       logged_slice +
                       "/entities_names\": the value of the name \"x\\n\" does not parse as "
                       "lumenta_vexil.NameTableEntry\n"));
  EntityInfo info;
  EXPECT_DEATH(model->LookupMetadataTable(5, &info),
               Literal("Check failed: entity_info->ParseFromString("
                       "metadata_iter->value().ToString()) file \"" +
                       logged_slice +
                       "/entities_metadata\": the value of the entity key 5 does not parse as "
                       "lumenta_vexil.EntityInfo\n"));
}

// A file that is missing or is no table ends the process when the model is made; the record
// names the file (C-escaped) and the reason, through either environment.
TEST(EntityTablesDeathTest, TablesThatCannotBeOpenedAreFatalAtCreation) {
  ScratchDir dir;
  const std::string good = MakeSlice(dir, "good", {{"x", Names({{1, 1}})}}, {});
  const std::string names_only = dir.Path("names_only");
  mkdir(names_only.c_str(), 0755);
  Write(names_only + "/entities_names", {});
  const std::string not_a_table = dir.Path("not_a_table");
  std::ofstream(not_a_table) << std::string(100, 'x');  // longer than a table's footer
  const std::string empty = dir.Path("empty");
  std::ofstream{empty};

  for (leveldb::Env* env : {leveldb::Env::Default(), DefaultTableFileEnv()}) {
    EXPECT_DEATH(
        ShardedLevelDbTable::FromOptions(Slices({good, names_only}), env),
        Literal("Check failed: env->GetFileSize(filename, &file_size).ok() "
                "Unable to get file size for file : " +
                names_only + "/entities_metadata (NotFound: No such file or directory)\n"));
    EXPECT_DEATH(MiniLevelDbTable::FromOptions(Slices({not_a_table}), env),
                 Literal("Check failed: status.ok() : Failed to open name table: " + not_a_table +
                         "status:Corruption: not an sstable (bad magic number)\n"));
    EXPECT_DEATH(MiniLevelDbTable::FromOptions(Slices({dir.Path("missing")}), env),
                 Literal("Unable to get file size for file : " + dir.Path("missing") +
                         " (NotFound: No such file or directory)\n"));
    // The name is written C-escaped: a control byte, a newline or a byte above 0x7F never
    // reaches the log as it is.
    EXPECT_DEATH(MiniLevelDbTable::FromOptions(Slices({dir.Path("missing\x01\n\xff")}), env),
                 Literal("Unable to get file size for file : " + dir.Path("missing\\001\\n\\377") +
                         " (NotFound: No such file or directory)\n"));
  }
  // LevelDB's default environment cannot map an empty file; the tables' own reads it, and finds
  // it too short to be a table.
  EXPECT_DEATH(MiniLevelDbTable::FromOptions(Slices({empty}), DefaultTableFileEnv()),
               Literal("Check failed: status.ok() : Failed to open name table: " + empty +
                       "status:Corruption: file is too short to be an sstable\n"));

  EXPECT_DEATH(ShardedLevelDbTable::FromOptions(Slices({good}), nullptr),
               Literal("'env' Must be non NULL"));
  EXPECT_DEATH(MiniLevelDbTable::FromOptions(Slices({}), nullptr),
               Literal("'env' Must be non NULL"));
}

// A FIFO, a directory or a device in place of a table file, through the tables' environment:
// the file is refused at once, never waited at (a FIFO without a writer would block an open
// for ever; the guard ends a child that hangs, which fails the test), and the process ends
// with a record that names the file (C-escaped) and the reason.
TEST(EntityTablesDeathTest, NoRegularFileInPlaceOfATableIsRefusedAtOnce) {
  ScratchDir dir;
  const struct {
    const char* kind;
    std::function<int(const std::string&)> make;
  } kKinds[] = {
      {"fifo", [](const std::string& path) { return mkfifo(path.c_str(), 0600); }},
      {"directory", [](const std::string& path) { return mkdir(path.c_str(), 0755); }},
      {"device", [](const std::string& path) { return symlink("/dev/null", path.c_str()); }},
  };
  for (const auto& kind : kKinds) {
    SCOPED_TRACE(kind.kind);
    // The slice's name table, its metadata table (after a good name table), a mini table, and
    // a mini table whose name needs escaping.
    const std::string names = MakeSlice(dir, std::string(kind.kind) + "-names", {}, {});
    const std::string metadata = MakeSlice(dir, std::string(kind.kind) + "-metadata", {}, {});
    const struct {
      std::string file, logged_file;
      EntityAnnotatorOptions options;
      bool mini;
    } kTables[] = {
        {names + "/entities_names", names + "/entities_names", Slices({names}), false},
        {metadata + "/entities_metadata", metadata + "/entities_metadata", Slices({metadata}),
         false},
        {dir.Path(std::string(kind.kind) + "-mini"), dir.Path(std::string(kind.kind) + "-mini"),
         Slices({dir.Path(std::string(kind.kind) + "-mini")}), true},
        {dir.Path(std::string(kind.kind) + "\x01\n\xff"),
         dir.Path(std::string(kind.kind) + "\\001\\n\\377"),
         Slices({dir.Path(std::string(kind.kind) + "\x01\n\xff")}), true},
    };
    for (const auto& table : kTables) {
      SCOPED_TRACE(table.file);
      unlink(table.file.c_str());
      ASSERT_EQ(kind.make(table.file), 0);
      EXPECT_DEATH(
          {
            lumenta_test::HangGuard guard("opening the entity tables", 10);
            if (table.mini) {
              MiniLevelDbTable::FromOptions(table.options, DefaultTableFileEnv());
            } else {
              ShardedLevelDbTable::FromOptions(table.options, DefaultTableFileEnv());
            }
          },
          Literal("Check failed: env->NewRandomAccessFile(filename, file).ok() file \"" +
                  table.logged_file + "\": IO error: is not a regular file\n"));
    }
  }
}

}  // namespace
}  // namespace lumenta_vexil
