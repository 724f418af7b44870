package com.vorlan.android.apps.vexil.pallora.pendrix.impl;

import static com.vorlan.android.libraries.vexil.pendrix.LifecycleChecks.checkDroppedLoggedOnce;
import static com.vorlan.android.libraries.vexil.pendrix.LifecycleChecks.closeBesideRunningAndWaiting;
import static com.vorlan.android.libraries.vexil.pendrix.LifecycleChecks.closeDuringRequests;
import static com.vorlan.android.libraries.vexil.pendrix.LifecycleChecks.longText;
import static com.vorlan.android.libraries.vexil.pendrix.LifecycleChecks.sharedByThreads;
import static org.junit.Assert.assertNotNull;
import static org.junit.Assert.assertTrue;

import com.vorlan.android.libraries.vexil.pendrix.LifecycleChecks.LongText;
import com.vorlan.android.libraries.vexil.pendrix.LifecycleChecks.Request;
import java.util.Arrays;
import lumenta_vexil.messaging.QueryRuleSetPortableProto.QueryRule;
import lumenta_vexil.messaging.QueryRuleSetPortableProto.QueryRuleSet;
import org.junit.Test;

/**
 * One scorer used from several threads at once, closed while they score, and scorers dropped
 * without close().
 */
public final class QueryScorerThreadsTest {
  private static final Request<QueryScorer> SCORE =
      (scorer, text) -> scorer.generateQueries(text, new byte[0]);

  private static QueryRule rule(String query, String... phrases) {
    QueryRule.Builder rule = QueryRule.newBuilder().setQuery(query);
    for (String phrase : phrases) {
      rule.addTriggeringPhrases(QueryRule.TriggeringPhrase.newBuilder().setPhrase(phrase));
    }
    return rule.build();
  }

  /** Two thousand rules that "raining" triggers: each is scored and listed for every text. */
  private static byte[] rainRules() {
    QueryRuleSet.Builder rules = QueryRuleSet.newBuilder();
    for (int i = 0; i < 2000; i++) {
      rules.addRules(rule("rain query " + i, "raining", "pouring " + i));
    }
    return rules.build().toByteArray();
  }

  /**
   * close() from two threads before, while and after four requests run together: each answers
   * in full or throws IllegalStateException, and a request after close() throws it.
   */
  @Test(timeout = 120000)
  public void eachRequestBesideCloseAnswersOrThrows() throws Exception {
    byte[] rules = rainRules();
    LongText text;
    byte[] expected;
    try (QueryScorer scorer = new QueryScorer(rules)) {
      text = longText(scorer, SCORE, "is it raining in london ", 30, 8192);
      expected = scorer.generateQueries(text.text, new byte[0]);
    }
    int[] outcomes =
        closeDuringRequests(20, 4, () -> new QueryScorer(rules), SCORE, text, expected);
    assertTrue("close() came both during and before requests: " + outcomes[0] + " answered, "
        + outcomes[1] + " refused", outcomes[0] > 0 && outcomes[1] > 0);
  }

  /**
   * close() while two long requests run side by side: close() returns at once, a request after
   * it throws IllegalStateException, and both running requests answer in full.
   */
  @Test(timeout = 120000)
  public void closeReturnsAtOnceBesideRunningRequests() throws Exception {
    byte[] rules = rainRules();
    LongText text;
    try (QueryScorer scorer = new QueryScorer(rules)) {
      text = longText(scorer, SCORE, "is it raining in london ", 500, 1 << 16);
    }
    assertNotNull("an answer", text.answer);
    closeBesideRunningAndWaiting(new QueryScorer(rules), SCORE, text, "nativeGenerateQueries", 2,
        0, () -> {});
  }

  /** Eight threads share one scorer; each answer is the one the text gets alone. */
  @Test(timeout = 120000)
  public void oneScorerServesEightThreads() throws Exception {
    QueryRuleSet rules = QueryRuleSet.newBuilder()
        .addRules(rule("weather today", "raining", "sunny", "weather"))
        .addRules(rule("greeting", "hello", "hi there"))
        .addRules(rule("thanks", "thank you", "thanks"))
        .addRules(rule("coffee shops nearby", "coffee", "latte"))
        .addRules(rule("flight status", "my flight", "on time"))
        .build();
    try (QueryScorer scorer = new QueryScorer(rules.toByteArray())) {
      sharedByThreads(8, 20, scorer, SCORE, Arrays.asList(
          "hello, is it raining?",
          "Thank you! A latte, please",
          "Is my flight on time? Sunny weather",
          "nothing to see here",
          "hi there hi there thanks"));
    }
  }

  /** One WARNING record per dropped scorer, on standard error too; none for a closed one. */
  @Test(timeout = 60000)
  public void aDroppedScorerIsLoggedOnceAndAClosedOneNever() throws Exception {
    byte[] rules = QueryRuleSet.newBuilder().addRules(rule("greeting", "hello")).build()
        .toByteArray();
    String warning = "A QueryScorer was not closed: its native scorer is freed now that the"
        + " QueryScorer has been collected. Call close() once done with it.";
    checkDroppedLoggedOnce(QueryScorer.class, () -> new QueryScorer(rules), warning);
  }
}
