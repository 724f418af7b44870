package com.vorlan.android.apps.vexil.pallora.pendrix.impl;

import static com.vorlan.android.libraries.vexil.pendrix.JniChecks.check;
import static com.vorlan.android.libraries.vexil.pendrix.JniChecks.checkEquals;
import static com.vorlan.android.libraries.vexil.pendrix.JniChecks.checkWarning;
import static com.vorlan.android.libraries.vexil.pendrix.JniChecks.logLinesDuring;

import com.vorlan.android.libraries.vexil.pendrix.JniChecks;
import java.util.List;
import lumenta_vexil.EntityAnnotationPortableProto.EntityAnnotation;
import lumenta_vexil.EntityAnnotationPortableProto.EntityAnnotationSet;
import lumenta_vexil.messaging.QueryRuleSetPortableProto.QueryRule;
import lumenta_vexil.messaging.QueryRuleSetPortableProto.QueryRuleSet;
import lumenta_vexil.messaging.ScoredQuerySetPortableProto.ScoredQuery;
import lumenta_vexil.messaging.ScoredQuerySetPortableProto.ScoredQuerySet;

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

  public static void scoresRulesAgainstTheCallersAnnotations() throws Exception {
    QueryRuleSet rules = QueryRuleSet.newBuilder()
        .addRules(rule("$actors movies"))  // the wrappers' score 0 never fills a placeholder
        .addRules(rule("who is that", "who is"))
        .build();
    List<String> lines = logLinesDuring(() -> {
      try (QueryScorer scorer = new QueryScorer(rules.toByteArray())) {
        ScoredQuerySet set = ScoredQuerySet.parseFrom(
            scorer.generateQueries("Who is Ada Lind?", actorAnnotation(7, 15)));
        checkEquals(1, set.getQueriesCount(), "queries");
        ScoredQuery q = set.getQueries(0);
        checkEquals("who is that", q.getQuery(), "query");
        checkEquals(11.0f, q.getScore(), "score");
        checkEquals(ScoredQuery.Source.SOURCE_TRIGGERING_PHRASE, q.getSource(), "source");
        checkEquals(0, q.getAnnotationsCount(), "annotations listed");
      } catch (Exception e) {
        throw new RuntimeException(e);
      }
    });
    check(lines.stream().anyMatch(
              line -> line.startsWith("I/native(") && line.contains(" query-scorer_jni.cc:")
                  && line.endsWith(" Initializing query scorer with 2 rules.")),
        "initialisation logged: " + lines);
  }

  public static void emptyAnnotationsAndNoQueriesGiveAZeroLengthArray() throws Exception {
    try (QueryScorer scorer = new QueryScorer(new byte[0])) {
      byte[] result = scorer.generateQueries("anything", new byte[0]);
      check(result != null, "not null");
      checkEquals(0, result.length, "length");
    }
  }

  public static void textArrivesAsModifiedUtf8() throws Exception {
    // The phrase travels inside the rule set as UTF-8 (four bytes for U+1F600); the text
    // arrives as modified UTF-8 (six bytes), so the two never match.
    QueryRuleSet rules = QueryRuleSet.newBuilder()
        .addRules(rule("smile", "\uD83D\uDE00"))
        .addRules(rule("accent", "\u00e9t\u00e9"))
        .build();
    try (QueryScorer scorer = new QueryScorer(rules.toByteArray())) {
      ScoredQuerySet set = ScoredQuerySet.parseFrom(
          scorer.generateQueries("\uD83D\uDE00 \u00e9t\u00e9", new byte[0]));
      checkEquals(1, set.getQueriesCount(), "queries");
      checkEquals("accent", set.getQueries(0).getQuery(), "only the BMP phrase matches");
    }
  }

  public static void badBytesGiveZeroOrNullWithAWarning() throws Exception {
    List<String> lines =
        logLinesDuring(() -> checkEquals(0L, QueryScorer.nativeNew(GARBAGE), "handle"));
    checkWarning(lines, "query-scorer_jni.cc", "Failed to parse QueryRuleSet.");
    try (QueryScorer scorer = new QueryScorer(new byte[0])) {
      lines = logLinesDuring(
          () -> checkEquals(null, scorer.generateQueries("text", GARBAGE), "result"));
      checkWarning(lines, "query-scorer_jni.cc", "Failed to parse entity annotations.");
    }
  }

  public static void disposingHandleZeroOnlyWarns() throws Exception {
    List<String> lines = logLinesDuring(() -> QueryScorer.nativeDispose(0));
    checkEquals(1, lines.size(), "one log line: " + lines);
    checkWarning(lines, "query-scorer_jni.cc", "Cannot delete null query scorer.");
  }

  public static void main(String[] args) throws Exception {
    JniChecks.run(QueryScorerNativesTest.class, args);
  }
}
