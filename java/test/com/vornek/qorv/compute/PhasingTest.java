package com.vornek.qorv.compute;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

class PhasingTest {
  // b2 is b1 with every genotype exchanged (repulsion), b3 follows b1 with one
  // recombinant, b4 has only missing genotypes.
  static final String BACKCROSS = "data type f2 backcross\n12 4\n"
      + "b1 AHAHAHAHAHAH\n"
      + "b2 HAHAHAHAHAHA\n"
      + "b3 AHAHAHAHAHHH\n"
      + "b4 ------------\n";

  @TempDir Path dir;

  Path file(String name, String contents) throws Exception {
    Path p = dir.resolve(name);
    Files.writeString(p, contents);
    return p;
  }

  @Test
  void backcrossPhasesInTheMotherOnly() throws Exception {
    Path phases = dir.resolve("phases.txt");
    Path written = dir.resolve("phased.txt");
    try (DataSet data = DataSet.read(file("bc.txt", BACKCROSS)); Phasing phasing = Phasing.phase(data)) {
      int[] codes = phasing.codes();
      assertEquals(4, codes.length);
      for (int i = 0; i < 3; i++) {
        assertTrue(codes[i] == 2 || codes[i] == 3, "marker " + i + " code " + codes[i]);
      }
      assertArrayEquals(new int[] {2, 3, 2, 0}, codes);
      phasing.writePhaseFile(phases);
      data.write(written);
    }
    assertEquals("Marker\tphase\nb1\t{0-}\nb2\t{1-}\nb3\t{0-}\nb4\t{--}\n", Files.readString(phases));
    // The data set itself was rewritten: b2 now reads like b1.
    List<String> lines = Files.readAllLines(written);
    assertEquals("*b1 5a5a5a5a5a5a", lines.get(2));
    assertEquals("*b2 5a5a5a5a5a5a", lines.get(3));
  }

  @Test
  void dataWithoutInformativeMarkersGivesZerosAndDashes() throws Exception {
    String text = "data type f2 intercross\n3 2\nx ---\ny ---\n";
    Path phases = dir.resolve("phases.txt");
    Path written = dir.resolve("written.txt");
    try (DataSet data = DataSet.read(file("none.txt", text)); Phasing phasing = Phasing.phase(data)) {
      assertArrayEquals(new int[] {0, 0}, phasing.codes());
      phasing.writePhaseFile(phases);
      data.write(written);
    }
    assertEquals("Marker\tphase\nx\t{--}\ny\t{--}\n", Files.readString(phases));
    assertEquals("data type f2 intercross\n3 2\n*x ---\n*y ---\n", Files.readString(written));
  }

  @Test
  void writingThePhaseFileTwiceGivesIdenticalFiles() throws Exception {
    Path first = dir.resolve("first.txt");
    Path second = dir.resolve("second.txt");
    try (DataSet data = DataSet.read(file("bc.txt", BACKCROSS)); Phasing phasing = Phasing.phase(data)) {
      phasing.writePhaseFile(first);
      phasing.writePhaseFile(second);
    }
    assertArrayEquals(Files.readAllBytes(first), Files.readAllBytes(second));
    assertTrue(Files.size(first) > 0);
  }

  @Test
  void phasingAgainSeesThePhasedData() throws Exception {
    try (DataSet data = DataSet.read(file("bc.txt", BACKCROSS))) {
      try (Phasing first = Phasing.phase(data); Phasing second = Phasing.phase(data)) {
        assertArrayEquals(new int[] {2, 3, 2, 0}, first.codes());  // the first array stays valid
        assertArrayEquals(new int[] {2, 2, 2, 0}, second.codes());
      }
    }
  }

  /**
   * An outbred family of 16 offspring, every marker fully linked: offspring j received the mother's
   * homologue j % 2 and the father's homologue (j / 2) % 2. o2 is coded in repulsion in the mother, o3 in
   * the father, o5 in the mother only.
   */
  static String outbredFamily() {
    String[] types = {"<abxcd>", "<lmxll>", "<nnxnp>", "<efxeg>", "<hkxhk>"};
    String[][] moth = {{"a", "b"}, {"m", "l"}, {"n", "n"}, {"e", "f"}, {"k", "h"}};
    String[][] fath = {{"c", "d"}, {"l", "l"}, {"p", "n"}, {"e", "g"}, {"h", "k"}};
    StringBuilder text = new StringBuilder("data type outbred\n16 5\n");
    for (int i = 0; i < 5; i++) {
      text.append("o").append(i + 1).append(' ').append(types[i]);
      for (int j = 0; j < 16; j++) {
        text.append(' ').append(j == 5 + i ? "--" : moth[i][j % 2] + fath[i][(j / 2) % 2]);
      }
      text.append('\n');
    }
    return text.toString();
  }

  @Test
  void outbredFamilyEndsInCoupling() throws Exception {
    try (DataSet data = DataSet.read(file("outbred.txt", outbredFamily()))) {
      int[] codes;
      try (Phasing phasing = Phasing.phase(data)) {
        codes = phasing.codes();
      }
      int both = Phasing.INFORMATIVE_MOTHER | Phasing.INFORMATIVE_FATHER;
      int[] inform = {both, Phasing.INFORMATIVE_MOTHER, Phasing.INFORMATIVE_FATHER, both, both};
      for (int i = 0; i < 5; i++) {
        assertEquals(inform[i], codes[i] & both, "marker " + i);
      }
      // Relative to o1: which markers had to change phase in each parent.
      boolean[] mothChanged = {false, true, false, false, true};
      boolean[] fathChanged = {false, false, true, false, false};
      for (int i = 0; i < 5; i++) {
        if ((codes[i] & Phasing.INFORMATIVE_MOTHER) != 0) {
          assertEquals(mothChanged[i], ((codes[i] ^ codes[0]) & Phasing.SWAPPED_MOTHER) != 0, "mother " + i);
        }
        if ((codes[i] & Phasing.INFORMATIVE_FATHER) != 0) {
          assertEquals(fathChanged[i], ((codes[i] ^ codes[0]) & Phasing.SWAPPED_FATHER) != 0, "father " + i);
        }
      }
      // Every linked pair is now in coupling: a short distance wherever the LOD is high.
      String[] names = new String[5];
      double[][] lods = new double[5][];
      double[][] dists = new double[5][];
      data.natives().compute2PtsNative(data.handle(), names, lods, dists);
      int linked = 0;
      for (int i = 1; i < 5; i++) {
        for (int j = 0; j < i; j++) {
          if (lods[i][j] > 3) {
            linked++;
            assertTrue(dists[i][j] < 10, names[i] + "-" + names[j] + " " + dists[i][j]);
          }
        }
      }
      assertTrue(linked >= 6, "linked pairs " + linked);
    }
  }

  @Test
  void wrapperRefusesUseAfterClose() throws Exception {
    DataSet data = DataSet.read(file("bc.txt", BACKCROSS));
    Phasing phasing = Phasing.phase(data);
    assertThrows(QorvException.class, () -> phasing.writePhaseFile(dir.resolve("no/such/dir/p.txt")));
    data.close();
    assertThrows(IllegalStateException.class, () -> phasing.writePhaseFile(dir.resolve("p.txt")));
    assertThrows(IllegalStateException.class, () -> Phasing.phase(data));
    phasing.close();  // the swap array outlives its data set until released
    assertThrows(IllegalStateException.class, phasing::codes);
    assertThrows(IllegalStateException.class, phasing::close);
    assertFalse(Files.exists(dir.resolve("p.txt")));
  }

  @Test
  void emptyDataSetPhasesAndWritesTheHeaderOnly() throws Exception {
    Path phases = dir.resolve("phases.txt");
    try (DataSet data = DataSet.read(file("empty.txt", "data type f2 intercross\n4 0\n"));
        Phasing phasing = Phasing.phase(data)) {
      assertEquals(0, phasing.codes().length);
      phasing.writePhaseFile(phases);
    }
    assertEquals("Marker\tphase\n", Files.readString(phases));
  }

  @Test
  void nativesAcceptZeroHandlesAndNullPaths() throws Exception {
    Path data = file("bc.txt", BACKCROSS);
    String target = dir.resolve("zero.txt").toString();
    ChildJvm run = ChildJvm.run(Probe.class, data.toString(), target);
    assertEquals(0, run.exitCode, run.stderr);
    assertEquals("phase 0: 0\nphase: nonzero\n", run.stdout);
    assertTrue(run.stderr.contains("Error: no data set to phase\n"), run.stderr);
    assertTrue(run.stderr.contains("Error: no phases to write to " + target + "\n"), run.stderr);
    assertTrue(run.stderr.contains("Error: no data set to write the phases of to " + target + "\n"), run.stderr);
    assertTrue(run.stderr.contains("Error: no path to write the phases to given\n"), run.stderr);
    assertFalse(Files.exists(Path.of(target)));

    String bad = dir.resolve("no/such/dir/p.txt").toString();
    run = ChildJvm.run(Probe.class, data.toString(), target, bad);
    assertEquals(0, run.exitCode, run.stderr);
    assertTrue(run.stderr.contains("Cannot open " + bad + "\n"), run.stderr);
  }

  /**
   * Child-JVM entry: calls the phasing natives with zero handles and a null path, then writes the
   * phases of the data file args[0] to args[2] when given.
   */
  public static final class Probe {
    private Probe() {}

    public static void main(String[] args) {
      Pedigree p = new Pedigree();
      System.out.println("phase 0: " + p.phasingNative(0));
      p.freeSwaps(0);
      long h = p.readPedigreeFile(args[0]);
      p.writeJoinMapFileNative(h, 0, args[1]);
      p.writeJoinMapFileNative(0, 0, args[1]);
      long swaps = p.phasingNative(h);
      System.out.println("phase: " + (swaps != 0 ? "nonzero" : "0"));
      p.writeJoinMapFileNative(h, swaps, null);
      if (args.length > 2) {
        p.writeJoinMapFileNative(h, swaps, args[2]);
      }
      p.freeSwaps(swaps);
      p.freePed(h);
    }
  }
}
