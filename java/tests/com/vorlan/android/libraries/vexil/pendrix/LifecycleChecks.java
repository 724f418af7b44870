package com.vorlan.android.libraries.vexil.pendrix;

import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertThrows;
import static org.junit.Assert.assertTrue;

import java.io.File;
import java.io.IOException;
import java.io.UncheckedIOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;
import java.util.Random;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.ExecutionException;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import java.util.function.BooleanSupplier;
import java.util.function.Supplier;
import java.util.logging.Handler;
import java.util.logging.Level;
import java.util.logging.LogRecord;
import java.util.logging.Logger;

/**
 * Checks of the library's objects as apps use them: shared by threads, closed by one thread
 * while another's request runs, and dropped without close().
 */
public final class LifecycleChecks {
  private LifecycleChecks() {}

  /** A request on one of the library's objects, and its answer. */
  public interface Request<T> {
    byte[] ask(T target, String text) throws Exception;
  }

  /** A text whose request takes a while, how long one took, and its answer. */
  public static final class LongText {
    public final String text;
    public final long nanos;
    public final byte[] answer;

    LongText(String text, long nanos, byte[] answer) {
      this.text = text;
      this.nanos = nanos;
      this.answer = answer;
    }
  }

  /**
   * unit repeated until a request on target takes at least millis, or maxUnits times: sized on
   * the machine and build at hand, where a sanitizer may make the same text twenty times
   * slower.
   */
  public static <T> LongText longText(T target, Request<T> request, String unit, int millis,
      int maxUnits) throws Exception {
    StringBuilder text = new StringBuilder(unit);
    for (int units = 1;; units *= 2) {
      request.ask(target, text.toString());  // the first request of a text may warm up more
      long start = System.nanoTime();
      byte[] answer = request.ask(target, text.toString());
      long nanos = System.nanoTime() - start;
      if (nanos >= TimeUnit.MILLISECONDS.toNanos(millis) || units * 2 > maxUnits) {
        return new LongText(text.toString(), nanos, answer);
      }
      text.append(text);
    }
  }

  /**
   * Rounds of: a fresh object from make, requesters threads asking it for text, and two more
   * threads closing it, each thread starting after its own random delay from the round's start
   * (a requester's up to half the request's length, a closer's up to one and a half times it),
   * so that close() comes before, during and after requests, and while they wait for one
   * another. Each request must give the expected answer or throw IllegalStateException (the
   * object was closed before it began, or while it waited); a request after close() must throw
   * it, and a further close() does nothing. Returns {answered, refused}: how many requests
   * answered and how many threw.
   */
  public static <T extends AutoCloseable> int[] closeDuringRequests(int rounds, int requesters,
      Supplier<T> make, Request<T> request, LongText text, byte[] expected) throws Exception {
    ExecutorService pool = Executors.newFixedThreadPool(requesters + 2);
    int[] outcomes = new int[2];
    try {
      for (int round = 0; round < rounds; round++) {
        Random random = new Random(round);
        T target = make.get();
        CountDownLatch start = new CountDownLatch(1);
        List<Future<Boolean>> requests = new ArrayList<>();
        for (int i = 0; i < requesters; i++) {
          long delay = random.nextLong(text.nanos / 2 + 1);
          requests.add(pool.submit(() -> {
            start.await();
            TimeUnit.NANOSECONDS.sleep(delay);
            byte[] answer;
            try {
              answer = request.ask(target, text.text);
            } catch (IllegalStateException closed) {
              return false;
            }
            assertArrayEquals("the answer of a request beside close()", expected, answer);
            return true;
          }));
        }
        List<Future<Object>> closes = new ArrayList<>();
        for (int i = 0; i < 2; i++) {
          long delay = random.nextLong(text.nanos * 3 / 2 + 1);
          closes.add(pool.submit(() -> {
            start.await();
            TimeUnit.NANOSECONDS.sleep(delay);
            target.close();
            return null;
          }));
        }
        start.countDown();
        for (Future<Object> close : closes) {
          result("close in round " + round, close);
        }
        assertThrows("a request after close()", IllegalStateException.class,
            () -> request.ask(target, text.text));
        for (Future<Boolean> answered : requests) {
          outcomes[result("request in round " + round, answered) ? 0 : 1]++;
        }
        target.close();
      }
    } finally {
      pool.shutdownNow();
    }
    return outcomes;
  }

  /** A request on its own thread: its answer or what it threw, and when it ended. */
  private static final class Asking<T> extends Thread {
    private final T target;
    private final Request<T> request;
    private final String text;
    volatile byte[] answer;
    volatile Throwable thrown;
    volatile long endedAt;

    Asking(T target, Request<T> request, String text) {
      this.target = target;
      this.request = request;
      this.text = text;
      setDaemon(true);
      start();
    }

    @Override
    public void run() {
      try {
        answer = request.ask(target, text);
      } catch (Throwable e) {
        thrown = e;
      } finally {
        endedAt = System.nanoTime();
      }
    }

    /** Whether the request runs in a native method of that name now. */
    boolean inNative(String method) {
      StackTraceElement[] stack = getStackTrace();
      return stack.length > 0 && stack[0].isNativeMethod()
          && stack[0].getMethodName().equals(method);
    }

    /** Whether the request waits to begin, in a lock method of NativeHandle. */
    boolean waitingToBegin() {
      if (getState() != Thread.State.WAITING) {
        return false;
      }
      for (StackTraceElement frame : getStackTrace()) {
        if (frame.getClassName().equals(NativeHandle.class.getName())
            && frame.getMethodName().startsWith("lock")) {
          return true;
        }
      }
      return false;
    }

    /** Waits for the end of the request, which must come within two minutes. */
    void end(String what) throws Exception {
      join(TimeUnit.MINUTES.toMillis(2));
      if (isAlive()) {
        throw new AssertionError(what + " still runs after two minutes");
      }
    }

    /** Waits until state holds, failing when the request ends first or after a minute. */
    void awaitState(String what, BooleanSupplier state) throws Exception {
      long deadline = System.nanoTime() + TimeUnit.MINUTES.toNanos(1);
      while (!state.getAsBoolean()) {
        if (!isAlive()) {
          throw new AssertionError(what + ": the request ended first, having "
              + (thrown != null ? "thrown " + thrown : "answered"));
        }
        if (System.nanoTime() > deadline) {
          throw new AssertionError(what + ": not after a minute");
        }
        Thread.sleep(1);
      }
    }
  }

  /**
   * close() beside requests that run and requests that wait to begin, as an app's UI thread
   * closes while workers ask: running requests on target for text start one after another, each
   * seen in its native call (nativeMethod) before the next starts, then waiting ones, each seen
   * waiting to begin; then close() is called. close() must return while the running requests
   * still run; whileRunning, called then, must pass while they still run; the waiting requests
   * must throw IllegalStateException before the running ones end, and so must a request after
   * close(); the running requests must answer as text did alone. A request of text must take
   * long enough for these to be told apart: half a second leaves a wide margin.
   */
  public static <T extends AutoCloseable> void closeBesideRunningAndWaiting(T target,
      Request<T> request, LongText text, String nativeMethod, int running, int waiting,
      Runnable whileRunning) throws Exception {
    List<Asking<T>> runners = new ArrayList<>();
    for (int i = 0; i < running; i++) {
      Asking<T> runner = new Asking<>(target, request, text.text);
      runner.awaitState("running request " + (i + 1) + " in " + nativeMethod,
          () -> runner.inNative(nativeMethod));
      runners.add(runner);
    }
    List<Asking<T>> waiters = new ArrayList<>();
    for (int i = 0; i < waiting; i++) {
      Asking<T> waiter = new Asking<>(target, request, text.text);
      waiter.awaitState("request " + (i + 1) + " waiting", waiter::waitingToBegin);
      waiters.add(waiter);
    }

    target.close();
    long closed = System.nanoTime();
    whileRunning.run();
    long checked = System.nanoTime();
    for (Asking<T> waiter : waiters) {
      waiter.end("a waiting request");
    }
    assertThrows("a request after close()", IllegalStateException.class,
        () -> request.ask(target, text.text));
    long runningEnded = Long.MAX_VALUE;
    for (Asking<T> runner : runners) {
      runner.end("a running request");
      if (runner.thrown != null) {
        throw new AssertionError("a running request threw " + runner.thrown, runner.thrown);
      }
      assertArrayEquals("the answer of a request running at close()", text.answer, runner.answer);
      runningEnded = Math.min(runningEnded, runner.endedAt);
    }
    long end = runningEnded;
    assertTrue("close() returned " + millisAfter(end, closed) + " ms after the first running"
        + " request ended", closed < end);
    assertTrue("the check made while requests ran ended " + millisAfter(end, checked)
        + " ms after the first running request ended", checked < end);
    for (Asking<T> waiter : waiters) {
      assertTrue("a waiting request threw IllegalStateException: " + waiter.thrown,
          waiter.thrown instanceof IllegalStateException);
      assertTrue("a waiting request threw " + millisAfter(end, waiter.endedAt) + " ms after the"
          + " first running request ended", waiter.endedAt < end);
    }
  }

  private static long millisAfter(long start, long nanos) {
    return TimeUnit.NANOSECONDS.toMillis(nanos - start);
  }

  /**
   * threads threads share target, each asking it for every text rounds times (starting at a
   * different text), and every answer must be the one this thread got for that text alone.
   */
  public static <T> void sharedByThreads(int threads, int rounds, T target, Request<T> request,
      List<String> texts) throws Exception {
    List<byte[]> expected = new ArrayList<>();
    for (String text : texts) {
      expected.add(request.ask(target, text));
    }
    ExecutorService pool = Executors.newFixedThreadPool(threads);
    try {
      CountDownLatch start = new CountDownLatch(1);
      List<Future<Object>> workers = new ArrayList<>();
      for (int t = 0; t < threads; t++) {
        int first = t;
        workers.add(pool.submit(() -> {
          start.await();
          for (int i = 0; i < rounds * texts.size(); i++) {
            int which = (first + i) % texts.size();
            assertArrayEquals("the answer for \"" + texts.get(which) + "\" in a shared object",
                expected.get(which), request.ask(target, texts.get(which)));
          }
          return null;
        }));
      }
      start.countDown();
      for (int t = 0; t < threads; t++) {
        result("thread " + t, workers.get(t));
      }
    } finally {
      pool.shutdownNow();
    }
  }

  private static <V> V result(String what, Future<V> future) throws Exception {
    try {
      return future.get(2, TimeUnit.MINUTES);
    } catch (ExecutionException e) {
      throw new AssertionError(what + " failed: " + e.getCause(), e.getCause());
    }
  }

  /**
   * Runs the garbage collector until done holds (the safety net frees on its own thread, after
   * a collection), failing after 30 seconds.
   */
  public static void collectUntil(String what, BooleanSupplier done) throws Exception {
    long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(30);
    while (!done.getAsBoolean()) {
      if (System.nanoTime() > deadline) {
        throw new AssertionError("after 30 s of garbage collection, still not: " + what);
      }
      System.gc();
      Thread.sleep(20);
    }
  }

  /** A few more collections, for whatever should not happen to show up. */
  public static void collectSomeMore() throws Exception {
    for (int i = 0; i < 5; i++) {
      System.gc();
      Thread.sleep(20);
    }
  }

  /**
   * Closes three objects that make builds and drops two unclosed: exactly two WARNING records
   * with the message warning are logged under ownerClass, and both reach standard error through
   * the console handler of java.util.logging; none is logged for the closed ones.
   */
  public static void checkDroppedLoggedOnce(Class<?> ownerClass, Supplier<AutoCloseable> make,
      String warning) throws Exception {
    try (LoggedRecords records = new LoggedRecords(ownerClass, true)) {
      String written = JniChecks.standardErrorDuring(() -> {
        for (int i = 0; i < 3; i++) {
          make.get().close();
        }
        drop(make, 2);
        collectUntil("two objects freed", () -> records.count() >= 2);
        collectSomeMore();
      });
      records.check(2, warning);
      assertEquals("warnings on standard error:\n" + written, 2,
          linesEqualTo(written, "WARNING: " + warning));
    }
  }

  /** Builds count objects and keeps none. */
  private static void drop(Supplier<AutoCloseable> make, int count) {
    for (int i = 0; i < count; i++) {
      make.get();
    }
  }

  /** How many lines of text are exactly line. */
  public static int linesEqualTo(String text, String line) {
    int count = 0;
    for (String each : text.split("\n")) {
      if (each.equals(line)) {
        count++;
      }
    }
    return count;
  }

  /**
   * How many files below dir the process holds: open descriptors and memory mappings (a mapped
   * table keeps no descriptor open).
   */
  public static int filesHeldBelow(String dir) {
    try {
      return filesHeld(Paths.get(dir).toRealPath());
    } catch (IOException e) {
      throw new UncheckedIOException(e);
    }
  }

  private static int filesHeld(Path below) throws IOException {
    int held = 0;
    for (File fd : new File("/proc/self/fd").listFiles()) {
      try {
        if (Files.readSymbolicLink(fd.toPath()).startsWith(below)) {
          held++;
        }
      } catch (IOException closedMeanwhile) {
        // The descriptor listing itself, or one closed since the listing.
      }
    }
    for (String line : Files.readAllLines(Paths.get("/proc/self/maps"))) {
      int path = line.indexOf('/');
      if (path >= 0 && line.substring(path).startsWith(below + "/")) {
        held++;
      }
    }
    return held;
  }

  /** A line "Key: value kB" of /proc/self/status, in KiB. */
  public static long statusKb(String key) throws Exception {
    for (String line : Files.readAllLines(Paths.get("/proc/self/status"))) {
      if (line.startsWith(key + ":")) {
        return Long.parseLong(line.substring(key.length() + 1).replace("kB", "").trim());
      }
    }
    throw new AssertionError("no " + key + " in /proc/self/status");
  }

  /**
   * The records that the library's classes log through java.util.logging under the class's
   * name while this is open. echo says whether they also go on to the logger's parents (the
   * console handler, which writes them to standard error).
   */
  public static final class LoggedRecords extends Handler implements AutoCloseable {
    private final Logger logger;
    private final boolean wasUsingParents;
    private final List<LogRecord> records = new ArrayList<>();

    public LoggedRecords(Class<?> owner, boolean echo) {
      logger = Logger.getLogger(owner.getName());
      wasUsingParents = logger.getUseParentHandlers();
      logger.setUseParentHandlers(echo);
      logger.addHandler(this);
    }

    @Override
    public synchronized void publish(LogRecord record) {
      records.add(record);
    }

    @Override
    public void flush() {}

    @Override
    public void close() {
      logger.removeHandler(this);
      logger.setUseParentHandlers(wasUsingParents);
    }

    public synchronized int count() {
      return records.size();
    }

    /** That there are exactly count records, each a WARNING with the message. */
    public synchronized void check(int count, String message) {
      List<String> seen = new ArrayList<>();
      for (LogRecord record : records) {
        seen.add(record.getLevel() + " " + record.getMessage());
      }
      List<String> wanted = new ArrayList<>();
      for (int i = 0; i < count; i++) {
        wanted.add(Level.WARNING + " " + message);
      }
      assertEquals("the records logged under " + logger.getName(), wanted, seen);
    }
  }
}
