package com.vorlan.android.libraries.vexil.pendrix;

import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertNotNull;
import static org.junit.Assume.assumeTrue;

import com.vorlan.android.apps.vexil.pallora.pendrix.impl.QueryScorer;
import java.nio.file.Files;
import java.nio.file.Paths;
import lumenta_vexil.messaging.PendrixParamsPortableProto.AnnotatorParams;
import lumenta_vexil.messaging.PendrixProtos.GetQueriesResponse;
import lumenta_vexil.messaging.QueryRuleSetPortableProto.QueryRule;
import lumenta_vexil.messaging.QueryRuleSetPortableProto.QueryRuleSet;
import org.junit.Test;

/**
 * A text whose conversion to UTF-8 cannot be allocated, in a real JVM: the native throws
 * {@link OutOfMemoryError} instead of ending the process, and the engine goes on. The JVM's
 * address space is limited (RLIMIT_AS, set on the running process with util-linux's prlimit)
 * to what it uses now plus a margin smaller than the conversion needs, three bytes per
 * character, for the one call. Skipped under a sanitizer, whose allocator reports a failed
 * allocation itself and stops the process.
 */
public final class NativeOutOfMemoryTest {
  private static final long MARGIN = 256L << 20;
  /** A Latin-1 string of 200 MB on the Java heap; 600 MB to convert, more than MARGIN. */
  private static final int CHARACTERS = 200_000_000;

  private static long addressSpaceInUse() throws Exception {
    for (String line : Files.readAllLines(Paths.get("/proc/self/status"))) {
      if (line.startsWith("VmSize:")) {
        return Long.parseLong(line.replaceAll("[^0-9]", "")) * 1024;
      }
    }
    throw new AssertionError("no VmSize in /proc/self/status");
  }

  /** Sets this process's soft limit of address space: bytes, or "unlimited". */
  private static void limitAddressSpace(String limit) throws Exception {
    Process prlimit = new ProcessBuilder("prlimit", "--pid",
        Long.toString(ProcessHandle.current().pid()), "--as=" + limit + ":")
        .inheritIO().start();
    assertEquals("prlimit --as=" + limit, 0, prlimit.waitFor());
  }

  /** The error that call throws while the address space has room for MARGIN more bytes. */
  private static OutOfMemoryError errorWithoutRoom(Runnable call) throws Exception {
    limitAddressSpace(Long.toString(addressSpaceInUse() + MARGIN));
    try {
      call.run();
    } catch (OutOfMemoryError e) {
      return e;
    } finally {
      limitAddressSpace("unlimited");
    }
    throw new AssertionError("no OutOfMemoryError");
  }

  @Test
  public void aTextTooLongToConvertThrowsOutOfMemoryError() throws Exception {
    String preload = String.valueOf(System.getenv("LD_PRELOAD"));
    if (preload.matches(".*lib(a|t|ub)san.*")) {
      System.out.println("skipped: a sanitizer's allocator stops the process instead of failing");
    }
    assumeTrue(!preload.matches(".*lib(a|t|ub)san.*"));

    String text = "a".repeat(CHARACTERS);
    AnnotatorParams params = AnnotatorParams.newBuilder()
        .addRegexpAnnotators(AnnotatorParams.RegexpAnnotator.FLIGHT_NUMBER)
        .setQueryRuleSet(QueryRuleSet.newBuilder()
            .addRules(QueryRule.newBuilder().setQuery("$flight_number status")))
        .build();
    try (Pendrix engine = new Pendrix(params.toByteArray());
        QueryScorer scorer = new QueryScorer(new byte[0])) {
      OutOfMemoryError error = errorWithoutRoom(() -> engine.getQueries(text));
      assertEquals("Pendrix.nativeGetQueries: out of native memory", error.getMessage());
      error = errorWithoutRoom(() -> scorer.generateQueries(text, new byte[0]));
      assertEquals("QueryScorer.nativeGenerateQueries: out of native memory", error.getMessage());

      // Both go on working.
      GetQueriesResponse response = GetQueriesResponse.parseFrom(engine.getQueries("UA123"));
      assertEquals("UA123 status", response.getScoredQueries(0).getQuery());
      assertNotNull(scorer.generateQueries("UA123", new byte[0]));
    }
  }
}
