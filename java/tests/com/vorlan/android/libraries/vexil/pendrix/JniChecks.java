package com.vorlan.android.libraries.vexil.pendrix;

import static org.junit.Assert.assertEquals;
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

  /** Bytes that do not parse as AnnotatorParams: nativeNew logs a warning and returns 0. */
  private static final byte[] UNPARSABLE = {(byte) 0xFF, (byte) 0xFF, (byte) 0xFF};

  /**
   * The native log records written while action runs, one line each as "W/native(pid): text"
   * (priority letter, tag, process id, the record's first line without its newline).
   *
   * <p>A reading that finds no record would let every check of the lines pass, so the reading
   * proves itself: after the action, a record known to be written (nativeNew's warning for
   * parameters that do not parse) must be read back from this process, or the capture fails.
   * It is not among the lines returned. (Other threads may still write records after it, so
   * it need not be the last one.)
   */
  public static List<String> logLinesDuring(Action action) throws Exception {
    String added = standardErrorDuring(() -> {
      action.run();
      assertEquals("handle for parameters that do not parse", 0L, Pendrix.nativeNew(UNPARSABLE));
    });
    List<String> lines = new ArrayList<>();
    for (String line : added.split("\n")) {
      Matcher record = RECORD.matcher(line);
      if (record.matches()) {
        lines.add(record.group(2) + "/" + record.group(1) + "(" + record.group(3) + "): "
            + record.group(4));
      }
    }
    String marker = "W/native(" + ProcessHandle.current().pid() + "): pendrix_jni.cc:";
    int proof = -1;
    for (int i = lines.size() - 1; i >= 0 && proof < 0; --i) {
      String line = lines.get(i);
      if (line.startsWith(marker) && line.endsWith(" Failed to parse AnnotatorParams.")) {
        proof = i;
      }
    }
    if (proof < 0) {
      throw new AssertionError("the native log's records are not read back: nativeNew's warning "
          + "for parameters that do not parse was not read; has the log line format changed? "
          + "Records read: " + lines + "; standard error written (from its start): "
          + added.substring(0, Math.min(added.length(), 2000)));
    }
    lines.remove(proof);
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
