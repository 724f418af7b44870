// Chat text as the engine's nativeGetQueries receives it: any Java string (the input's byte
// pairs as UTF-16 units, little-endian: unpaired surrogates and U+0000 included), converted
// to UTF-8 by ToStlString, through the regular-expression annotators, the URL filter and the
// scorer.

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "annotation/messaging/jni/pendrix_jni.h"
#include "annotation/messaging/jni/recording_jni_env.h"
#include "annotation/messaging/pendrix.h"
#include "fuzz/engine_natives_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static lumenta_vexil::messaging::Pendrix* const engine = [] {
    lumenta_vexil::messaging::AnnotatorParams params = lumenta_fuzz::FlightEngineParams();
    params.add_regexp_annotators(lumenta_vexil::messaging::AnnotatorParams::FLIGHT_NUMBER);
    return new lumenta_vexil::messaging::Pendrix(params);
  }();
  std::u16string text;
  for (size_t i = 0; i + 1 < size; i += 2)
    text.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
  lumenta_vexil::testing_jni::RecordingJniEnv jni;
  Java_com_vorlan_android_libraries_vexil_pendrix_Pendrix_nativeGetQueries(
      jni.env(), nullptr, reinterpret_cast<jlong>(engine), jni.NewString(text));
  return 0;
}
