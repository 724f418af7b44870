/*
 * Implements the QueryScorer natives. nativeNew parses a QueryRuleSet, logs its rule count, and
 * returns a heap QueryScorer with default QueryScorerParams as the handle. nativeGenerateQueries
 * parses the caller's EntityAnnotationSet, wraps each annotation in a PendrixAnnotation, reads the
 * text, and serializes the ScoredQuerySet the scorer returns. nativeDispose deletes the handle.
 * Each body runs inside CatchOutOfMemory, so an exhausted C++ heap reaches Java as an
 * OutOfMemoryError with 0 or null returned.
 */
#include "annotation/messaging/jni/query-scorer_jni.h"

#include <string>
#include <vector>

#include "annotation/entity-annotation-portable-proto.pb.h"
#include "annotation/messaging/jni/jni-utils.h"
#include "annotation/messaging/query-scorer.h"
#include "base/logging.h"

using lumenta_vexil::EntityAnnotation;
using lumenta_vexil::EntityAnnotationSet;
using lumenta_vexil::messaging::PendrixAnnotation;
using lumenta_vexil::messaging::QueryRuleSet;
using lumenta_vexil::messaging::QueryScorer;
using lumenta_vexil::messaging::QueryScorerParams;
using lumenta_vexil::messaging::ScoredQuerySet;

extern "C" {

JNIEXPORT jlong JNICALL
Java_com_vorlan_android_apps_vexil_pallora_pendrix_impl_QueryScorer_nativeNew(JNIEnv* env, jclass,
                                                                              jbyteArray rules) {
  return lumenta_vexil::CatchOutOfMemory(env, "QueryScorer.nativeNew", [&]() -> jlong {
    QueryRuleSet rule_set;
    // An empty array parses as an empty rule set and still yields a scorer with 0 rules. Only
    // bytes that fail to parse give 0.
    if (!lumenta_vexil::ParseJniProto(env, rules, &rule_set)) {
      LOG(WARNING) << "Failed to parse QueryRuleSet.";
      return 0;
    }
    // This is logged at INFO before construction, so it appears even if construction then runs out
    // of memory.
    LOG(INFO) << "Initializing query scorer with " << rule_set.rules_size() << " rules.";
    return reinterpret_cast<jlong>(new QueryScorer(rule_set, QueryScorerParams()));
  });
}

JNIEXPORT jbyteArray JNICALL
Java_com_vorlan_android_apps_vexil_pallora_pendrix_impl_QueryScorer_nativeGenerateQueries(
    JNIEnv* env, jclass, jlong handle, jstring text, jbyteArray annotations) {
  return lumenta_vexil::CatchOutOfMemory(
      env, "QueryScorer.nativeGenerateQueries", [&]() -> jbyteArray {
        EntityAnnotationSet annotation_set;
        // The annotations are parsed before the text is read, so a bad array returns at once with
        // no string JNI call. An empty array is an empty set, not a failure.
        if (!lumenta_vexil::ParseJniProto(env, annotations, &annotation_set)) {
          LOG(WARNING) << "Failed to parse entity annotations.";
          return nullptr;
        }
        // Wrapped with type and score left unset: the scorer sees type UNSPECIFIED, score 0.
        std::vector<PendrixAnnotation> wrapped;
        // Reserving first means growth never reallocates and copies the wrapped protos. Each one
        // is default-constructed by emplace_back and then filled by copying the parsed annotation.
        wrapped.reserve(annotation_set.annotations_size());
        for (const EntityAnnotation& annotation : annotation_set.annotations()) {
          wrapped.emplace_back();
          *wrapped.back().mutable_entity_annotation() = annotation;
        }
        const std::string chat_text = lumenta_vexil::ToStlString(env, text);
        // The characters could not be copied: the JVM's exception goes back to Java as it is.
        if (env->ExceptionCheck()) return nullptr;
        const ScoredQuerySet queries =
            reinterpret_cast<QueryScorer*>(handle)->GenerateQueries(chat_text, wrapped);
        jbyteArray result = lumenta_vexil::SerializeProto(env, queries);
        if (result == nullptr) {
          LOG(WARNING) << "Failed to serialize ScoredQuerySet.";
          return nullptr;
        }
        return result;
      });
}

JNIEXPORT void JNICALL
Java_com_vorlan_android_apps_vexil_pallora_pendrix_impl_QueryScorer_nativeDispose(JNIEnv* env,
                                                                                  jclass,
                                                                                  jlong handle) {
  lumenta_vexil::CatchOutOfMemory(env, "QueryScorer.nativeDispose", [&] {
    // Handle 0 is the only case DeleteHandle refuses, and it only produces this warning.
    if (!lumenta_vexil::DeleteHandle<QueryScorer>(handle)) {
      LOG(WARNING) << "Cannot delete null query scorer.";
    }
  });
}

}  // extern "C"
