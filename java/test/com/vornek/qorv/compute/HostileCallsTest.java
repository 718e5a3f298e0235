package com.vornek.qorv.compute;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeFalse;

import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.stream.Stream;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.DynamicTest;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.TestFactory;
import org.junit.jupiter.api.io.TempDir;

/**
 * The natives called the way no careful caller would (handle 0, nulls, short arrays, names that are
 * not UTF-8 text, unknown request types), in one child JVM under -Xcheck:jni: the JVM survives, no
 * Java exception escapes, every call gives its failure value and writes its line on stderr.
 */
class HostileCallsTest {
  @TempDir static Path dir;

  static int exitCode;
  static String stdout;
  static String stderr;
  static final Map<String, String> results = new HashMap<>();
  static final Map<String, String> messages = new HashMap<>();

  @BeforeAll
  static void runTheTable() throws Exception {
    List<String> command = new ArrayList<>(List.of(Path.of(System.getProperty("java.home"), "bin", "java").toString(),
        "-Xcheck:jni", "-cp", ChildJvm.testClassPath(),
        "-Djava.library.path=" + System.getProperty("java.library.path"),
        HostileCallsProbe.class.getName(), dir.toString()));
    Path out = dir.resolve("probe.out");
    Path err = dir.resolve("probe.err");
    ProcessBuilder pb = new ProcessBuilder(command).redirectOutput(out.toFile()).redirectError(err.toFile());
    pb.environment().put("LC_ALL", "C.UTF-8"); // file names with any character, as on a user's desktop
    exitCode = pb.start().waitFor();
    stdout = Files.readString(out, StandardCharsets.ISO_8859_1);
    stderr = Files.readString(err, StandardCharsets.ISO_8859_1);
    for (String line : stdout.split("\n")) {
      int tab = line.indexOf('\t');
      if (tab > 0) {
        results.put(line.substring(0, tab), line.substring(tab + 1));
      }
    }
    String current = null;
    StringBuilder text = new StringBuilder();
    for (String line : stderr.split("\n", -1)) {
      if (line.startsWith("@@case ")) {
        current = line.substring(7);
        text.setLength(0);
      } else if (line.equals("@@end") && current != null) {
        messages.put(current, text.toString());
        current = null;
      } else if (current != null) {
        text.append(line).append('\n');
      }
    }
  }

  @Test
  void theJvmSurvivesEveryCallAndCheckedJniRaisesNothing() {
    assertEquals(0, exitCode, stderr);
    assertTrue(stdout.endsWith("@@done\n"), stdout);
    for (String stream : new String[] {stdout, stderr}) {
      // Checked JNI writes "WARNING..." and "FATAL ERROR..."; the library's warnings are "Warning: ".
      assertFalse(stream.contains("WARNING"), stream);
      assertFalse(stream.contains("FATAL ERROR"), stream);
    }
  }

  @TestFactory
  Stream<DynamicTest> everyHostileCallFailsCleanly() {
    return HostileCallsProbe.table().stream().map(c -> DynamicTest.dynamicTest(c.name, () -> {
      String result = results.get(c.name);
      assertNotNull(result, "no result: the JVM died at this call?\n" + stderr);
      assumeFalse(result.startsWith("skip:"), result);
      assertEquals(HostileCallsProbe.escape(c.expected), result);
      String said = messages.get(c.name);
      assertNotNull(said, stderr);
      if (c.message == null) {
        assertEquals("", said, "nothing is wrong with this call");
      } else {
        assertTrue(said.contains(c.message), "expected \"" + c.message + "\" in:\n" + said);
      }
    }));
  }
}
