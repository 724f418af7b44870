package com.vorlan.android.apps.vexil.pallora.pendrix.impl;

import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertThrows;

import lumenta_vexil.messaging.QueryRuleSetPortableProto.QueryRule;
import lumenta_vexil.messaging.QueryRuleSetPortableProto.QueryRuleSet;
import lumenta_vexil.messaging.ScoredQuerySetPortableProto.ScoredQuerySet;
import org.junit.Test;
import org.junit.function.ThrowingRunnable;

/**
 * Null arguments to the scorer's public methods throw NullPointerException naming the
 * argument before any native code runs, and the scorer (and the JVM) go on serving requests.
 */
public final class QueryScorerNullArgumentsTest {
  private static byte[] helloRules() {
    return QueryRuleSet.newBuilder()
        .addRules(QueryRule.newBuilder()
            .setQuery("greeting")
            .addTriggeringPhrases(QueryRule.TriggeringPhrase.newBuilder().setPhrase("hello")))
        .build()
        .toByteArray();
  }

  private static void assertNullRefused(String argument, ThrowingRunnable call) {
    NullPointerException thrown = assertThrows(argument, NullPointerException.class, call);
    assertEquals("the message names the argument", argument, thrown.getMessage());
  }

  @Test
  public void nullArgumentsThrowAndTheScorerGoesOn() throws Exception {
    assertNullRefused("queryRuleSet", () -> new QueryScorer(null));
    try (QueryScorer scorer = new QueryScorer(helloRules())) {
      assertNullRefused("text", () -> scorer.generateQueries(null, new byte[0]));
      assertNullRefused("entityAnnotationSet", () -> scorer.generateQueries("hello", null));
      assertNullRefused("text", () -> scorer.generateQueries(null, null));
      ScoredQuerySet set = ScoredQuerySet.parseFrom(scorer.generateQueries("hello", new byte[0]));
      assertEquals("queries after the refusals", 1, set.getQueriesCount());
      assertEquals("query", "greeting", set.getQueries(0).getQuery());
    }
  }

  @Test
  public void argumentsAreCheckedBeforeTheScorerState() throws Exception {
    QueryScorer scorer = new QueryScorer(helloRules());
    scorer.close();
    assertNullRefused("text", () -> scorer.generateQueries(null, new byte[0]));
    assertNullRefused("entityAnnotationSet", () -> scorer.generateQueries("hello", null));
    assertThrows(IllegalStateException.class, () -> scorer.generateQueries("hello", new byte[0]));
  }
}
