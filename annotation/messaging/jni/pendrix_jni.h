// The natives of the Java class com.vorlan.android.libraries.vexil.pendrix.Pendrix: create
// an engine from a configuration, ask it for queries for a text or for the spans of a
// conversation, and destroy it. Handles are Pendrix addresses owned by the Java side.
#ifndef ANNOTATION_MESSAGING_JNI_PENDRIX_JNI_H_
#define ANNOTATION_MESSAGING_JNI_PENDRIX_JNI_H_

#include <jni.h>

// A native whose JNI call fails (the JVM has no memory for an array, say) returns 0 or null at
// once, making no further JNI call, and the JVM's exception is thrown in Java. A native that
// runs out of native memory (std::bad_alloc) throws java.lang.OutOfMemoryError in Java and
// returns 0 or null.
extern "C" {

// ([B)J: a new engine for the serialized AnnotatorParams; 0 and a warning when the bytes do
// not parse. A configuration the engine refuses ends the process.
JNIEXPORT jlong JNICALL Java_com_vorlan_android_libraries_vexil_pendrix_Pendrix_nativeNew(
    JNIEnv* env, jclass clazz, jbyteArray params);

// (JLjava/lang/String;)[B: the serialized GetQueriesResponse for text; null and a warning
// when it cannot be serialized. handle must be live.
JNIEXPORT jbyteArray JNICALL
Java_com_vorlan_android_libraries_vexil_pendrix_Pendrix_nativeGetQueries(JNIEnv* env, jclass clazz,
                                                                         jlong handle,
                                                                         jstring text);

// (J[B)[B: as nativeGetQueries for the text of a serialized GetQueriesFromSpansRequest: the
// texts of its spans not flagged to be skipped, lists 1, 2, 3 in order, joined with nothing
// between them. Null and a warning when the request does not parse.
JNIEXPORT jbyteArray JNICALL
Java_com_vorlan_android_libraries_vexil_pendrix_Pendrix_nativeGetQueriesFromSpans(
    JNIEnv* env, jclass clazz, jlong handle, jbyteArray request);

// (J)V: deletes the engine; handle 0 only logs a warning.
JNIEXPORT void JNICALL Java_com_vorlan_android_libraries_vexil_pendrix_Pendrix_nativeDispose(
    JNIEnv* env, jclass clazz, jlong handle);

}  // extern "C"

#endif  // ANNOTATION_MESSAGING_JNI_PENDRIX_JNI_H_
