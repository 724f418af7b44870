// A short tour of the base runtime: for each name given on the command line, the 8-byte key
// a hashed entity table would store it under (MurmurHash64A, seed 0), a varint-coded entity
// key, and one log record on the Android log and standard error.
#include <cstdio>
#include <string>
#include <vector>

#include "base/logging.h"
#include "base/stringprintf.h"
#include "util/coding/coder.h"
#include "util/hash/murmur.h"

int main(int argc, char** argv) {
  std::vector<std::string> names(argv + 1, argv + argc);
  if (names.empty()) names = {"new york", "zürich", "kyoto"};

  uint64_t entity_id = 300;
  for (const std::string& name : names) {
    uint64_t hash = util_hash::MurmurHash64WithSeed(name.data(), name.size(), 0);
    Encoder key;
    key.putvarint64(entity_id);
    std::string key_hex;
    for (size_t i = 0; i < key.length(); ++i) {
      StringAppendF(&key_hex, "%02x", static_cast<unsigned char>(key.base()[i]));
    }
    std::printf("%s", StringPrintf("%-12s name key %016llx  entity %llu -> varint %s\n",
                                   name.c_str(), static_cast<unsigned long long>(hash),
                                   static_cast<unsigned long long>(entity_id), key_hex.c_str())
                          .c_str());
    LOG(INFO) << "hashed " << name;
    entity_id *= 1000;
  }
  return 0;
}
