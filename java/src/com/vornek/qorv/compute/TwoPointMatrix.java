package com.vornek.qorv.compute;

import java.util.Arrays;
import java.util.Collections;
import java.util.List;
import java.util.Objects;

/**
 * The two-point analysis of a data set: for every pair of markers the LOD score for linkage and the
 * Kosambi map distance (centimorgans, 0 to 300) of the estimated recombination fraction. Both are
 * symmetric; markers are indexed in data set order.
 */
public final class TwoPointMatrix {
  private final String[] names;
  private final double[][] lods;
  private final double[][] dists;

  private TwoPointMatrix(String[] names, double[][] lods, double[][] dists) {
    this.names = names;
    this.lods = lods;
    this.dists = dists;
  }

  /** Estimates every pair of markers of an open data set. */
  public static TwoPointMatrix compute(DataSet data) {
    Objects.requireNonNull(data, "data");
    return data.shared((p, h) -> {
      int n = p.getNumMarkers(h);
      String[] names = new String[n];
      double[][] lods = new double[n][];
      double[][] dists = new double[n][];
      p.compute2PtsNative(h, names, lods, dists);
      return check(names, lods, dists);
    });
  }

  private static TwoPointMatrix check(String[] names, double[][] lods, double[][] dists) {
    int n = names.length;
    for (int i = 0; i < n; i++) {
      if (names[i] == null || lods[i] == null || dists[i] == null || lods[i].length != i
          || dists[i].length != i) {
        throw new QorvException("Two-point analysis stopped at marker " + i
            + " (the reasons are on standard error)");
      }
    }
    return new TwoPointMatrix(names, lods, dists);
  }

  /** Number of markers. */
  public int size() {
    return names.length;
  }

  /** Name of marker i. */
  public String name(int i) {
    return names[Objects.checkIndex(i, names.length)];
  }

  /** The marker names in data set order. */
  public List<String> names() {
    return Collections.unmodifiableList(Arrays.asList(names));
  }

  /** LOD score of markers i and j (i != j). */
  public double lod(int i, int j) {
    return entry(lods, i, j);
  }

  /** Map distance of markers i and j (i != j) in centimorgans. */
  public double distance(int i, int j) {
    return entry(dists, i, j);
  }

  // Only the lower triangle is held: row max(i, j), column min(i, j).
  private double entry(double[][] triangle, int i, int j) {
    Objects.checkIndex(i, names.length);
    Objects.checkIndex(j, names.length);
    if (i == j) {
      throw new IllegalArgumentException("a marker has no two-point estimate with itself: " + i);
    }
    return i > j ? triangle[i][j] : triangle[j][i];
  }
}
