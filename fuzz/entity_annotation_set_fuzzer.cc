// EntityAnnotationSet bytes as the query scorer's nativeGenerateQueries receives them, with
// the chat text taken from the input too, against a rule set with placeholders. Also the
// scorer directly, with the annotations wrapped as scored entity annotations, so that the
// byte ranges from outside are cut into fillers.

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "annotation/entity-annotation-portable-proto.pb.h"
#include "annotation/messaging/jni/query-scorer_jni.h"
#include "annotation/messaging/jni/recording_jni_env.h"
#include "annotation/messaging/query-scorer.h"
#include "fuzz/engine_natives_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string text = input.ConsumeRandomLengthString(256);
  const std::string annotation_bytes = input.ConsumeRemainingBytesAsString();

  lumenta_vexil::testing_jni::RecordingJniEnv jni;
  const std::string rules = lumenta_fuzz::FuzzRules().SerializeAsString();
  const jlong scorer =
      Java_com_vorlan_android_apps_vexil_pallora_pendrix_impl_QueryScorer_nativeNew(
          jni.env(), nullptr, jni.NewArray(rules));
  Java_com_vorlan_android_apps_vexil_pallora_pendrix_impl_QueryScorer_nativeGenerateQueries(
      jni.env(), nullptr, scorer, jni.NewString(text), jni.NewArray(annotation_bytes));
  Java_com_vorlan_android_apps_vexil_pallora_pendrix_impl_QueryScorer_nativeDispose(
      jni.env(), nullptr, scorer);

  lumenta_vexil::EntityAnnotationSet annotations;
  if (!annotations.ParseFromString(annotation_bytes)) return 0;
  std::vector<lumenta_vexil::messaging::PendrixAnnotation> wrapped;
  for (const lumenta_vexil::EntityAnnotation& a : annotations.annotations()) {
    wrapped.emplace_back();
    wrapped.back().set_type(lumenta_vexil::messaging::PendrixAnnotation::ENTITY);
    wrapped.back().set_score(a.has_score() ? a.score() : 0.5f);
    *wrapped.back().mutable_entity_annotation() = a;
  }
  lumenta_vexil::messaging::QueryScorer direct(lumenta_fuzz::FuzzRules(),
                                               lumenta_vexil::messaging::QueryScorerParams());
  direct.GenerateQueries(text, wrapped);
  return 0;
}
