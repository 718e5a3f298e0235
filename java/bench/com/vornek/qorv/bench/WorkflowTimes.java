package com.vornek.qorv.bench;

import com.vornek.qorv.compute.DataSet;
import com.vornek.qorv.compute.GeneticMap;
import com.vornek.qorv.compute.Phasing;
import com.vornek.qorv.compute.TwoPointMatrix;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Locale;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;

/**
 * Four whole workflows through the Java wrapper, each on its own simulated outbred family: read the data
 * file, the two-point matrix, phasing, then a split map built and evaluated for every linkage group. They
 * run once one after another and once on four Java threads at once, every request at the library's
 * default thread count; the rounds alternate, idle and then again beside as many busy processes as the
 * JVM sees CPUs (unless {@code --no-load}).
 *
 * <pre>
 *   java -cp qorv.jar:bench-classes com.vornek.qorv.bench.WorkflowTimes [--reps N] [--no-load]
 *       [--groups G] [--markers M] [--inds N]
 * </pre>
 *
 * <p>The results of every run are compared with those of the first: the workflows must give the same maps
 * whichever way they run, or the program fails.
 */
public final class WorkflowTimes {
  private static final int WORKFLOWS = 4;

  private WorkflowTimes() {}

  public static void main(String[] args) throws Exception {
    // About 3-5 s per workflow alone on 15 cores, most of it the map builds.
    int reps = 2;
    boolean load = true;
    int groups = 2;
    int markers = 20;
    int inds = 150;
    for (int k = 0; k < args.length; k++) {
      switch (args[k]) {
        case "--reps" -> reps = Integer.parseInt(args[++k]);
        case "--no-load" -> load = false;
        case "--groups" -> groups = Integer.parseInt(args[++k]);
        case "--markers" -> markers = Integer.parseInt(args[++k]);
        case "--inds" -> inds = Integer.parseInt(args[++k]);
        default -> {
          System.err.println("usage: WorkflowTimes [--reps N] [--no-load] [--groups G] [--markers M] [--inds N]");
          System.exit(2);
        }
      }
    }
    Path dir = Files.createTempDirectory("qorv-workflows");
    try {
      List<Path> files = new ArrayList<>();
      for (int w = 0; w < WORKFLOWS; w++) {
        Path f = dir.resolve("family" + w + ".txt");
        OutbredFamily.write(f, groups, markers, inds, 1000 + w);
        files.add(f);
      }
      int cpus = Runtime.getRuntime().availableProcessors();
      System.out.printf(Locale.ROOT, "Four workflows through the Java wrapper, each an outbred family of %d groups"
          + " x %d markers x %d offspring: read, two-point, phasing, a split map built and evaluated per group;"
          + " default threads (the JVM sees %d CPUs)%n", groups, markers, inds, cpus);

      // Warm-up and the reference results: each workflow alone, timed on its own.
      List<String> reference = new ArrayList<>();
      double[] alone = new double[WORKFLOWS];
      for (int w = 0; w < WORKFLOWS; w++) {
        long start = System.nanoTime();
        reference.add(workflow(files.get(w), groups));
        alone[w] = (System.nanoTime() - start) / 1e9;
      }
      System.out.printf(Locale.ROOT, "  each alone (first run, with warm-up): %s s%n", formatted(alone));

      Rows idle = measure(files, groups, reps, reference);
      Rows loaded = null;
      if (load) {
        try (BusyLoad busy = BusyLoad.start(cpus)) {
          System.out.printf(Locale.ROOT, "  loaded: %d busy processes%n", busy.size());
          loaded = measure(files, groups, reps, reference);
        }
      }
      System.out.printf(Locale.ROOT, "  %-22s %10s %10s %12s %12s%n", "(best of " + reps + ", s)", "idle",
          "median", "loaded", "median");
      print("one after another", idle.sequential, loaded == null ? null : loaded.sequential);
      print("four threads at once", idle.together, loaded == null ? null : loaded.together);
      System.out.printf(Locale.ROOT, "  at once / one after another (best): idle %.2f, loaded %s%n",
          idle.together.best() / idle.sequential.best(),
          loaded == null ? "-" : String.format(Locale.ROOT, "%.2f", loaded.together.best() / loaded.sequential.best()));
      System.out.println("  every run gave the same maps as the first");
    } finally {
      try (var paths = Files.walk(dir)) {
        paths.sorted((a, b) -> b.compareTo(a)).forEach(p -> p.toFile().delete());
      }
    }
  }

  record Rows(Times.Summary sequential, Times.Summary together) {}

  /** Alternates the two ways of running, reps times each, checking every result. */
  private static Rows measure(List<Path> files, int groups, int reps, List<String> reference) throws Exception {
    double[] sequential = new double[reps];
    double[] together = new double[reps];
    ExecutorService pool = Executors.newFixedThreadPool(WORKFLOWS);
    try {
      for (int r = 0; r < reps; r++) {
        long start = System.nanoTime();
        List<String> results = new ArrayList<>();
        for (Path f : files) {
          results.add(workflow(f, groups));
        }
        sequential[r] = (System.nanoTime() - start) / 1e9;
        check(results, reference);

        start = System.nanoTime();
        List<Future<String>> futures = new ArrayList<>();
        for (Path f : files) {
          futures.add(pool.submit(() -> workflow(f, groups)));
        }
        results.clear();
        for (Future<String> fut : futures) {
          results.add(fut.get());
        }
        together[r] = (System.nanoTime() - start) / 1e9;
        check(results, reference);
      }
    } finally {
      pool.shutdownNow();
    }
    return new Rows(Times.summarize(sequential), Times.summarize(together));
  }

  private static void check(List<String> results, List<String> reference) {
    if (!results.equals(reference)) {
      throw new IllegalStateException("a workflow gave other maps than its first run");
    }
  }

  /**
   * One workflow; returns everything it computed as text (Double.toString is exact, so equal text means
   * equal values).
   */
  static String workflow(Path file, int groups) throws IOException {
    StringBuilder out = new StringBuilder();
    try (DataSet data = DataSet.read(file)) {
      TwoPointMatrix pairs = TwoPointMatrix.compute(data);
      double lodSum = 0;
      for (int i = 1; i < pairs.size(); i++) {
        for (int j = 0; j < i; j++) {
          lodSum += pairs.lod(i, j);
        }
      }
      out.append("lods ").append(lodSum);
      try (Phasing phases = Phasing.phase(data)) {
        out.append(" phases ").append(Arrays.toString(phases.codes()));
      }
      for (int g = 1; g <= groups; g++) {
        String prefix = "g" + g + "m";
        List<String> group = pairs.names().stream().filter(n -> n.startsWith(prefix)).toList();
        GeneticMap built = GeneticMap.build(data, group, true);
        GeneticMap fitted = GeneticMap.evaluate(data, built.markers(), true);
        out.append(" LG").append(g).append(' ').append(built.markers()).append(' ').append(fitted.lengthMoth())
            .append(' ').append(fitted.lengthFath());
      }
    }
    return out.toString();
  }

  private static void print(String label, Times.Summary idle, Times.Summary loaded) {
    System.out.printf(Locale.ROOT, "  %-22s %10.3f %10.3f %12s %12s%n", label, idle.best(), idle.median(),
        loaded == null ? "-" : String.format(Locale.ROOT, "%.3f", loaded.best()),
        loaded == null ? "-" : String.format(Locale.ROOT, "%.3f", loaded.median()));
  }

  private static String formatted(double[] seconds) {
    StringBuilder s = new StringBuilder();
    for (double x : seconds) {
      s.append(s.length() == 0 ? "" : " ").append(String.format(Locale.ROOT, "%.3f", x));
    }
    return s.toString();
  }
}
