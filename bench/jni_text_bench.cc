// Text from Java to the engine: ToStlString (the string's UTF-16 copied once by
// GetStringRegion and encoded as standard UTF-8 in place) against the JVM's own conversion,
// GetStringUTFChars (modified UTF-8) copied into a std::string and released, on chat text of
// about 1 KB and 100 KB of UTF-8: mixed (accents, CJK, emoji) and ASCII only (which the JVM
// keeps as one byte per character). Both sides run in one JVM, started in process.

#include <jni.h>

#include <string>
#include <vector>

#include "annotation/messaging/jni/jni-utils.h"
#include "bench/in_process_jvm.h"
#include "benchmark/benchmark.h"

namespace {

JNIEnv* Env() {
  static JNIEnv* const env = lumenta_bench::StartJvm({});
  return env;
}

// The UTF-8 bytes of one UTF-16 unit; a pair counts its four bytes at the high surrogate.
size_t Utf8Length(char16_t u) {
  if (u < 0x80) return 1;
  if (u < 0x800) return 2;
  if (u >= 0xD800 && u < 0xDC00) return 4;
  if (u >= 0xDC00 && u < 0xE000) return 0;
  return 3;
}

// A Java string of chat sentences repeated until their UTF-8 reaches utf8_bytes.
jstring ChatString(JNIEnv* env, size_t utf8_bytes, bool ascii) {
  const std::u16string mixed[] = {
      u"Caf\u00e9 \u00e0 Montr\u00e9al ce soir? \U0001F600 ",
      u"Dinner in Lisbon at 7, table for four \U0001F1F5\U0001F1F9 ",
      u"\u4E1C\u4EAC\u7684\u5929\u6C14 UA123 \U0001F44D\U0001F3FD see you! ",
      u"Stra\u00dfe, Gr\u00fc\u00dfe aus M\u00fcnchen. ",
  };
  const std::u16string plain[] = {
      u"Hey! Are we still on for dinner at 7? ",
      u"I booked Luigi's, table for FOUR :) ",
      u"Is UA123 delayed again? The weather looks bad. ",
  };
  std::u16string units;
  size_t bytes = 0;
  for (size_t i = 0; bytes < utf8_bytes; ++i) {
    const std::u16string& sentence = ascii ? plain[i % 3] : mixed[i % 4];
    for (char16_t u : sentence) {
      if (bytes >= utf8_bytes) break;
      units.push_back(u);
      bytes += Utf8Length(u);
    }
  }
  if (!units.empty() && units.back() >= 0xD800 && units.back() < 0xDC00) units.pop_back();
  return env->NewString(reinterpret_cast<const jchar*>(units.data()),
                        static_cast<jsize>(units.size()));
}

std::string PeerToString(JNIEnv* env, jstring text) {
  const char* chars = env->GetStringUTFChars(text, nullptr);
  if (chars == nullptr) return std::string();
  std::string copy(chars);
  env->ReleaseStringUTFChars(text, chars);
  return copy;
}

void BM_Convert(benchmark::State& state, bool ours, size_t utf8_bytes, bool ascii) {
  JNIEnv* env = Env();
  if (env == nullptr) {
    state.SkipWithError("no JVM");
    return;
  }
  jstring text = ChatString(env, utf8_bytes, ascii);
  size_t size = 0;
  for (auto _ : state) {
    std::string converted = ours ? lumenta_vexil::ToStlString(env, text) : PeerToString(env, text);
    size = converted.size();
    benchmark::DoNotOptimize(converted.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
  env->DeleteLocalRef(text);
}

const bool registered = [] {
  for (bool ascii : {false, true}) {
    for (size_t size : {1000, 100000}) {
      const std::string name =
          std::string("Java text to std::string, ") + (size >= 100000 ? "100 KB" : "1 KB") +
          (ascii ? " ASCII" : " mixed") + ", UTF-8 vs GetStringUTFChars + copy";
      benchmark::RegisterBenchmark((name + "/ours").c_str(), BM_Convert, true, size, ascii)
          ->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark((name + "/peer").c_str(), BM_Convert, false, size, ascii)
          ->Unit(benchmark::kMicrosecond);
    }
  }
  return true;
}();

}  // namespace
