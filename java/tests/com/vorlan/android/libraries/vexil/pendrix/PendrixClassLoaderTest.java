package com.vorlan.android.libraries.vexil.pendrix;

import static com.vorlan.android.libraries.vexil.pendrix.LifecycleChecks.collectUntil;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertNotSame;

import java.lang.ref.WeakReference;
import java.net.URL;
import java.net.URLClassLoader;
import java.util.concurrent.TimeUnit;
import lumenta_vexil.messaging.PendrixParamsPortableProto.AnnotatorParams;
import lumenta_vexil.messaging.PendrixProtos.GetQueriesResponse;
import org.junit.Test;

/**
 * The engine's classes in a class loader of their own, as an app server, a plugin host or a
 * test runner that reloads code loads them: once the host has closed its engines and dropped
 * the loader, the loader is collected, with the native library that it loaded, so that a new
 * loader can load the library and build engines again. This JVM loads the library in no other
 * loader: nothing here initializes the Pendrix class of the class path.
 */
public final class PendrixClassLoaderTest {
  private static final byte[] FLIGHT_ENGINE = AnnotatorParams.newBuilder()
      .addRegexpAnnotators(AnnotatorParams.RegexpAnnotator.FLIGHT_NUMBER)
      .build()
      .toByteArray();

  /**
   * Builds an engine in a new class loader that sees only the engine jar (its parent is the
   * platform loader, which sees no class of the class path), asks it, closes it and the loader,
   * and returns the loader, weakly held.
   */
  private static WeakReference<ClassLoader> engineInOwnLoader() throws Exception {
    URL engineJar = Pendrix.class.getProtectionDomain().getCodeSource().getLocation();
    URLClassLoader loader =
        new URLClassLoader(new URL[] {engineJar}, ClassLoader.getPlatformClassLoader());
    Class<?> pendrix = Class.forName(Pendrix.class.getName(), true, loader);
    assertNotSame("the loader's own Pendrix class", Pendrix.class, pendrix);
    Object engine = pendrix.getConstructor(byte[].class).newInstance((Object) FLIGHT_ENGINE);
    try {
      byte[] answer =
          (byte[]) pendrix.getMethod("getQueries", String.class).invoke(engine, "I fly UA123");
      GetQueriesResponse response = GetQueriesResponse.parseFrom(answer);
      assertEquals("annotations of \"I fly UA123\"", 1, response.getAnnotationsCount());
    } finally {
      pendrix.getMethod("close").invoke(engine);
      loader.close();
    }
    return new WeakReference<ClassLoader>(loader);
  }

  @Test(timeout = 120000)
  public void aDroppedLoaderIsCollectedAndAnotherLoadsTheLibraryAgain() throws Exception {
    WeakReference<ClassLoader> first = engineInOwnLoader();
    collectUntil("the first loader collected", () -> first.get() == null);

    // The runtime unloads the native library of a collected loader a little later, on a
    // thread of its own; until then another loader cannot load it.
    long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(30);
    while (true) {
      try {
        engineInOwnLoader();
        return;
      } catch (UnsatisfiedLinkError e) {
        if (!String.valueOf(e.getMessage()).contains("already loaded in another classloader")
            || System.nanoTime() > deadline) {
          throw e;
        }
      }
      System.gc();
      Thread.sleep(20);
    }
  }
}
