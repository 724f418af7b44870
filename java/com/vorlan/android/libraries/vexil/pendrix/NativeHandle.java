package com.vorlan.android.libraries.vexil.pendrix;

import java.lang.ref.PhantomReference;
import java.lang.ref.ReferenceQueue;
import java.util.Collections;
import java.util.Set;
import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.locks.ReentrantReadWriteLock;
import java.util.logging.Level;
import java.util.logging.Logger;

/**
 * The native object behind one of the library's Java objects ({@link Pendrix},
 * {@code QueryScorer}): its handle, the lock that keeps requests and {@code close()} apart, and
 * the safety net that frees the native object when its owner becomes unreachable unclosed.
 * Thread-safe. Public only because its two users live in different packages; apps never need
 * it.
 *
 * <p>A request takes the lock (exclusively when the native object serves one request at a
 * time, shared when its natives allow concurrent calls), calls the native with the handle and
 * unlocks in a {@code finally} block. {@link #close} takes the lock exclusively: it waits for
 * the running requests, frees the native object and leaves the handle 0, so that every later
 * request throws {@link IllegalStateException}.
 *
 * <p>The safety net is a {@link PhantomReference} to each owner, on a queue that one daemon
 * thread of the library drains: it frees each native object still unclosed and logs one
 * WARNING record for it through {@code java.util.logging} under the owner's class name
 * (Android's handler writes it to logcat, tagged "Pendrix" or "QueryScorer"; a host JVM's
 * console handler to standard error). Phantom references and their queues exist on every
 * Android version and Java SE, where {@code java.lang.ref.Cleaner} needs Java 9 and Android
 * API 33; and nothing runs on the runtime's one finalizer thread, as {@code finalize()}
 * (deprecated) would, where Android ends the process when a finalizer is slow.
 *
 * <p>The net must never free a native object that a request still uses. The compiler may treat
 * the owner as unreachable as soon as a request has read its fields, while the native call
 * still runs with the handle ({@code Reference.reachabilityFence}, which would prevent that,
 * needs Java 9 and Android API 28). So the handle lives here, apart from the owner; a request
 * keeps this object until it unlocks, and the net takes the lock exclusively before it frees,
 * so it waits for the request. Moreover the lock methods store the owner here until the unlock:
 * the owner is a live value until that store and reachable through the net's own set after it,
 * so an owner that its caller drops during a request is collected only after the request, and
 * the request never finds its native object freed before it took the lock.
 */
public final class NativeHandle {
  /** Frees a native object, given its handle (a class's {@code nativeDispose}). */
  public interface Disposer {
    void dispose(long handle);
  }

  private final ReentrantReadWriteLock lock = new ReentrantReadWriteLock();
  private final String name;
  private final Class<?> ownerClass;
  private final Disposer disposer;
  private long handle;  // guarded by lock: 0 once freed
  private OwnerReference reference;  // guarded by lock: null once freed
  // The owner of the request or close that holds the lock, else null (see the class comment).
  // Concurrent shared requests may write it at once: each writes its owner or null, and a
  // request that holds the lock no longer needs it.
  private Object pinned;

  private NativeHandle(long handle, String name, Class<?> ownerClass, Disposer disposer) {
    this.handle = handle;
    this.name = name;
    this.ownerClass = ownerClass;
    this.disposer = disposer;
  }

  /**
   * Takes over a native object just created for owner: from here on only {@link #close}, or
   * the safety net once owner is unreachable unclosed, frees it (through disposer, which must
   * not refer to owner). name is what the object is called in messages ("engine").
   *
   * @throws IllegalArgumentException when handle is 0
   */
  public static NativeHandle adopt(Object owner, long handle, String name, Disposer disposer) {
    if (handle == 0) {
      throw new IllegalArgumentException("no native " + name + " to adopt (handle 0)");
    }
    NativeHandle state = new NativeHandle(handle, name, owner.getClass(), disposer);
    state.reference = SafetyNet.watch(owner, state);
    return state;
  }

  /**
   * The handle, locked for a request that runs alone: no other request or close runs until
   * {@link #unlockExclusive}. Waits for the running ones.
   *
   * @throws IllegalStateException when the native object is closed; nothing stays locked
   */
  public long lockExclusive(Object owner) {
    lock.writeLock().lock();
    pinned = owner;
    if (handle == 0) {
      unlockExclusive();
      throw closed();
    }
    return handle;
  }

  /** Ends a request that {@link #lockExclusive} started. */
  public void unlockExclusive() {
    pinned = null;
    lock.writeLock().unlock();
  }

  /**
   * The handle, locked for a request that may run beside other shared requests: no close runs
   * until {@link #unlockShared}. Waits for a running exclusive request or close.
   *
   * @throws IllegalStateException when the native object is closed; nothing stays locked
   */
  public long lockShared(Object owner) {
    lock.readLock().lock();
    pinned = owner;
    if (handle == 0) {
      unlockShared();
      throw closed();
    }
    return handle;
  }

  /** Ends a request that {@link #lockShared} started. */
  public void unlockShared() {
    pinned = null;
    lock.readLock().unlock();
  }

  /**
   * Waits for the running requests, then frees the native object; does nothing when it is
   * already freed.
   */
  public void close(Object owner) {
    lock.writeLock().lock();
    try {
      pinned = owner;
      free();
    } finally {
      pinned = null;
      lock.writeLock().unlock();
    }
  }

  /**
   * Frees the native object and leaves the handle 0, unless it is freed already; true when it
   * freed it. Requires the write lock.
   */
  private boolean free() {
    if (handle == 0) {
      return false;
    }
    SafetyNet.forget(reference);
    reference = null;
    long freed = handle;
    handle = 0;
    disposer.dispose(freed);
    return true;
  }

  private IllegalStateException closed() {
    return new IllegalStateException(name + " is closed");
  }

  /** Called by the safety net once the owner has been collected. */
  private void freeUnclosed() {
    lock.writeLock().lock();
    try {
      if (!free()) {
        return;  // closed while the reference waited in the queue
      }
    } finally {
      lock.writeLock().unlock();
    }
    String owner = ownerClass.getSimpleName();
    String logger = ownerClass.getName();
    Logger.getLogger(logger).logp(Level.WARNING, logger, null, "A " + owner + " was not closed:"
        + " its native " + name + " is freed now that the " + owner + " has been collected."
        + " Call close() once done with it.");
  }

  /** The phantom reference to an owner, holding the owner's native object. */
  private static final class OwnerReference extends PhantomReference<Object> {
    final NativeHandle state;

    OwnerReference(Object owner, NativeHandle state, ReferenceQueue<Object> queue) {
      super(owner, queue);
      this.state = state;
    }
  }

  /** The queue of collected owners and the daemon thread that drains it. */
  private static final class SafetyNet {
    private static final ReferenceQueue<Object> COLLECTED = new ReferenceQueue<>();
    // A phantom reference that is itself unreachable is never queued: the set keeps each one
    // until it is queued or its owner is closed.
    private static final Set<OwnerReference> WATCHED =
        Collections.newSetFromMap(new ConcurrentHashMap<OwnerReference, Boolean>());

    static {
      Thread drain = new Thread(SafetyNet::drain, "lumenta-native-safety-net");
      drain.setDaemon(true);
      drain.start();
    }

    static OwnerReference watch(Object owner, NativeHandle state) {
      OwnerReference reference = new OwnerReference(owner, state, COLLECTED);
      WATCHED.add(reference);
      return reference;
    }

    static void forget(OwnerReference reference) {
      WATCHED.remove(reference);
      reference.clear();
    }

    private static void drain() {
      while (true) {
        OwnerReference reference;
        try {
          reference = (OwnerReference) COLLECTED.remove();
        } catch (InterruptedException e) {
          continue;  // the thread is the library's own: nothing asks it to stop
        }
        WATCHED.remove(reference);
        try {
          reference.state.freeUnclosed();
        } catch (RuntimeException e) {
          // Only a log handler of the app can throw here, after the native object is freed: it
          // must not stop the net for every later object.
        }
      }
    }
  }
}
