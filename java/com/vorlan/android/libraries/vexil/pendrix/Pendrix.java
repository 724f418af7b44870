package com.vorlan.android.libraries.vexil.pendrix;

import java.util.Objects;

/**
 * The conversation query engine of liblumenta_vexil_pendrix_jni. An engine is built once from
 * a serialized {@code AnnotatorParams}; each request returns a serialized
 * {@code GetQueriesResponse}: the scored queries and the annotations kept. Every public method
 * checks its arguments before it calls into the native library: a null argument throws
 * {@link NullPointerException} naming the argument, and the engine stays usable.
 *
 * <p>An engine may be used from any thread: its requests run one at a time (the native engine
 * is not thread-safe). {@link #close} returns at once, whatever runs, so that it may be called
 * from an app's UI thread: every request that has not begun by then, whether it was waiting for
 * the running one or comes later, throws {@link IllegalStateException} (a waiting one at once),
 * and the native engine is freed by close() itself when no request runs, else by the thread of
 * the running request as that request ends (a second close does nothing). Close each engine
 * once done with it: one that becomes unreachable unclosed is freed later by a safety net that
 * logs a WARNING record for it (see {@link NativeHandle}).
 */
public final class Pendrix implements AutoCloseable {
  static {
    System.loadLibrary("lumenta_vexil_pendrix_jni");
  }

  private final NativeHandle state;

  /**
   * Builds an engine from serialized {@code AnnotatorParams}. A configuration that the engine
   * refuses (no annotator at all, for one) ends the process.
   *
   * @throws NullPointerException when annotatorParams is null
   * @throws IllegalArgumentException when the bytes do not parse
   */
  public Pendrix(byte[] annotatorParams) {
    Objects.requireNonNull(annotatorParams, "annotatorParams");
    long handle = nativeNew(annotatorParams);
    if (handle == 0) {
      throw new IllegalArgumentException("AnnotatorParams did not parse");
    }
    state = NativeHandle.adopt(this, handle, "engine", Pendrix::nativeDispose);
  }

  /**
   * The serialized {@code GetQueriesResponse} for one text, or null if it cannot be made.
   *
   * @throws NullPointerException when text is null
   * @throws IllegalStateException when the engine is closed before the request begins, also
   *     while the request waits for another
   */
  public byte[] getQueries(String text) {
    Objects.requireNonNull(text, "text");
    long handle = state.lockExclusive(this);
    try {
      return nativeGetQueries(handle, text);
    } finally {
      state.unlockExclusive();
    }
  }

  /**
   * The serialized {@code GetQueriesResponse} for the texts of the spans of a serialized
   * {@code GetQueriesFromSpansRequest} that are not flagged to be skipped, joined as they
   * stand; null when the request does not parse.
   *
   * @throws NullPointerException when getQueriesFromSpansRequest is null
   * @throws IllegalStateException when the engine is closed before the request begins, also
   *     while the request waits for another
   */
  public byte[] getQueriesFromSpans(byte[] getQueriesFromSpansRequest) {
    Objects.requireNonNull(getQueriesFromSpansRequest, "getQueriesFromSpansRequest");
    long handle = state.lockExclusive(this);
    try {
      return nativeGetQueriesFromSpans(handle, getQueriesFromSpansRequest);
    } finally {
      state.unlockExclusive();
    }
  }

  /**
   * Closes the engine without waiting for a running request: the requests that have not begun
   * throw {@link IllegalStateException}, and the native engine is freed now when no request
   * runs, else when the running request ends, by its thread. Does nothing when the engine is
   * already closed.
   */
  @Override
  public void close() {
    state.close(this);
  }

  static native long nativeNew(byte[] params);

  static native byte[] nativeGetQueries(long handle, String text);

  static native byte[] nativeGetQueriesFromSpans(long handle, byte[] request);

  static native void nativeDispose(long handle);
}
