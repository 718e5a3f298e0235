package com.vornek.qorv.compute;

import java.nio.file.Path;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;
import java.util.Objects;

/**
 * A genetic map of named markers of a {@link DataSet}: their order, the Kosambi distance (centimorgans)
 * between each pair of neighbours and an error rate per marker, each for the mother and the father. A
 * split map estimates the two parents separately; a shared map has one set of values, so the maternal
 * and paternal values are equal.
 *
 * <p>Names are resolved by exact comparison; a name that matches no marker is reported on standard
 * error and stands for the data set's first marker (it then shows under that marker's name in maps that
 * were built or improved). Maps may be computed on several threads at once, of one data set or of
 * several; a request waits while its data set is being phased.
 */
public final class GeneticMap {
  private static final int EVALUATE = 0;
  private static final int BUILD = 1;
  private static final int IMPROVE = 2;

  private final DataSet data;
  private final boolean split;
  private final List<String> markers;
  private final double[] distancesMoth;
  private final double[] distancesFath;
  private final double[] errorsMoth;
  private final double[] errorsFath;

  private GeneticMap(DataSet data, boolean split, String[] markers, double[] distancesMoth,
      double[] distancesFath, double[] errorsMoth, double[] errorsFath) {
    this.data = data;
    this.split = split;
    this.markers = Collections.unmodifiableList(Arrays.asList(markers));
    this.distancesMoth = distancesMoth;
    this.distancesFath = distancesFath;
    this.errorsMoth = errorsMoth;
    this.errorsFath = errorsFath;
  }

  /** Fits the markers in the given order. */
  public static GeneticMap evaluate(DataSet data, List<String> order, boolean split) {
    return request(data, order, split, EVALUATE);
  }

  /** Finds an order of the given markers and fits it (deterministic). */
  public static GeneticMap build(DataSet data, List<String> markers, boolean split) {
    return request(data, markers, split, BUILD);
  }

  /**
   * Fits the given order and then searches for a better one at random (seeded from the clock); the
   * result is never worse than the given order.
   */
  public static GeneticMap improve(DataSet data, List<String> order, boolean split) {
    return request(data, order, split, IMPROVE);
  }

  /** Reads an order file (one marker name per line, an optional "name" header) against the data set. */
  public static List<String> readOrder(DataSet data, Path orderFile) {
    Objects.requireNonNull(data, "data");
    Objects.requireNonNull(orderFile, "orderFile");
    String[] names = data.shared((p, h) -> p.getOrderNative(h, orderFile.toString()));
    if (names == null) {
      throw new QorvException(
          "Could not read order file " + orderFile + " (the reasons are on standard error)");
    }
    return Collections.unmodifiableList(Arrays.asList(names));
  }

  /**
   * Fits the markers in the given order and writes the map report (tab-separated) to file. The file is
   * replaced whole or not at all: on a failure it throws and an earlier file stays as it was.
   */
  public static void writeReport(DataSet data, List<String> order, boolean split, Path file) {
    Objects.requireNonNull(data, "data");
    Objects.requireNonNull(file, "file");
    String[] names = namesOf(order);
    data.shared((p, h) -> {
      // A header line, then one line per marker.
      OutputFile.write(file, "map report", names.length + 1L, path -> p.writeMapNative(h, names, split, path));
      return null;
    });
  }

  /** Writes the report of this map's order, fitted again on its data set. */
  public void writeReport(Path file) {
    writeReport(data, markers, split, file);
  }

  /** The marker names in map order. */
  public List<String> markers() {
    return markers;
  }

  /** Number of markers. */
  public int size() {
    return markers.size();
  }

  /** Whether the parents were estimated separately. */
  public boolean isSplit() {
    return split;
  }

  /** Maternal distance in cM between markers i and i + 1. */
  public double distanceMoth(int i) {
    return distancesMoth[Objects.checkIndex(i, distancesMoth.length)];
  }

  /** Paternal distance in cM between markers i and i + 1. */
  public double distanceFath(int i) {
    return distancesFath[Objects.checkIndex(i, distancesFath.length)];
  }

  /** Maternal error rate of marker i. */
  public double errorMoth(int i) {
    return errorsMoth[Objects.checkIndex(i, errorsMoth.length)];
  }

  /** Paternal error rate of marker i. */
  public double errorFath(int i) {
    return errorsFath[Objects.checkIndex(i, errorsFath.length)];
  }

  /** Total maternal length of the map in cM. */
  public double lengthMoth() {
    return Arrays.stream(distancesMoth).sum();
  }

  /** Total paternal length of the map in cM. */
  public double lengthFath() {
    return Arrays.stream(distancesFath).sum();
  }

  private static GeneticMap request(DataSet data, List<String> markers, boolean split, int type) {
    Objects.requireNonNull(data, "data");
    String[] names = namesOf(markers);
    int n = names.length;
    double[] distsMoth = new double[n - 1];
    double[] distsFath = new double[n - 1];
    double[] errsMoth = new double[n];
    double[] errsFath = new double[n];
    // The native reports failure only on standard error: an array left as it was tells.
    Arrays.fill(errsMoth, Double.NaN);
    data.shared((p, h) -> {
      p.makeMapNative(h, names, split, distsMoth, distsFath, errsMoth, errsFath, type);
      return null;
    });
    if (Double.isNaN(errsMoth[0])) {
      throw new QorvException(
          "The map of " + n + " markers could not be computed (the reasons are on standard error)");
    }
    return new GeneticMap(data, split, names, distsMoth, distsFath, errsMoth, errsFath);
  }

  private static String[] namesOf(List<String> markers) {
    Objects.requireNonNull(markers, "markers");
    if (markers.isEmpty()) {
      throw new IllegalArgumentException("a map needs at least one marker");
    }
    String[] names = markers.toArray(new String[0]);
    for (String name : names) {
      Objects.requireNonNull(name, "marker name");
    }
    return names;
  }
}
