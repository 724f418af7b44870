// Java strings to the engine's text: the string's UTF-16 as standard UTF-8. Apart from the
// protobuf marshalling (jni-utils.h), so that it can be built and tested with any C++ library,
// Android's libc++ among them.
#ifndef ANNOTATION_MESSAGING_JNI_JNI_STRING_H_
#define ANNOTATION_MESSAGING_JNI_JNI_STRING_H_

#include <jni.h>

#include <string>

namespace lumenta_vexil {

// The string's standard UTF-8 bytes, exactly what Java's text.getBytes(StandardCharsets.UTF_8)
// gives: a surrogate pair becomes one four-byte sequence, an unpaired high or low surrogate
// the byte '?' (0x3F), U+0000 the byte 0 (the text goes on past it). Every byte range the
// engine reports is an offset into these bytes. The characters are copied once, by
// GetStringRegion, into the result's own buffer and encoded there in one pass; the result's
// capacity is three bytes per UTF-16 unit.
//
// Empty, with an exception pending, when the JVM cannot copy the characters: the caller must
// check (ExceptionCheck) and return to Java at once. Throws std::bad_alloc when the result
// cannot be allocated, before copying anything.
std::string ToStlString(JNIEnv* env, jstring text);

}  // namespace lumenta_vexil

#endif  // ANNOTATION_MESSAGING_JNI_JNI_STRING_H_
