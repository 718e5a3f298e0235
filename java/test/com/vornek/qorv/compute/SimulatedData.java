package com.vornek.qorv.compute;

import java.util.Random;

/**
 * Data files simulated along one chromosome for the concurrency and leak tests. Each individual's
 * maternal and paternal homologue switches between neighbouring markers with chance theta; 5% of
 * the observations are missing. Outbred markers cycle through five segregation types with each
 * parent's alleles written in a random phase, so phasing has work to do. java.util.Random is fixed
 * by the Java language itself, so a seed gives the same file everywhere.
 */
final class SimulatedData {
  enum Kind { BACKCROSS, INTERCROSS, OUTBRED }

  private static final String[] TYPES = {"abcd", "lmll", "nnnp", "hkhk", "efeg"};

  private SimulatedData() {}

  /** Markers are named "m0", "m1", ... in chromosome order, each followed by padding 'x's. */
  static String text(Kind kind, int numMarks, int numInds, double theta, long seed, int padding) {
    Random rng = new Random(seed);
    int[][] states = new int[numMarks][numInds];
    for (int j = 0; j < numInds; j++) {
      int m = rng.nextBoolean() ? 1 : 0;
      int p = rng.nextBoolean() ? 1 : 0;
      for (int i = 0; i < numMarks; i++) {
        if (i > 0 && rng.nextDouble() < theta) {
          m ^= 1;
        }
        if (i > 0 && rng.nextDouble() < theta) {
          p ^= 1;
        }
        states[i][j] = m + 2 * p;
      }
    }
    StringBuilder b = new StringBuilder();
    b.append(kind == Kind.BACKCROSS ? "data type f2 backcross\n"
        : kind == Kind.INTERCROSS ? "data type f2 intercross\n" : "data type outbred\n");
    b.append(numInds).append(' ').append(numMarks).append('\n');
    for (int i = 0; i < numMarks; i++) {
      String type = TYPES[i % TYPES.length];
      char[] alleles = type.toCharArray();
      if (rng.nextBoolean()) {
        swap(alleles, 0, 1);
      }
      if (rng.nextBoolean()) {
        swap(alleles, 2, 3);
      }
      b.append('m').append(i).append("x".repeat(padding));
      if (kind == Kind.OUTBRED) {
        b.append(" <").append(type, 0, 2).append('x').append(type, 2, 4).append('>');
      }
      for (int j = 0; j < numInds; j++) {
        int s = states[i][j];
        b.append(' ');
        if (rng.nextDouble() < 0.05) {
          b.append(kind == Kind.OUTBRED ? "--" : "-");
        } else if (kind == Kind.BACKCROSS) {
          b.append((s & 1) != 0 ? 'H' : 'A');
        } else if (kind == Kind.INTERCROSS) {
          b.append(s == 0 ? 'A' : s == 3 ? 'B' : 'H');
        } else {
          b.append(alleles[s & 1]).append(alleles[2 + (s >> 1)]);
        }
      }
      b.append('\n');
    }
    return b.toString();
  }

  private static void swap(char[] a, int i, int j) {
    char t = a[i];
    a[i] = a[j];
    a[j] = t;
  }
}
