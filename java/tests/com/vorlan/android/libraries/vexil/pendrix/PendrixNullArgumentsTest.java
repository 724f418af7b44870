package com.vorlan.android.libraries.vexil.pendrix;

import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertThrows;

import java.util.ArrayList;
import java.util.List;
import lumenta_vexil.messaging.PendrixAnnotationPortableProto.PendrixAnnotation;
import lumenta_vexil.messaging.PendrixParamsPortableProto.AnnotatorParams;
import lumenta_vexil.messaging.PendrixProtos.ConvSpan;
import lumenta_vexil.messaging.PendrixProtos.GetQueriesFromSpansRequest;
import lumenta_vexil.messaging.PendrixProtos.GetQueriesResponse;
import org.junit.Test;
import org.junit.function.ThrowingRunnable;

/**
 * Null arguments to the engine's public methods throw NullPointerException naming the
 * argument before any native code runs, and the engine (and the JVM) go on serving requests.
 */
public final class PendrixNullArgumentsTest {
  private static byte[] flightParams() {
    return AnnotatorParams.newBuilder()
        .addRegexpAnnotators(AnnotatorParams.RegexpAnnotator.FLIGHT_NUMBER)
        .build()
        .toByteArray();
  }

  private static void assertNullRefused(String argument, ThrowingRunnable call) {
    NullPointerException thrown = assertThrows(argument, NullPointerException.class, call);
    assertEquals("the message names the argument", argument, thrown.getMessage());
  }

  private static List<String> annotationTexts(byte[] response) throws Exception {
    List<String> texts = new ArrayList<>();
    for (PendrixAnnotation a : GetQueriesResponse.parseFrom(response).getAnnotationsList()) {
      texts.add(a.getEntityAnnotation().getText());
    }
    return texts;
  }

  @Test
  public void nullArgumentsThrowAndTheEngineGoesOn() throws Exception {
    assertNullRefused("annotatorParams", () -> new Pendrix(null));
    byte[] spans = GetQueriesFromSpansRequest.newBuilder()
        .addLeadingSpans(ConvSpan.newBuilder().setText("DL405 "))
        .build()
        .toByteArray();
    try (Pendrix engine = new Pendrix(flightParams())) {
      assertNullRefused("text", () -> engine.getQueries(null));
      assertNullRefused("getQueriesFromSpansRequest", () -> engine.getQueriesFromSpans(null));
      assertEquals("answer after the refusals", List.of("UA123"),
          annotationTexts(engine.getQueries("UA123 landed")));
      assertEquals("span answer after the refusals", List.of("DL405"),
          annotationTexts(engine.getQueriesFromSpans(spans)));
    }
  }

  @Test
  public void argumentsAreCheckedBeforeTheEngineState() throws Exception {
    Pendrix engine = new Pendrix(flightParams());
    engine.close();
    assertNullRefused("text", () -> engine.getQueries(null));
    assertNullRefused("getQueriesFromSpansRequest", () -> engine.getQueriesFromSpans(null));
    assertThrows(IllegalStateException.class, () -> engine.getQueries("UA123"));
  }
}
