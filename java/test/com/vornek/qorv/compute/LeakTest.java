package com.vornek.qorv.compute;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * A thousand cycles of read, two-point matrix, phasing, maps, order file and release leave the
 * resident memory of the process where it was after the first cycles. The child JVM has a fixed,
 * pre-touched heap, so the Java side does not move the figure.
 */
class LeakTest {
  @TempDir Path dir;

  @Test
  void residentMemoryStaysFlatOverAThousandCycles() throws Exception {
    ChildJvm run = ChildJvm.runWith(List.of("-cp", ChildJvm.testClassPath(),
        "-Djava.library.path=" + System.getProperty("java.library.path"),
        "-Xms96m", "-Xmx96m", "-XX:+AlwaysPreTouch", "-XX:+UseSerialGC"), LeakProbe.class, dir.toString());
    assertEquals(0, run.exitCode, run.stderr);
    // The cycles run under -Xcheck:jni: not one complaint about the natives' JNI use either
    // (its warnings are in upper case, the library's own in mixed case).
    String both = run.stdout + run.stderr;
    assertFalse(both.contains("WARNING") || both.contains("FATAL ERROR"), both);
    List<Long> rss = new ArrayList<>();
    List<Long> control = new ArrayList<>();
    for (String line : run.stdout.split("\n")) {
      String[] f = line.split(" ");
      if (f[0].equals("rss")) {
        rss.add(Long.parseLong(f[2]));
      } else if (f[0].equals("control")) {
        control.add(Long.parseLong(f[1]));
      }
    }
    assertEquals(2, rss.size(), run.stdout);
    assertEquals(2, control.size(), run.stdout);
    long cycles = LeakProbe.CYCLES - LeakProbe.WARMUP;
    long leakOfConcernKb = cycles * LeakProbe.CONTROL_BYTES / 1024;
    long grown = rss.get(1) - rss.get(0);
    long controlGrown = control.get(1) - control.get(0);
    String figures = "RSS after warm-up " + rss.get(0) + " KB, after " + LeakProbe.CYCLES + " cycles " + rss.get(1)
        + " KB; control grew " + controlGrown + " KB";
    // The measurement must see 16 KB left behind per cycle ...
    assertTrue(controlGrown > leakOfConcernKb * 3 / 4, figures);
    // ... and the library must leave behind far less than that.
    assertTrue(grown < leakOfConcernKb / 4, figures);
  }
}
