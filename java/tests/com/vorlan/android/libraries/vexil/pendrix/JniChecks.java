package com.vorlan.android.libraries.vexil.pendrix;

import static org.junit.Assert.assertTrue;

import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

/**
 * Checks of what the natives write to the Android log. Android's log library on a host writes
 * each record to standard error as one line, "native W 12-14 23:32:30 16832 16832 text"; the
 * tests run with their standard error sent to a file (java/run_with_stderr_in.sh), from which
 * the records (and what else reaches standard error, java.util.logging's records among it) are
 * read back.
 */
public final class JniChecks {
  private JniChecks() {}

  /** Tag, priority letter, date, time, process and thread ids, and the record's text. */
  private static final Pattern RECORD = Pattern.compile(
      "(\\S+) ([VDIWEF]) \\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d +(\\d+) +\\d+ (.*)");

  /** Something a test runs while its standard error is watched. */
  public interface Action {
    void run() throws Exception;
  }

  /** What was written to standard error while action ran. */
  public static String standardErrorDuring(Action action) throws Exception {
    Path log = Paths.get("/proc/self/fd/2");
    assertTrue("standard error must be a file (ctest sends it to java-engine/logs/<test>.log)",
        Files.isRegularFile(log));
    long before = Files.size(log);
    action.run();
    byte[] all = Files.readAllBytes(log);
    return new String(all, (int) before, all.length - (int) before, StandardCharsets.UTF_8);
  }

  /**
   * The native log records written while action runs, one line each as "W/native(pid): text"
   * (priority letter, tag, process id, the record's first line without its newline).
   */
  public static List<String> logLinesDuring(Action action) throws Exception {
    List<String> lines = new ArrayList<>();
    for (String line : standardErrorDuring(action).split("\n")) {
      Matcher record = RECORD.matcher(line);
      if (record.matches()) {
        lines.add(record.group(2) + "/" + record.group(1) + "(" + record.group(3) + "): "
            + record.group(4));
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
