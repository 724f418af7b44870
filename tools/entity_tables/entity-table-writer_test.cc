// The table writer: byte layouts of keys and values, bytewise key order, refused duplicates,
// lookup names, runs on one folder taking turns, failing renames undone, old tables kept as
// copies where a link is refused, names left by killed runs removed, second names that stay
// named, folders that cannot be read or listed, and the make_entity_tables program end to end
// (its tables read back by the annotator; the input it refuses, shown with invisible
// characters escaped: priors that are not finite numbers, a key on two lines, names that are
// not UTF-8, fields it cannot read, lines without four fields, cut as they are when not UTF-8,
// inputs without an entity; output paths it refuses; tables replaced by rename only once a run
// has written all of them, under an engine that keeps reading the old ones, keeping their
// permission bits, and only once another run on the folder is done).

#include "tools/entity_tables/entity-table-writer.h"

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "annotation/zephyl/entity-annotator.h"
#include "gtest/gtest.h"
#include "leveldb/env.h"
#include "leveldb/iterator.h"
#include "leveldb/options.h"
#include "leveldb/table.h"
#include "util/testing/another_user.h"
#include "util/testing/hang_guard.h"
#include "util/testing/open_mode.h"
#include "util/testing/run_command.h"
#include "util/testing/scratch_dir.h"

// The writer, linked into this program, calls the program's own rename(), fsync(), linkat(),
// unlinkat(), openat() and readdir(). They do the C library's work unless a test asks them to
// fail or to pause: a rename that fails with EXDEV, a folder that cannot be synced, a link
// refused by fs.protected_hardlinks (which never refuses root), a name that root cannot remove
// and a folder that cannot be listed are hard to come by on a test machine, and a pause after
// a rename lets a second run start between a run's two renames. A test can also have them
// note, in order, what was synced and renamed.
namespace {

// A rename onto a path that ends with this, or from a path that holds this, fails with EXDEV.
std::string g_fail_rename_onto;
std::string g_fail_rename_from;
// An fsync of a folder fails with EIO.
bool g_fail_folder_sync = false;
// A thread that sets this pauses so many milliseconds after each rename it makes, having set
// g_renamed.
thread_local int t_pause_after_rename_ms = 0;
std::atomic<bool> g_renamed{false};
// A link from a path that holds this fails with EPERM.
std::string g_fail_link_from;
// An unlinkat of a name that holds this fails with EACCES.
std::string g_fail_unlink_of;
// The n-th listing of a folder from now (an openat() of "." with O_DIRECTORY; 1 is the next)
// fails: its open with EMFILE, or, when g_fail_listing_read is set, its first readdir() with
// EIO. 0: none fails.
int g_fail_listing = 0;
bool g_fail_listing_read = false;
int g_failing_listing_fd = -1;  // the descriptor whose readdir() fails
// When set, "fsync <path>" for each sync (the file's or folder's path as the system gives
// it) and "rename <onto>" for each rename are appended here.
std::vector<std::string>* g_events = nullptr;

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

extern "C" int rename(const char* from, const char* onto) noexcept {
  if ((!g_fail_rename_onto.empty() && EndsWith(onto, g_fail_rename_onto)) ||
      (!g_fail_rename_from.empty() && strstr(from, g_fail_rename_from.c_str()) != nullptr)) {
    errno = EXDEV;
    return -1;
  }
  if (g_events != nullptr) g_events->push_back(std::string("rename ") + onto);
  const int renamed = renameat(AT_FDCWD, from, AT_FDCWD, onto);
  if (renamed == 0 && t_pause_after_rename_ms > 0) {
    const int saved_errno = errno;
    g_renamed = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(t_pause_after_rename_ms));
    errno = saved_errno;
  }
  return renamed;
}

extern "C" int fsync(int fd) {
  struct stat st;
  if (g_fail_folder_sync && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    errno = EIO;
    return -1;
  }
  if (g_events != nullptr) {
    char path[4096];
    const ssize_t length =
        readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof(path));
    g_events->push_back("fsync " + std::string(path, length > 0 ? length : 0));
  }
  return static_cast<int>(syscall(SYS_fsync, fd));
}

extern "C" int linkat(int from_folder, const char* from, int onto_folder, const char* onto,
                      int flags) noexcept {
  if (!g_fail_link_from.empty() && strstr(from, g_fail_link_from.c_str()) != nullptr) {
    errno = EPERM;
    return -1;
  }
  return static_cast<int>(syscall(SYS_linkat, from_folder, from, onto_folder, onto, flags));
}

extern "C" int unlinkat(int folder, const char* name, int flags) noexcept {
  if (!g_fail_unlink_of.empty() && strstr(name, g_fail_unlink_of.c_str()) != nullptr) {
    errno = EACCES;
    return -1;
  }
  return static_cast<int>(syscall(SYS_unlinkat, folder, name, flags));
}

extern "C" int openat(int folder, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = lumenta_test::ModeArgument(flags, args);
  va_end(args);
  const bool listing = g_fail_listing > 0 && strcmp(path, ".") == 0 && (flags & O_DIRECTORY);
  if (listing && --g_fail_listing == 0 && !g_fail_listing_read) {
    errno = EMFILE;
    return -1;
  }
  const int fd = static_cast<int>(syscall(SYS_openat, folder, path, flags, mode));
  if (listing && g_fail_listing == 0) g_failing_listing_fd = fd;
  return fd;
}

extern "C" struct dirent* readdir(DIR* listing) {
  if (g_failing_listing_fd >= 0 && dirfd(listing) == g_failing_listing_fd) {
    g_failing_listing_fd = -1;
    errno = EIO;
    return nullptr;
  }
  using Readdir = struct dirent* (*)(DIR*);
  static const auto next = reinterpret_cast<Readdir>(dlsym(RTLD_NEXT, "readdir"));
  return next(listing);
}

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

// The same run under `timeout`, so that a run that waits for ever fails instead of hanging
// the test (timeout's status is 124).
std::string RunToolWithin(int seconds, std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(),
                   {"timeout", std::to_string(seconds), MAKE_ENTITY_TABLES_PATH});
  const lumenta_test::CommandResult run = lumenta_test::RunCommand(arguments, "", true);
  if (run.exit_status == 0) return run.output;
  return run.output + " [exit " + std::to_string(run.exit_status) + "]";
}

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The names in a folder, sorted, without "." and "..".
std::vector<std::string> FolderNames(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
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
            dir.Path("bad.tsv") + ":2: bad collection id \"x\"\n [exit 1]");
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

// Input that cannot be stored as written is refused with its file and line, whether read from
// files for a slice or a mini table or from standard input; nothing is written and the
// status is 1. A field that cannot be read is shown, C-escaped. An entity key identifies one
// entity: on a second line it would replace the first line's metadata record while the first
// line's names stayed, so the second line is refused naming both. A name that is not UTF-8
// would be stored with its bad bytes, which the engine would hand back to the app. A UTF-8
// byte-order mark at the start of an input is read past, and a line of spaces and tabs is a
// blank line.
TEST(MakeEntityTables, RefusesInputItCannotStoreAndWritesNothing) {
  const struct {
    const char* what;
    std::vector<std::string> inputs;  // the files' contents; standard input holds the last
    std::string output;  // a refusal ($1, $2: the files' paths, or "<stdin>"), or the counts
    bool taken;          // the input is taken and the tables written
  } kCases[] = {
      {"a key on two lines",
       {"# key, collection, prior, name\n1\t0\t0.5\tParis\n\n1\t2\t0.9\tAcme\n"},
       "$1:4: entity key 1 was already given on $1:2\n",
       false},
      {"a key on lines of two files",
       {"1\t0\t0.5\tParis\n3\t0\t0.5\tLyon\n", "2\t0\t0.5\tRome\n3\t1\t0.5\tAcme\n"},
       "$2:2: entity key 3 was already given on $1:2\n",
       false},
      {"a display name with a Latin-1 byte",
       {"10\t0\t0.5\tParis\n12\t0\t0.5\tZ\xFCrich\n"},
       "$1:2: name \"Z\\xfcrich\" is not valid UTF-8\n",
       false},
      {"an alias cut inside a character",
       {"10\t0\t0.5\tParis\tPar\xC3\n"},
       "$1:1: name \"Par\\xc3\" is not valid UTF-8\n",
       false},
      {"an alias holding a surrogate",
       {"10\t0\t0.5\tTokyo\tToky\xED\xA0\x80o\temb:1,2\n"},
       "$1:1: name \"Toky\\xed\\xa0\\x80o\" is not valid UTF-8\n",
       false},
      {"an overlong slash",
       {"10\t0\t0.5\t\xC0\xAFx\n"},
       "$1:1: name \"\\xc0\\xafx\" is not valid UTF-8\n",
       false},
      {"an entity key in quotes",
       {"10\t0\t0.5\tParis\n\"12\"\t0\t0.5\tRome\n"},
       "$1:2: bad entity key \"\\\"12\\\"\"\n",
       false},
      {"a byte-order mark after the first line",
       {"10\t0\t0.5\tParis\n\xEF\xBB\xBF"
        "12\t0\t0.5\tRome\n"},
       "$1:2: bad entity key \"\\ufeff12\"\n",
       false},
      // Characters a terminal shows as nothing or as a plain space are escaped by code point;
      // other characters beyond ASCII are shown as they are.
      {"a key followed by a zero-width space",
       {"1\xE2\x80\x8B\t0\t0.5\tParis\n"},
       "$1:1: bad entity key \"1\\u200b\"\n",
       false},
      {"a collection id between a soft hyphen and a line separator",
       {"10\t\xC2\xAD"
        "3\xE2\x80\xA8\t0.5\tParis\n"},
       "$1:1: bad collection id \"\\u00ad3\\u2028\"\n",
       false},
      {"a prior after a next-line control, before no-break and ideographic spaces",
       {"10\t0\t\xC2\x85"
        "0.5\xC2\xA0\xE3\x80\x80\tParis\n"},
       "$1:1: bad prior \"\\u00850.5\\u00a0\\u3000\"\n",
       false},
      {"a key with a narrow no-break space and a language tag beyond U+FFFF",
       {"1\xE2\x80\xAF"
        "2\xF3\xA0\x80\x81\t0\t0.5\tParis\n"},
       "$1:1: bad entity key \"1\\u202f2\\U000e0001\"\n",
       false},
      {"a key of full-width digits, shown as they are",
       {"\xEF\xBC\x91\xEF\xBC\x92\t0\t0.5\tParis\n"},
       "$1:1: bad entity key \"\xEF\xBC\x91\xEF\xBC\x92\"\n",
       false},
      {"an embedding with a zero-width joiner",
       {"10\t0\t0.5\tParis\temb:1,\xE2\x80\x8D"
        "2\n"},
       "$1:1: bad embedding \"emb:1,\\u200d2\"\n",
       false},
      // A line without four tab-separated fields is shown, so that spaces in place of tabs
      // are seen at once; a long one is cut on a character boundary.
      {"fields separated by spaces",
       {"10 0 0.5 Paris\n"},
       "$1:1: expected <key> <collection id> <prior> <name> separated by tabs, got \"10 0 0.5 "
       "Paris\"\n",
       false},
      {"three fields, the last with a zero-width space",
       {"10\t0\t0.5\xE2\x80\x8B\n"},
       "$1:1: expected <key> <collection id> <prior> <name> separated by tabs, got "
       "\"10\\t0\\t0.5\\u200b\"\n",
       false},
      {"a long line of fields separated by spaces",
       {std::string(78, 'x') + "\xC3\xA9" + std::string(40, 'y') + "\n"},
       "$1:1: expected <key> <collection id> <prior> <name> separated by tabs, got \"" +
           std::string(78, 'x') + "\xC3\xA9\" and 40 more bytes\n",
       false},
      {"a long line cut before a character that does not fit",
       {std::string(79, 'x') + "\xC3\xA9" + std::string(40, 'y') + "\n"},
       "$1:1: expected <key> <collection id> <prior> <name> separated by tabs, got \"" +
           std::string(79, 'x') + "\" and 42 more bytes\n",
       false},
      // A line that is not UTF-8 is cut where it stands, and its bytes beyond ASCII are shown
      // in hexadecimal, as in a field.
      {"a long line of bytes that begin no character",
       {std::string(100, '\x80') + "\n"},
       "$1:1: expected <key> <collection id> <prior> <name> separated by tabs, got \"" +
           [] {
             std::string escaped;
             for (int i = 0; i < 80; ++i) escaped += "\\x80";
             return escaped;
           }() +
           "\" and 20 more bytes\n",
       false},
      {"a long line that is not UTF-8 past its cut, cut inside a character",
       {std::string(79, 'x') + "\xC3\xA9" + std::string(20, 'y') + "\xFF\n"},
       "$1:1: expected <key> <collection id> <prior> <name> separated by tabs, got \"" +
           std::string(79, 'x') + "\\xc3\" and 22 more bytes\n",
       false},
      {"an entity key of 2^60",
       {"1152921504606846976\t0\t0.5\tRome\n"},
       "$1:1: entity key \"1152921504606846976\" must be below 2^60\n",
       false},
      {"a negative collection id after lines of spaces and tabs",
       {" \n\t\t\n10\t-1\t0.5\tParis\n"},
       "$1:3: bad collection id \"-1\"\n",
       false},
      {"a prior with a decimal comma", {"10\t0\t0,5\tParis\n"}, "$1:1: bad prior \"0,5\"\n", false},
      {"a prior holding a control character",
       {"10\t0\t0.5\x01\tParis\n"},
       "$1:1: bad prior \"0.5\\001\"\n",
       false},
      {"a key holding a byte that is not UTF-8, shown in hexadecimal",
       {"1\xe9\t0\t0.5\tParis\n"},
       "$1:1: bad entity key \"1\\xe9\"\n",
       false},
      {"a key holding a byte that is not UTF-8 and a zero-width space, all in hexadecimal",
       {"1\xe9\xE2\x80\x8B\t0\t0.5\tParis\n"},
       "$1:1: bad entity key \"1\\xe9\\xe2\\x80\\x8b\"\n",
       false},
      {"an embedding component beyond a signed byte",
       {"10\t0\t0.5\tParis\temb:1,300\n"},
       "$1:1: bad embedding \"emb:1,300\"\n",
       false},
      {"a byte-order mark at the start",
       {"\xEF\xBB\xBF"
        "10\t0\t0.5\tParis\n"},
       "make_entity_tables: 1 entities, 1 names\n",
       true},
      {"a byte-order mark before a comment, and lines of spaces and tabs",
       {"\xEF\xBB\xBF# key, collection, prior, name\n10\t0\t0.5\tParis\n \n\t\t\n \t \r\n"
        "12\t0\t0.5\tRome\n"},
       "make_entity_tables: 2 entities, 2 names\n",
       true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    std::vector<std::string> files;
    for (size_t i = 0; i < c.inputs.size(); ++i) {
      files.push_back(dir.Path("in" + std::to_string(i + 1) + ".tsv"));
      std::ofstream(files.back()) << c.inputs[i];
    }
    const auto output = [&c](const std::vector<std::string>& sources) {
      std::string text = c.output;
      for (size_t i = 0; i < sources.size(); ++i) {
        const std::string mark = "$" + std::to_string(i + 1);
        for (size_t at; (at = text.find(mark)) != std::string::npos;) {
          text.replace(at, mark.size(), sources[i]);
        }
      }
      return c.taken ? text : text + " [exit 1]";
    };
    std::vector<std::string> slice = {"--slice", dir.Path("slice")};
    slice.insert(slice.end(), files.begin(), files.end());
    EXPECT_EQ(RunTool(slice), output(files));
    std::vector<std::string> mini = {"--mini", dir.Path("mini")};
    mini.insert(mini.end(), files.begin(), files.end());
    EXPECT_EQ(RunTool(mini), output(files));
    if (c.inputs.size() == 1) {
      EXPECT_EQ(RunTool({"--slice", dir.Path("slice")}, c.inputs[0]), output({"<stdin>"}));
    }
    // Nothing but the inputs (and the tables, when taken): no new file left behind.
    std::vector<std::string> names;
    for (size_t i = 0; i < files.size(); ++i)
      names.push_back("in" + std::to_string(i + 1) + ".tsv");
    if (c.taken) names.insert(names.end(), {"mini", "slice"});
    EXPECT_EQ(FolderNames(dir.path()), names);
    if (c.taken) {
      EXPECT_EQ(FolderNames(dir.Path("slice")),
                std::vector<std::string>({"entities_metadata", "entities_names"}));
    }
  }
}

// Every file of a folder (and of the folders in it) with its bytes; a FIFO or an empty
// folder shows as its kind.
std::vector<std::pair<std::string, std::string>> FolderContents(const std::string& path) {
  std::vector<std::pair<std::string, std::string>> contents;
  for (const std::string& name : FolderNames(path)) {
    const std::string child = path + "/" + name;
    struct stat st;
    if (lstat(child.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      contents.emplace_back(name, "<folder>");
      for (const auto& inner : FolderContents(child)) {
        contents.emplace_back(name + "/" + inner.first, inner.second);
      }
    } else if (S_ISFIFO(st.st_mode)) {
      contents.emplace_back(name, "<fifo>");
    } else {
      contents.emplace_back(name, FileBytes(child));
    }
  }
  return contents;
}

const char kOldEntities[] = "10\t0\t0.9\tParis\n12\t1\t0.8\tFrance\n";
const char kNewEntities[] = "10\t2\t0.9\tAcme\n14\t0\t0.7\tLyon\n";

// An output path that is there and is not a regular file is refused before anything is
// written, without waiting at a FIFO: the tables of an earlier run stay as they were, with
// no new file beside them. Before, the program waited for ever in open() at a FIFO, and wrote
// a new names table beside an old metadata table when the metadata path was a folder.
TEST(MakeEntityTables, RefusesOutputPathsThatAreNotRegularFiles) {
  const struct {
    const char* path;  // in the scratch folder
    bool fifo;         // else a folder with a file in it
  } kCases[] = {
      {"slice/entities_names", true},     {"slice/entities_metadata", true}, {"mini", true},
      {"slice/entities_metadata", false}, {"slice/entities_names", false},   {"mini", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.path) + (c.fifo ? " FIFO" : " folder"));
    ScratchDir dir;
    std::ofstream(dir.Path("old.tsv")) << kOldEntities;
    std::ofstream(dir.Path("new.tsv")) << kNewEntities;
    ASSERT_EQ(RunTool({"--slice", dir.Path("slice"), dir.Path("old.tsv")}),
              "make_entity_tables: 2 entities, 2 names\n");
    ASSERT_EQ(RunTool({"--mini", dir.Path("mini"), dir.Path("old.tsv")}),
              "make_entity_tables: 2 entities, 2 names\n");
    const std::string path = dir.Path(c.path);
    ASSERT_EQ(unlink(path.c_str()), 0);
    if (c.fifo) {
      ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
    } else {
      ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
      std::ofstream(path + "/kept") << "kept";
    }
    const auto before = FolderContents(dir.path());
    const bool mini = std::string(c.path) == "mini";
    EXPECT_EQ(RunToolWithin(30, {mini ? "--mini" : "--slice", dir.Path(mini ? "mini" : "slice"),
                                 dir.Path("new.tsv")}),
              "make_entity_tables: " + path + ": is not a regular file\n [exit 1]");
    EXPECT_EQ(FolderContents(dir.path()), before);
  }
}

// A run that fails while it writes leaves the old tables as they were and removes the files it
// made: here the metadata table, mostly embeddings, outgrows a file size limit (8 KB) that the
// names table fits in. Before, the new names table stayed beside the old metadata table.
TEST(MakeEntityTables, AFailedWriteLeavesTheOldTablesAndNoNewFile) {
  ScratchDir dir;
  std::ofstream(dir.Path("old.tsv")) << kOldEntities;
  {
    std::ofstream tsv(dir.Path("new.tsv"));
    std::string embedding = "emb:1";
    for (int i = 1; i < 100; ++i) embedding += "," + std::to_string(i);
    for (int i = 0; i < 100; ++i)
      tsv << 2 * i + 2 << "\t0\t0.5\tcity " << i << "\t" << embedding << "\n";
  }
  ASSERT_EQ(RunTool({"--slice", dir.Path("slice"), dir.Path("old.tsv")}),
            "make_entity_tables: 2 entities, 2 names\n");
  const auto before = FolderContents(dir.path());
  // The shell ignores SIGXFSZ, which stays ignored in the program: a write past the limit
  // then fails with EFBIG instead of ending the program.
  const lumenta_test::CommandResult run = lumenta_test::RunCommand(
      {"bash", "-c", "trap '' XFSZ; ulimit -f 8 && exec \"$@\"", "bash", MAKE_ENTITY_TABLES_PATH,
       "--slice", dir.Path("slice"), dir.Path("new.tsv")},
      "", true);
  EXPECT_EQ(run.exit_status, 1) << run.output;
  EXPECT_NE(run.output.find("File too large"), std::string::npos) << run.output;
  EXPECT_EQ(FolderContents(dir.path()), before);
  // Without the limit the same run writes both tables.
  EXPECT_EQ(RunTool({"--slice", dir.Path("slice"), dir.Path("new.tsv")}),
            "make_entity_tables: 100 entities, 100 names\n");
  EXPECT_EQ(FolderNames(dir.Path("slice")),
            std::vector<std::string>({"entities_metadata", "entities_names"}));
}

// The tables are replaced by rename: an engine that mapped them before a run keeps reading
// their old bytes (before, the run truncated the mapped files and the engine's next lookup
// ended the process with SIGBUS), and an engine built after the run reads the new ones.
TEST(MakeEntityTables, AnEngineKeepsReadingTheTablesItOpenedWhileARunReplacesThem) {
  ScratchDir dir;
  {
    // Tables of many pages, so that a truncated file loses pages the engine reads.
    std::ofstream tsv(dir.Path("old.tsv"));
    for (int i = 0; i < 2000; ++i) {
      tsv << 2 * i + 2 << "\t0\t0.5\tcity number " << i << "\temb:" << i % 100 << ",7\n";
    }
  }
  std::ofstream(dir.Path("new.tsv")) << "2\t1\t0.9\tAcme\n";
  ASSERT_EQ(RunTool({"--slice", dir.Path("slice"), dir.Path("old.tsv")}),
            "make_entity_tables: 2000 entities, 2000 names\n");
  EntityAnnotatorOptions options;
  options.add_model_slices()->set_path(dir.Path("slice"));
  options.add_collection_names("cities");
  options.add_collection_names("brands");
  const auto names_of = [](const std::vector<EntityAnnotation>& found) {
    std::vector<std::string> names;
    for (const EntityAnnotation& a : found) {
      names.push_back(a.entity().name() + "/" + a.entity().collections(0));
    }
    return names;
  };
  EntityAnnotator serving(options);
  const std::string text = "from city number 0 via city number 1999 to acme";
  const std::vector<std::string> old_finds = {"city number 0/cities", "city number 1999/cities"};
  ASSERT_EQ(names_of(serving.Annotate(text)), old_finds);

  ASSERT_EQ(RunTool({"--slice", dir.Path("slice"), dir.Path("new.tsv")}),
            "make_entity_tables: 1 entities, 1 names\n");
  EXPECT_EQ(names_of(serving.Annotate(text)), old_finds);
  EntityAnnotator next(options);
  EXPECT_EQ(names_of(next.Annotate(text)), std::vector<std::string>({"Acme/brands"}));
  EXPECT_EQ(FolderNames(dir.Path("slice")),
            std::vector<std::string>({"entities_metadata", "entities_names"}));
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
            dir.Path("too_large.tsv") +
                ":2: entity key \"1152921504606846976\" must be below 2^60\n [exit 1]");
}

// Writes tables holding the one entry ("tag", tag) at the paths, through one WriteTableFiles.
bool WriteTagged(const std::vector<std::string>& paths, const std::string& tag, std::string* error,
                 std::vector<std::string>* warnings = nullptr) {
  std::vector<TableFile> files(paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    files[i].path = paths[i];
    files[i].entries = {{"tag", tag}};
  }
  return WriteTableFiles(std::move(files), false, error, warnings);
}

// What a table WriteTagged wrote holds.
std::vector<std::pair<std::string, std::string>> Tagged(const std::string& tag) {
  return {{"tag", tag}};
}

// Writes a slice's two tables into the folder, tagged "old", and returns their paths: the
// names table's, then the metadata table's.
std::vector<std::string> WriteOldSlice(const ScratchDir& dir) {
  const std::vector<std::string> paths = {dir.Path("entities_names"),
                                          dir.Path("entities_metadata")};
  std::string error;
  if (!WriteTagged(paths, "old", &error)) ADD_FAILURE() << error;
  return paths;
}

// Runs on one folder take turns. Here the first run pauses after each of its renames, and the
// second starts once the first has renamed its first table: it waits until the first run is
// done, so both tables are the second run's. Before, the second run replaced both tables in
// the pause and the first run's second rename then put its own table beside the second run's.
// Two folders named in opposite orders by the two runs are locked alike, and neither run
// waits for ever.
TEST(EntityTableWriter, RunsOnOneFolderTakeTurns) {
  const lumenta_test::HangGuard guard("two runs on the same folders", 60);
  ScratchDir dir;
  ASSERT_EQ(mkdir(dir.Path("a").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.Path("b").c_str(), 0755), 0);
  const struct {
    const char* what;
    std::vector<std::string> first, second;  // the runs' paths, in the scratch folder
  } kLayouts[] = {
      {"one folder",
       {"a/entities_names", "a/entities_metadata"},
       {"a/entities_names", "a/entities_metadata"}},
      {"two folders in opposite orders", {"a/t", "b/t"}, {"b/t", "a/t"}},
  };
  for (const auto& layout : kLayouts) {
    SCOPED_TRACE(layout.what);
    std::vector<std::string> first, second;
    for (const std::string& path : layout.first) first.push_back(dir.Path(path));
    for (const std::string& path : layout.second) second.push_back(dir.Path(path));
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(round);
      g_renamed = false;
      const std::string second_tag = "second " + std::to_string(round);
      std::string first_error, second_error;
      bool first_written = false, second_written = false;
      std::thread first_run([&] {
        t_pause_after_rename_ms = 200;
        first_written = WriteTagged(first, "first " + std::to_string(round), &first_error);
      });
      std::thread second_run([&] {
        for (int i = 0; i < 5000 && !g_renamed; ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        second_written = WriteTagged(second, second_tag, &second_error);
      });
      first_run.join();
      second_run.join();
      EXPECT_TRUE(first_written) << first_error;
      EXPECT_TRUE(second_written) << second_error;
      for (const std::string& path : second) {
        EXPECT_EQ(ReadAll(path),
                  (std::vector<std::pair<std::string, std::string>>{{"tag", second_tag}}))
            << path;
      }
    }
  }
}

// A run whose rename fails puts back the tables it renamed before (a path that had no table
// is removed again), removes its new files and the second names of the old tables, and says
// so; here renames fail with EXDEV in this program's rename(). Before, a failing second rename
// left the new names table beside the old metadata table. When a table cannot be put back
// either, the message names the path that holds the new table and where its old table is.
TEST(EntityTableWriter, AFailingRenamePutsBackTheTablesRenamedBeforeIt) {
  const std::string pid = std::to_string(getpid());
  const struct {
    const char* what;
    const char* fail_onto;
    const char* fail_from;
    bool old_names;       // the names table is there before the run
    std::string error;    // $: the folder
    bool names_put_back;  // else the names table is the new one and its old one kept
  } kCases[] = {
      {"the second rename", "entities_metadata", "", true,
       "$/entities_metadata: cannot be replaced (Invalid cross-device link); the old tables are "
       "as they were",
       true},
      {"the second rename, where the names table was new", "entities_metadata", "", false,
       "$/entities_metadata: cannot be replaced (Invalid cross-device link); the old tables are "
       "as they were",
       true},
      {"the first rename", "entities_names", "", true,
       "$/entities_names: cannot be replaced (Invalid cross-device link); the old tables are as "
       "they were",
       true},
      {"the second rename and the putting back", "entities_metadata", ".old-", true,
       "$/entities_metadata: cannot be replaced (Invalid cross-device link); $/entities_names: "
       "cannot be put back (Invalid cross-device link), so it holds the new table; its old "
       "table is at $/entities_names.old-" +
           pid + "-0",
       false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const std::vector<std::string> paths = WriteOldSlice(dir);
    std::string error;
    if (!c.old_names) {
      ASSERT_EQ(unlink(paths[0].c_str()), 0);
    }
    const auto before = FolderContents(dir.path());
    const std::string old_names = FileBytes(paths[0]);
    g_fail_rename_onto = c.fail_onto;
    g_fail_rename_from = c.fail_from;
    EXPECT_FALSE(WriteTagged(paths, "new", &error));
    g_fail_rename_onto.clear();
    g_fail_rename_from.clear();
    std::string want = c.error;
    for (size_t at; (at = want.find('$')) != std::string::npos;) want.replace(at, 1, dir.path());
    EXPECT_EQ(error, want);
    if (c.names_put_back) {
      EXPECT_EQ(FolderContents(dir.path()), before);
    } else {
      EXPECT_EQ(FolderNames(dir.path()),
                std::vector<std::string>(
                    {"entities_metadata", "entities_names", "entities_names.old-" + pid + "-0"}));
      EXPECT_EQ(ReadAll(paths[0]),
                (std::vector<std::pair<std::string, std::string>>{{"tag", "new"}}));
      EXPECT_EQ(FileBytes(dir.Path("entities_names.old-" + pid + "-0")), old_names);
      EXPECT_EQ(ReadAll(paths[1]),
                (std::vector<std::pair<std::string, std::string>>{{"tag", "old"}}));
    }
  }
}

// Every old table gets its second name before the first rename: when one cannot be made (here
// every name the run would try is taken), the run replaces nothing, removes its new files and
// the second names it made, and says which names are taken. Before, the run went on and
// replaced the tables; then it said only "(File exists)".
TEST(EntityTableWriter, ARunThatCannotKeepAnOldTableReplacesNothing) {
  ScratchDir dir;
  const std::vector<std::string> paths = WriteOldSlice(dir);
  std::string error;
  const std::string taken = paths[1] + ".old-" + std::to_string(getpid()) + "-";
  for (int n = 0; n < 100; ++n) std::ofstream(taken + std::to_string(n)) << "taken";
  const auto before = FolderContents(dir.path());
  EXPECT_FALSE(WriteTagged(paths, "new", &error));
  EXPECT_EQ(error, paths[1] + ": cannot be linked to a backup beside it: every name from " + taken +
                       "0 to " + taken + "99 is taken; nothing was replaced");
  EXPECT_EQ(FolderContents(dir.path()), before);
}

// A run that finds every fresh name for a new file taken (here by folders, which are not a
// killed run's files and stay) writes nothing and says which names are taken. Before, it said
// "cannot be written (File exists)".
TEST(EntityTableWriter, ARunWithoutAFreshNameForANewFileSaysWhichNamesAreTaken) {
  ScratchDir dir;
  const std::vector<std::string> paths = WriteOldSlice(dir);
  std::string error;
  const std::string taken = paths[1] + ".new-" + std::to_string(getpid()) + "-";
  for (int n = 0; n < 100; ++n) ASSERT_EQ(mkdir((taken + std::to_string(n)).c_str(), 0755), 0);
  const auto before = FolderContents(dir.path());
  EXPECT_FALSE(WriteTagged(paths, "new", &error));
  EXPECT_EQ(error, paths[1] + ": cannot be written: every name from " + taken + "0 to " + taken +
                       "99 is taken");
  EXPECT_EQ(FolderContents(dir.path()), before);
}

// Runs on a folder take turns, so a run that holds the folder knows that every
// "<path>.new-<digits>-<digits>" and "<path>.old-<digits>-<digits>" beside the paths it writes
// was left by a run that was killed (this process's own id included: a container's first
// process has the same id every time). The run removes the new files before writing, and the
// second names only once its renames have succeeded: until then one may hold the only copy of
// an old table. Names of other paths, and names that only look alike, stay. Before, such
// names piled up for ever, and the second names kept every replaced table on disk.
TEST(EntityTableWriter, NamesLeftByKilledRunsAreRemoved) {
  const std::string pid = std::to_string(getpid());
  const std::vector<std::string> left_new = {
      "entities_names.new-" + pid + "-0", "entities_names.new-" + pid + "-1",
      "entities_metadata.new-7-12", "entities_names.new-99999-0"};
  const std::vector<std::string> left_old = {"entities_names.old-" + pid + "-0",
                                             "entities_metadata.old-" + pid + "-3",
                                             "entities_metadata.old-4242-17"};
  const std::vector<std::string> kept = {"entities_names.new-1",
                                         "entities_names.new-1-2x",
                                         "entities_names.new--2",
                                         "entities_names.new-1-",
                                         "entities_names.old-a-1",
                                         "entities_names.old-1-2.tmp",
                                         "xentities_names.old-1-2",
                                         "mini.new-1-2",
                                         "mini.old-5-5",
                                         "entities_names.bak",
                                         "entities_names.old-+1-2",
                                         "entities_metadata.old-1-2-3"};
  const struct {
    const char* what;
    const char* fail_onto;  // a rename onto this fails
    bool succeeds;
  } kCases[] = {
      {"a run that succeeds", "", true},
      {"a run whose second rename fails", "entities_metadata", false},
      {"a run whose first rename fails", "entities_names", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const std::vector<std::string> paths = WriteOldSlice(dir);
    std::string error;
    for (const std::string& name : left_new) std::ofstream(dir.Path(name)) << "half written";
    for (const std::string& name : left_old) {
      std::ofstream(dir.Path(name)) << FileBytes(dir.Path(name.substr(0, name.find('.'))));
    }
    for (const std::string& name : kept) std::ofstream(dir.Path(name)) << "kept";
    // A failing run removes the left new files only.
    auto want = FolderContents(dir.path());
    want.erase(std::remove_if(want.begin(), want.end(),
                              [&left_new](const std::pair<std::string, std::string>& entry) {
                                return std::count(left_new.begin(), left_new.end(), entry.first);
                              }),
               want.end());
    g_fail_rename_onto = c.fail_onto;
    EXPECT_EQ(WriteTagged(paths, "new", &error), c.succeeds) << error;
    g_fail_rename_onto.clear();
    if (c.succeeds) {
      std::vector<std::string> names = kept;
      names.insert(names.end(), {"entities_metadata", "entities_names"});
      std::sort(names.begin(), names.end());
      EXPECT_EQ(FolderNames(dir.path()), names);
      for (const std::string& path : paths) {
        EXPECT_EQ(ReadAll(path), Tagged("new"));
      }
    } else {
      EXPECT_EQ(FolderContents(dir.path()), want);
    }
  }
}

// Each name in a folder with its permission bits, or the target of a symbolic link.
std::vector<std::pair<std::string, std::string>> FolderModes(const std::string& path) {
  std::vector<std::pair<std::string, std::string>> modes;
  for (const std::string& name : FolderNames(path)) {
    const std::string child = path + "/" + name;
    struct stat st;
    if (lstat(child.c_str(), &st) != 0) continue;
    char text[4096];
    if (S_ISLNK(st.st_mode)) {
      const ssize_t length = readlink(child.c_str(), text, sizeof(text));
      modes.emplace_back(name, "-> " + std::string(text, length > 0 ? length : 0));
    } else {
      snprintf(text, sizeof(text), "%04o", static_cast<unsigned>(st.st_mode & 07777));
      modes.emplace_back(name, text);
    }
  }
  return modes;
}

// Where a hard link to an old table is refused (fs.protected_hardlinks refuses a link to a
// file another user wrote unless the run may read and write it, and FAT has no hard links;
// here this program's linkat() refuses), the run keeps a copy of the old table under the
// second name instead, with the old table's bits (a symbolic link is copied as a link), synced
// with its folder before the first rename. Once the renames succeed the copies go; when a
// rename fails, the tables renamed before it are put back from their copies. Before, the run
// failed "cannot be linked to a backup beside it (Operation not permitted)".
TEST(EntityTableWriter, AnOldTableThatCannotBeLinkedIsKeptAsACopy) {
  const std::string pid = std::to_string(getpid());
  const struct {
    const char* what;
    const char* fail_link_from;
    bool names_symlink;     // entities_names is a symbolic link to "names_target"
    const char* fail_onto;  // a rename onto this fails
  } kCases[] = {
      {"both links refused", "entities_", false, ""},
      {"the names table's link refused", "entities_names", false, ""},
      {"both links refused, the second rename fails", "entities_", false, "entities_metadata"},
      {"a symbolic link's link refused", "entities_names", true, ""},
      {"a symbolic link's link refused, the second rename fails", "entities_names", true,
       "entities_metadata"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const std::vector<std::string> paths = {dir.Path("entities_names"),
                                            dir.Path("entities_metadata")};
    std::string error;
    if (c.names_symlink) {
      ASSERT_TRUE(WriteTagged({dir.Path("names_target")}, "old", &error)) << error;
      ASSERT_EQ(symlink("names_target", paths[0].c_str()), 0);
      ASSERT_EQ(chmod(dir.Path("names_target").c_str(), 0640), 0);
    } else {
      ASSERT_TRUE(WriteTagged({paths[0]}, "old", &error)) << error;
      ASSERT_EQ(chmod(paths[0].c_str(), 0640), 0);
    }
    ASSERT_TRUE(WriteTagged({paths[1]}, "old", &error)) << error;
    ASSERT_EQ(chmod(paths[1].c_str(), 0604), 0);
    const auto contents = FolderContents(dir.path());
    const auto modes = FolderModes(dir.path());
    std::vector<std::string> events;
    g_fail_link_from = c.fail_link_from;
    g_fail_rename_onto = c.fail_onto;
    g_events = &events;
    const bool written = WriteTagged(paths, "new", &error);
    g_events = nullptr;
    g_fail_link_from.clear();
    g_fail_rename_onto.clear();
    if (*c.fail_onto == '\0') {
      EXPECT_TRUE(written) << error;
      for (const std::string& path : paths) {
        EXPECT_EQ(ReadAll(path), Tagged("new"));
      }
      std::vector<std::pair<std::string, std::string>> want = {{"entities_metadata", "0604"},
                                                               {"entities_names", "0640"}};
      if (c.names_symlink) want.emplace_back("names_target", "0640");
      EXPECT_EQ(FolderModes(dir.path()), want);
    } else {
      EXPECT_FALSE(written);
      EXPECT_EQ(error, paths[1] +
                           ": cannot be replaced (Invalid cross-device link); the old tables "
                           "are as they were");
      EXPECT_EQ(FolderContents(dir.path()), contents);
      EXPECT_EQ(FolderModes(dir.path()), modes);
    }
    // Every copy, and the folder that names it, were synced before the first rename.
    char folder[PATH_MAX];
    ASSERT_NE(realpath(dir.path().c_str(), folder), nullptr);
    const auto first = [&events](const std::string& event) {
      return std::find(events.begin(), events.end(), event) - events.begin();
    };
    const auto first_rename =
        std::find_if(events.begin(), events.end(),
                     [](const std::string& event) { return event.rfind("rename ", 0) == 0; }) -
        events.begin();
    ASSERT_LT(first_rename, static_cast<ptrdiff_t>(events.size()));
    EXPECT_LT(first("fsync " + std::string(folder)), first_rename);
    if (!c.names_symlink) {
      EXPECT_LT(first("fsync " + std::string(folder) + "/entities_names.old-" + pid + "-0"),
                first_rename);
    }
    if (std::string(c.fail_link_from) == "entities_") {
      EXPECT_LT(first("fsync " + std::string(folder) + "/entities_metadata.old-" + pid + "-0"),
                first_rename);
    }
  }
}

// Runs WriteTagged in a child process, in the folder and with paths relative to it, as an
// unprivileged user (nobody) when this program runs as root, which reads every file.
bool WriteTaggedAsAnotherUser(const std::string& folder, const std::vector<std::string>& paths,
                              const std::string& tag, std::string* error) {
  if (geteuid() == 0 && chmod(folder.c_str(), 0777) != 0) return false;
  return lumenta_test::RunAsAnotherUser(
      [&](std::string* message) {
        if (chdir(folder.c_str()) == 0) return WriteTagged(paths, tag, message);
        *message = "chdir failed";
        return false;
      },
      error);
}

// Where an old table can be neither linked nor read (here the link is refused and the metadata
// table has mode 0000 for a run by another user), the run replaces nothing, removes what it
// made (the names table's copy included), and says why and what a run needs.
TEST(EntityTableWriter, AnOldTableThatCanBeNeitherLinkedNorReadIsRefused) {
  ScratchDir dir;
  const std::vector<std::string> paths = WriteOldSlice(dir);
  const auto contents = FolderContents(dir.path());
  ASSERT_EQ(chmod(paths[1].c_str(), 0), 0);
  g_fail_link_from = "entities_";
  std::string error;
  EXPECT_FALSE(
      WriteTaggedAsAnotherUser(dir.path(), {"entities_names", "entities_metadata"}, "new", &error));
  g_fail_link_from.clear();
  EXPECT_EQ(error,
            "entities_metadata: cannot be linked to a backup beside it (Operation not "
            "permitted) nor read to copy it (Permission denied); nothing was replaced: a run "
            "needs to own each old table, or to be able to read it");
  ASSERT_EQ(chmod(paths[1].c_str(), 0644), 0);
  EXPECT_EQ(FolderContents(dir.path()), contents);
}

// A table the run writes is never taken for a name a killed run left, however it is named:
// here a failing second rename puts back both old tables, the one named like a left new
// file included.
TEST(EntityTableWriter, ATableNamedLikeALeftNameIsKept) {
  ScratchDir dir;
  const std::vector<std::string> paths = {dir.Path("t"), dir.Path("t.new-1-2")};
  std::string error;
  ASSERT_TRUE(WriteTagged(paths, "old", &error)) << error;
  const auto before = FolderContents(dir.path());
  g_fail_rename_onto = "t.new-1-2";
  EXPECT_FALSE(WriteTagged(paths, "new", &error));
  g_fail_rename_onto.clear();
  EXPECT_EQ(FolderContents(dir.path()), before);
}

// Once the tables are in place, a second name that cannot be removed (here this program's
// unlinkat() refuses), the run's own or one a killed run left, is named in the run's
// warnings; the run succeeds. Before, it was left without a word.
TEST(EntityTableWriter, ASecondNameThatCannotBeRemovedIsNamed) {
  ScratchDir dir;
  const std::vector<std::string> paths = WriteOldSlice(dir);
  std::string error;
  const std::string old_names = FileBytes(paths[0]);
  std::ofstream(paths[1] + ".old-1-1") << "left";
  const std::string own = ".old-" + std::to_string(getpid()) + "-0";
  std::vector<std::string> warnings;
  g_fail_unlink_of = ".old-";
  EXPECT_TRUE(WriteTagged(paths, "new", &error, &warnings)) << error;
  g_fail_unlink_of.clear();
  const std::string reason =
      ": cannot be removed (Permission denied); it holds a replaced "
      "table and may be deleted";
  EXPECT_EQ(warnings, std::vector<std::string>({paths[1] + ".old-1-1" + reason,
                                                paths[1] + own + reason, paths[0] + own + reason}));
  for (const std::string& path : paths) {
    EXPECT_EQ(ReadAll(path), Tagged("new"));
  }
  EXPECT_EQ(FileBytes(paths[0] + own), old_names);
}

// Once the tables are in place, the run removes its own second names by name, even where the
// folder cannot be listed (its open fails with EMFILE, or a read of it with EIO; here this
// program's openat() and readdir() fail), and says that names killed runs left may remain;
// the run succeeds. The listing before the run writes is the same. Before, a listing that
// failed left the run's second names, whole copies included, without a word.
TEST(EntityTableWriter, AFolderThatCannotBeListedLeavesNoSecondNameOfTheRun) {
  const std::string left_new = "entities_names.new-7-1";
  const std::string left_old = "entities_metadata.old-7-1";
  const struct {
    const char* what;
    int listing;  // which listing fails: 1 before the run writes, 2 once its renames succeed
    bool read;    // its read fails, else its open
    bool copies;  // the old tables' links are refused, so their second names are copies
    std::string left, reason;
  } kCases[] = {
      {"the open of the listing after the renames", 2, false, false, left_old,
       "Too many open files"},
      {"a read of the listing after the renames", 2, true, false, left_old, "Input/output error"},
      {"the open of the listing after the renames, with copies", 2, false, true, left_old,
       "Too many open files"},
      {"the open of the listing before the run writes", 1, false, false, left_new,
       "Too many open files"},
      {"a read of the listing before the run writes", 1, true, false, left_new,
       "Input/output error"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const std::vector<std::string> paths = WriteOldSlice(dir);
    std::ofstream(dir.Path(left_new)) << "half written";
    std::ofstream(dir.Path(left_old)) << FileBytes(paths[1]);
    std::string error;
    std::vector<std::string> warnings;
    g_fail_listing = c.listing;
    g_fail_listing_read = c.read;
    if (c.copies) g_fail_link_from = "entities_";
    EXPECT_TRUE(WriteTagged(paths, "new", &error, &warnings)) << error;
    g_fail_link_from.clear();
    EXPECT_EQ(g_fail_listing, 0);
    EXPECT_EQ(g_failing_listing_fd, -1);
    g_fail_listing = 0;
    g_failing_listing_fd = -1;
    const std::string kind = c.listing == 1 ? "new" : "old";
    EXPECT_EQ(warnings, std::vector<std::string>({dir.path() + ": cannot be listed (" + c.reason +
                                                  "); names <table>." + kind +
                                                  "-<pid>-<n> that killed runs left there may "
                                                  "remain"}));
    std::vector<std::string> names = {"entities_metadata", "entities_names", c.left};
    std::sort(names.begin(), names.end());
    EXPECT_EQ(FolderNames(dir.path()), names);
    for (const std::string& path : paths) {
      EXPECT_EQ(ReadAll(path), Tagged("new"));
    }
  }
}

// A run opens the folder of its tables for reading, to lock and list it: in a folder of its
// own that it may write and search but not read (mode 0333), it replaces nothing and says what
// the folder lacks. Before, it blamed a table that was fine: "<folder>/entities_names: cannot
// be written (Permission denied)". Root reads every folder, so the run is nobody's then.
TEST(EntityTableWriter, AFolderTheRunCannotReadIsNamed) {
  ScratchDir dir;
  const std::string slice = dir.Path("slice");
  ASSERT_EQ(mkdir(slice.c_str(), 0755), 0);
  const std::vector<std::string> paths = {slice + "/entities_names", slice + "/entities_metadata"};
  std::string error;
  ASSERT_TRUE(WriteTagged(paths, "old", &error)) << error;
  const auto before = FolderContents(slice);
  if (geteuid() == 0) {
    ASSERT_EQ(chmod(dir.path().c_str(), 0711), 0);
    ASSERT_EQ(chown(slice.c_str(), lumenta_test::kNobody, lumenta_test::kNoGroup), 0);
  }
  ASSERT_EQ(chmod(slice.c_str(), 0333), 0);
  EXPECT_FALSE(lumenta_test::RunAsAnotherUser(
      [&paths](std::string* message) { return WriteTagged(paths, "new", message); }, &error));
  EXPECT_EQ(error, slice +
                       ": cannot be read (Permission denied); a run needs to read, write and "
                       "search the folder of its tables (r, w and x)");
  ASSERT_EQ(chmod(slice.c_str(), 0755), 0);
  EXPECT_EQ(FolderContents(slice), before);
}

// A folder that cannot be synced once the tables are renamed (here this program's fsync()
// fails for folders) fails the run with a message saying that the new tables are in place but
// may not survive a power loss; they are in place, with no other file beside them. Before,
// the message said only that the folder could not be synced.
TEST(EntityTableWriter, AFolderThatCannotBeSyncedLeavesTheNewTablesInPlaceAndSaysSo) {
  ScratchDir dir;
  const std::vector<std::string> paths = WriteOldSlice(dir);
  std::string error;
  g_fail_folder_sync = true;
  EXPECT_FALSE(WriteTagged(paths, "new", &error));
  g_fail_folder_sync = false;
  EXPECT_EQ(error, dir.path() +
                       ": cannot be synced (Input/output error); the new tables are in place but "
                       "may not survive a power loss");
  EXPECT_EQ(FolderNames(dir.path()),
            std::vector<std::string>({"entities_metadata", "entities_names"}));
  for (const std::string& path : paths) {
    EXPECT_EQ(ReadAll(path), (std::vector<std::pair<std::string, std::string>>{{"tag", "new"}}));
  }
}

// A run waits while the folder of its tables is locked by another (here the test holds an
// flock on the folder), writing nothing meanwhile, and replaces the tables once the lock is
// released. Before, the run went ahead at once.
TEST(MakeEntityTables, ARunWaitsWhileAnotherHoldsTheFolder) {
  const lumenta_test::HangGuard guard("a run waiting for a folder", 60);
  ScratchDir dir;
  std::ofstream(dir.Path("old.tsv")) << kOldEntities;
  std::ofstream(dir.Path("new.tsv")) << kNewEntities;
  ASSERT_EQ(RunTool({"--slice", dir.Path("slice"), dir.Path("old.tsv")}),
            "make_entity_tables: 2 entities, 2 names\n");
  ASSERT_EQ(RunTool({"--slice", dir.Path("fresh"), dir.Path("new.tsv")}),
            "make_entity_tables: 2 entities, 2 names\n");
  const auto before = FolderContents(dir.Path("slice"));
  const int lock = open(dir.Path("slice").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);
  std::atomic<bool> finished{false};
  std::string output;
  std::thread run([&] {
    output = RunTool({"--slice", dir.Path("slice"), dir.Path("new.tsv")});
    finished = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(finished);
  EXPECT_EQ(FolderContents(dir.Path("slice")), before);
  close(lock);
  run.join();
  EXPECT_EQ(output, "make_entity_tables: 2 entities, 2 names\n");
  EXPECT_EQ(FolderContents(dir.Path("slice")), FolderContents(dir.Path("fresh")));
}

// A replaced table keeps the permission bits of the old one, even those the umask would take
// away, and shows the new content; a table with no old file gets 0644 less the umask. Before,
// every replaced table came back 0644: a slice made read-only was writable after each run.
TEST(MakeEntityTables, ReplacedTablesKeepTheirPermissionBits) {
  ScratchDir dir;
  std::ofstream(dir.Path("old.tsv")) << kOldEntities;
  std::ofstream(dir.Path("new.tsv")) << kNewEntities;
  ASSERT_EQ(RunTool({"--slice", dir.Path("fresh"), dir.Path("new.tsv")}),
            "make_entity_tables: 2 entities, 2 names\n");
  ASSERT_EQ(RunTool({"--mini", dir.Path("fresh/mini"), dir.Path("new.tsv")}),
            "make_entity_tables: 2 entities, 2 names\n");
  const mode_t mask = umask(0);
  umask(mask);
  const auto mode_of = [](const std::string& path) {
    struct stat st;
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  };
  EXPECT_EQ(mode_of(dir.Path("fresh/entities_names")), 0644 & ~mask);
  EXPECT_EQ(mode_of(dir.Path("fresh/mini")), 0644 & ~mask);
  for (const mode_t mode : {0444, 0440, 0664, 0600}) {
    char octal[8];
    snprintf(octal, sizeof(octal), "%04o", static_cast<unsigned>(mode));
    SCOPED_TRACE(octal);
    const std::string slice = dir.Path(std::string("slice") + octal);
    ASSERT_EQ(RunTool({"--slice", slice, dir.Path("old.tsv")}),
              "make_entity_tables: 2 entities, 2 names\n");
    ASSERT_EQ(RunTool({"--mini", slice + "/mini", dir.Path("old.tsv")}),
              "make_entity_tables: 2 entities, 2 names\n");
    for (const char* table : {"entities_names", "entities_metadata", "mini"}) {
      ASSERT_EQ(chmod((slice + "/" + table).c_str(), mode), 0);
    }
    EXPECT_EQ(RunTool({"--slice", slice, dir.Path("new.tsv")}),
              "make_entity_tables: 2 entities, 2 names\n");
    EXPECT_EQ(RunTool({"--mini", slice + "/mini", dir.Path("new.tsv")}),
              "make_entity_tables: 2 entities, 2 names\n");
    for (const char* table : {"entities_names", "entities_metadata", "mini"}) {
      const std::string path = slice + "/" + table;
      EXPECT_EQ(mode_of(path), mode) << table;
      EXPECT_EQ(FileBytes(path), FileBytes(dir.Path("fresh/") + table)) << table;
    }
    EXPECT_EQ(FolderNames(slice),
              std::vector<std::string>({"entities_metadata", "entities_names", "mini"}));
  }
}

// An input that holds no entity (empty, or only blank lines and comments) is refused naming
// it, and nothing is written: a failed export must not empty a live slice. Before, the run
// replaced the slice and the mini table with empty tables and exited 0.
TEST(MakeEntityTables, RefusesAnInputWithoutAnEntity) {
  ScratchDir dir;
  std::ofstream(dir.Path("old.tsv")) << kOldEntities;
  std::ofstream(dir.Path("new.tsv")) << kNewEntities;
  std::ofstream(dir.Path("empty.tsv"));
  std::ofstream(dir.Path("blank.tsv")) << "\n# key, collection, prior, name\n  \n\t\r\n";
  std::ofstream(dir.Path("mark.tsv")) << "\xEF\xBB\xBF\n";
  ASSERT_EQ(RunTool({"--slice", dir.Path("live"), dir.Path("old.tsv")}),
            "make_entity_tables: 2 entities, 2 names\n");
  ASSERT_EQ(RunTool({"--mini", dir.Path("live/mini"), dir.Path("old.tsv")}),
            "make_entity_tables: 2 entities, 2 names\n");
  const struct {
    std::vector<std::string> inputs;  // files in the scratch folder; none: standard input
    std::string input;                // standard input
    std::string refused;              // the input named
  } kCases[] = {
      {{"empty.tsv"}, "", dir.Path("empty.tsv")},
      {{"blank.tsv"}, "", dir.Path("blank.tsv")},
      {{"mark.tsv"}, "", dir.Path("mark.tsv")},
      {{"new.tsv", "empty.tsv"}, "", dir.Path("empty.tsv")},
      {{}, "", "<stdin>"},
      {{}, "# nothing today\n \n", "<stdin>"},
  };
  const auto before = FolderContents(dir.path());
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.refused + " " + c.input);
    for (const char* table : {"--slice", "--mini"}) {
      std::vector<std::string> arguments = {
          table, dir.Path(std::string(table) == "--slice" ? "live" : "live/mini")};
      for (const std::string& input : c.inputs) arguments.push_back(dir.Path(input));
      EXPECT_EQ(RunTool(arguments, c.input), "make_entity_tables: " + c.refused +
                                                 " holds no entity; nothing was written\n" +
                                                 " [exit 1]");
      EXPECT_EQ(FolderContents(dir.path()), before);
    }
  }
}

}  // namespace
}  // namespace entity_tables
}  // namespace lumenta_vexil
