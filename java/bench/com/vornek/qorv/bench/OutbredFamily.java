package com.vornek.qorv.bench;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.Random;

/**
 * A simulated outbred full-sib family written as a data file: linkage groups without interference, the
 * father's fractions three quarters of the mother's, markers of every segregation type written in random
 * phase and shuffled in the file, 3% missing. Marker {@code gGmK} is the K-th marker of group G along its
 * true order, so a benchmark knows the groups without computing them. The same seed writes the same file.
 */
final class OutbredFamily {
  private OutbredFamily() {}

  /** A segregation type by the alleles on each parent's chromosome copies 0 and 1. */
  private record SegType(char moth0, char moth1, char fath0, char fath1) {}

  // Mother-only (lm x ll) and father-only (nn x np) markers always have a marker informative in both
  // parents between them; otherwise the data could not tell their order apart.
  private static final SegType[] CYCLE = {
    new SegType('a', 'b', 'c', 'd'), new SegType('l', 'm', 'l', 'l'), new SegType('e', 'f', 'e', 'g'),
    new SegType('n', 'n', 'n', 'p'), new SegType('h', 'k', 'h', 'k'),
  };
  private static final double MISSING = 0.03;
  private static final double FATHER_SCALE = 0.75;

  /** Writes groups x markersPerGroup markers of numInds offspring to file. */
  static void write(Path file, int groups, int markersPerGroup, int numInds, long seed) throws IOException {
    Random rng = new Random(seed);
    List<String> lines = new ArrayList<>();
    for (int g = 1; g <= groups; g++) {
      double[] thetaMoth = new double[markersPerGroup];
      double[] thetaFath = new double[markersPerGroup];
      for (int i = 1; i < markersPerGroup; i++) {
        thetaMoth[i] = 0.03 + 0.07 * rng.nextDouble();
        thetaFath[i] = thetaMoth[i] * FATHER_SCALE;
      }
      int[][] copyMoth = transmitted(rng, thetaMoth, numInds);
      int[][] copyFath = transmitted(rng, thetaFath, numInds);
      for (int i = 0; i < markersPerGroup; i++) {
        SegType t = CYCLE[i % CYCLE.length];
        boolean flipMoth = t.moth0() != t.moth1() && rng.nextBoolean();
        boolean flipFath = t.fath0() != t.fath1() && rng.nextBoolean();
        char[] moth = flipMoth ? new char[] {t.moth1(), t.moth0()} : new char[] {t.moth0(), t.moth1()};
        char[] fath = flipFath ? new char[] {t.fath1(), t.fath0()} : new char[] {t.fath0(), t.fath1()};
        StringBuilder line = new StringBuilder();
        line.append("*g").append(g).append('m').append(i + 1).append(" <").append(moth).append('x').append(fath)
            .append('>');
        for (int k = 0; k < numInds; k++) {
          char a = moth[copyMoth[k][i]];
          char b = fath[copyFath[k][i]];
          line.append(' ');
          if (rng.nextDouble() < MISSING) {
            line.append("--");
          } else {
            line.append(a < b ? a : b).append(a < b ? b : a);
          }
        }
        lines.add(line.toString());
      }
    }
    Collections.shuffle(lines, rng);
    lines.add(0, "data type outbred");
    lines.add(1, numInds + " " + (lines.size() - 1));
    Files.write(file, lines);
  }

  /** The chromosome copy each offspring gets from one parent at each marker of a group. */
  private static int[][] transmitted(Random rng, double[] thetas, int numInds) {
    int[][] copies = new int[numInds][thetas.length];
    for (int k = 0; k < numInds; k++) {
      copies[k][0] = rng.nextInt(2);
      for (int i = 1; i < thetas.length; i++) {
        copies[k][i] = copies[k][i - 1] ^ (rng.nextDouble() < thetas[i] ? 1 : 0);
      }
    }
    return copies;
  }
}
