// The table writer: byte layouts of keys and values, bytewise key order, refused duplicates,
// lookup names, and the make_entity_tables program end to end (its tables read back by the
// annotator, and the input it refuses: priors that are not finite numbers among it).

#include "tools/entity_tables/entity-table-writer.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "annotation/zephyl/entity-annotator.h"
#include "gtest/gtest.h"
#include "leveldb/env.h"
#include "leveldb/iterator.h"
#include "leveldb/options.h"
#include "leveldb/table.h"
#include "util/testing/run_command.h"
#include "util/testing/scratch_dir.h"

namespace lumenta_vexil {
namespace entity_tables {
namespace {

using lumenta_test::ScratchDir;

// Every key and value of a table file, in stored order.
std::vector<std::pair<std::string, std::string>> ReadAll(const std::string& path) {
  leveldb::Env* env = leveldb::Env::Default();
  uint64_t size = 0;
  EXPECT_TRUE(env->GetFileSize(path, &size).ok()) << path;
  leveldb::RandomAccessFile* raw_file = nullptr;
  EXPECT_TRUE(env->NewRandomAccessFile(path, &raw_file).ok()) << path;
  std::unique_ptr<leveldb::RandomAccessFile> file(raw_file);
  leveldb::Table* raw_table = nullptr;
  EXPECT_TRUE(leveldb::Table::Open(leveldb::Options(), file.get(), size, &raw_table).ok());
  std::unique_ptr<leveldb::Table> table(raw_table);
  std::vector<std::pair<std::string, std::string>> entries;
  if (table == nullptr) return entries;
  std::unique_ptr<leveldb::Iterator> it(table->NewIterator(leveldb::ReadOptions()));
  for (it->SeekToFirst(); it->Valid(); it->Next()) {
    entries.emplace_back(it->key().ToString(), it->value().ToString());
  }
  return entries;
}

TEST(EntityTableWriter, KeysAndValuesHaveTheStoredLayouts) {
  EXPECT_EQ(MetadataTableKey(0), std::string("\x00", 1));
  EXPECT_EQ(MetadataTableKey(300), "\xAC\x02");
  EXPECT_EQ(MetadataTableKey(~0ULL), "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x01");
  EXPECT_EQ(MiniTableValue(255, 3), "\xFF\x03");
  EXPECT_EQ(MiniTableValue(128, 300), "\x80\xAC\x02");
  EXPECT_EQ(MiniTableValue(0, 0xFFFFFFFFu), std::string("\x00\xFF\xFF\xFF\xFF\x0F", 6));
  const struct {
    float score;
    uint8_t byte;
  } kScores[] = {{0, 0}, {1, 255}, {0.5f, 128}, {-1, 0}, {2, 255}, {NAN, 0}, {0.1f, 26}};
  for (const auto& c : kScores) EXPECT_EQ(ScoreByte(c.score), c.byte) << c.score;
}

TEST(EntityTableWriter, TablesAreWrittenInBytewiseKeyOrder) {
  for (bool compress : {true, false}) {
    ScratchDir dir;
    std::string error;
    ASSERT_TRUE(WriteTableFile(dir.Path("t"),
                               {{MetadataTableKey(129), "a"},
                                {MetadataTableKey(256), "b"},
                                {"\xC3\xA9", "c"},
                                {"z", "d"},
                                {std::string("\x00", 1), "e"}},
                               compress, &error))
        << error;
    const std::vector<std::pair<std::string, std::string>> want = {{std::string("\x00", 1), "e"},
                                                                   {"z", "d"},
                                                                   {"\x80\x02", "b"},
                                                                   {"\x81\x01", "a"},
                                                                   {"\xC3\xA9", "c"}};
    EXPECT_EQ(ReadAll(dir.Path("t")), want);
  }
}

TEST(EntityTableWriter, RepeatedKeysAndUnwritablePathsAreRefused) {
  ScratchDir dir;
  std::string error;
  EXPECT_FALSE(WriteTableFile(dir.Path("t"), {{"a", "1"}, {"b", "2"}, {"a", "3"}}, true, &error));
  EXPECT_NE(error.find("twice"), std::string::npos) << error;
  error.clear();
  EXPECT_FALSE(WriteTableFile(dir.Path("missing/t"), {{"a", "1"}}, true, &error));
  EXPECT_FALSE(error.empty());
}

TEST(EntityTableWriter, LookupNamesAreFoldedNormalisedTokens) {
  const Normalizer normalizer;
  const struct {
    const char* display;
    const char* lookup;
  } kCases[] = {
      {"Côte d'Ivoire", "cote d ivoire"}, {"São Tomé and Príncipe", "sao tome and principe"},
      {"  New   York ", "new york"},      {"Zürich (ZH)", "zurich zh"},
      {"Ærøskøbing", "aeroskobing"},      {"東京", ""},
  };
  for (const auto& c : kCases) EXPECT_EQ(LookupName(normalizer, c.display), c.lookup);
}

TEST(EntityTableWriter, SliceWriterGathersTheNamesOfEveryEntity) {
  ScratchDir dir;
  ShardedSliceWriter writer(false);
  EntityName a, b;
  a.set_entity_key(2);
  a.set_prior(0.5f);
  b.set_entity_key(4);
  b.set_quantized_prior(127);
  writer.AddName("paris", a);
  writer.AddName("paris", b);
  EntityInfo first, second;
  first.set_name("first");
  second.set_name("second");
  writer.AddEntity(300, first);
  writer.AddEntity(300, second);
  std::string error;
  ASSERT_TRUE(writer.Write(dir.path(), true, &error)) << error;

  const auto names = ReadAll(dir.Path("entities_names"));
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0].first, "paris");
  NameTableEntry entry;
  ASSERT_TRUE(entry.ParseFromString(names[0].second));
  ASSERT_EQ(entry.entity_names_size(), 2);
  EXPECT_EQ(entry.entity_names(1).entity_key(), 4u);
  EXPECT_FALSE(entry.entity_names(1).has_prior());

  const auto metadata = ReadAll(dir.Path("entities_metadata"));
  ASSERT_EQ(metadata.size(), 1u);
  EXPECT_EQ(metadata[0].first, "\xAC\x02");
  EntityInfo info;
  ASSERT_TRUE(info.ParseFromString(metadata[0].second));
  EXPECT_EQ(info.name(), "second");
}

// What the program prints on both streams, then " [exit N]" when it fails.
std::string RunTool(std::vector<std::string> arguments, const std::string& input = "") {
  arguments.insert(arguments.begin(), MAKE_ENTITY_TABLES_PATH);
  const lumenta_test::CommandResult run = lumenta_test::RunCommand(arguments, input, true);
  if (run.exit_status == 0) return run.output;
  return run.output + " [exit " + std::to_string(run.exit_status) + "]";
}

TEST(MakeEntityTables, BuildsSlicesTheAnnotatorReads) {
  ScratchDir dir;
  std::ofstream(dir.Path("entities.tsv")) << "# key, collection, prior, name, aliases\n"
                                          << "\n"
                                          << "10\t0\t0.9\tSão Paulo\tSampa\temb:10,20,-30\n"
                                          << "12\t1\t0.8\tBrazil\tBrasil\temb:11,19,-29\n"
                                          << "14\t1\t0.25\tGeorgia\r\n"
                                          << "16\t0\t0.5\tGeorgia\n";
  for (bool hashed : {false, true}) {
    // The hashed slice also lies below folders that do not exist yet; it is compressed.
    const std::string slice = dir.Path(hashed ? "more/slices/slice_hashed" : "slice");
    std::vector<std::string> arguments = {"--slice", slice, dir.Path("entities.tsv")};
    if (hashed) arguments.insert(arguments.begin(), {"--hashed", "--compressed"});
    EXPECT_EQ(RunTool(arguments), "make_entity_tables: 4 entities, 6 names\n");
    EntityAnnotatorOptions options;
    options.set_best_annotation_only(false);
    options.set_hashed_names(hashed);
    options.add_model_slices()->set_path(slice);
    options.add_collection_names("cities");
    options.add_collection_names("countries");
    EntityAnnotator annotator(options);
    const std::vector<EntityAnnotation> found = annotator.Annotate("sampa, brasil or georgia");
    ASSERT_EQ(found.size(), 4u);
    EXPECT_EQ(found[0].entity().name(), "São Paulo");
    EXPECT_EQ(found[0].entity().collections(0), "cities");
    EXPECT_GT(found[0].score(), 0.9f);  // boosted by Brazil
    EXPECT_EQ(found[1].entity().name(), "Brazil");
    EXPECT_EQ(found[2].entity().collections(0), "countries");
    EXPECT_FLOAT_EQ(found[2].score(), 0.25f);
    EXPECT_EQ(found[3].entity().collections(0), "cities");
  }

  // One mini table: a name shared by two entities keeps the higher prior.
  EXPECT_EQ(RunTool({"--mini", dir.Path("mini"), dir.Path("entities.tsv")}),
            "make_entity_tables: 4 entities, 5 names\n");
  const auto mini = ReadAll(dir.Path("mini"));
  ASSERT_EQ(mini.size(), 5u);
  EXPECT_EQ(mini[2].first, "georgia");
  EXPECT_EQ(mini[2].second, MiniTableValue(128, 0));
}

// Tables are written uncompressed unless asked: the same compressible names make a larger
// file by default (and with --uncompressed) than with --compressed, and read back the same.
TEST(MakeEntityTables, WritesUncompressedTablesUnlessAskedToCompress) {
  ScratchDir dir;
  {
    std::ofstream tsv(dir.Path("many.tsv"));
    for (int i = 0; i < 500; ++i) {
      tsv << 2 * i + 2 << "\t0\t0.5\tthe very same city name number " << i << "\n";
    }
  }
  uint64_t sizes[3] = {0, 0, 0};
  const std::vector<std::string> kFlags[] = {{}, {"--uncompressed"}, {"--compressed"}};
  for (int k = 0; k < 3; ++k) {
    const std::string slice = dir.Path("slice" + std::to_string(k));
    std::vector<std::string> arguments = kFlags[k];
    arguments.insert(arguments.end(), {"--slice", slice, dir.Path("many.tsv")});
    EXPECT_EQ(RunTool(arguments), "make_entity_tables: 500 entities, 500 names\n");
    ASSERT_TRUE(leveldb::Env::Default()->GetFileSize(slice + "/entities_names", &sizes[k]).ok());
    EXPECT_EQ(ReadAll(slice + "/entities_names"), ReadAll(dir.Path("slice0/entities_names")));
  }
  EXPECT_EQ(sizes[0], sizes[1]);
  EXPECT_LT(sizes[2] * 2, sizes[0]);
}

TEST(MakeEntityTables, ReportsBadInputWithItsLine) {
  ScratchDir dir;
  std::ofstream(dir.Path("bad.tsv")) << "10\t0\t0.5\tParis\n11\tx\t0.5\tRome\n";
  EXPECT_EQ(RunTool({"--slice", dir.Path("s"), dir.Path("bad.tsv")}),
            dir.Path("bad.tsv") + ":2: bad collection id\n [exit 1]");
  EXPECT_NE(RunTool({"--slice", "a", "--mini", "b"}).find("usage"), std::string::npos);
}

// A name in a script the lookup normaliser does not spell in ASCII has no lookup form: the
// program stores nothing for it and says so, naming the first five with the line they came
// from (and the file, when it read several). The entity itself is still written, and its
// other names are stored.
TEST(MakeEntityTables, ReportsNamesWithoutALookupForm) {
  ScratchDir dir;
  std::ofstream(dir.Path("a.tsv")) << "# key, collection, prior, name, aliases\n"
                                   << "\n"
                                   << "10\t0\t0.9\t東京\tTokyo\n"
                                   << "12\t0\t0.8\tMoscow\tМосква\n"
                                   << "14\t0\t0.7\tΑθήνα\n";
  std::ofstream(dir.Path("b.tsv")) << "16\t0\t0.5\tParis\n"
                                   << "18\t0\t0.5\t\"...\"\t北京\tसियोल\t「」\n";
  std::ofstream(dir.Path("latin.tsv")) << "20\t0\t0.5\tGöteborg\tⅫ\n";
  const auto skipped = [](int count) {
    return "make_entity_tables: " + std::to_string(count) +
           " names have no lookup form (no ASCII letter or digit once normalised) and were "
           "skipped:\n";
  };
  const struct {
    std::vector<std::string> arguments;
    std::string input;  // standard input, read when no file is named
    std::string output;
  } kCases[] = {
      {{"--slice", dir.Path("s1"), dir.Path("a.tsv")},
       "",
       "make_entity_tables: 3 entities, 2 names\n" + skipped(3) +
           "  line 3: \"東京\"\n"
           "  line 4: \"Москва\"\n"
           "  line 5: \"Αθήνα\"\n"},
      // Several files: each name's file is named; past five, the rest are counted.
      {{"--slice", dir.Path("s2"), dir.Path("a.tsv"), dir.Path("b.tsv")},
       "",
       "make_entity_tables: 5 entities, 3 names\n" + skipped(7) + "  " + dir.Path("a.tsv") +
           ":3: \"東京\"\n" + "  " + dir.Path("a.tsv") + ":4: \"Москва\"\n" + "  " +
           dir.Path("a.tsv") + ":5: \"Αθήνα\"\n" + "  " + dir.Path("b.tsv") +
           ":2: \"\\\"...\\\"\"\n" + "  " + dir.Path("b.tsv") + ":2: \"北京\"\n" +
           "  and 2 more\n"},
      {{"--mini", dir.Path("m"), dir.Path("a.tsv")},
       "",
       "make_entity_tables: 3 entities, 2 names\n" + skipped(3) +
           "  line 3: \"東京\"\n"
           "  line 4: \"Москва\"\n"
           "  line 5: \"Αθήνα\"\n"},
      {{"--slice", dir.Path("s3")},
       "1\t0\t0.5\tOslo\n2\t0\t0.5\tКиїв\n",
       "make_entity_tables: 2 entities, 1 names\n" + skipped(1) + "  line 2: \"Київ\"\n"},
      // Accented Latin letters and Roman numerals have an ASCII form: nothing is skipped.
      {{"--slice", dir.Path("s4"), dir.Path("latin.tsv")},
       "",
       "make_entity_tables: 1 entities, 2 names\n"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(RunTool(c.arguments, c.input), c.output) << c.arguments.back();
  }
}

// A prior is any number a float holds: NaN, the infinities and numbers beyond the float range
// are refused with the file and line, nothing is written, and the status is 1. Negative,
// huge and tiny finite priors are taken as they are.
TEST(MakeEntityTables, RefusesPriorsThatAreNotFiniteNumbers) {
  ScratchDir dir;
  const std::string kRefused[] = {"nan",      "-nan", "NaN",   "inf",     "-inf",
                                  "infinity", "1e39", "-1e39", "nan(0x1)"};
  for (const std::string& prior : kRefused) {
    SCOPED_TRACE(prior);
    std::ofstream(dir.Path("bad.tsv")) << "# key, collection, prior, name\n"
                                       << "10\t0\t0.5\tParis\n"
                                       << "12\t0\t" << prior << "\tRome\n";
    const std::string refusal = dir.Path("bad.tsv") + ":3: prior \"" + prior +
                                "\" is not a finite number within the float range\n [exit 1]";
    EXPECT_EQ(RunTool({"--slice", dir.Path("slice"), dir.Path("bad.tsv")}), refusal);
    EXPECT_EQ(RunTool({"--mini", dir.Path("mini"), dir.Path("bad.tsv")}), refusal);
    EXPECT_EQ(RunTool({"--slice", dir.Path("slice")}, "12\t0\t" + prior + "\tRome\n"),
              "<stdin>:1: prior \"" + prior +
                  "\" is not a finite number within the float range\n [exit 1]");
    struct stat st;
    EXPECT_NE(stat(dir.Path("slice").c_str(), &st), 0);
    EXPECT_NE(stat(dir.Path("mini").c_str(), &st), 0);
  }

  const struct {
    const char* prior;
    float value;
  } kTaken[] = {{"-5", -5.0f},         {"1e30", 1e30f}, {"3.4e38", 3.4e38f},
                {"-3.4e38", -3.4e38f}, {"1e-50", 0.0f}, {"0", 0.0f}};
  for (const auto& c : kTaken) {
    SCOPED_TRACE(c.prior);
    const std::string slice = dir.Path(std::string("taken") + c.prior);
    EXPECT_EQ(RunTool({"--slice", slice}, std::string("10\t0\t") + c.prior + "\tParis\n"),
              "make_entity_tables: 1 entities, 1 names\n");
    const auto names = ReadAll(slice + "/entities_names");
    ASSERT_EQ(names.size(), 1u);
    NameTableEntry entry;
    ASSERT_TRUE(entry.ParseFromString(names[0].second));
    EXPECT_EQ(entry.entity_names(0).prior(), c.value);
  }
  // The usage text says what a prior is.
  EXPECT_NE(RunTool({}).find("a finite number"), std::string::npos) << RunTool({});
}

// A key of 2^60 or more has no entity id: a table holding one would end the engine's process
// at the first lookup of its name, so the program refuses it rather than write it.
TEST(MakeEntityTables, RefusesEntityKeysWithoutAnEntityId) {
  ScratchDir dir;
  std::ofstream(dir.Path("largest.tsv")) << "1152921504606846975\t0\t0.5\tParis\n";
  EXPECT_EQ(RunTool({"--slice", dir.Path("s"), dir.Path("largest.tsv")}),
            "make_entity_tables: 1 entities, 1 names\n");
  std::ofstream(dir.Path("too_large.tsv")) << "10\t0\t0.5\tParis\n"
                                           << "1152921504606846976\t0\t0.5\tRome\n";
  EXPECT_EQ(RunTool({"--slice", dir.Path("t"), dir.Path("too_large.tsv")}),
            dir.Path("too_large.tsv") + ":2: entity key must be below 2^60\n [exit 1]");
}

}  // namespace
}  // namespace entity_tables
}  // namespace lumenta_vexil
