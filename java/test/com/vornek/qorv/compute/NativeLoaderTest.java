package com.vornek.qorv.compute;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;

import java.io.InputStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import java.util.stream.Collectors;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/** The bundled library is extracted once per content and shared by later JVMs. */
class NativeLoaderTest {
  @TempDir Path tmp;
  @TempDir Path noLibrary;

  /** A child JVM that can only load the copy inside the jar, extracting it under tmp. */
  ChildJvm loadBundled(Path data) throws Exception {
    ChildJvm run = ChildJvm.runWith(List.of("-cp", ChildJvm.testClassPath(),
        "-Djava.library.path=" + noLibrary, "-Djava.io.tmpdir=" + tmp), DataSetProbe.class, "read", data.toString());
    assertEquals(0, run.exitCode, run.stderr);
    assertEquals("markers 3\n", run.stdout);
    return run;
  }

  List<Path> filesUnder(Path dir) throws Exception {
    try (Stream<Path> all = Files.walk(dir)) {
      return all.filter(Files::isRegularFile).collect(Collectors.toList());
    }
  }

  static byte[] bundled() throws Exception {
    try (InputStream in = NativeLoader.class.getResourceAsStream("native/libQorvJni.so")) {
      assertNotNull(in, "the test runs against the jar");
      return in.readAllBytes();
    }
  }

  @Test
  void twoJvmsShareOneExtractedCopyAndADamagedCopyIsReplaced() throws Exception {
    Path data = noLibrary.resolve("in.txt");
    Files.writeString(data, DataSetTest.WORKED_EXAMPLE);
    loadBundled(data);
    List<Path> first = filesUnder(tmp);
    assertEquals(1, first.size(), first.toString());
    Path lib = first.get(0);
    assertEquals("libQorvJni.so", lib.getFileName().toString());
    String folder = lib.getParent().getFileName().toString();
    assertEquals(tmp, lib.getParent().getParent());
    assertEquals(true, folder.matches("qorv-[0-9][^-]*-[0-9a-f]{16}"), folder);
    assertArrayEquals(bundled(), Files.readAllBytes(lib));
    Object inode = Files.readAttributes(lib, "unix:ino").get("ino");

    loadBundled(data);
    assertEquals(first, filesUnder(tmp));
    assertEquals(inode, Files.readAttributes(lib, "unix:ino").get("ino"), "the copy was reused, not rewritten");

    // A copy that no longer matches (an interrupted disk, a tampered file) is replaced whole.
    Files.write(lib, new byte[] {1, 2, 3});
    loadBundled(data);
    assertEquals(first, filesUnder(tmp));
    assertArrayEquals(bundled(), Files.readAllBytes(lib));
  }
}
