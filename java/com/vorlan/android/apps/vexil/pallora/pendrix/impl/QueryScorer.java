package com.vorlan.android.apps.vexil.pallora.pendrix.impl;

import com.vorlan.android.libraries.vexil.pendrix.NativeHandle;
import java.util.Objects;

/**
 * The stand-alone query scorer of liblumenta_vexil_pendrix_jni: scores a text against entity
 * annotations that the caller already has, following a serialized {@code QueryRuleSet}, and
 * returns a serialized {@code ScoredQuerySet}. The annotations carry no score of their own
 * here, so only rules without placeholders yield queries. Every public method checks its
 * arguments before it calls into the native library: a null argument throws
 * {@link NullPointerException} naming the argument, and the scorer stays usable.
 *
 * <p>A scorer may be used from any thread, by several at once (the native scorer allows
 * concurrent requests). {@link #close} returns at once, whatever runs: every request that has
 * not begun by then throws {@link IllegalStateException}, and the native scorer is freed by
 * close() itself when no request runs, else by the thread of the last running request as that
 * request ends (a second close does nothing). Close each scorer once done with it: one that
 * becomes unreachable unclosed is freed later by a safety net that logs a WARNING record for it
 * (see {@link NativeHandle}).
 */
public final class QueryScorer implements AutoCloseable {
  static {
    System.loadLibrary("lumenta_vexil_pendrix_jni");
  }

  private final NativeHandle state;

  /**
   * Builds a scorer from a serialized {@code QueryRuleSet}.
   *
   * @throws NullPointerException when queryRuleSet is null
   * @throws IllegalArgumentException when the rule set does not parse
   */
  public QueryScorer(byte[] queryRuleSet) {
    Objects.requireNonNull(queryRuleSet, "queryRuleSet");
    long handle = nativeNew(queryRuleSet);
    if (handle == 0) {
      throw new IllegalArgumentException("QueryRuleSet did not parse");
    }
    state = NativeHandle.adopt(this, handle, "scorer", QueryScorer::nativeDispose);
  }

  /**
   * The serialized {@code ScoredQuerySet} for the text and a serialized
   * {@code EntityAnnotationSet}; null when the annotations do not parse.
   *
   * @throws NullPointerException when text or entityAnnotationSet is null
   * @throws IllegalStateException when the scorer is closed before the request begins
   */
  public byte[] generateQueries(String text, byte[] entityAnnotationSet) {
    Objects.requireNonNull(text, "text");
    Objects.requireNonNull(entityAnnotationSet, "entityAnnotationSet");
    long handle = state.lockShared(this);
    try {
      return nativeGenerateQueries(handle, text, entityAnnotationSet);
    } finally {
      state.unlockShared();
    }
  }

  /**
   * Closes the scorer without waiting for the running requests: the requests that have not
   * begun throw {@link IllegalStateException}, and the native scorer is freed now when no
   * request runs, else when the last running request ends, by its thread. Does nothing when the
   * scorer is already closed.
   */
  @Override
  public void close() {
    state.close(this);
  }

  static native long nativeNew(byte[] rules);

  static native byte[] nativeGenerateQueries(long handle, String text, byte[] annotations);

  static native void nativeDispose(long handle);
}
