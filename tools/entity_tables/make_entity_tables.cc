// make_entity_tables: builds the entity tables of one model slice from a text file of
// entities.
//
//   make_entity_tables (--slice DIR | --mini FILE) [--hashed] [--compressed] [INPUT...]
//
// --slice writes DIR/entities_names and DIR/entities_metadata (DIR and its missing parents
// are created); --mini writes one mini table. Names are keyed by their hashed form with
// --hashed. Tables are written uncompressed unless --compressed asks for snappy blocks: a
// compressed table is smaller, but every lookup then inflates a block, which makes lookups
// about 6x slower (--uncompressed, the default, is accepted as well).
//
// Each table goes to a new file beside the old one, with the old file's permission bits, and
// the new files replace the old ones by rename once all of them are written: an engine that
// has the old files open keeps reading them, and a run that fails leaves them as they were (a
// rename that fails puts back the tables renamed before it). Runs on one folder take turns:
// a run locks the folder (an flock on the folder itself) before it looks at its output paths
// and holds the lock until its tables are in place and synced; a second run waits for it. An
// output path that exists and is not a regular file (a directory, a FIFO) is refused before
// anything is written. The files and second names that killed runs left beside the tables are
// removed; a second name that cannot be removed once the tables are in place is named on
// standard error, and the run still succeeds; so is a folder that cannot be listed for the
// names killed runs left. A run needs to read, write and search (r, w and x) the folder of its
// tables.
//
// Input (the files given, or standard input) holds one entity per line, fields separated by
// tabs:
//
//   <entity key> <collection id> <prior> <display name> [<alias> | emb:<v1>,<v2>,...]...
//
// Entity keys are below 2^60, and a key is given on one line only: a key on a second line (of
// the same input or another) is refused, naming both lines. The prior is the entity's
// starting score for the name: any finite number a float holds (about -3.4e38 to 3.4e38; the
// engine boosts and adds it, and negative priors boost no other entity); NaN, the infinities
// and numbers beyond that range are refused. Names must be valid UTF-8. Input that is refused
// is named with its file and line and the refused field's text (C-escaped, characters that
// show as nothing or as a space in Unicode 8.0 written as \uXXXX, and in text that is not
// UTF-8 every byte beyond ASCII in hexadecimal), or the line (cut after 80 bytes) when it does
// not hold four tab-separated fields, and then nothing is written. An input that holds no
// entity (a file, or standard input, named "<stdin>") is refused as well, so that a failed
// export never empties a slice.
// The display name and every alias are stored in the form the annotator looks them up in
// (case-folded, normalised, tokens joined by single spaces). A name with no ASCII letter or
// digit in that form (東京, Москва) cannot be looked up and is skipped: the program prints how
// many were skipped and the first five with their lines. An "emb:" field gives the entity's
// embedding, signed 8-bit components. A UTF-8 byte-order mark at the start of an input is
// skipped, and so are lines that are empty or hold only spaces and tabs, and lines starting
// with "#". In a mini table an entry holds the prior and the collection id; when two entities
// share a name, the higher prior wins.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "annotation/zephyl/normalizer.h"
#include "strings/escaping.h"
#include "strings/numbers.h"
#include "strings/split.h"
#include "tools/entity_tables/entity-table-writer.h"
#include "util/utf8/internal/rune.h"
#include "util/utf8/internal/unilib.h"

namespace {

using lumenta_vexil::EntityInfo;
using lumenta_vexil::EntityName;
using lumenta_vexil::Normalizer;
namespace entity_tables = lumenta_vexil::entity_tables;

struct Entity {
  std::string source;  // the input it was read from, and its line there
  int line = 0;
  uint64_t key = 0;
  uint32_t collection_id = 0;
  float prior = 0;
  std::string display_name;
  std::vector<std::string> names;  // display name and aliases, as written
  std::string embedding;
};

int Usage() {
  fprintf(stderr,
          "usage: make_entity_tables (--slice DIR | --mini FILE) [--hashed] [--compressed] "
          "[INPUT...]\n"
          "Each input line, fields separated by tabs:\n"
          "  <entity key> <collection id> <prior> <display name> [<alias> | emb:<v1>,...]...\n"
          "A prior is a finite number within the float range (about -3.4e38 to 3.4e38);\n"
          "nan, inf and numbers beyond that range are refused. An entity key is given on one\n"
          "line only, and names are UTF-8.\n");
  return 2;
}

// Whether a terminal shows the character as nothing or as a plain space: the C1 controls,
// and the format characters (Cf) and space, line and paragraph separators (Zs, Zl, Zp) of
// Unicode 8.0 other than U+0020. A key "1" followed by U+200B would otherwise read as "1".
bool IsInvisible(Rune c) {
  static constexpr struct {
    Rune first, last;
  } kInvisible[] = {
      {0x0080, 0x00A0},   {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},
      {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x1680, 0x1680},   {0x180E, 0x180E},
      {0x2000, 0x200F},   {0x2028, 0x202F},   {0x205F, 0x2064},   {0x2066, 0x206F},
      {0x3000, 0x3000},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
      {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
  };
  for (const auto& range : kInvisible) {
    if (c >= range.first && c <= range.last) return true;
  }
  return false;
}

// Text that is not UTF-8 as the messages show it: C-escaped, in double quotes, with every byte
// beyond ASCII in hexadecimal rather than written to the terminal as it is.
std::string HexQuoted(const std::string& text) { return "\"" + strings::CHexEscape(text) + "\""; }

// Text from the input as the messages show it: C-escaped, in double quotes, with invisible
// characters (IsInvisible) as \uXXXX, or \UXXXXXXXX above U+FFFF; text that is not UTF-8 as
// HexQuoted shows it.
std::string Quoted(const std::string& text) {
  if (!UniLib::IsStructurallyValid(text)) return HexQuoted(text);
  std::string quoted = "\"";
  for (size_t i = 0; i < text.size();) {
    Rune c;
    const int length = chartorune(&c, text.data() + i);
    if (IsInvisible(c)) {
      char escape[16];
      snprintf(escape, sizeof(escape), c > 0xFFFF ? "\\U%08x" : "\\u%04x",
               static_cast<unsigned>(c));
      quoted += escape;
    } else {
      quoted += strings::Utf8SafeCEscape(StringPiece(text.data() + i, length));
    }
    i += static_cast<size_t>(length);
  }
  return quoted + "\"";
}

// A line as a refusal shows it: Quoted, cut after its first 80 bytes with the number of bytes
// left out. A UTF-8 line is cut on a character boundary; a line that is not UTF-8 is cut where
// it stands and shown as HexQuoted shows it, even where its first 80 bytes alone are UTF-8.
std::string QuotedLine(const std::string& line) {
  constexpr size_t kShown = 80;
  if (line.size() <= kShown) return Quoted(line);
  if (!UniLib::IsStructurallyValid(line)) {
    return HexQuoted(line.substr(0, kShown)) + " and " + std::to_string(line.size() - kShown) +
           " more bytes";
  }
  size_t cut = kShown;
  while (cut > 0 && IsUtf8Continuation(static_cast<unsigned char>(line[cut]))) --cut;
  return Quoted(line.substr(0, cut)) + " and " + std::to_string(line.size() - cut) + " more bytes";
}

bool ParseEmbedding(const std::string& text, std::string* embedding) {
  std::vector<std::string> values;
  SplitStringAllowEmpty(text, ",", &values);
  for (const std::string& value : values) {
    int32_t v;
    if (!safe_strto32_base(value, &v, 10) || v < -128 || v > 127) return false;
    embedding->push_back(static_cast<char>(static_cast<int8_t>(v)));
  }
  return true;
}

bool ParseLine(const std::string& line, Entity* entity, std::string* error) {
  std::vector<std::string> fields;
  SplitStringAllowEmpty(line, "\t", &fields);
  if (fields.size() < 4) {
    *error =
        "expected <key> <collection id> <prior> <name> separated by tabs, got " + QuotedLine(line);
    return false;
  }
  if (!safe_strtou64_base(fields[0], &entity->key, 10)) {
    *error = "bad entity key " + Quoted(fields[0]);
    return false;
  }
  // The annotator turns a key into an entity id only below 2^60 and ends the process on any
  // other.
  if (entity->key >= 1ULL << 60) {
    *error = "entity key " + Quoted(fields[0]) + " must be below 2^60";
    return false;
  }
  if (!safe_strtou32_base(fields[1], &entity->collection_id, 10)) {
    *error = "bad collection id " + Quoted(fields[1]);
    return false;
  }
  if (!safe_strtof(fields[2], &entity->prior)) {
    *error = "bad prior " + Quoted(fields[2]);
    return false;
  }
  // strtof reads "nan" and "inf", and turns numbers beyond the float range into infinities;
  // the engine could not score a name with any of them.
  if (!std::isfinite(entity->prior)) {
    *error = "prior " + Quoted(fields[2]) + " is not a finite number within the float range";
    return false;
  }
  entity->display_name = fields[3];
  entity->names.push_back(fields[3]);
  for (size_t i = 4; i < fields.size(); ++i) {
    if (fields[i].compare(0, 4, "emb:") == 0) {
      if (!ParseEmbedding(fields[i].substr(4), &entity->embedding)) {
        *error = "bad embedding " + Quoted(fields[i]);
        return false;
      }
    } else if (!fields[i].empty()) {
      entity->names.push_back(fields[i]);
    }
  }
  // The normaliser would read every bad byte as a space (and log it), and the display name
  // would reach the app as stored, bad bytes and all.
  for (const std::string& name : entity->names) {
    if (!UniLib::IsStructurallyValid(name)) {
      *error = "name " + Quoted(name) + " is not valid UTF-8";
      return false;
    }
  }
  return true;
}

// Reads the entities of one input into *entities. *lines holds, for every key read so far
// (from any input), the entity that has it: a key identifies one entity, and a second line
// with it would replace the first line's metadata record in the slice while both lines' names
// stayed, pointing at the second entity. An input without an entity is refused: it is most
// likely a failed export, and its tables would empty a live slice.
bool ReadEntities(std::istream& in, const std::string& source, std::vector<Entity>* entities,
                  std::map<uint64_t, size_t>* lines) {
  const size_t first = entities->size();
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    // Editors on Windows start a UTF-8 file with a byte-order mark.
    if (number == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos || line[0] == '#') continue;
    Entity entity;
    entity.source = source;
    entity.line = number;
    std::string error;
    if (!ParseLine(line, &entity, &error)) {
      fprintf(stderr, "%s:%d: %s\n", source.c_str(), number, error.c_str());
      return false;
    }
    const auto inserted = lines->emplace(entity.key, entities->size());
    if (!inserted.second) {
      const Entity& first = (*entities)[inserted.first->second];
      fprintf(stderr, "%s:%d: entity key %llu was already given on %s:%d\n", source.c_str(), number,
              static_cast<unsigned long long>(entity.key), first.source.c_str(), first.line);
      return false;
    }
    entities->push_back(std::move(entity));
  }
  if (entities->size() == first) {
    fprintf(stderr, "make_entity_tables: %s holds no entity; nothing was written\n",
            source.c_str());
    return false;
  }
  return true;
}

// The names left out of the tables because they have no lookup form: how many, and the
// first few with the line they came from (the file is named when there are several).
class SkippedNames {
 public:
  explicit SkippedNames(bool name_files) : name_files_(name_files) {}

  void Add(const Entity& entity, const std::string& name) {
    if (++count_ > kShown) return;
    const std::string where = name_files_ ? entity.source + ":" + std::to_string(entity.line)
                                          : "line " + std::to_string(entity.line);
    shown_.push_back(where + ": \"" + strings::Utf8SafeCEscape(name) + "\"");
  }

  void Print() const {
    if (count_ == 0) return;
    fprintf(stderr,
            "make_entity_tables: %zu names have no lookup form (no ASCII letter or digit once "
            "normalised) and were skipped:\n",
            count_);
    for (const std::string& line : shown_) fprintf(stderr, "  %s\n", line.c_str());
    if (count_ > kShown) fprintf(stderr, "  and %zu more\n", count_ - kShown);
  }

 private:
  static constexpr size_t kShown = 5;
  const bool name_files_;
  size_t count_ = 0;
  std::vector<std::string> shown_;
};

// What the writer could not clean up, one line each.
void PrintWarnings(const std::vector<std::string>& warnings) {
  for (const std::string& warning : warnings) {
    fprintf(stderr, "make_entity_tables: %s\n", warning.c_str());
  }
}

// A failed write: its warnings, then its error.
int Failed(const std::string& error, const std::vector<std::string>& warnings) {
  PrintWarnings(warnings);
  fprintf(stderr, "make_entity_tables: %s\n", error.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string slice_dir, mini_file;
  bool hashed = false, compress = false;
  std::vector<std::string> inputs;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--slice" && i + 1 < argc) {
      slice_dir = argv[++i];
    } else if (arg == "--mini" && i + 1 < argc) {
      mini_file = argv[++i];
    } else if (arg == "--hashed") {
      hashed = true;
    } else if (arg == "--compressed") {
      compress = true;
    } else if (arg == "--uncompressed") {
      compress = false;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return Usage();
    } else {
      inputs.push_back(arg);
    }
  }
  if (slice_dir.empty() == mini_file.empty()) return Usage();

  std::vector<Entity> entities;
  std::map<uint64_t, size_t> lines;
  if (inputs.empty()) {
    if (!ReadEntities(std::cin, "<stdin>", &entities, &lines)) return 1;
  }
  for (const std::string& input : inputs) {
    std::ifstream in(input);
    if (!in) {
      fprintf(stderr, "make_entity_tables: cannot read %s\n", input.c_str());
      return 1;
    }
    if (!ReadEntities(in, input, &entities, &lines)) return 1;
  }

  const Normalizer normalizer;
  SkippedNames skipped(inputs.size() > 1);
  std::string error;
  std::vector<std::string> warnings;  // what the writer left behind, and why
  size_t name_count = 0;
  if (!slice_dir.empty()) {
    entity_tables::ShardedSliceWriter writer(hashed);
    std::set<std::pair<std::string, uint64_t>> stored;
    for (const Entity& entity : entities) {
      EntityInfo info;
      info.set_name(entity.display_name);
      info.set_collection_id(static_cast<int32_t>(entity.collection_id));
      if (!entity.embedding.empty()) info.set_embedding(entity.embedding);
      writer.AddEntity(entity.key, info);
      for (const std::string& name : entity.names) {
        const std::string lookup = entity_tables::LookupName(normalizer, name);
        if (lookup.empty()) {
          skipped.Add(entity, name);
          continue;
        }
        if (!stored.insert(std::make_pair(lookup, entity.key)).second) continue;
        EntityName entity_name;
        entity_name.set_entity_key(entity.key);
        entity_name.set_prior(entity.prior);
        writer.AddName(lookup, entity_name);
        ++name_count;
      }
    }
    // A folder that cannot be made shows as the writer's error on the first table file.
    std::error_code ignored;
    std::filesystem::create_directories(slice_dir, ignored);
    if (!writer.Write(slice_dir, compress, &error, &warnings)) return Failed(error, warnings);
  } else {
    entity_tables::MiniTableWriter writer(hashed);
    std::map<std::string, float> best_prior;
    for (const Entity& entity : entities) {
      for (const std::string& name : entity.names) {
        const std::string lookup = entity_tables::LookupName(normalizer, name);
        if (lookup.empty()) {
          skipped.Add(entity, name);
          continue;
        }
        auto it = best_prior.find(lookup);
        if (it != best_prior.end() && it->second >= entity.prior) continue;
        best_prior[lookup] = entity.prior;
        writer.AddName(lookup, entity_tables::ScoreByte(entity.prior), entity.collection_id);
      }
    }
    name_count = best_prior.size();
    if (!writer.Write(mini_file, compress, &error, &warnings)) return Failed(error, warnings);
  }
  PrintWarnings(warnings);
  fprintf(stderr, "make_entity_tables: %zu entities, %zu names\n", entities.size(), name_count);
  skipped.Print();
  return 0;
}
