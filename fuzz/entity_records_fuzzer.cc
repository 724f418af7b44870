// NameTableEntry and EntityInfo values as read from a sharded model's tables, through the
// whole entity annotator: names, entity keys, priors, collection ids and embeddings of any
// shape must never lead outside the data, nor to a score that is NaN or infinite. Values that do
// not parse, and entity keys of 2^60 or more, are fatal by design and are left out.

#include <stddef.h>
#include <stdint.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "annotation/zephyl/entity-annotator.h"
#include "fuzz/entity_tables_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider fuzz(data, size);
  static const char* const kNames[] = {"a", "a b", "b", "c", "cs"};
  std::vector<std::pair<std::string, std::string>> names;
  std::set<uint64_t> keys;
  for (const char* name : kNames) {
    const std::string value = fuzz.ConsumeRandomLengthString(64);
    lumenta_vexil::NameTableEntry entry;
    if (!entry.ParseFromString(value)) continue;
    bool usable = true;
    for (const lumenta_vexil::EntityName& e : entry.entity_names()) {
      usable = usable && e.entity_key() < (1ULL << 60);
    }
    if (!usable) continue;
    for (const lumenta_vexil::EntityName& e : entry.entity_names()) keys.insert(e.entity_key());
    names.emplace_back(name, value);
  }
  std::map<std::string, std::string> metadata;  // by varint key, bytewise
  for (uint64_t key : keys) {
    if (!fuzz.ConsumeBool()) continue;
    const std::string value = fuzz.ConsumeRandomLengthString(64);
    lumenta_vexil::EntityInfo info;
    if (!info.ParseFromString(value)) continue;
    std::string varint_key;
    for (uint64_t v = key;; v >>= 7) {
      varint_key.push_back(static_cast<char>((v & 0x7F) | (v >= 0x80 ? 0x80 : 0)));
      if (v < 0x80) break;
    }
    metadata[varint_key] = value;
  }

  lumenta_vexil::EntityAnnotatorOptions options;
  const int collections = fuzz.ConsumeIntegralInRange(0, 3);
  for (int i = 0; i < collections; ++i) options.add_collection_names("c" + std::to_string(i));
  options.set_best_annotation_only(fuzz.ConsumeBool());
  options.set_debug_annotations(fuzz.ConsumeBool());
  options.set_joining_characters("'.");
  options.set_max_joined_token_length(1);
  const std::string text = fuzz.ConsumeRemainingBytesAsString();

  std::vector<lumenta_vexil::LevelDbTable> name_tables, metadata_tables;
  name_tables.push_back(lumenta_fuzz::MemoryTable(names));
  metadata_tables.push_back(lumenta_fuzz::MemoryTable(
      std::vector<std::pair<std::string, std::string>>(metadata.begin(), metadata.end())));
  std::unique_ptr<lumenta_vexil::LevelDbModel> model(new lumenta_vexil::ShardedLevelDbTable(
      std::move(name_tables), std::move(metadata_tables), false));
  lumenta_vexil::EntityAnnotator annotator(options, std::move(model));
  for (const lumenta_vexil::EntityAnnotation& a :
       annotator.Annotate(text.empty() ? "a b c's" : text)) {
    if (a.byte_range().begin() > a.byte_range().end()) abort();
    // A prior that is not a number is left out, and boosts saturate: no score is NaN or
    // infinite, whatever the priors.
    if (!std::isfinite(a.score())) abort();
  }
  return 0;
}
