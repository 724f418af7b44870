package com.vorlan.android.libraries.vexil.pendrix;

import static com.vorlan.android.libraries.vexil.pendrix.LifecycleChecks.collectUntil;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertFalse;
import static org.junit.Assert.assertThrows;

import com.vorlan.android.libraries.vexil.pendrix.LifecycleChecks.LoggedRecords;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;
import java.util.Map;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import org.junit.After;
import org.junit.Test;

/**
 * The lock and the safety net that Pendrix and QueryScorer share, with a stand-in for the
 * native object (a handle that is only recorded when freed), where the order of events can be
 * forced: which holders run together, what close() waits for, and that the safety net waits
 * for a request whose owner is already gone.
 */
public final class NativeHandleTest {
  private static final long HANDLE = 42;

  /** The Java object that owns the native object, as a Pendrix does. */
  private static final class Holder {}

  /** The handles freed, in order. */
  private final List<Long> freed = Collections.synchronizedList(new ArrayList<Long>());
  private final ExecutorService pool = Executors.newCachedThreadPool();

  @After
  public void stopThreads() {
    pool.shutdownNow();
  }

  private NativeHandle adopt(Holder owner) {
    return NativeHandle.adopt(owner, HANDLE, "thing", freed::add);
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

  @Test(timeout = 60000)
  public void closeWaitsForTheHoldersThenFreesOnce() throws Exception {
    Holder owner = new Holder();
    NativeHandle state = adopt(owner);
    state.lockShared(owner);
    state.lockShared(owner);
    Future<?> close = pool.submit(() -> state.close(owner));
    assertWaits("close() beside two shared holders", close);
    state.unlockShared();
    assertWaits("close() beside one shared holder", close);
    assertEquals("freed while held", Collections.emptyList(), freed);
    state.unlockShared();
    close.get(10, TimeUnit.SECONDS);
    assertEquals("freed", Arrays.asList(HANDLE), freed);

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
      records.check(1, "A Holder was not closed: its native thing is freed now that the Holder"
          + " has been collected. Call close() once done with it.");
    }
  }
}
