package com.vorlan.android.apps.vexil.pallora.pendrix.impl;

/**
 * The stand-alone query scorer of liblumenta_vexil_pendrix_jni: scores a text against entity
 * annotations that the caller already has, following a serialized {@code QueryRuleSet}, and
 * returns a serialized {@code ScoredQuerySet}. The annotations carry no score of their own
 * here, so only rules without placeholders yield queries. Close it to free the native scorer.
 */
public final class QueryScorer implements AutoCloseable {
  static {
    System.loadLibrary("lumenta_vexil_pendrix_jni");
  }

  private long handle;

  /** @throws IllegalArgumentException when the rule set does not parse */
  public QueryScorer(byte[] queryRuleSet) {
    handle = nativeNew(queryRuleSet);
    if (handle == 0) {
      throw new IllegalArgumentException("QueryRuleSet did not parse");
    }
  }

  /**
   * The serialized {@code ScoredQuerySet} for the text and a serialized
   * {@code EntityAnnotationSet}; null when the annotations do not parse.
   */
  public byte[] generateQueries(String text, byte[] entityAnnotationSet) {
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
