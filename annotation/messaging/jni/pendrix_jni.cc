/*
 * Implements the Pendrix natives. nativeNew parses AnnotatorParams and returns a heap Pendrix as
 * the handle. Both query natives build a GetQueriesRequest and pass it to AnswerRequest, which
 * runs the engine and serializes the response into a new Java byte array.
 * nativeGetQueriesFromSpans first joins the kept span texts into one text. nativeDispose deletes
 * the handle. Every body runs inside CatchOutOfMemory, so an exhausted C++ heap reaches Java as an
 * OutOfMemoryError and the native returns 0 or null.
 */
#include "annotation/messaging/jni/pendrix_jni.h"

#include <string>

#include "annotation/messaging/jni/jni-utils.h"
#include "annotation/messaging/pendrix.h"
#include "base/logging.h"

using lumenta_vexil::messaging::AnnotatorParams;
using lumenta_vexil::messaging::ConvSpan;
using lumenta_vexil::messaging::GetQueriesFromSpansRequest;
using lumenta_vexil::messaging::GetQueriesRequest;
using lumenta_vexil::messaging::GetQueriesResponse;
using lumenta_vexil::messaging::Pendrix;

namespace {

// handle must be a live Pendrix from nativeNew. A null result from SerializeProto is the only
// failure seen here. It is passed straight back as null with no further JNI call, so whatever
// exception the failed array call left pending is what Java sees.
jbyteArray AnswerRequest(JNIEnv* env, jlong handle, const GetQueriesRequest& request) {
  const GetQueriesResponse response = reinterpret_cast<Pendrix*>(handle)->GetQueries(request);
  jbyteArray result = lumenta_vexil::SerializeProto(env, response);
  if (result == nullptr) {
    LOG(WARNING) << "Failed to serialize GetQueriesResponse";
    return nullptr;
  }
  return result;
}

// Spans flagged excluded are skipped and the rest are appended with nothing between them. For
// example, spans "U" and "A12" give "UA12", so two words split across spans only stay apart if a
// span carries the separator.
void AppendSpans(const google::protobuf::RepeatedPtrField<ConvSpan>& spans, std::string* text) {
  for (const ConvSpan& span : spans) {
    if (!span.excluded()) text->append(span.text());
  }
}

}  // namespace

extern "C" {

JNIEXPORT jlong JNICALL Java_com_vorlan_android_libraries_vexil_pendrix_Pendrix_nativeNew(
    JNIEnv* env, jclass, jbyteArray params) {
  return lumenta_vexil::CatchOutOfMemory(env, "Pendrix.nativeNew", [&]() -> jlong {
    AnnotatorParams annotator_params;
    if (!lumenta_vexil::ParseJniProto(env, params, &annotator_params)) {
      LOG(WARNING) << "Failed to parse AnnotatorParams.";
      return 0;
    }
    return reinterpret_cast<jlong>(new Pendrix(annotator_params));
  });
}

JNIEXPORT jbyteArray JNICALL
Java_com_vorlan_android_libraries_vexil_pendrix_Pendrix_nativeGetQueries(JNIEnv* env, jclass,
                                                                         jlong handle,
                                                                         jstring text) {
  return lumenta_vexil::CatchOutOfMemory(env, "Pendrix.nativeGetQueries", [&]() -> jbyteArray {
    GetQueriesRequest request;
    request.set_text(lumenta_vexil::ToStlString(env, text));
    // The characters could not be copied: the JVM's exception goes back to Java as it is.
    if (env->ExceptionCheck()) return nullptr;
    return AnswerRequest(env, handle, request);
  });
}

JNIEXPORT jbyteArray JNICALL
Java_com_vorlan_android_libraries_vexil_pendrix_Pendrix_nativeGetQueriesFromSpans(
    JNIEnv* env, jclass, jlong handle, jbyteArray request) {
  return lumenta_vexil::CatchOutOfMemory(
      env, "Pendrix.nativeGetQueriesFromSpans", [&]() -> jbyteArray {
        GetQueriesFromSpansRequest spans;
        // This also fails when the request's elements cannot be had from the JVM. The same warning
        // is then logged, and that exception stays pending for Java.
        if (!lumenta_vexil::ParseJniProto(env, request, &spans)) {
          LOG(WARNING) << "Failed to parse GetQueriesFromSpansRequest.";
          return nullptr;
        }
        std::string text;
        // The order is fixed: leading, then middle, then trailing, whatever order the lists were
        // filled in.
        AppendSpans(spans.leading_spans(), &text);
        AppendSpans(spans.middle_spans(), &text);
        AppendSpans(spans.trailing_spans(), &text);
        GetQueriesRequest single;
        single.set_text(text);
        return AnswerRequest(env, handle, single);
      });
}

JNIEXPORT void JNICALL Java_com_vorlan_android_libraries_vexil_pendrix_Pendrix_nativeDispose(
    JNIEnv* env, jclass, jlong handle) {
  lumenta_vexil::CatchOutOfMemory(env, "Pendrix.nativeDispose", [&] {
    // DeleteHandle returns false only for handle 0, which then produces the warning. A nonzero
    // handle is deleted, so calling this twice on one handle is not guarded against.
    if (!lumenta_vexil::DeleteHandle<Pendrix>(handle)) {
      LOG(WARNING) << "Cannot delete null pendrix";
    }
  });
}

}  // extern "C"
