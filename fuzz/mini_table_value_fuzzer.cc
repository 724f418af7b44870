// Mini-table values as read from a table file: the decoder must never read past the value and
// must accept exactly the values whose collection id is a complete 32-bit varint of at most
// five bytes (the fifth below 0x10) after the score byte. Accepted values then go through a
// real in-memory mini table.

#include <stddef.h>
#include <stdint.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "annotation/zephyl/entity-tables.h"
#include "fuzz/entity_tables_fuzz_support.h"

namespace {

// The rule written the plain way: true and the id when the varint after byte 0 is whole.
bool Reference(const std::string& value, uint32_t* id) {
  if (value.size() < 2) return false;
  uint64_t v = 0;
  for (size_t i = 1; i < value.size() && i <= 5; ++i) {
    const unsigned char b = static_cast<unsigned char>(value[i]);
    if (i == 5 && b > 0x0F) return false;
    v |= static_cast<uint64_t>(b & 0x7F) << (7 * (i - 1));
    if (b < 0x80) {
      *id = static_cast<uint32_t>(v);
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy, so that any read past the value is caught.
  std::unique_ptr<char[]> copy(new char[size]);
  if (size > 0) memcpy(copy.get(), data, size);
  const std::string value(reinterpret_cast<const char*>(data), size);

  uint32_t id = 0, want = 0;
  lumenta_vexil::MiniTableValueDecoder decoder(copy.get(), size);
  const bool ok = decoder.get_varint32(&id);
  if (ok != Reference(value, &want) || (ok && id != want)) abort();
  if (!ok) return 0;  // a stored value like this is fatal by design

  std::vector<lumenta_vexil::MiniLevelDbTableWrapper> tables(1);
  lumenta_vexil::LevelDbTable table = lumenta_fuzz::MemoryTable({{"name", value}});
  tables[0].file = std::move(table.file);
  tables[0].table = std::move(table.table);
  lumenta_vexil::MiniLevelDbTable model(std::move(tables), false);
  const std::vector<lumenta_vexil::NameTableMatch> matches = model.LookupNameTable("name");
  if (matches.size() != 1 || matches[0].entry.entity_names(0).entity_key() != want) abort();
  const float prior = matches[0].entry.entity_names(0).prior();
  if (!(prior >= 0.0f && prior <= 1.0f)) abort();
  if (model.QueryMiniNameTable({static_cast<int>(want)}).size() != 1) abort();
  return 0;
}
