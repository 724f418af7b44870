package com.vorlan.android.libraries.vexil.pendrix;

import static com.vorlan.android.libraries.vexil.pendrix.LifecycleChecks.checkDroppedLoggedOnce;
import static com.vorlan.android.libraries.vexil.pendrix.LifecycleChecks.collectSomeMore;
import static com.vorlan.android.libraries.vexil.pendrix.LifecycleChecks.collectUntil;
import static com.vorlan.android.libraries.vexil.pendrix.LifecycleChecks.filesHeldBelow;
import static com.vorlan.android.libraries.vexil.pendrix.LifecycleChecks.longText;
import static com.vorlan.android.libraries.vexil.pendrix.LifecycleChecks.statusKb;
import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertTrue;

import com.vorlan.android.libraries.vexil.pendrix.LifecycleChecks.LoggedRecords;
import com.vorlan.android.libraries.vexil.pendrix.LifecycleChecks.LongText;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import lumenta_vexil.messaging.CollectionConfigPortableProto.CollectionConfig;
import lumenta_vexil.messaging.PendrixParamsPortableProto.AnnotatorParams;
import lumenta_vexil.messaging.PendrixParamsPortableProto.ZephylAnnotatorParams;
import lumenta_vexil.messaging.QueryRuleSetPortableProto.QueryRule;
import lumenta_vexil.messaging.QueryRuleSetPortableProto.QueryRuleSet;
import org.junit.Test;

/**
 * Engines that an app drops without close(): the safety net frees each once the garbage
 * collector finds it unreachable, with one WARNING record, and never while a request still
 * runs on it; closed engines are never logged.
 */
public final class PendrixUnclosedTest {
  private static final String WARNING = "A Pendrix was not closed: its native engine is freed"
      + " now that the Pendrix has been collected. Call close() once done with it.";
  private static final int ENGINES = 300;

  /** The example's entity tables (lumenta.entities): each engine opens and maps them. */
  private static byte[] tablesEngine() {
    String entities = System.getProperty("lumenta.entities");
    CollectionConfig.Builder collections = CollectionConfig.newBuilder();
    String[] names = {"cities", "countries", "regions", "currencies", "languages"};
    for (int id = 0; id < names.length; id++) {
      collections.addCollections(CollectionConfig.Collection.newBuilder()
          .setName(names[id]).setEntityCollectionId(id));
    }
    return AnnotatorParams.newBuilder()
        .setCollectionConfig(collections)
        .setQueryRuleSet(QueryRuleSet.newBuilder()
            .addRules(QueryRule.newBuilder().setQuery("weather in $cities")))
        .setZephylParams(ZephylAnnotatorParams.newBuilder()
            .addSlices(entities + "/places").addSlices(entities + "/things"))
        .build()
        .toByteArray();
  }

  private static byte[] flightEngine() {
    return AnnotatorParams.newBuilder()
        .addRegexpAnnotators(AnnotatorParams.RegexpAnnotator.FLIGHT_NUMBER)
        .build()
        .toByteArray();
  }

  /** Builds engines and drops them: nothing refers to them once this returns. */
  private static void dropEngines(byte[] params, int count) {
    for (int i = 0; i < count; i++) {
      new Pendrix(params);
    }
  }

  /**
   * The memory the process holds, in KiB: its resident set. With a sanitizer's runtime in the
   * process (the JVM tests of the sanitizer builds preload it), freed heap memory stays
   * resident by design (AddressSanitizer's quarantine), so there only the memory mapped from
   * files counts, where the tables' engines hold most of theirs.
   */
  private static long memoryKb() throws Exception {
    String preload = System.getenv("LD_PRELOAD");
    boolean sanitized = preload != null && preload.matches(".*lib[at]san.*");
    return statusKb(sanitized ? "RssFile" : "VmRSS");
  }

  /**
   * 300 engines dropped unclosed give back their table files (mapped, or open where the budget
   * of mapped files is spent) and their memory (mostly the mapped tables), as much as close()
   * gives back for 300 others.
   */
  @Test(timeout = 120000)
  public void droppedEnginesGiveBackTheirFilesAndMemory() throws Exception {
    byte[] params = tablesEngine();
    try (LoggedRecords records = new LoggedRecords(Pendrix.class, false)) {
      new Pendrix(params).close();  // the first engine loads what later ones share

      // What 300 engines hold, and what close() gives back.
      String tables = System.getProperty("lumenta.entities");
      int files = filesHeldBelow(tables);
      long memory = memoryKb();
      List<Pendrix> engines = new ArrayList<>();
      for (int i = 0; i < ENGINES; i++) {
        engines.add(new Pendrix(params));
      }
      int heldFiles = filesHeldBelow(tables) - files;
      long heldMemory = memoryKb() - memory;
      String held = ENGINES + " engines hold " + heldFiles + " table files and " + heldMemory
          + " KiB";
      assertTrue(held + ": too little to tell", heldFiles >= 100 && heldMemory >= 8 * 1024);
      for (Pendrix engine : engines) {
        engine.close();
      }
      engines.clear();

      int filesClosed = filesHeldBelow(tables);
      long memoryClosed = memoryKb();
      dropEngines(params, ENGINES);
      collectUntil(held + "; the table files of as many dropped engines given back",
          () -> filesHeldBelow(tables) - filesClosed <= heldFiles / 10);
      collectUntil(ENGINES + " dropped engines freed", () -> records.count() == ENGINES);
      long more = memoryKb() - memoryClosed;
      assertTrue(held + "; after dropping as many, " + more + " KiB more",
          more <= heldMemory / 2);
      collectSomeMore();
      records.check(ENGINES, WARNING);
    }
  }

  /**
   * One WARNING record per dropped engine, which reaches standard error through the console
   * handler of java.util.logging; none for a closed engine.
   */
  @Test(timeout = 60000)
  public void aDroppedEngineIsLoggedOnceAndAClosedOneNever() throws Exception {
    byte[] params = flightEngine();
    checkDroppedLoggedOnce(Pendrix.class, () -> new Pendrix(params), WARNING);
  }


  /**
   * An engine that nothing refers to but the request running on it, while the garbage
   * collector runs again and again: the request answers in full, and the engine is freed
   * after it.
   */
  @Test(timeout = 120000)
  public void anEngineDroppedDuringItsRequestIsFreedAfterIt() throws Exception {
    byte[] params = PendrixModelsTest.params(true, true).build().toByteArray();
    LongText text;
    byte[] expected;
    try (Pendrix engine = new Pendrix(params)) {
      text = longText(engine, (e, t) -> e.getQueries(t), "Rain in London? I love it! ", 30, 256);
      expected = engine.getQueries(text.text);
    }
    ExecutorService pool = Executors.newSingleThreadExecutor();
    try (LoggedRecords records = new LoggedRecords(Pendrix.class, false)) {
      for (int round = 1; round <= 5; round++) {
        Future<byte[]> answer = pool.submit(() -> new Pendrix(params).getQueries(text.text));
        while (!answer.isDone()) {
          System.gc();
        }
        assertArrayEquals("the answer of round " + round, expected, answer.get());
        int freed = round;
        collectUntil("the engine of round " + round + " freed", () -> records.count() == freed);
      }
      records.check(5, WARNING);
    } finally {
      pool.shutdownNow();
    }
  }
}
