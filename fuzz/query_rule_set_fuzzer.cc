// QueryRuleSet bytes as the query scorer's nativeNew receives them, then a few requests
// against the scorer they build.

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "annotation/entity-annotation-portable-proto.pb.h"
#include "annotation/messaging/jni/query-scorer_jni.h"
#include "annotation/messaging/jni/recording_jni_env.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lumenta_vexil::testing_jni::RecordingJniEnv jni;
  // The fuzz input goes in unchanged as the rule-set byte array, and the returned handle stands
  // for the scorer in the later calls.
  const jlong scorer =
      Java_com_vorlan_android_apps_vexil_pallora_pendrix_impl_QueryScorer_nativeNew(
          jni.env(), nullptr, jni.NewArray(std::string(reinterpret_cast<const char*>(data), size)));
  // A zero handle means no scorer was built, so there is nothing to query or dispose.
  if (scorer == 0) return 0;

  lumenta_vexil::EntityAnnotationSet annotations;
  lumenta_vexil::EntityAnnotation* a = annotations.add_annotations();
  a->mutable_entity()->add_collections("actors");
  // Bytes 7 through 14 of the first text spell "Ada Lind"; for "" and "yay" the range lies past
  // the text's end.
  a->mutable_byte_range()->set_begin(7);
  a->mutable_byte_range()->set_end(15);
  const std::string annotation_bytes = annotations.SerializeAsString();
  // Every text is sent with the same annotation bytes.
  for (const char* text : {"Who is Ada Lind?", "hi hi new york yay", "", "yay"}) {
    Java_com_vorlan_android_apps_vexil_pallora_pendrix_impl_QueryScorer_nativeGenerateQueries(
        jni.env(), nullptr, scorer, jni.NewString(text), jni.NewArray(annotation_bytes));
  }
  // The handle is disposed once, after all queries, and not used again.
  Java_com_vorlan_android_apps_vexil_pallora_pendrix_impl_QueryScorer_nativeDispose(
      jni.env(), nullptr, scorer);
  return 0;
}
