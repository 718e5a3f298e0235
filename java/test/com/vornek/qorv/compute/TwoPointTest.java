package com.vornek.qorv.compute;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

class TwoPointTest {
  @TempDir Path dir;

  private static final double KOSAMBI_02 = 25 * Math.log(1.4 / 0.6);
  private static final double LOD_20_OF_100 = 80 * Math.log10(1.6) + 20 * Math.log10(0.4);

  /** A backcross file with one line per marker, observations given as strings of A, H and -. */
  private Path backcross(String fileName, String... rows) throws IOException {
    StringBuilder text = new StringBuilder("data type f2 backcross\n");
    int numInds = rows.length == 0 ? 4 : rows[0].length();
    text.append(numInds).append(' ').append(rows.length).append('\n');
    for (int i = 0; i < rows.length; i++) {
      text.append("*m").append(i).append(' ').append(rows[i]).append('\n');
    }
    Path file = dir.resolve(fileName);
    Files.writeString(file, text.toString(), StandardCharsets.US_ASCII);
    return file;
  }

  /** `count` individuals alternating A and H, and a partner that differs in the first `recombinants`. */
  private static String[] pair(int count, int recombinants) {
    StringBuilder a = new StringBuilder();
    StringBuilder b = new StringBuilder();
    for (int i = 0; i < count; i++) {
      char g = i % 2 == 0 ? 'A' : 'H';
      a.append(g);
      b.append(i < recombinants ? (g == 'A' ? 'H' : 'A') : g);
    }
    return new String[] {a.toString(), b.toString()};
  }

  @Test
  void backcrossPairWithTwentyRecombinants() throws IOException {
    try (DataSet data = DataSet.read(backcross("bc.txt", pair(100, 20)))) {
      TwoPointMatrix mx = TwoPointMatrix.compute(data);
      assertEquals(List.of("m0", "m1"), mx.names());
      assertEquals(LOD_20_OF_100, mx.lod(1, 0), 1e-9);
      assertEquals(8.3708, mx.lod(0, 1), 5e-5);
      assertEquals(KOSAMBI_02, mx.distance(0, 1), 1e-9);
      assertThrows(IllegalArgumentException.class, () -> mx.lod(1, 1));
      assertThrows(IndexOutOfBoundsException.class, () -> mx.distance(0, 2));
    }
  }

  @Test
  void uninformativeAndUnlinkedPairs() throws IOException {
    String[] half = pair(100, 50);
    String[] opposite = pair(100, 70);
    String missing = "-".repeat(100);
    try (DataSet data = DataSet.read(backcross("mix.txt", half[0], half[1], missing, opposite[1]))) {
      TwoPointMatrix mx = TwoPointMatrix.compute(data);
      assertEquals(4, mx.size());
      // Free recombination, and more recombinants than not: both capped.
      assertEquals(300.0, mx.distance(0, 1));
      assertEquals(300.0, mx.distance(0, 3));
      assertTrue(mx.lod(0, 3) > 3, "opposite phase is still linkage: " + mx.lod(0, 3));
      // No informative individual: LOD 0 at the start value 0.2.
      for (int j : new int[] {0, 1, 3}) {
        assertEquals(0.0, mx.lod(2, j));
        assertEquals(21.18, mx.distance(2, j), 0.005);
      }
    }
  }

  @Test
  void oneMarkerAndNoMarkers() throws IOException {
    try (DataSet data = DataSet.read(backcross("one.txt", "AH-A"))) {
      String[] names = new String[1];
      double[][] lods = new double[1][];
      double[][] dists = new double[1][];
      data.natives().compute2PtsNative(data.handle(), names, lods, dists);
      assertEquals("m0", names[0]);
      assertEquals(0, lods[0].length);
      assertEquals(0, dists[0].length);
    }
    try (DataSet data = DataSet.read(backcross("none.txt"))) {
      assertEquals(0, TwoPointMatrix.compute(data).size());
      // Nothing is written into the caller's arrays.
      String[] names = {"keep"};
      double[] row = {1.5};
      double[][] lods = {row};
      double[][] dists = {row};
      data.natives().compute2PtsNative(data.handle(), names, lods, dists);
      assertEquals("keep", names[0]);
      assertTrue(lods[0] == row && dists[0] == row);
    }
  }

  @Test
  void shortOrNullOuterArraysGetWhatFits() throws IOException {
    String[] p = pair(10, 2);
    try (DataSet data = DataSet.read(backcross("short.txt", p[0], p[1], p[0]))) {
      Pedigree natives = data.natives();
      String[] names = new String[2];
      double[][] lods = new double[3][];
      double[][] dists = new double[1][];
      natives.compute2PtsNative(data.handle(), names, lods, dists);
      assertArrayEquals(new String[] {"m0", "m1"}, names);
      assertEquals(2, lods[2].length);
      assertEquals(0, dists[0].length);

      String[] more = new String[3];
      natives.compute2PtsNative(data.handle(), more, null, null);
      assertArrayEquals(new String[] {"m0", "m1", "m2"}, more);
      double[][] onlyLods = new double[3][];
      natives.compute2PtsNative(data.handle(), null, onlyLods, new double[0][]);
      assertEquals(1, onlyLods[1].length);
      // Handle 0 names no data set: nothing is touched.
      String[] untouched = new String[3];
      natives.compute2PtsNative(0, untouched, new double[3][], new double[3][]);
      assertNull(untouched[0]);
    }
  }

  /**
   * Runs {@link Child} in a new JVM with -Xcheck:jni; its stdout and stderr as two strings.
   */
  private List<String> runChild(String... args) throws IOException, InterruptedException {
    return runChild(List.of(), List.of(), args);
  }

  /** The same, the command after `launcher` (e.g. taskset) and with further JVM options. */
  private List<String> runChild(List<String> launcher, List<String> jvmOptions, String... args)
      throws IOException, InterruptedException {
    String java = System.getProperty("java.home") + "/bin/java";
    String classPath = System.getProperty("qorv.test.jar") + ":" + System.getProperty("qorv.test.classes");
    List<String> command = new ArrayList<>(launcher);
    command.addAll(List.of(java, "-Xcheck:jni"));
    command.addAll(jvmOptions);
    command.addAll(List.of("-Djava.library.path=" + System.getProperty("java.library.path"), "-cp", classPath,
        Child.class.getName()));
    command.addAll(List.of(args));
    Path out = dir.resolve("child.out");
    Path err = dir.resolve("child.err");
    Process child = new ProcessBuilder(command).redirectOutput(out.toFile()).redirectError(err.toFile()).start();
    assertTrue(child.waitFor(120, TimeUnit.SECONDS), "child JVM did not finish");
    assertEquals(0, child.exitValue(), () -> "child failed: " + read(err));
    return List.of(read(out), read(err));
  }

  private static String read(Path file) {
    try {
      return Files.readString(file, StandardCharsets.UTF_8);
    } catch (IOException e) {
      return "";
    }
  }

  @Test
  void errorLinesForBadArguments() throws Exception {
    String[] p = pair(10, 2);
    Path file = backcross("bad.txt", p[0], p[1], p[0]);
    List<String> io = runChild("bad", file.toString());
    assertEquals("names 2, lods 3, dists -\n", io.get(0));
    assertEquals("Error: names array holds 2 elements, fewer than the 3 markers\n"
        + "Error: no distance array given for 3 markers\n"
        + "Error: no data set for the two-point analysis\n", io.get(1));
  }

  /** Thousands of local references per call must not pile up: -Xcheck:jni warns on stdout. */
  @Test
  void manyMarkersReleaseTheirLocalReferences() throws Exception {
    String[] rows = new String[300];
    for (int i = 0; i < rows.length; i++) {
      rows[i] = pair(8, i % 8)[1];
    }
    Path file = backcross("many.txt", rows);
    List<String> io = runChild("full", file.toString());
    assertEquals("300 markers\n", io.get(0));
    assertEquals("", io.get(1));
  }

  /**
   * The rows are stored by the threads that estimate them: on every core they must be exactly the rows
   * of a JVM held to one CPU, where the calling thread does it all.
   */
  @Test
  void rowsFromManyThreadsAreTheOneThreadRows() throws Exception {
    Path taskset = Path.of("/usr/bin/taskset");
    assumeTrue(Files.isExecutable(taskset), "no taskset to hold a JVM to one CPU");
    assumeTrue(Runtime.getRuntime().availableProcessors() > 1, "only one CPU here");
    Path file = dir.resolve("outbred.txt");
    Files.writeString(file, SimulatedData.text(SimulatedData.Kind.OUTBRED, 400, 60, 0.05, 11, 0));
    String cpu = Files.readAllLines(Path.of("/proc/self/status")).stream()
        .filter(l -> l.startsWith("Cpus_allowed_list:")).findFirst().orElseThrow()
        .replaceFirst("^Cpus_allowed_list:\\s*", "").split("[-,]")[0];
    List<String> one = runChild(List.of(taskset.toString(), "-c", cpu), List.of(), "matrix", file.toString());
    assertEquals("", one.get(1));
    assertTrue(one.get(0).startsWith("1 CPU\n"), one.get(0).lines().findFirst().orElse(""));
    Pedigree natives = new Pedigree();
    long handle = natives.readPedigreeFile(file.toString());
    try {
      assertEquals(one.get(0).substring("1 CPU\n".length()), Child.matrix(natives, handle));
    } finally {
      natives.freePed(handle);
    }
  }

  /**
   * Rows that Java cannot hold fail on the threads that make them: one error line, no exception left
   * pending on any thread (-Xcheck:jni), and the next request runs as ever.
   */
  @Test
  void rowsBeyondTheHeapStopTheRequestWithOneErrorLine() throws Exception {
    String[] rows = new String[3000];
    for (int i = 0; i < rows.length; i++) {
      rows[i] = pair(8, i % 8)[1];
    }
    Path big = backcross("big.txt", rows); // 72 MB of rows
    String[] p = pair(10, 2);
    Path small = backcross("small.txt", p[0], p[1], p[0]);
    List<String> io = runChild(List.of(), List.of("-Xmx16m"), "tight", big.toString(), small.toString());
    assertEquals("stopped\nthen 3 markers\n", io.get(0));
    assertEquals("Error: Java could not hold the two-point results\n", io.get(1));
  }

  /** Child JVM: runs one request and prints what it got, so the parent can check its output streams. */
  static final class Child {
    public static void main(String[] args) {
      Pedigree natives = new Pedigree();
      long handle = natives.readPedigreeFile(args[1]);
      if (args[0].equals("full")) {
        int n = natives.getNumMarkers(handle);
        String[] names = new String[n];
        double[][] lods = new double[n][];
        double[][] dists = new double[n][];
        natives.compute2PtsNative(handle, names, lods, dists);
        System.out.print((dists[n - 1].length + 1) + " markers\n");
      } else if (args[0].equals("matrix")) {
        int cpus = Runtime.getRuntime().availableProcessors();
        System.out.print(cpus + (cpus == 1 ? " CPU\n" : " CPUs\n") + matrix(natives, handle));
      } else if (args[0].equals("tight")) {
        int n = natives.getNumMarkers(handle);
        double[][] lods = new double[n][];
        natives.compute2PtsNative(handle, new String[n], lods, new double[n][]);
        boolean complete = lods[n - 1] != null;
        lods = null;
        System.out.print(complete ? "complete\n" : "stopped\n");
        long again = natives.readPedigreeFile(args[2]);
        int m = natives.getNumMarkers(again);
        double[][] dists = new double[m][];
        natives.compute2PtsNative(again, new String[m], new double[m][], dists);
        System.out.print("then " + (dists[m - 1].length + 1) + " markers\n");
        natives.freePed(again);
      } else {
        String[] names = new String[2];
        double[][] lods = new double[3][];
        natives.compute2PtsNative(handle, names, lods, null);
        natives.compute2PtsNative(0, names, lods, null);
        System.out.print("names " + count(names) + ", lods " + count(lods) + ", dists -\n");
      }
      natives.freePed(handle);
    }

    /** Every name and row of the data set, as exact text (Double.toString round-trips). */
    static String matrix(Pedigree natives, long handle) {
      int n = natives.getNumMarkers(handle);
      String[] names = new String[n];
      double[][] lods = new double[n][];
      double[][] dists = new double[n][];
      natives.compute2PtsNative(handle, names, lods, dists);
      return Arrays.toString(names) + "\n" + Arrays.deepToString(lods) + "\n" + Arrays.deepToString(dists) + "\n";
    }

    private static int count(Object[] filled) {
      int n = 0;
      for (Object o : filled) {
        n += o == null ? 0 : 1;
      }
      return n;
    }
  }
}
