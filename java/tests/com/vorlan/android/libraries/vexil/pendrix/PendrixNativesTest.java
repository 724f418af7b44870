package com.vorlan.android.libraries.vexil.pendrix;

import static com.vorlan.android.libraries.vexil.pendrix.JniChecks.check;
import static com.vorlan.android.libraries.vexil.pendrix.JniChecks.checkEquals;
import static com.vorlan.android.libraries.vexil.pendrix.JniChecks.checkWarning;
import static com.vorlan.android.libraries.vexil.pendrix.JniChecks.logLinesDuring;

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
                .addTriggeringPhrases(QueryRule.TriggeringPhrase.newBuilder().setPhrase("abc"))))
        .build();
  }

  private static GetQueriesResponse parse(byte[] bytes) throws InvalidProtocolBufferException {
    check(bytes != null, "a response, not null");
    return GetQueriesResponse.parseFrom(bytes);
  }

  private static List<String> annotationTexts(GetQueriesResponse response) {
    List<String> texts = new ArrayList<>();
    for (PendrixAnnotation a : response.getAnnotationsList()) {
      texts.add(a.getEntityAnnotation().getText());
    }
    return texts;
  }

  public static void responseParsesWithTheJavaClasses() throws Exception {
    try (Pendrix engine = new Pendrix(flightEngine().toByteArray())) {
      GetQueriesResponse response = parse(engine.getQueries("Is UA123 late?"));
      checkEquals(List.of("Is", "UA123"), annotationTexts(response), "annotations");
      PendrixAnnotation flight = response.getAnnotations(1);
      checkEquals(PendrixAnnotation.Type.REGEXP, flight.getType(), "annotation type");
      checkEquals(1.0f, flight.getScore(), "annotation score");
      checkEquals(3, flight.getEntityAnnotation().getByteRange().getBegin(), "byte begin");
      checkEquals(8, flight.getEntityAnnotation().getByteRange().getEnd(), "byte end");
      checkEquals(1, flight.getEntityAnnotation().getTokenRange().getBegin(), "word begin");
      checkEquals("flight_number", flight.getEntityAnnotation().getEntity().getCollections(0),
          "collection");
      // Every flight match has score 1: the first one fills the placeholder.
      checkEquals(1, response.getScoredQueriesCount(), "queries");
      ScoredQuery query = response.getScoredQueries(0);
      checkEquals("Is status", query.getQuery(), "query");
      checkEquals(22.0f, query.getScore(), "score (a term per flight match)");
      checkEquals(ScoredQuery.Source.SOURCE_REGEXP, query.getSource(), "source");
      checkEquals(ScoredQuery.QueryType.TEXT_QUERY, query.getQueryType(), "query type");
      check(query.getDebugInfo().startsWith("\nScoring: $flight_number status"), "debug trace");
    }
  }

  public static void emptyResponseIsAZeroLengthArray() throws Exception {
    try (Pendrix engine = new Pendrix(flightEngine().toByteArray())) {
      checkEquals(0, engine.getQueries("").length, "empty text");
      checkEquals(0, engine.getQueries("1234 5678").length, "no annotation, no query");
      byte[] allSkipped = GetQueriesFromSpansRequest.newBuilder()
          .addLeadingSpans(ConvSpan.newBuilder().setText("UA123").setExcluded(true))
          .build().toByteArray();
      checkEquals(0, engine.getQueriesFromSpans(allSkipped).length, "all spans skipped");
      checkEquals(0, engine.getQueriesFromSpans(new byte[0]).length, "empty span request");
    }
  }

  public static void spansJoinWithNothingBetween() throws Exception {
    GetQueriesFromSpansRequest request = GetQueriesFromSpansRequest.newBuilder()
        .addLeadingSpans(ConvSpan.newBuilder().setText("a"))
        .addLeadingSpans(ConvSpan.newBuilder().setText("zz ").setExcluded(true))
        .addLeadingSpans(ConvSpan.newBuilder().setText("b").setExtraText("not read"))
        .addTrailingSpans(ConvSpan.newBuilder().setText("c"))
        .addMiddleSpans(ConvSpan.newBuilder().setText(" ").setExcluded(true))
        .build();
    try (Pendrix engine = new Pendrix(flightEngine().toByteArray())) {
      GetQueriesResponse response = parse(engine.getQueriesFromSpans(request.toByteArray()));
      checkEquals(List.of("abc"), annotationTexts(response), "joined text \"abc\"");
      checkEquals(2, response.getScoredQueriesCount(), "queries");
      checkEquals("abc news", response.getScoredQueries(1).getQuery(), "phrase query last");
    }
  }

  public static void textArrivesAsModifiedUtf8() throws Exception {
    // U+1F600 comes as two three-byte surrogate sequences, U+0000 as C0 80.
    String[][] cases = {
      {"UA123 \uD83D\uDE00 ok", "13"},  // 6 + 6 + 1
      {"UA12\u0000ok", "6"},            // 4 + 2
      {"\u00e9t\u00e9 ok", "6"},        // 2 + 1 + 2 + 1
    };
    try (Pendrix engine = new Pendrix(flightEngine().toByteArray())) {
      for (String[] c : cases) {
        GetQueriesResponse response = parse(engine.getQueries(c[0]));
        PendrixAnnotation last = response.getAnnotations(response.getAnnotationsCount() - 1);
        checkEquals("ok", last.getEntityAnnotation().getText(), "last annotation of " + c[0]);
        checkEquals(Integer.parseInt(c[1]), last.getEntityAnnotation().getByteRange().getBegin(),
            "byte offset of \"ok\" in " + c[0]);
      }
    }
  }

  public static void badBytesGiveZeroOrNullWithAWarning() throws Exception {
    List<String> lines = logLinesDuring(() -> checkEquals(0L, Pendrix.nativeNew(GARBAGE), "handle"));
    checkWarning(lines, "pendrix_jni.cc", "Failed to parse AnnotatorParams.");
    try {
      new Pendrix(GARBAGE);
      throw new AssertionError("unparsable parameters accepted");
    } catch (IllegalArgumentException expected) {
      // the Java side turns the 0 handle into an exception
    }
    try (Pendrix engine = new Pendrix(flightEngine().toByteArray())) {
      lines = logLinesDuring(
          () -> checkEquals(null, engine.getQueriesFromSpans(GARBAGE), "span response"));
      checkWarning(lines, "pendrix_jni.cc", "Failed to parse GetQueriesFromSpansRequest.");
    }
  }

  public static void disposingHandleZeroOnlyWarns() throws Exception {
    List<String> lines = logLinesDuring(() -> Pendrix.nativeDispose(0));
    checkEquals(1, lines.size(), "one log line: " + lines);
    checkWarning(lines, "pendrix_jni.cc", "Cannot delete null pendrix");
  }

  public static void manyEnginesLiveSideBySide() throws Exception {
    List<Pendrix> engines = new ArrayList<>();
    for (int i = 0; i < 20; i++) {
      engines.add(new Pendrix(flightEngine().toByteArray()));
    }
    for (Pendrix engine : engines) {
      checkEquals(List.of("UA12"), annotationTexts(parse(engine.getQueries("UA12"))), "annotations");
      engine.close();
    }
  }

  public static void main(String[] args) throws Exception {
    JniChecks.run(PendrixNativesTest.class, args);
  }
}
