package com.vornek.qorv.bench;

import com.vornek.qorv.compute.DataSet;
import com.vornek.qorv.compute.TwoPointMatrix;
import java.io.IOException;
import java.io.PrintWriter;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Locale;

/**
 * Times the two-point matrix of whole data sets through the Java wrapper ({@link TwoPointMatrix#compute},
 * one call of the native per matrix), as an application sees it: the data read once, the JVM and the
 * library warmed up, then several repetitions at the library's default thread count (every CPU this
 * process may use, so run it under {@code taskset -c 0} for one thread).
 *
 * <pre>
 *   java -cp qorv.jar:bench-classes com.vornek.qorv.bench.TwoPointTimes [--warmup N] [--reps N]
 *       [--adjacent DIR] DATA_FILE...
 * </pre>
 *
 * <p>Prints one line per file: {@code twopoint FILE MARKERS CPUS BEST_S MEDIAN_S REPS}, CPUS being what
 * the JVM sees. With {@code --adjacent DIR} it also writes, per file, the LOD and recombination fraction
 * of every pair of neighbours in the file ({@code DIR/NAME.adjacent.tsv}), so that another program's
 * estimates of the same data can be checked against ours.
 */
public final class TwoPointTimes {
  private TwoPointTimes() {}

  public static void main(String[] args) throws IOException {
    int warmup = 2;
    int reps = 10;
    Path adjacentDir = null;
    List<Path> files = new ArrayList<>();
    for (int k = 0; k < args.length; k++) {
      switch (args[k]) {
        case "--warmup" -> warmup = Integer.parseInt(args[++k]);
        case "--reps" -> reps = Integer.parseInt(args[++k]);
        case "--adjacent" -> adjacentDir = Path.of(args[++k]);
        default -> files.add(Path.of(args[k]));
      }
    }
    if (files.isEmpty() || reps < 1 || warmup < 0) {
      System.err.println("usage: TwoPointTimes [--warmup N] [--reps N] [--adjacent DIR] DATA_FILE...");
      System.exit(2);
    }
    int cpus = Runtime.getRuntime().availableProcessors();
    for (Path file : files) {
      try (DataSet data = DataSet.read(file)) {
        TwoPointMatrix pairs = null;
        for (int w = 0; w < warmup; w++) {
          pairs = null;
          pairs = TwoPointMatrix.compute(data);
        }
        double[] seconds = new double[reps];
        for (int r = 0; r < reps; r++) {
          // A program drops the matrix it is done with before it asks for the next; kept, the
          // previous rows would be live data the collector copies during the next call.
          pairs = null;
          long start = System.nanoTime();
          pairs = TwoPointMatrix.compute(data);
          seconds[r] = (System.nanoTime() - start) / 1e9;
        }
        Times.Summary s = Times.summarize(seconds);
        System.out.printf(Locale.ROOT, "twopoint %s %d %d %.6f %.6f %d%n", file, pairs.size(), cpus, s.best(),
            s.median(), reps);
        if (adjacentDir != null) {
          writeAdjacent(pairs, adjacentDir.resolve(file.getFileName().toString().replaceFirst("\\.txt$", "")
              + ".adjacent.tsv"));
        }
      }
    }
  }

  /** LOD and θ of markers i - 1 and i; θ from the Kosambi distance, which is all the matrix holds. */
  private static void writeAdjacent(TwoPointMatrix pairs, Path out) throws IOException {
    try (PrintWriter w = new PrintWriter(Files.newBufferedWriter(out))) {
      w.println("marker1\tmarker2\tlod\ttheta");
      for (int i = 1; i < pairs.size(); i++) {
        double theta = 0.5 * Math.tanh(pairs.distance(i, i - 1) / 50.0);
        w.printf(Locale.ROOT, "%s\t%s\t%.6f\t%.6f%n", pairs.name(i - 1), pairs.name(i), pairs.lod(i, i - 1), theta);
      }
    }
  }
}
