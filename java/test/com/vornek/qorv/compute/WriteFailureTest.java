package com.vornek.qorv.compute;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.io.IOException;
import java.io.InputStream;
import java.nio.ByteBuffer;
import java.nio.channels.FileChannel;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.TimeUnit;
import java.util.function.Consumer;
import java.util.stream.Collectors;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * The data file, phase file and map report writers replace their target whole or not at all, and
 * every failure (a bad path, a full disk, a failing device) is a QorvException.
 */
class WriteFailureTest {
  @TempDir Path dir;
  final List<AutoCloseable> open = new ArrayList<>();

  /** The three writers of one phased outbred data set, by what they write. */
  Map<String, Consumer<Path>> writers;

  Map<String, Consumer<Path>> writersOf(int numMarks, int padding) throws Exception {
    Path file = Files.writeString(dir.resolve("data" + numMarks + ".txt"),
        SimulatedData.text(SimulatedData.Kind.OUTBRED, numMarks, 60, 0.1, numMarks, padding));
    DataSet data = DataSet.read(file);
    open.add(data);
    Phasing phasing = Phasing.phase(data);
    open.add(0, phasing);
    List<String> order = new ArrayList<>();
    for (int i = 0; i < numMarks; i++) {
      order.add("m" + i + "x".repeat(padding));
    }
    Map<String, Consumer<Path>> w = new LinkedHashMap<>();
    w.put("data file", data::write);
    w.put("phase file", phasing::writePhaseFile);
    w.put("map report", p -> GeneticMap.writeReport(data, order, true, p));
    return w;
  }

  @BeforeEach
  void setUp() throws Exception {
    writers = writersOf(6, 0);
  }

  @AfterEach
  void tearDown() throws Exception {
    for (AutoCloseable c : open) {
      c.close();
    }
  }

  List<String> listing(Path d) throws IOException {
    try (Stream<Path> s = Files.list(d)) {
      return s.map(p -> p.getFileName().toString()).sorted().collect(Collectors.toList());
    }
  }

  @Test
  void badTargetsThrowAndLeaveNothingBehind() throws Exception {
    Files.writeString(dir.resolve("plain.txt"), "a file\n");
    Files.createDirectory(dir.resolve("sub"));
    Path readOnly = Files.createDirectory(dir.resolve("ro"));
    Files.setPosixFilePermissions(readOnly, PosixFilePermissions.fromString("r-xr-xr-x"));
    List<Path> targets = new ArrayList<>(List.of(dir.resolve("no/such/out.txt"),
        dir.resolve("plain.txt/out.txt"), dir.resolve("sub")));
    if (!Files.isWritable(readOnly)) { // root may write anywhere
      targets.add(readOnly.resolve("out.txt"));
    }
    List<String> before = listing(dir);
    for (Map.Entry<String, Consumer<Path>> w : writers.entrySet()) {
      for (Path target : targets) {
        QorvException e = assertThrows(QorvException.class, () -> w.getValue().accept(target), w.getKey());
        assertTrue(e.getMessage().contains(target.toString()), e.getMessage());
      }
    }
    assertEquals(before, listing(dir));
    assertEquals(List.of(), listing(dir.resolve("sub")));
    assertEquals(List.of(), listing(readOnly));
  }

  @Test
  void aWriteTheNativeCannotCompleteKeepsTheOldFile() throws Exception {
    Path target = Files.writeString(dir.resolve("report.tsv"), "old report\n");
    // A data set without markers has no marker to stand in for an unknown name: no report at all.
    Path empty = Files.writeString(dir.resolve("empty.txt"), "data type f2 intercross\n4 0\n");
    try (DataSet data = DataSet.read(empty)) {
      List<String> before = listing(dir);
      assertThrows(QorvException.class, () -> GeneticMap.writeReport(data, List.of("x"), false, target));
      assertEquals(before, listing(dir));
    }
    assertEquals("old report\n", Files.readString(target));
  }

  @Test
  void devFullFailsAndDevNullSucceedsWithoutReplacingTheDevice() throws Exception {
    Path full = Path.of("/dev/full");
    Path nul = Path.of("/dev/null");
    assumeTrue(Files.exists(full) && Files.exists(nul), "no /dev/full");
    for (Map.Entry<String, Consumer<Path>> w : writers.entrySet()) {
      QorvException e = assertThrows(QorvException.class, () -> w.getValue().accept(full), w.getKey());
      assertTrue(e.getMessage().contains("/dev/full"), e.getMessage());
      w.getValue().accept(nul);
    }
    assertFalse(Files.isRegularFile(full));
    assertFalse(Files.isRegularFile(nul));
  }

  @Test
  void aPipeIsWrittenDirectly() throws Exception {
    Path fifo = dir.resolve("fifo");
    Process mk = new ProcessBuilder("mkfifo", fifo.toString()).start();
    assumeTrue(mk.waitFor() == 0, "no mkfifo");
    for (Map.Entry<String, Consumer<Path>> w : writers.entrySet()) {
      Path plain = dir.resolve("plain");
      w.getValue().accept(plain);
      CompletableFuture<byte[]> read = CompletableFuture.supplyAsync(() -> {
        try (InputStream in = Files.newInputStream(fifo)) {
          return in.readAllBytes();
        } catch (IOException e) {
          throw new RuntimeException(e);
        }
      });
      w.getValue().accept(fifo);
      assertEquals(Files.readString(plain), new String(read.get(1, TimeUnit.MINUTES)), w.getKey());
      assertFalse(Files.isRegularFile(fifo));
    }
  }

  @Test
  void replacingKeepsTheFilesPermissionsAndLinks() throws Exception {
    for (Map.Entry<String, Consumer<Path>> w : writers.entrySet()) {
      Path target = Files.writeString(dir.resolve("target"), "old\n");
      Files.setPosixFilePermissions(target, PosixFilePermissions.fromString("rw-r-----"));
      w.getValue().accept(target);
      assertEquals("rw-r-----", PosixFilePermissions.toString(Files.getPosixFilePermissions(target)), w.getKey());
      String written = Files.readString(target);
      assertFalse(written.equals("old\n"));

      Path link = Files.createSymbolicLink(dir.resolve("link"), target);
      Files.writeString(target, "old\n");
      w.getValue().accept(link);
      assertTrue(Files.isSymbolicLink(link), w.getKey());
      assertEquals(written, Files.readString(target));
      Files.delete(link);
    }
  }

  /** Fills the file system of file with file until it is full, then frees free bytes again. */
  static void fill(Path file, int free) throws IOException {
    try (FileChannel ch = FileChannel.open(file, StandardOpenOption.CREATE_NEW, StandardOpenOption.WRITE)) {
      ByteBuffer block = ByteBuffer.allocate(4096);
      try {
        while (true) {
          block.clear();
          ch.write(block);
        }
      } catch (IOException full) {
        // the disk is full
      }
      long size = ch.size();
      ch.truncate(size - size % 4096 - free);
    }
  }

  @Test
  void aFullDiskKeepsEveryOldOutput() throws Exception {
    Path disk = Files.createDirectory(dir.resolve("disk"));
    Process mount;
    try {
      mount = new ProcessBuilder("mount", "-t", "tmpfs", "-o", "size=512k", "tmpfs", disk.toString())
          .redirectErrorStream(true).redirectOutput(ProcessBuilder.Redirect.DISCARD).start();
    } catch (IOException e) {
      mount = null;
    }
    assumeTrue(mount != null && mount.waitFor() == 0, "cannot mount a small file system here");
    try {
      Map<String, String> old = new LinkedHashMap<>();
      for (Map.Entry<String, Consumer<Path>> w : writers.entrySet()) {
        Path target = disk.resolve(w.getKey().replace(' ', '-'));
        w.getValue().accept(target);
        old.put(w.getKey(), Files.readString(target));
      }
      // Bigger outputs (about 6 KB each) than the 4 KB left: each would be cut short.
      Map<String, Consumer<Path>> bigger = writersOf(24, 200);
      fill(disk.resolve("filler"), 4096);
      List<String> before = listing(disk);
      for (Map.Entry<String, Consumer<Path>> w : bigger.entrySet()) {
        Path target = disk.resolve(w.getKey().replace(' ', '-'));
        QorvException e = assertThrows(QorvException.class, () -> w.getValue().accept(target), w.getKey());
        assertTrue(e.getMessage().contains(target.toString()), e.getMessage());
        assertEquals(old.get(w.getKey()), Files.readString(target), w.getKey());
      }
      assertEquals(before, listing(disk));

      // With room again the same writes succeed: the disk was the reason.
      Files.delete(disk.resolve("filler"));
      for (Map.Entry<String, Consumer<Path>> w : bigger.entrySet()) {
        Path target = disk.resolve(w.getKey().replace(' ', '-'));
        w.getValue().accept(target);
        assertTrue(Files.size(target) > 4096, w.getKey());
      }
    } finally {
      new ProcessBuilder("umount", disk.toString()).start().waitFor();
    }
  }
}
