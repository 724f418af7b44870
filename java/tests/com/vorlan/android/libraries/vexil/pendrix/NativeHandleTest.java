package com.vorlan.android.libraries.vexil.pendrix;

import static com.vorlan.android.libraries.vexil.pendrix.LifecycleChecks.collectUntil;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertFalse;
import static org.junit.Assert.assertNull;
import static org.junit.Assert.assertThrows;
import static org.junit.Assert.assertTrue;

import com.vorlan.android.libraries.vexil.pendrix.LifecycleChecks.LoggedRecords;
import java.lang.ref.WeakReference;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;
import java.util.Map;
import java.util.concurrent.ExecutionException;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import java.util.logging.Handler;
import java.util.logging.LogRecord;
import java.util.logging.Logger;
import org.junit.After;
import org.junit.Test;

/**
 * The lock and the safety net that Pendrix and QueryScorer share, with a stand-in for the
 * native object (a handle that is only recorded when freed), where the order of events can be
 * forced: which holders run together, that close() waits for none and who frees, that the
 * safety net waits for a request whose owner is already gone, survives a throwing log handler
 * and runs only while some object is watched.
 */
public final class NativeHandleTest {
  private static final long HANDLE = 42;
  private static final String WARNING = "A Holder was not closed: its native thing is freed now"
      + " that the Holder has been collected. Call close() once done with it.";

  /** The Java object that owns the native object, as a Pendrix does. */
  private static final class Holder {}

  /** The handles freed, in order, and the threads that freed them. */
  private final List<Long> freed = Collections.synchronizedList(new ArrayList<Long>());
  private final List<Thread> freedBy = Collections.synchronizedList(new ArrayList<Thread>());
  private final ExecutorService pool = Executors.newCachedThreadPool();

  @After
  public void stopThreads() {
    pool.shutdownNow();
  }

  private NativeHandle adopt(Holder owner) {
    return NativeHandle.adopt(owner, HANDLE, "thing", handle -> {
      freed.add(handle);
      freedBy.add(Thread.currentThread());
    });
  }

  /** A native object whose owner is dropped at once. */
  private NativeHandle adoptDropped() {
    return adopt(new Holder());
  }

  /** That future does not finish while the other side holds on, for a tenth of a second. */
  private static void assertWaits(String what, Future<?> future) throws Exception {
    Thread.sleep(100);
    assertFalse(what + " waits", future.isDone());
  }

  @Test(timeout = 60000)
  public void sharedHoldersRunTogetherAndExclusiveOnesAlone() throws Exception {
    Holder owner = new Holder();
    NativeHandle state = adopt(owner);

    assertEquals("handle", HANDLE, state.lockShared(owner));
    Future<Long> shared = pool.submit(() -> {
      long handle = state.lockShared(owner);
      state.unlockShared();
      return handle;
    });
    assertEquals("a second shared holder beside the first", HANDLE,
        (long) shared.get(10, TimeUnit.SECONDS));
    Future<Long> exclusive = pool.submit(() -> {
      long handle = state.lockExclusive(owner);
      state.unlockExclusive();
      return handle;
    });
    assertWaits("an exclusive holder beside a shared one", exclusive);
    state.unlockShared();
    assertEquals("the exclusive holder after it", HANDLE,
        (long) exclusive.get(10, TimeUnit.SECONDS));

    assertEquals("handle", HANDLE, state.lockExclusive(owner));
    shared = pool.submit(() -> {
      long handle = state.lockShared(owner);
      state.unlockShared();
      return handle;
    });
    assertWaits("a shared holder beside an exclusive one", shared);
    state.unlockExclusive();
    assertEquals("the shared holder after it", HANDLE, (long) shared.get(10, TimeUnit.SECONDS));
    state.close(owner);
  }

  /** Locks state as asked, on a thread of the pool. */
  private Future<Long> lockOnPool(NativeHandle state, Holder owner, boolean alone) {
    return pool.submit(() -> alone ? state.lockExclusive(owner) : state.lockShared(owner));
  }

  /** That future ends in IllegalStateException with the message of a closed "thing". */
  private static void assertRefused(String what, Future<?> future) throws Exception {
    ExecutionException thrown =
        assertThrows(what, ExecutionException.class, () -> future.get(10, TimeUnit.SECONDS));
    assertEquals(what + " throws", IllegalStateException.class, thrown.getCause().getClass());
    assertEquals(what + ": message", "thing is closed", thrown.getCause().getMessage());
  }

  /**
   * close() beside running holders, as a UI thread closes beside a worker's request, for an
   * exclusive holder (with three exclusive and one shared waiting) and for two shared holders:
   * close() returns at once, the waiting holders throw at once, the native object is freed
   * only as the last running holder unlocks, by its thread, and only once; every later lock
   * throws.
   */
  @Test(timeout = 60000)
  public void closeReturnsAtOnceAndTheLastHolderFrees() throws Exception {
    for (boolean alone : new boolean[] {true, false}) {
      String holders = alone ? "an exclusive holder" : "two shared holders";
      freed.clear();
      freedBy.clear();
      Holder owner = new Holder();
      NativeHandle state = adopt(owner);
      List<Future<Long>> waiting = new ArrayList<>();
      if (alone) {
        state.lockExclusive(owner);
        for (int i = 0; i < 3; i++) {
          waiting.add(lockOnPool(state, owner, true));
        }
        waiting.add(lockOnPool(state, owner, false));
        for (Future<Long> waiter : waiting) {
          assertWaits("a holder beside " + holders, waiter);
        }
      } else {
        state.lockShared(owner);
        assertEquals("a second shared holder", HANDLE,
            (long) lockOnPool(state, owner, false).get(10, TimeUnit.SECONDS));
      }

      pool.submit(() -> state.close(owner)).get(10, TimeUnit.SECONDS);
      for (Future<Long> waiter : waiting) {
        assertRefused("a holder that waited beside " + holders + " for close()", waiter);
      }
      for (boolean laterAlone : new boolean[] {true, false}) {
        assertRefused("a holder after close() beside " + holders,
            lockOnPool(state, owner, laterAlone));
      }
      assertEquals("freed beside " + holders, Collections.emptyList(), freed);
      if (alone) {
        state.unlockExclusive();
      } else {
        state.unlockShared();
        assertEquals("freed beside one shared holder", Collections.emptyList(), freed);
        state.unlockShared();
      }
      assertEquals("freed after " + holders, Arrays.asList(HANDLE), freed);
      assertEquals("freed by the thread of the last holder", Arrays.asList(Thread.currentThread()),
          freedBy);
      state.close(owner);
      assertEquals("freed after a second close()", Arrays.asList(HANDLE), freed);
    }
  }

  /** close() with no holder frees at once, on its caller's thread, and a second does nothing. */
  @Test(timeout = 60000)
  public void closeWithoutHoldersFreesOnce() throws Exception {
    Holder owner = new Holder();
    NativeHandle state = adopt(owner);
    state.lockShared(owner);
    state.unlockShared();
    state.close(owner);
    assertEquals("freed", Arrays.asList(HANDLE), freed);
    assertEquals("freed by close()", Arrays.asList(Thread.currentThread()), freedBy);
    for (Runnable lock : Arrays.<Runnable>asList(
             () -> state.lockShared(owner), () -> state.lockExclusive(owner))) {
      IllegalStateException thrown = assertThrows(IllegalStateException.class, lock::run);
      assertEquals("message", "thing is closed", thrown.getMessage());
    }
    state.close(owner);
    assertEquals("freed after a second close()", Arrays.asList(HANDLE), freed);
  }

  /** The stack of the safety net's thread, or "" before it runs. */
  private static String safetyNetStack() {
    for (Map.Entry<Thread, StackTraceElement[]> thread : Thread.getAllStackTraces().entrySet()) {
      if (thread.getKey().getName().equals("lumenta-native-safety-net")) {
        return Arrays.toString(thread.getValue());
      }
    }
    return "";
  }

  /**
   * A request holds the lock while its owner has been collected, as when the compiler lets go
   * of the owner once the request has read its fields (the request passes no owner here): the
   * safety net waits for the request to end, then frees and logs once.
   */
  @Test(timeout = 60000)
  public void theSafetyNetWaitsForARunningRequest() throws Exception {
    try (LoggedRecords records = new LoggedRecords(Holder.class, false)) {
      NativeHandle state = adoptDropped();
      assertEquals("handle", HANDLE, state.lockExclusive(null));
      collectUntil("the safety net waiting for the request",
          () -> safetyNetStack().contains("freeUnclosed"));
      Thread.sleep(100);
      assertEquals("freed during the request", Collections.emptyList(), freed);
      state.unlockExclusive();
      collectUntil("freed and logged after the request", () -> records.count() == 1);
      assertEquals("freed", Arrays.asList(HANDLE), freed);
      assertThrows(IllegalStateException.class, () -> state.lockShared(null));
      records.check(1, WARNING);
    }
  }

  /**
   * A log handler of the app that throws an Error at the first dropped object's warning: that
   * object was freed before, and the five dropped after it are still freed, each before its
   * warning.
   */
  @Test(timeout = 60000)
  public void aLogHandlerThrowingAnErrorStopsNotTheSafetyNet() throws Exception {
    // How many objects were freed when each warning reached the handler.
    List<Integer> freedWhenLogged = Collections.synchronizedList(new ArrayList<Integer>());
    Handler throwing = new Handler() {
      @Override
      public void publish(LogRecord record) {
        freedWhenLogged.add(freed.size());
        if (freedWhenLogged.size() == 1) {
          throw new OutOfMemoryError("thrown by a log handler");
        }
      }

      @Override
      public void flush() {}

      @Override
      public void close() {}
    };
    Logger logger = Logger.getLogger(Holder.class.getName());
    try (LoggedRecords records = new LoggedRecords(Holder.class, false)) {
      logger.addHandler(throwing);
      try {
        adoptDropped();
        collectUntil("the first dropped object logged", () -> freedWhenLogged.size() == 1);
        for (int i = 0; i < 5; i++) {
          adoptDropped();
        }
        collectUntil("the five dropped after it logged", () -> freedWhenLogged.size() == 6);
      } finally {
        logger.removeHandler(throwing);
      }
      assertEquals("freed", Collections.nCopies(6, HANDLE), freed);
      for (int i = 0; i < 6; i++) {
        assertTrue("freed before warning " + (i + 1) + ": " + freedWhenLogged,
            freedWhenLogged.get(i) >= i + 1);
      }
      records.check(6, WARNING);
    }
  }

  /** The safety net's threads alive now (two for a moment, when one ends as one starts). */
  private static List<Thread> safetyNetThreads() {
    List<Thread> threads = new ArrayList<>();
    for (Thread thread : Thread.getAllStackTraces().keySet()) {
      if (thread.getName().equals("lumenta-native-safety-net")) {
        threads.add(thread);
      }
    }
    return threads;
  }

  /** That the safety net runs now, as a daemon without a context class loader. */
  private static List<Thread> assertSafetyNetRuns(String when) {
    List<Thread> threads = safetyNetThreads();
    assertFalse("the safety net runs " + when, threads.isEmpty());
    for (Thread thread : threads) {
      assertTrue("a daemon", thread.isDaemon());
      assertNull("the safety net's context class loader", thread.getContextClassLoader());
    }
    return threads;
  }

  /** That those threads end, and no other safety net runs. */
  private static void assertSafetyNetEnds(String when, List<Thread> threads) throws Exception {
    for (Thread thread : threads) {
      thread.join(10000);
      assertFalse("the safety net ends " + when, thread.isAlive());
    }
    assertEquals("safety nets " + when, Collections.emptyList(), safetyNetThreads());
  }

  /**
   * The safety net's thread runs only while some native object is watched, so that nothing
   * keeps the library's class loader once every object is gone: it ends once the last object is
   * closed, or freed by the net, and the next object starts it again.
   */
  @Test(timeout = 60000)
  public void theSafetyNetRunsOnlyWhileAnObjectIsWatched() throws Exception {
    Holder first = new Holder();
    NativeHandle firstState = adopt(first);
    List<Thread> threads = assertSafetyNetRuns("for one object");
    Holder second = new Holder();
    NativeHandle secondState = adopt(second);
    firstState.close(first);
    Thread.sleep(100);
    assertSafetyNetRuns("for the object still open");
    secondState.close(second);
    assertSafetyNetEnds("once both objects are closed", threads);

    try (LoggedRecords records = new LoggedRecords(Holder.class, false)) {
      adoptDropped();
      threads = assertSafetyNetRuns("again for a new object");
      collectUntil("the dropped object freed and logged", () -> records.count() == 1);
      assertSafetyNetEnds("once it has freed the dropped object", threads);
      records.check(1, WARNING);
    }
  }

  /**
   * The safety net's thread inherits no value of an inheritable thread local from the thread
   * that started it, which could keep a class loader of that thread's code reachable while the
   * net runs: a value that the starting thread drops is collected while the net still runs.
   */
  @Test(timeout = 60000)
  public void theSafetyNetInheritsNoThreadLocals() throws Exception {
    collectUntil("no safety net running", () -> safetyNetThreads().isEmpty());
    InheritableThreadLocal<Object> local = new InheritableThreadLocal<>();
    WeakReference<Object> value = setNewValue(local);
    Holder owner = new Holder();
    NativeHandle state = adopt(owner);
    assertSafetyNetRuns("for an object");
    local.remove();
    collectUntil("the thread local's value collected", () -> value.get() == null);
    assertSafetyNetRuns("still");
    state.close(owner);
  }

  /** Sets a new object as this thread's value of local; returns it, weakly held. */
  private static WeakReference<Object> setNewValue(ThreadLocal<Object> local) {
    Object value = new Object();
    local.set(value);
    return new WeakReference<>(value);
  }
}
