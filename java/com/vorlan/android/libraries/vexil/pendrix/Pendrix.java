package com.vorlan.android.libraries.vexil.pendrix;

import java.util.Objects;

/**
 * The conversation query engine of liblumenta_vexil_pendrix_jni. An engine is built once from
 * a serialized {@code AnnotatorParams}; each request returns a serialized
 * {@code GetQueriesResponse}: the scored queries and the annotations kept. Not thread-safe:
 * use one engine from one thread at a time. Close it to free the native engine. Every public
 * method checks its arguments before it calls into the native library: a null argument throws
 * {@link NullPointerException} naming the argument, and the engine stays usable.
 */
public final class Pendrix implements AutoCloseable {
  static {
    System.loadLibrary("lumenta_vexil_pendrix_jni");
  }

  private long handle;

  /**
   * Builds an engine from serialized {@code AnnotatorParams}. A configuration that the engine
   * refuses (no annotator at all, for one) ends the process.
   *
   * @throws NullPointerException when annotatorParams is null
   * @throws IllegalArgumentException when the bytes do not parse
   */
  public Pendrix(byte[] annotatorParams) {
    Objects.requireNonNull(annotatorParams, "annotatorParams");
    handle = nativeNew(annotatorParams);
    if (handle == 0) {
      throw new IllegalArgumentException("AnnotatorParams did not parse");
    }
  }

  /**
   * The serialized {@code GetQueriesResponse} for one text, or null if it cannot be made.
   *
   * @throws NullPointerException when text is null
   * @throws IllegalStateException when the engine is closed
   */
  public byte[] getQueries(String text) {
    Objects.requireNonNull(text, "text");
    return nativeGetQueries(checkedHandle(), text);
  }

  /**
   * The serialized {@code GetQueriesResponse} for the texts of the spans of a serialized
   * {@code GetQueriesFromSpansRequest} that are not flagged to be skipped, joined as they
   * stand; null when the request does not parse.
   *
   * @throws NullPointerException when getQueriesFromSpansRequest is null
   * @throws IllegalStateException when the engine is closed
   */
  public byte[] getQueriesFromSpans(byte[] getQueriesFromSpansRequest) {
    Objects.requireNonNull(getQueriesFromSpansRequest, "getQueriesFromSpansRequest");
    return nativeGetQueriesFromSpans(checkedHandle(), getQueriesFromSpansRequest);
  }

  @Override
  public void close() {
    if (handle != 0) {
      nativeDispose(handle);
      handle = 0;
    }
  }

  private long checkedHandle() {
    if (handle == 0) {
      throw new IllegalStateException("engine is closed");
    }
    return handle;
  }

  static native long nativeNew(byte[] params);

  static native byte[] nativeGetQueries(long handle, String text);

  static native byte[] nativeGetQueriesFromSpans(long handle, byte[] request);

  static native void nativeDispose(long handle);
}
