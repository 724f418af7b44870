package com.vorlan.android.apps.vexil.pallora.pendrix.impl;

import static com.vorlan.android.libraries.vexil.pendrix.JniChecks.checkWarning;
import static com.vorlan.android.libraries.vexil.pendrix.JniChecks.logLinesDuring;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertNotNull;
import static org.junit.Assert.assertNull;
import static org.junit.Assert.assertTrue;

import com.vorlan.android.libraries.vexil.pendrix.JniChecks;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import lumenta_vexil.EntityAnnotationPortableProto.EntityAnnotation;
import lumenta_vexil.EntityAnnotationPortableProto.EntityAnnotationSet;
import lumenta_vexil.messaging.QueryRuleSetPortableProto.QueryRule;
import lumenta_vexil.messaging.QueryRuleSetPortableProto.QueryRuleSet;
import lumenta_vexil.messaging.ScoredQuerySetPortableProto.ScoredQuery;
import lumenta_vexil.messaging.ScoredQuerySetPortableProto.ScoredQuerySet;
import org.junit.Test;

/** The stand-alone query scorer's three natives, called from a real JVM. */
public final class QueryScorerNativesTest {
  private static final byte[] GARBAGE = {(byte) 0xFF, (byte) 0xFF, (byte) 0xFF};

  private static QueryRule rule(String query, String... phrases) {
    QueryRule.Builder rule = QueryRule.newBuilder().setQuery(query);
    for (String phrase : phrases) {
      rule.addTriggeringPhrases(QueryRule.TriggeringPhrase.newBuilder().setPhrase(phrase));
    }
    return rule.build();
  }

  private static byte[] actorAnnotation(int begin, int end) {
    EntityAnnotation a = EntityAnnotation.newBuilder()
        .setScore(0.9f)
        .setEntity(EntityAnnotation.Entity.newBuilder().addCollections("actors"))
        .setByteRange(EntityAnnotation.Range.newBuilder().setBegin(begin).setEnd(end))
        .build();
    return EntityAnnotationSet.newBuilder().addAnnotations(a).build().toByteArray();
  }

  @Test
  public void scoresRulesAgainstTheCallersAnnotations() throws Exception {
    QueryRuleSet rules = QueryRuleSet.newBuilder()
        .addRules(rule("$actors movies"))  // the wrappers' score 0 never fills a placeholder
        .addRules(rule("who is that", "who is"))
        .build();
    List<String> lines = logLinesDuring(() -> {
      try (QueryScorer scorer = new QueryScorer(rules.toByteArray())) {
        ScoredQuerySet set = ScoredQuerySet.parseFrom(
            scorer.generateQueries("Who is Ada Lind?", actorAnnotation(7, 15)));
        assertEquals("queries", 1, set.getQueriesCount());
        ScoredQuery q = set.getQueries(0);
        assertEquals("query", "who is that", q.getQuery());
        assertEquals("score", 11.0f, q.getScore(), 0.0f);
        assertEquals("source", ScoredQuery.Source.SOURCE_TRIGGERING_PHRASE, q.getSource());
        assertEquals("annotations listed", 0, q.getAnnotationsCount());
      } catch (Exception e) {
        throw new RuntimeException(e);
      }
    });
    assertTrue("initialisation logged: " + lines, lines.stream().anyMatch(
              line -> line.startsWith("I/native(") && line.contains(" query-scorer_jni.cc:")
                  && line.endsWith(" Initializing query scorer with 2 rules.")));
  }

  @Test
  public void emptyAnnotationsAndNoQueriesGiveAZeroLengthArray() throws Exception {
    try (QueryScorer scorer = new QueryScorer(new byte[0])) {
      byte[] result = scorer.generateQueries("anything", new byte[0]);
      assertNotNull("not null", result);
      assertEquals("length", 0, result.length);
    }
  }

  @Test
  public void textArrivesAsUtf8() throws Exception {
    // The phrases travel inside the rule set as UTF-8 and the text arrives as the same UTF-8
    // (four bytes for U+1F600), so both match.
    QueryRuleSet rules = QueryRuleSet.newBuilder()
        .addRules(rule("smile", "\uD83D\uDE00"))
        .addRules(rule("accent", "\u00e9t\u00e9"))
        .build();
    try (QueryScorer scorer = new QueryScorer(rules.toByteArray())) {
      ScoredQuerySet set = ScoredQuerySet.parseFrom(
          scorer.generateQueries("\uD83D\uDE00 \u00e9t\u00e9", new byte[0]));
      List<String> queries = new ArrayList<>();
      for (ScoredQuery q : set.getQueriesList()) {
        queries.add(q.getQuery());
      }
      Collections.sort(queries);
      assertEquals("both phrases match", List.of("accent", "smile"), queries);
    }
  }

  @Test
  public void lineBreaksAndTabsCutWordsAsSpacesDo() throws Exception {
    // Pasted and typed chat puts line breaks and tabs where a space would be; texts that
    // differ only in that answer alike, and a phrase written with a line break matches too.
    QueryRuleSet rules = QueryRuleSet.newBuilder()
        .addRules(rule("restaurants near me", "hungry"))
        .addRules(rule("lunch deals", "lunch\ntoday"))
        .build();
    try (QueryScorer scorer = new QueryScorer(rules.toByteArray())) {
      for (String gap : new String[] {" ", "\t", "\n", "\r\n", "\u000B", "\f", "\r", " \n "}) {
        String text = "I'm hungry" + gap + "Lunch" + gap + "today?";
        ScoredQuerySet set = ScoredQuerySet.parseFrom(scorer.generateQueries(text, new byte[0]));
        List<String> queries = new ArrayList<>();
        for (ScoredQuery q : set.getQueriesList()) {
          queries.add(q.getQuery() + " " + q.getScore());
        }
        Collections.sort(queries);
        assertEquals(text, List.of("lunch deals 11.0", "restaurants near me 11.0"), queries);
      }
    }
  }

  @Test
  public void badBytesGiveZeroOrNullWithAWarning() throws Exception {
    List<String> lines =
        logLinesDuring(() -> assertEquals("handle", 0L, QueryScorer.nativeNew(GARBAGE)));
    checkWarning(lines, "query-scorer_jni.cc", "Failed to parse QueryRuleSet.");
    try (QueryScorer scorer = new QueryScorer(new byte[0])) {
      lines = logLinesDuring(
          () -> assertNull("result", scorer.generateQueries("text", GARBAGE)));
      checkWarning(lines, "query-scorer_jni.cc", "Failed to parse entity annotations.");
    }
  }

  @Test
  public void disposingHandleZeroOnlyWarns() throws Exception {
    List<String> lines = logLinesDuring(() -> QueryScorer.nativeDispose(0));
    assertEquals("one log line: " + lines, 1, lines.size());
    checkWarning(lines, "query-scorer_jni.cc", "Cannot delete null query scorer.");
  }
}
