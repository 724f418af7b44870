// The natives of the Java class com.vorlan.android.apps.vexil.pallora.pendrix.impl.QueryScorer:
// a stand-alone query scorer that scores a text against entity annotations the caller
// already has. Handles are QueryScorer addresses owned by the Java side.
#ifndef ANNOTATION_MESSAGING_JNI_QUERY_SCORER_JNI_H_
#define ANNOTATION_MESSAGING_JNI_QUERY_SCORER_JNI_H_

#include <jni.h>

// A native whose JNI call fails (the JVM has no memory for an array, say) returns 0 or null at
// once, making no further JNI call, and the JVM's exception is thrown in Java. A native that
// runs out of native memory (std::bad_alloc) throws java.lang.OutOfMemoryError in Java and
// returns 0 or null.
extern "C" {

// ([B)J: a new scorer for the serialized QueryRuleSet (default scoring constants); 0 and a
// warning when the bytes do not parse.
JNIEXPORT jlong JNICALL
Java_com_vorlan_android_apps_vexil_pallora_pendrix_impl_QueryScorer_nativeNew(JNIEnv* env,
                                                                              jclass clazz,
                                                                              jbyteArray rules);

// (JLjava/lang/String;[B)[B: the serialized ScoredQuerySet for text and the serialized
// EntityAnnotationSet; null and a warning when the annotations do not parse (the text is
// then not read) or the result cannot be serialized. handle must be live.
JNIEXPORT jbyteArray JNICALL
Java_com_vorlan_android_apps_vexil_pallora_pendrix_impl_QueryScorer_nativeGenerateQueries(
    JNIEnv* env, jclass clazz, jlong handle, jstring text, jbyteArray annotations);

// (J)V: deletes the scorer; handle 0 only logs a warning.
JNIEXPORT void JNICALL
Java_com_vorlan_android_apps_vexil_pallora_pendrix_impl_QueryScorer_nativeDispose(JNIEnv* env,
                                                                                  jclass clazz,
                                                                                  jlong handle);

}  // extern "C"

#endif  // ANNOTATION_MESSAGING_JNI_QUERY_SCORER_JNI_H_
