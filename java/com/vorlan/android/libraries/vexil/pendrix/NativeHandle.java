package com.vorlan.android.libraries.vexil.pendrix;

import java.lang.ref.PhantomReference;
import java.lang.ref.Reference;
import java.lang.ref.ReferenceQueue;
import java.lang.reflect.Constructor;
import java.security.AccessController;
import java.security.PrivilegedAction;
import java.util.HashSet;
import java.util.Set;
import java.util.logging.Level;
import java.util.logging.Logger;

/**
 * The native object behind one of the library's Java objects ({@link Pendrix},
 * {@code QueryScorer}): its handle, the count of requests that use it, and the safety net that
 * frees the native object when its owner becomes unreachable unclosed. Thread-safe. Public
 * only because its two users live in different packages; apps never need it.
 *
 * <p>A request begins with a lock method (exclusive when the native object serves one request
 * at a time, shared when its natives allow concurrent calls), calls the native with the handle
 * and ends with the matching unlock method in a {@code finally} block. An exclusive request
 * waits for the running requests; a shared one waits only for a running exclusive one.
 *
 * <p>{@link #close} never waits: it marks the native object closed and returns. Every request
 * that has not begun by then, whether it was waiting for another or comes later, throws
 * {@link IllegalStateException} (a waiting one at once). The native object is freed by close()
 * itself when no request runs, else by the thread of the last running request as that request
 * ends. A second close() does nothing.
 *
 * <p>The safety net is a {@link PhantomReference} to each owner, on a queue that a daemon
 * thread of the library drains: it frees each native object still unclosed, then logs one
 * WARNING record for it through {@code java.util.logging} under the owner's class name
 * (Android's handler writes it to logcat, tagged "Pendrix" or "QueryScorer"; a host JVM's
 * console handler to standard error). Phantom references and their queues exist on every
 * Android version and Java SE, where {@code java.lang.ref.Cleaner} needs Java 9 and Android
 * API 33; and nothing runs on the runtime's one finalizer thread, as {@code finalize()}
 * (deprecated) would, where Android ends the process when a finalizer is slow. Whatever a log
 * handler of the app throws stops neither the net nor the freeing of later objects. The thread
 * runs only while some native object is watched: it ends once none is, and the next adopted
 * object starts a new one. So a host that loads the library's classes in a class loader of its
 * own and drops the loader once every object made there is closed (or freed by the net) gets
 * the loader collected (and the native library unloaded, so that another loader can load it);
 * the thread has no context class loader, and it inherits neither the access control context
 * nor, where the runtime allows it, the inheritable thread locals of the thread that started
 * it, which would keep that thread's class loaders reachable while the net runs.
 *
 * <p>The net must never free a native object that a request still uses. The compiler may treat
 * the owner as unreachable as soon as a request has read its fields, while the native call
 * still runs with the handle ({@code Reference.reachabilityFence}, which would prevent that,
 * needs Java 9 and Android API 28). So the handle lives here, apart from the owner; a request
 * keeps this object until it unlocks, and the net frees only once no request runs, waiting
 * for the running ones. Moreover the lock methods store the owner here until the last running
 * request unlocks: the owner is a live value until that store and reachable through the net's
 * own set after it, so an owner that its caller drops during a request is collected only after
 * the requests, and a request never finds its native object freed before it began. close()
 * keeps its owner live until it has marked the object closed (it stores the owner here when
 * requests still run), so that the net never takes an owner being closed for one dropped
 * unclosed.
 */
public final class NativeHandle {
  /** Frees a native object, given its handle (a class's {@code nativeDispose}). */
  public interface Disposer {
    void dispose(long handle);
  }

  private final String name;
  private final Class<?> ownerClass;
  private final Disposer disposer;
  // All guarded by this.
  private long handle;  // 0 once taken to be freed
  private OwnerReference reference;  // null once the handle is taken
  private boolean closed;  // no request begins any more
  private int running;  // requests that hold the handle
  private boolean runningAlone;  // the running request is an exclusive one
  private Object pinned;  // the owner while requests run (see the class comment), else null

  private NativeHandle(long handle, String name, Class<?> ownerClass, Disposer disposer) {
    this.handle = handle;
    this.name = name;
    this.ownerClass = ownerClass;
    this.disposer = disposer;
  }

  /**
   * Takes over a native object just created for owner: from here on only {@link #close}, a
   * request that ends after close, or the safety net once owner is unreachable unclosed, frees
   * it (through disposer, which must not refer to owner). name is what the object is called in
   * messages ("engine"). When this throws (the safety net's thread could not start), the native
   * object is freed.
   *
   * @throws IllegalArgumentException when handle is 0
   */
  public static NativeHandle adopt(Object owner, long handle, String name, Disposer disposer) {
    if (handle == 0) {
      throw new IllegalArgumentException("no native " + name + " to adopt (handle 0)");
    }
    NativeHandle state = new NativeHandle(handle, name, owner.getClass(), disposer);
    try {
      state.reference = SafetyNet.watch(owner, state);
    } catch (RuntimeException | Error e) {
      disposer.dispose(handle);
      throw e;
    }
    return state;
  }

  /**
   * The handle, for a request that runs alone: no other request begins until
   * {@link #unlockExclusive}. Waits for the running ones.
   *
   * @throws IllegalStateException when the native object is closed before the request begins,
   *     also while it waits; nothing stays locked
   */
  public long lockExclusive(Object owner) {
    return begin(owner, true);
  }

  /** Ends a request that {@link #lockExclusive} began. */
  public void unlockExclusive() {
    end();
  }

  /**
   * The handle, for a request that may run beside other shared requests: no exclusive request
   * begins until {@link #unlockShared}. Waits for a running exclusive one.
   *
   * @throws IllegalStateException when the native object is closed before the request begins,
   *     also while it waits; nothing stays locked
   */
  public long lockShared(Object owner) {
    return begin(owner, false);
  }

  /** Ends a request that {@link #lockShared} began. */
  public void unlockShared() {
    end();
  }

  /**
   * Closes the native object without waiting: every request that has not begun throws
   * {@link IllegalStateException} from now on (those waiting at once), and the native object is
   * freed now when no request runs, else when the last running request ends, by its thread.
   * Does nothing when the object is already closed.
   */
  public void close(Object owner) {
    long freed;
    synchronized (this) {
      if (closed) {
        return;
      }
      freed = shut();
      if (freed == 0) {
        // Used once the object is marked closed, owner stays live until then (see the class
        // comment).
        pinned = owner;
        return;
      }
    }
    disposer.dispose(freed);
  }

  private synchronized long begin(Object owner, boolean alone) {
    waitForRequests(alone);
    if (closed) {
      throw new IllegalStateException(name + " is closed");
    }
    pinned = owner;
    running++;
    runningAlone = alone;
    return handle;
  }

  /**
   * Waits, on the monitor, until the object is closed or no request runs that keeps a request
   * from beginning (alone: any; else an exclusive one). Like taking a lock, waiting ignores
   * interrupts; the thread keeps its interrupt status.
   */
  private void waitForRequests(boolean alone) {
    boolean interrupted = false;
    while (!closed && running > 0 && (alone || runningAlone)) {
      try {
        wait();
      } catch (InterruptedException e) {
        interrupted = true;
      }
    }
    if (interrupted) {
      Thread.currentThread().interrupt();
    }
  }

  private void end() {
    long freed;
    synchronized (this) {
      if (--running > 0) {
        return;
      }
      runningAlone = false;
      pinned = null;
      if (!closed) {
        notifyAll();  // the waiting requests, or the safety net, go on
        return;
      }
      freed = take();
    }
    disposer.dispose(freed);
  }

  /**
   * Marks the object closed and wakes the waiting requests, which throw. Returns the handle to
   * free when no request runs, else 0: the last request to end frees. Requires the monitor.
   */
  private long shut() {
    closed = true;
    notifyAll();
    return running > 0 ? 0 : take();
  }

  /**
   * The handle, taken from this object to be freed by the caller, and the owner forgotten by
   * the safety net. Requires the monitor, the object closed and no request running; runs once.
   */
  private long take() {
    long taken = handle;
    handle = 0;
    SafetyNet.forget(reference);
    reference = null;
    return taken;
  }

  /**
   * Called by the safety net once the owner has been collected: waits for the requests that
   * still run (their owner was not pinned), then frees and logs, unless the owner was closed.
   */
  private void freeUnclosed() {
    long freed;
    synchronized (this) {
      waitForRequests(true);
      if (closed) {
        return;  // closed while the reference waited in the queue: freed by close or a request
      }
      freed = shut();
    }
    disposer.dispose(freed);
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

  /**
   * The queue of collected owners and the daemon thread that drains it while some owner is
   * watched.
   */
  private static final class SafetyNet implements Runnable {
    private static final String THREAD_NAME = "lumenta-native-safety-net";
    private static final ReferenceQueue<Object> COLLECTED = new ReferenceQueue<>();
    private static final Object LOCK = new Object();
    // A phantom reference that is itself unreachable is never queued: the set keeps each one
    // until it is queued or its native object is freed. Guarded by LOCK.
    private static final Set<OwnerReference> WATCHED = new HashSet<>();
    private static boolean draining;  // guarded by LOCK: a thread drains COLLECTED

    /**
     * Watches owner, starting the thread when none runs. Throws what starting a thread throws
     * (the system has no thread to spare); owner is not watched then.
     */
    static OwnerReference watch(Object owner, NativeHandle state) {
      OwnerReference reference = new OwnerReference(owner, state, COLLECTED);
      synchronized (LOCK) {
        if (!draining) {
          startThread();
          draining = true;
        }
        WATCHED.add(reference);
      }
      return reference;
    }

    /** Stops watching an owner whose native object is being freed. */
    static void forget(OwnerReference reference) {
      reference.clear();
      synchronized (LOCK) {
        if (WATCHED.remove(reference) && WATCHED.isEmpty() && draining) {
          // Wakes the thread, which ends: a reference queued by hand, to no object. One left
          // over for a later thread only makes it look at WATCHED once more.
          new PhantomReference<Object>(null, COLLECTED).enqueue();
        }
      }
    }

    /**
     * Starts the thread without what would keep the starting thread's class loaders reachable
     * while it runs: its access control context (cut at doPrivileged), its context class loader
     * and, through the constructor that Java 9 added, its inheritable thread locals.
     */
    private static void startThread() {
      Thread thread = AccessController.doPrivileged(new PrivilegedAction<Thread>() {
        @Override
        public Thread run() {
          Thread made = newThreadWithoutInheritedLocals();
          if (made == null) {
            made = new Thread(new SafetyNet(), THREAD_NAME);
          }
          made.setContextClassLoader(null);
          made.setDaemon(true);
          return made;
        }
      });
      thread.start();
    }

    /** A thread that inherits no thread locals, or null where the runtime cannot make one. */
    private static Thread newThreadWithoutInheritedLocals() {
      try {
        Constructor<Thread> make = Thread.class.getConstructor(ThreadGroup.class,
            Runnable.class, String.class, long.class, boolean.class);
        return make.newInstance(null, new SafetyNet(), THREAD_NAME, 0L, false);
      } catch (ReflectiveOperationException | SecurityException e) {
        return null;  // Java 8 and Android have no such constructor
      }
    }

    @Override
    public void run() {
      while (true) {
        try {
          drainOne();
        } catch (Throwable e) {
          // Mostly a log handler of the app, after the native object is freed, and an Error as
          // well as an exception: nothing may stop the net for later objects.
        }
        synchronized (LOCK) {
          if (WATCHED.isEmpty()) {
            draining = false;
            return;
          }
        }
      }
    }

    /** Waits for the next queued reference and frees its owner's native object if it has one. */
    private static void drainOne() {
      Reference<?> next;
      try {
        next = COLLECTED.remove();
      } catch (InterruptedException e) {
        return;  // the thread is the library's own: nothing asks it to stop
      }
      if (!(next instanceof OwnerReference)) {
        return;  // a wake-up from forget
      }
      OwnerReference reference = (OwnerReference) next;
      boolean watched;
      synchronized (LOCK) {
        watched = WATCHED.remove(reference);
      }
      if (watched) {
        reference.state.freeUnclosed();
      }
    }
  }
}
