package com.vorlan.android.apps.vexil.pallora.pendrix.impl;

import java.util.Objects;

/**
 * The stand-alone query scorer of liblumenta_vexil_pendrix_jni: scores a text against entity
 * annotations that the caller already has, following a serialized {@code QueryRuleSet}, and
 * returns a serialized {@code ScoredQuerySet}. The annotations carry no score of their own
 * here, so only rules without placeholders yield queries. Close it to free the native scorer.
 * Every public method checks its arguments before it calls into the native library: a null
 * argument throws {@link NullPointerException} naming the argument, and the scorer stays
 * usable.
 */
public final class QueryScorer implements AutoCloseable {
  static {
    System.loadLibrary("lumenta_vexil_pendrix_jni");
  }

  private long handle;

  /**
   * Builds a scorer from a serialized {@code QueryRuleSet}.
   *
   * @throws NullPointerException when queryRuleSet is null
   * @throws IllegalArgumentException when the rule set does not parse
   */
  public QueryScorer(byte[] queryRuleSet) {
    Objects.requireNonNull(queryRuleSet, "queryRuleSet");
    handle = nativeNew(queryRuleSet);
    if (handle == 0) {
      throw new IllegalArgumentException("QueryRuleSet did not parse");
    }
  }

  /**
   * The serialized {@code ScoredQuerySet} for the text and a serialized
   * {@code EntityAnnotationSet}; null when the annotations do not parse.
   *
   * @throws NullPointerException when text or entityAnnotationSet is null
   * @throws IllegalStateException when the scorer is closed
   */
  public byte[] generateQueries(String text, byte[] entityAnnotationSet) {
    Objects.requireNonNull(text, "text");
    Objects.requireNonNull(entityAnnotationSet, "entityAnnotationSet");
    if (handle == 0) {
      throw new IllegalStateException("scorer is closed");
    }
    return nativeGenerateQueries(handle, text, entityAnnotationSet);
  }

  @Override
  public void close() {
    if (handle != 0) {
      nativeDispose(handle);
      handle = 0;
    }
  }

  static native long nativeNew(byte[] rules);

  static native byte[] nativeGenerateQueries(long handle, String text, byte[] annotations);

  static native void nativeDispose(long handle);
}
