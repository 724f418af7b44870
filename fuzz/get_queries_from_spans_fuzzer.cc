// GetQueriesFromSpansRequest bytes as the engine's nativeGetQueriesFromSpans receives them,
// answered by a flight-number engine with a rule set.

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "annotation/messaging/jni/pendrix_jni.h"
#include "annotation/messaging/jni/recording_jni_env.h"
#include "annotation/messaging/pendrix.h"
#include "fuzz/engine_natives_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One engine for the whole run, as an application keeps one.
  static const jlong engine = [] {
    lumenta_vexil::testing_jni::RecordingJniEnv jni;
    return Java_com_vorlan_android_libraries_vexil_pendrix_Pendrix_nativeNew(
        jni.env(), nullptr, jni.NewArray(lumenta_fuzz::FlightEngineParams().SerializeAsString()));
  }();
  lumenta_vexil::testing_jni::RecordingJniEnv jni;
  Java_com_vorlan_android_libraries_vexil_pendrix_Pendrix_nativeGetQueriesFromSpans(
      jni.env(), nullptr, engine,
      jni.NewArray(std::string(reinterpret_cast<const char*>(data), size)));
  return 0;
}
