package com.vorlan.android.libraries.vexil.pendrix;

import java.io.IOException;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/**
 * A minimal runner for the JVM tests of the natives: runs the named static methods of a test
 * class (all public static void no-argument methods when none is named), prints one line per
 * method and a closing "N passed, N failed" line, and exits with 1 when any failed. The
 * native log is read back from the file named by ANDROID_LOG_FILE.
 */
public final class JniChecks {
  private JniChecks() {}

  public static void run(Class<?> testClass, String[] names) throws Exception {
    List<Method> methods = new ArrayList<>();
    if (names.length == 0) {
      for (Method m : testClass.getDeclaredMethods()) {
        if (Modifier.isPublic(m.getModifiers()) && Modifier.isStatic(m.getModifiers())
            && m.getParameterCount() == 0 && m.getReturnType() == void.class) {
          methods.add(m);
        }
      }
    } else {
      for (String name : names) {
        methods.add(testClass.getMethod(name));
      }
    }
    int passed = 0;
    int failed = 0;
    for (Method m : methods) {
      try {
        m.invoke(null);
        System.out.println("PASS " + m.getName());
        passed++;
      } catch (InvocationTargetException e) {
        System.out.println("FAIL " + m.getName() + ": " + e.getCause());
        e.getCause().printStackTrace(System.out);
        failed++;
      }
    }
    System.out.println(passed + " passed, " + failed + " failed");
    System.exit(failed == 0 ? 0 : 1);
  }

  public static void check(boolean condition, String what) {
    if (!condition) {
      throw new AssertionError(what);
    }
  }

  public static void checkEquals(Object expected, Object actual, String what) {
    boolean equal = expected == null ? actual == null
        : (expected instanceof byte[] && actual instanceof byte[])
            ? Arrays.equals((byte[]) expected, (byte[]) actual)
            : expected.equals(actual);
    if (!equal) {
      throw new AssertionError(what + ": expected <" + expected + "> but was <" + actual + ">");
    }
  }

  /** The native log lines written while action runs. */
  public static List<String> logLinesDuring(Runnable action) throws IOException {
    String name = System.getenv("ANDROID_LOG_FILE");
    check(name != null && !name.isEmpty(), "ANDROID_LOG_FILE must name the native log file");
    Path log = Paths.get(name);
    long before = Files.exists(log) ? Files.size(log) : 0;
    action.run();
    if (!Files.exists(log)) {
      return new ArrayList<>();
    }
    byte[] all = Files.readAllBytes(log);
    String added = new String(all, (int) before, all.length - (int) before, StandardCharsets.UTF_8);
    List<String> lines = new ArrayList<>();
    for (String line : added.split("\n")) {
      if (!line.isEmpty()) {
        lines.add(line);
      }
    }
    return lines;
  }

  /** Whether one of the lines is a warning from the native source file with the text. */
  public static void checkWarning(List<String> lines, String file, String text) {
    for (String line : lines) {
      if (line.startsWith("W/native(") && line.contains(" " + file + ":")
          && line.endsWith(" " + text)) {
        return;
      }
    }
    throw new AssertionError("no warning \"" + text + "\" from " + file + " in " + lines);
  }
}
