package com.vorlan.android.libraries.vexil.pendrix;

import static com.vorlan.android.libraries.vexil.pendrix.LifecycleChecks.closeBesideRunningAndWaiting;
import static com.vorlan.android.libraries.vexil.pendrix.LifecycleChecks.closeDuringRequests;
import static com.vorlan.android.libraries.vexil.pendrix.LifecycleChecks.filesHeldBelow;
import static com.vorlan.android.libraries.vexil.pendrix.LifecycleChecks.longText;
import static com.vorlan.android.libraries.vexil.pendrix.LifecycleChecks.sharedByThreads;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertNotNull;
import static org.junit.Assert.assertTrue;

import com.vorlan.android.libraries.vexil.pendrix.LifecycleChecks.LongText;
import com.vorlan.android.libraries.vexil.pendrix.LifecycleChecks.Request;
import java.util.Arrays;
import lumenta_vexil.messaging.PendrixProtos.ConvSpan;
import lumenta_vexil.messaging.PendrixProtos.GetQueriesFromSpansRequest;
import org.junit.Test;

/**
 * One engine used from several threads, as an app does: a worker answers while the UI thread
 * closes the engine, and several workers share one engine. The engine has the trained models
 * and the tables (PendrixModelsTest's configuration), whose requests are long and keep
 * per-request state in the native annotators.
 */
public final class PendrixThreadsTest {
  private static final Request<Pendrix> ASK = (engine, text) -> engine.getQueries(text);
  // The same text as one span: the same answer, through the other request native.
  private static final Request<Pendrix> ASK_SPANS = (engine, text) ->
      engine.getQueriesFromSpans(GetQueriesFromSpansRequest.newBuilder()
          .addLeadingSpans(ConvSpan.newBuilder().setText(text)).build().toByteArray());
  private static final String UNIT = "Is it raining in London? I love you so much, thanks! ";

  private static byte[] modelsEngine() {
    return PendrixModelsTest.params(true, true).build().toByteArray();
  }

  /**
   * close() from two threads before, while and after two requests run (one at a time) or
   * wait, through each request native: the process lives, each request answers in full or
   * throws IllegalStateException, and a request after close() throws it.
   */
  @Test(timeout = 120000)
  public void eachRequestBesideCloseAnswersOrThrows() throws Exception {
    byte[] params = modelsEngine();
    int answered = 0;
    int refused = 0;
    for (Request<Pendrix> request : Arrays.asList(ASK, ASK_SPANS)) {
      LongText text;
      byte[] expected;
      try (Pendrix engine = new Pendrix(params)) {
        text = longText(engine, request, UNIT, 30, 256);
        expected = engine.getQueries(text.text);
        assertNotNull("an answer", expected);
      }
      int[] outcomes =
          closeDuringRequests(12, 2, () -> new Pendrix(params), request, text, expected);
      answered += outcomes[0];
      refused += outcomes[1];
    }
    assertTrue("close() came both during and before requests: " + answered + " answered, "
        + refused + " refused", answered > 0 && refused > 0);
  }

  /**
   * close() from the UI thread while a long request runs and three more wait for it: close()
   * returns at once, the waiting requests throw IllegalStateException without waiting for the
   * running one, which answers in full; the engine keeps its table files while that request
   * runs and has let them go when it has ended.
   */
  @Test(timeout = 120000)
  public void closeReturnsAtOnceAndTheRunningRequestFreesTheEngine() throws Exception {
    byte[] params = modelsEngine();
    String tables = System.getProperty("lumenta.entities");
    LongText text;
    try (Pendrix engine = new Pendrix(params)) {
      text = longText(engine, ASK, UNIT, 500, 8192);
    }
    assertNotNull("an answer", text.answer);
    int files = filesHeldBelow(tables);
    Pendrix engine = new Pendrix(params);
    int held = filesHeldBelow(tables);
    assertTrue("an engine holds table files: " + held + " against " + files, held > files);
    closeBesideRunningAndWaiting(engine, ASK, text, "nativeGetQueries", 1, 3,
        () -> assertEquals("table files held while the request runs", held,
            filesHeldBelow(tables)));
    assertEquals("table files held once the request has ended", files, filesHeldBelow(tables));
  }

  /** Eight threads share one engine; each answer is the one the text gets alone. */
  @Test(timeout = 120000)
  public void oneEngineServesEightThreads() throws Exception {
    try (Pendrix engine = new Pendrix(modelsEngine())) {
      sharedByThreads(8, 3, engine, ASK, Arrays.asList(
          "Is it raining in London?",
          "I love you so much",
          "My sister lives in New York",
          "Flights to Portugal or Brazil? Thanks so much!",
          "How many Yen is 20 Euro? lol that is hilarious",
          "This is ridiculous, I hate it"));
    }
  }
}
