package com.vornek.qorv.compute;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Random;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

class MapRequestTest {
  private static final double UNSET = -1;

  @TempDir Path dir;
  private final Pedigree natives = new Pedigree();
  private final List<Long> handles = new ArrayList<>();

  /**
   * A simulated data file. Along the true order t0, t1, ... each parent's transmitted homologue switches
   * between neighbours with probability thetaMoth (mother) or thetaFath (father), from a fixed seed. A
   * backcross shows the mother's homologue only (A or H); otherwise the file is an intercross file whose
   * observations name the single inheritance state (1, 2, 4, 8), so both parents are seen. The markers
   * are written in the order of stored (true positions).
   */
  private Path simulated(String fileName, boolean backcross, int numInds, double thetaMoth, double thetaFath,
      int... stored) throws IOException {
    Random random = new Random(20240611L);
    int n = stored.length;
    int[][] state = new int[n][numInds];
    for (int j = 0; j < numInds; j++) {
      int m = random.nextInt(2);
      int p = random.nextInt(2);
      for (int i = 0; i < n; i++) {
        if (i > 0 && random.nextDouble() < thetaMoth) {
          m ^= 1;
        }
        if (i > 0 && random.nextDouble() < thetaFath) {
          p ^= 1;
        }
        state[i][j] = m + 2 * p;
      }
    }
    StringBuilder text =
        new StringBuilder(backcross ? "data type f2 backcross\n" : "data type f2 intercross\n");
    text.append(numInds).append(' ').append(n).append('\n');
    for (int pos : stored) {
      text.append("t").append(pos).append(' ');
      for (int j = 0; j < numInds; j++) {
        int s = state[pos][j];
        text.append(backcross ? ((s & 1) == 0 ? 'A' : 'H') : "1248".charAt(s));
      }
      text.append('\n');
    }
    Path file = dir.resolve(fileName);
    Files.writeString(file, text.toString(), StandardCharsets.US_ASCII);
    return file;
  }

  private long read(Path file) {
    long h = natives.readPedigreeFile(file.toString());
    assertNotEquals(0L, h, "data file must read");
    handles.add(h);
    return h;
  }

  @BeforeEach
  void noHandles() {
    handles.clear();
  }

  @AfterEach
  void release() {
    for (long h : handles) {
      natives.freePed(h);
    }
  }

  private static double[] unset(int length) {
    double[] a = new double[length];
    Arrays.fill(a, UNSET);
    return a;
  }

  /** The arrays of one makeMapNative call, two elements longer than the request needs. */
  private static final class Call {
    final String[] names;
    final double[] distsMoth;
    final double[] distsFath;
    final double[] errorsMoth;
    final double[] errorsFath;

    Call(String... names) {
      this.names = names.clone();
      distsMoth = unset(names.length + 1);
      distsFath = unset(names.length + 1);
      errorsMoth = unset(names.length + 2);
      errorsFath = unset(names.length + 2);
    }

    Call run(Pedigree p, long h, boolean split, int type) {
      p.makeMapNative(h, names, split, distsMoth, distsFath, errorsMoth, errorsFath, type);
      return this;
    }
  }

  private static List<Integer> positions(String[] names) {
    List<Integer> pos = new ArrayList<>();
    for (String name : names) {
      pos.add(Integer.parseInt(name.substring(1)));
    }
    return pos;
  }

  private static boolean isTrueOrder(List<Integer> pos) {
    boolean forwards = true;
    boolean backwards = true;
    for (int i = 0; i < pos.size(); i++) {
      forwards &= pos.get(i) == i;
      backwards &= pos.get(i) == pos.size() - 1 - i;
    }
    return forwards || backwards;
  }

  @Test
  void evaluateFillsWhatTheOrderNeedsAndKeepsTheNames() throws Exception {
    long h = read(simulated("bc.txt", true, 60, 0.1, 0.1, 0, 1, 2, 3));
    Call c = new Call("t2", "t0", "t1").run(natives, h, false, 0);
    assertArrayEquals(new String[] {"t2", "t0", "t1"}, c.names);
    for (int i = 0; i < 3; i++) {
      assertTrue(c.errorsMoth[i] >= 0 && c.errorsMoth[i] <= 1, "error rate " + i);
    }
    for (int i = 0; i < 2; i++) {
      assertTrue(c.distsMoth[i] > 0 && c.distsMoth[i] <= 300, "distance " + i);
    }
    assertEquals(UNSET, c.errorsMoth[3]);
    assertEquals(UNSET, c.errorsFath[4]);
    assertEquals(UNSET, c.distsMoth[2]);
    assertEquals(UNSET, c.distsFath[3]);
    assertArrayEquals(c.distsMoth, c.distsFath);
    assertArrayEquals(c.errorsMoth, c.errorsFath);

    Call one = new Call("t3").run(natives, h, true, 0);
    assertEquals(0, one.errorsMoth[0]);
    assertEquals(0, one.errorsFath[0]);
    assertEquals(UNSET, one.errorsMoth[1]);
    assertArrayEquals(unset(2), one.distsMoth);
    assertArrayEquals(unset(2), one.distsFath);
  }

  @Test
  void splitSeparatesTheParentsAndSharedDoesNot() throws Exception {
    long h = read(simulated("known.txt", false, 80, 0.06, 0.24, 0, 1, 2, 3, 4));
    String[] order = {"t0", "t1", "t2", "t3", "t4"};
    Call split = new Call(order).run(natives, h, true, 0);
    Call shared = new Call(order).run(natives, h, false, 0);
    double moth = 0;
    double fath = 0;
    for (int i = 0; i < 4; i++) {
      moth += split.distsMoth[i];
      fath += split.distsFath[i];
    }
    assertTrue(fath > 2 * moth, "paternal " + fath + " maternal " + moth);
    assertArrayEquals(shared.distsMoth, shared.distsFath);
    assertArrayEquals(shared.errorsMoth, shared.errorsFath);
  }

  @Test
  void buildReturnsTheGeneratedOrder() throws Exception {
    long h = read(simulated("seven.txt", true, 100, 0.08, 0.08, 3, 6, 0, 5, 1, 4, 2));
    Call c = new Call("t3", "t6", "t0", "t5", "t1", "t4", "t2").run(natives, h, false, 1);
    assertTrue(isTrueOrder(positions(c.names)), Arrays.toString(c.names));
    for (int i = 0; i < 6; i++) {
      assertTrue(c.distsMoth[i] > 0, "distance " + i);
    }
    assertEquals(UNSET, c.distsMoth[6]);
  }

  @Test
  void shortListsAreNotSearchedAndImproveKeepsTheMarkers() throws Exception {
    long h = read(simulated("bc.txt", true, 60, 0.1, 0.1, 0, 1, 2, 3, 4, 5));
    Call built = new Call("t1", "t2", "t0").run(natives, h, true, 1);
    Call improved = new Call("t1", "t2", "t0").run(natives, h, true, 2);
    assertArrayEquals(built.names, improved.names);
    assertArrayEquals(built.distsMoth, improved.distsMoth);
    assertArrayEquals(built.errorsFath, improved.errorsFath);

    Call six = new Call("t4", "t1", "t5", "t0", "t2", "t3").run(natives, h, false, 2);
    String[] sorted = six.names.clone();
    Arrays.sort(sorted);
    assertArrayEquals(new String[] {"t0", "t1", "t2", "t3", "t4", "t5"}, sorted);
  }

  @Test
  void orderFilesWithHeaderRepeatsAndUnknownNames() throws Exception {
    long h = read(simulated("bc.txt", true, 20, 0.1, 0.1, 0, 1, 2));
    Path header = dir.resolve("header.txt");
    Files.writeString(header, "name\tcM\nt2 0.0\n  t0\n*t1\n");
    assertArrayEquals(new String[] {"t2", "t0", "t1"}, natives.getOrderNative(h, header.toString()));
    Path repeats = dir.resolve("repeats.txt");
    Files.writeString(repeats, "t1\nt0\nt1\n");
    assertArrayEquals(new String[] {"t1", "t0", "t1"}, natives.getOrderNative(h, repeats.toString()));

    Path unknown = dir.resolve("unknown.txt");
    Files.writeString(unknown, "T1\nx\n");
    Path data = dir.resolve("bc.txt");
    ChildJvm run = ChildJvm.run(Probe.class, "order", data.toString(), unknown.toString());
    assertEquals("order null\ndone\n", run.stdout);
    assertEquals("Couldn't find marker with name T1\nCouldn't find marker with name x\n"
        + "Couldn't find any markers\nCouldn't read order file\n", run.stderr);

    Path missing = dir.resolve("missing.txt");
    run = ChildJvm.run(Probe.class, "order", data.toString(), missing.toString());
    assertEquals("order null\ndone\n", run.stdout);
    assertEquals("Could not open " + missing + " for reading\nCouldn't read order file\n", run.stderr);
  }

  @Test
  void unknownNamesAndBadTypesAsTheCallerSeesThem() throws Exception {
    Path data = simulated("bc.txt", true, 40, 0.1, 0.1, 2, 0, 1, 3);  // the first marker is t2
    ChildJvm run = ChildJvm.run(Probe.class, "make", data.toString(), "0", "false", "t0,zz,t1", "3", "2");
    assertEquals(0, run.exitCode, run.stderr);
    assertEquals("Couldn't find marker zz\n", run.stderr);
    assertTrue(run.stdout.startsWith("names [t0, zz, t1]\n"), run.stdout);

    run = ChildJvm.run(Probe.class, "make", data.toString(), "1", "false", "t0,zz,t1", "3", "2");
    assertEquals("Couldn't find marker zz\n", run.stderr);
    String names = run.stdout.substring(0, run.stdout.indexOf('\n'));
    assertTrue(names.contains("t2") && !names.contains("zz"), names);

    run = ChildJvm.run(Probe.class, "make", data.toString(), "5", "true", "t3,nope", "2", "1");
    assertEquals("Couldn't find marker nope\nBad make map type\n", run.stderr);
    assertEquals("names [t3, t2]\nerrorsMoth [-1.0, -1.0]\nerrorsFath [-1.0, -1.0]\n"
        + "distsMoth [-1.0]\ndistsFath [-1.0]\ndone\n", run.stdout);
  }

  @Test
  void reportFileAndUnwritablePaths() throws Exception {
    Path data = simulated("bc.txt", true, 40, 0.1, 0.1, 0, 1, 2, 3);
    long h = read(data);
    Path report = dir.resolve("map.txt");
    Files.writeString(report, "old contents that must go\n".repeat(20));
    natives.writeMapNative(h, new String[] {"t0", "t1", "t2", "t3"}, false, report.toString());
    List<String> lines = Files.readAllLines(report);
    assertEquals(5, lines.size());
    assertEquals("name          \tpos\tdist\terror", lines.get(0));
    assertTrue(lines.get(1).startsWith("t0            \t0.0\t"), lines.get(1));
    assertTrue(lines.get(4).contains("\t--\t"), lines.get(4));

    Path nowhere = dir.resolve("no/such/dir/map.txt");
    ChildJvm run = ChildJvm.run(Probe.class, "report", data.toString(), "true", "t0,t1", nowhere.toString());
    assertEquals("done\n", run.stdout);
    assertEquals("Couldn't open " + nowhere + "\n", run.stderr);
    assertFalse(Files.exists(nowhere.getParent()));
  }

  /** Null or short arrays, null strings and handle 0: an error line, no exception, nothing overrun. */
  @Test
  void badArgumentsAreReportedAndNothingIsWrittenPastAnArray() throws Exception {
    String data = simulated("bc.txt", true, 30, 0.1, 0.1, 0, 1, 2).toString();
    String[][] cases = {
        {"make", data, "0", "false", "null", "3", "2"},
        {"make", data, "0", "false", "t0,@null,t2", "3", "2"},
        {"make", data, "1", "false", "t0,t1,t2", "2", "2"},
        {"make", data, "2", "true", "t0,t1,t2", "3", "null"},
        {"make", data, "0", "false", "", "3", "2"},
        {"make", "0", "1", "false", "t0,t1", "2", "1"},
        {"order", data, "null"},
        {"order", "0", data},
        {"report", data, "false", "t0,t1", "null"},
        {"report", "0", "false", "t0,t1", dir.resolve("r.txt").toString()},
    };
    for (String[] args : cases) {
      ChildJvm run = ChildJvm.run(Probe.class, args);
      String what = String.join(" ", args);
      assertEquals(0, run.exitCode, what + ": " + run.stderr);
      assertTrue(run.stdout.endsWith("done\n"), what + ": " + run.stdout);
      assertTrue(run.stderr.startsWith("Error: "), what + ": " + run.stderr);
      assertFalse(run.stderr.contains("Exception") || run.stderr.contains("WARNING"),
          what + ": " + run.stderr);
      if (args[0].equals("make")) {
        assertFalse(run.stdout.contains("0.0"), what + ": nothing computed was written: " + run.stdout);
      }
    }
    assertFalse(Files.exists(dir.resolve("r.txt")));
  }

  @Test
  void wrapperBuildsEvaluatesAndWritesReports() throws Exception {
    Path file = simulated("seven.txt", true, 100, 0.08, 0.08, 3, 6, 0, 5, 1, 4, 2);
    try (DataSet data = DataSet.read(file)) {
      GeneticMap built = GeneticMap.build(data, List.of("t3", "t6", "t0", "t5", "t1", "t4", "t2"), false);
      assertTrue(isTrueOrder(positions(built.markers().toArray(new String[0]))), built.markers().toString());
      assertEquals(7, built.size());
      assertFalse(built.isSplit());
      assertEquals(built.lengthMoth(), built.lengthFath());

      GeneticMap again = GeneticMap.evaluate(data, built.markers(), false);
      assertEquals(built.markers(), again.markers());
      for (int i = 0; i < 6; i++) {
        assertTrue(again.distanceMoth(i) > 0);
      }
      assertThrows(IndexOutOfBoundsException.class, () -> again.distanceMoth(6));

      GeneticMap improved = GeneticMap.improve(data, List.of("t0", "t2", "t1", "t3"), true);
      assertEquals(4, improved.size());
      assertTrue(improved.isSplit());

      Path report = dir.resolve("report.txt");
      built.writeReport(report);
      assertEquals(8, Files.readAllLines(report).size());
      assertThrows(QorvException.class, () -> built.writeReport(dir.resolve("no/dir/report.txt")));

      Path order = dir.resolve("order.txt");
      Files.writeString(order, "name\n" + String.join("\n", built.markers()) + "\n");
      assertEquals(built.markers(), GeneticMap.readOrder(data, order));
      Files.writeString(order, "nothing known\n");
      assertThrows(QorvException.class, () -> GeneticMap.readOrder(data, order));
      assertThrows(IllegalArgumentException.class, () -> GeneticMap.build(data, List.of(), false));
    }
  }

  /**
   * Child-JVM entry: one native call with the given arguments, its results on stdout. Arguments: the
   * command, the data file (or 0 for handle 0), then for make: type, split, names, error array length,
   * distance array length; for order: the path; for report: split, names, path. Names are comma
   * separated ("null" for a null array, "@null" for a null element); "null" lengths and paths are null.
   */
  public static final class Probe {
    private Probe() {}

    public static void main(String[] args) {
      Pedigree p = new Pedigree();
      long h = args[1].equals("0") ? 0 : p.readPedigreeFile(args[1]);
      switch (args[0]) {
        case "make": {
          String[] names = names(args[4]);
          double[] errorsMoth = array(args[5]);
          double[] errorsFath = array(args[5]);
          double[] distsMoth = array(args[6]);
          double[] distsFath = array(args[6]);
          p.makeMapNative(h, names, Boolean.parseBoolean(args[3]), distsMoth, distsFath, errorsMoth,
              errorsFath, Integer.parseInt(args[2]));
          System.out.println("names " + Arrays.toString(names));
          System.out.println("errorsMoth " + Arrays.toString(errorsMoth));
          System.out.println("errorsFath " + Arrays.toString(errorsFath));
          System.out.println("distsMoth " + Arrays.toString(distsMoth));
          System.out.println("distsFath " + Arrays.toString(distsFath));
          break;
        }
        case "order":
          System.out.println("order " + Arrays.toString(p.getOrderNative(h, nullable(args[2]))));
          break;
        case "report":
          p.writeMapNative(h, names(args[3]), Boolean.parseBoolean(args[2]), nullable(args[4]));
          break;
        default:
          throw new IllegalArgumentException(args[0]);
      }
      if (h != 0) {
        p.freePed(h);
      }
      System.out.println("done");
    }

    private static String nullable(String s) {
      return s.equals("null") ? null : s;
    }

    private static String[] names(String list) {
      if (list.equals("null")) {
        return null;
      }
      if (list.isEmpty()) {
        return new String[0];
      }
      String[] names = list.split(",");
      for (int i = 0; i < names.length; i++) {
        names[i] = names[i].equals("@null") ? null : names[i];
      }
      return names;
    }

    private static double[] array(String length) {
      return length.equals("null") ? null : unset(Integer.parseInt(length));
    }
  }
}
