// AnnotatorParams bytes as the engine's nativeNew receives them. A configuration that the
// engine refuses by design (no annotator, an unknown regular-expression type, or annotators
// this build does not contain) ends the process, so such messages are parsed but not built.

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "annotation/messaging/jni/jni-utils.h"
#include "annotation/messaging/jni/pendrix_jni.h"
#include "annotation/messaging/jni/recording_jni_env.h"
#include "annotation/messaging/pendrix-params-portable-proto.pb.h"

namespace {

bool EngineAccepts(const lumenta_vexil::messaging::AnnotatorParams& params) {
  if (params.regexp_annotators_size() == 0) return false;
  for (int type : params.regexp_annotators()) {
    if (type != lumenta_vexil::messaging::AnnotatorParams::FLIGHT_NUMBER) return false;
  }
  return !params.has_zephyl_params() && !params.has_lstm_params() && !params.has_emotion_params();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lumenta_vexil::testing_jni::RecordingJniEnv jni;
  jbyteArray bytes = jni.NewArray(std::string(reinterpret_cast<const char*>(data), size));
  lumenta_vexil::messaging::AnnotatorParams params;
  if (!lumenta_vexil::ParseJniProto(jni.env(), bytes, &params) || !EngineAccepts(params)) {
    return 0;
  }
  const jlong engine =
      Java_com_vorlan_android_libraries_vexil_pendrix_Pendrix_nativeNew(jni.env(), nullptr, bytes);
  for (const char* text : {"Who is Ada Lind? UA123 at http://x.io/ab12", "yay", ""}) {
    Java_com_vorlan_android_libraries_vexil_pendrix_Pendrix_nativeGetQueries(
        jni.env(), nullptr, engine, jni.NewString(text));
  }
  Java_com_vorlan_android_libraries_vexil_pendrix_Pendrix_nativeDispose(jni.env(), nullptr, engine);
  return 0;
}
