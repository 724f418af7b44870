package com.vorlan.android.libraries.vexil.pendrix;

import static com.vorlan.android.libraries.vexil.pendrix.JniChecks.checkWarning;
import static com.vorlan.android.libraries.vexil.pendrix.JniChecks.logLinesDuring;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertNotNull;
import static org.junit.Assert.assertNull;
import static org.junit.Assert.assertTrue;

import com.google.protobuf.InvalidProtocolBufferException;
import java.util.ArrayList;
import java.util.List;
import lumenta_vexil.messaging.PendrixAnnotationPortableProto.PendrixAnnotation;
import lumenta_vexil.messaging.PendrixParamsPortableProto.AnnotatorParams;
import lumenta_vexil.messaging.PendrixProtos.ConvSpan;
import lumenta_vexil.messaging.PendrixProtos.GetQueriesFromSpansRequest;
import lumenta_vexil.messaging.PendrixProtos.GetQueriesResponse;
import lumenta_vexil.messaging.QueryRuleSetPortableProto.QueryRule;
import lumenta_vexil.messaging.QueryRuleSetPortableProto.QueryRuleSet;
import lumenta_vexil.messaging.ScoredQuerySetPortableProto.ScoredQuery;
import org.junit.Test;

/** The engine's four natives, called from a real JVM. */
public final class PendrixNativesTest {
  private static final byte[] GARBAGE = {(byte) 0xFF, (byte) 0xFF, (byte) 0xFF};

  private static AnnotatorParams flightEngine() {
    return AnnotatorParams.newBuilder()
        .addRegexpAnnotators(AnnotatorParams.RegexpAnnotator.FLIGHT_NUMBER)
        .setQueryRuleSet(QueryRuleSet.newBuilder()
            .addRules(QueryRule.newBuilder().setQuery("$flight_number status"))
            .addRules(QueryRule.newBuilder()
                .setQuery("abc news")
                .addTriggeringPhrases(
                    QueryRule.TriggeringPhrase.newBuilder().setPhrase("abc12"))))
        .build();
  }

  private static GetQueriesResponse parse(byte[] bytes) throws InvalidProtocolBufferException {
    assertNotNull("a response, not null", bytes);
    return GetQueriesResponse.parseFrom(bytes);
  }

  private static List<String> annotationTexts(GetQueriesResponse response) {
    List<String> texts = new ArrayList<>();
    for (PendrixAnnotation a : response.getAnnotationsList()) {
      texts.add(a.getEntityAnnotation().getText());
    }
    return texts;
  }

  @Test
  public void responseParsesWithTheJavaClasses() throws Exception {
    try (Pendrix engine = new Pendrix(flightEngine().toByteArray())) {
      GetQueriesResponse response = parse(engine.getQueries("Is UA123 or DL45 late?"));
      assertEquals("annotations", List.of("UA123", "DL45"), annotationTexts(response));
      PendrixAnnotation flight = response.getAnnotations(0);
      assertEquals("annotation type", PendrixAnnotation.Type.REGEXP, flight.getType());
      assertEquals("annotation score", 1.0f, flight.getScore(), 0.0f);
      assertEquals("byte begin", 3, flight.getEntityAnnotation().getByteRange().getBegin());
      assertEquals("byte end", 8, flight.getEntityAnnotation().getByteRange().getEnd());
      assertEquals("word begin", 1, flight.getEntityAnnotation().getTokenRange().getBegin());
      assertEquals("collection", "flight_number",
          flight.getEntityAnnotation().getEntity().getCollections(0));
      // Every flight match has score 1: the first one fills the placeholder.
      assertEquals("queries", 1, response.getScoredQueriesCount());
      ScoredQuery query = response.getScoredQueries(0);
      assertEquals("query", "UA123 status", query.getQuery());
      assertEquals("score (a term per flight match)", 22.0f, query.getScore(), 0.0f);
      assertEquals("source", ScoredQuery.Source.SOURCE_REGEXP, query.getSource());
      assertEquals("query type", ScoredQuery.QueryType.TEXT_QUERY, query.getQueryType());
      assertTrue("debug trace",
          query.getDebugInfo().startsWith("\nScoring: $flight_number status"));
    }
  }

  @Test
  public void emptyResponseIsAZeroLengthArray() throws Exception {
    try (Pendrix engine = new Pendrix(flightEngine().toByteArray())) {
      assertEquals("empty text", 0, engine.getQueries("").length);
      assertEquals("no annotation, no query", 0, engine.getQueries("1234 5678").length);
      byte[] allSkipped = GetQueriesFromSpansRequest.newBuilder()
          .addLeadingSpans(ConvSpan.newBuilder().setText("UA123").setExcluded(true))
          .build().toByteArray();
      assertEquals("all spans skipped", 0, engine.getQueriesFromSpans(allSkipped).length);
      assertEquals("empty span request", 0, engine.getQueriesFromSpans(new byte[0]).length);
    }
  }

  @Test
  public void spansJoinWithNothingBetween() throws Exception {
    GetQueriesFromSpansRequest request = GetQueriesFromSpansRequest.newBuilder()
        .addLeadingSpans(ConvSpan.newBuilder().setText("a"))
        .addLeadingSpans(ConvSpan.newBuilder().setText("zz ").setExcluded(true))
        .addLeadingSpans(ConvSpan.newBuilder().setText("b").setExtraText("not read"))
        .addTrailingSpans(ConvSpan.newBuilder().setText("c12"))
        .addMiddleSpans(ConvSpan.newBuilder().setText(" ").setExcluded(true))
        .build();
    try (Pendrix engine = new Pendrix(flightEngine().toByteArray())) {
      GetQueriesResponse response = parse(engine.getQueriesFromSpans(request.toByteArray()));
      assertEquals("joined text \"abc12\"", List.of("abc12"), annotationTexts(response));
      assertEquals("queries", 2, response.getScoredQueriesCount());
      assertEquals("phrase query last", "abc news", response.getScoredQueries(1).getQuery());
    }
  }

  @Test
  public void textArrivesAsUtf8() throws Exception {
    // Byte offsets into what getBytes(UTF_8) gives: U+1F600 is four bytes, U+0000 one.
    String[][] cases = {
      {"UA123 \uD83D\uDE00 OK12", "11"},  // 6 + 4 + 1
      {"UA12\u0000OK12", "5"},             // 4 + 1
      {"\u00e9t\u00e9 OK12", "6"},        // 2 + 1 + 2 + 1
    };
    try (Pendrix engine = new Pendrix(flightEngine().toByteArray())) {
      for (String[] c : cases) {
        GetQueriesResponse response = parse(engine.getQueries(c[0]));
        PendrixAnnotation last = response.getAnnotations(response.getAnnotationsCount() - 1);
        assertEquals("last annotation of " + c[0], "OK12", last.getEntityAnnotation().getText());
        assertEquals("byte offset of \"OK12\" in " + c[0], Integer.parseInt(c[1]),
            last.getEntityAnnotation().getByteRange().getBegin());
      }
    }
  }

  @Test
  public void badBytesGiveZeroOrNullWithAWarning() throws Exception {
    List<String> lines =
        logLinesDuring(() -> assertEquals("handle", 0L, Pendrix.nativeNew(GARBAGE)));
    checkWarning(lines, "pendrix_jni.cc", "Failed to parse AnnotatorParams.");
    try {
      new Pendrix(GARBAGE);
      throw new AssertionError("unparsable parameters accepted");
    } catch (IllegalArgumentException expected) {
      // the Java side turns the 0 handle into an exception
    }
    try (Pendrix engine = new Pendrix(flightEngine().toByteArray())) {
      lines = logLinesDuring(
          () -> assertNull("span response", engine.getQueriesFromSpans(GARBAGE)));
      checkWarning(lines, "pendrix_jni.cc", "Failed to parse GetQueriesFromSpansRequest.");
    }
  }

  @Test
  public void disposingHandleZeroOnlyWarns() throws Exception {
    List<String> lines = logLinesDuring(() -> Pendrix.nativeDispose(0));
    assertEquals("one log line: " + lines, 1, lines.size());
    checkWarning(lines, "pendrix_jni.cc", "Cannot delete null pendrix");
  }

  @Test
  public void manyEnginesLiveSideBySide() throws Exception {
    List<Pendrix> engines = new ArrayList<>();
    for (int i = 0; i < 20; i++) {
      engines.add(new Pendrix(flightEngine().toByteArray()));
    }
    for (Pendrix engine : engines) {
      assertEquals(
          "annotations", List.of("UA12"), annotationTexts(parse(engine.getQueries("UA12"))));
      engine.close();
    }
  }
}
