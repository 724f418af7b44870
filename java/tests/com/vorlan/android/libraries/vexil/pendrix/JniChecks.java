package com.vorlan.android.libraries.vexil.pendrix;

import static org.junit.Assert.assertTrue;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;

/**
 * Checks of what the natives write to the Android log, read back from the file named by
 * ANDROID_LOG_FILE.
 */
public final class JniChecks {
  private JniChecks() {}

  /** The native log lines written while action runs. */
  public static List<String> logLinesDuring(Runnable action) throws IOException {
    String name = System.getenv("ANDROID_LOG_FILE");
    assertTrue("ANDROID_LOG_FILE must name the native log file", name != null && !name.isEmpty());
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

  /** That none of the lines is an error or fatal record. */
  public static void checkNoErrors(List<String> lines) {
    for (String line : lines) {
      if (line.startsWith("E/") || line.startsWith("F/")) {
        throw new AssertionError("an error record: " + line);
      }
    }
  }
}
