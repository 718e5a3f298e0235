package com.vornek.qorv.compute;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assertions.fail;

import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * Several Java threads run whole workflows (read, two-point, phasing, maps evaluated, built and
 * improved, reports, order files) on different data sets at the same time; each must give exactly
 * what it gives when the workflows run one after another.
 */
class ConcurrencyTest {
  @TempDir Path dir;

  /** One data set and what to do with it; everything it produces, as text, is its result. */
  record Workflow(String name, String data, boolean split) {}

  static List<Workflow> workflows() {
    List<Workflow> w = new ArrayList<>();
    long seed = 1;
    for (SimulatedData.Kind kind : SimulatedData.Kind.values()) {
      for (int copy = 0; copy < 2; copy++, seed++) {
        boolean split = kind == SimulatedData.Kind.OUTBRED && copy == 0;
        w.add(new Workflow(kind + "-" + copy, SimulatedData.text(kind, 8, 60, 0.1, seed, 0), split));
      }
    }
    return w;
  }

  static String doubles(double[] a) {
    return Arrays.toString(a); // Double.toString is exact: equal text means equal bits
  }

  String run(Workflow w, String tag) throws Exception {
    Pedigree p = new Pedigree();
    Path data = Files.writeString(dir.resolve(w.name() + "-" + tag + ".txt"), w.data());
    StringBuilder out = new StringBuilder();
    long h = p.readPedigreeFile(data.toString());
    if (h == 0) {
      return "unreadable";
    }
    try {
      int n = p.getNumMarkers(h);
      String[] names = new String[n];
      double[][] lods = new double[n][];
      double[][] dists = new double[n][];
      p.compute2PtsNative(h, names, lods, dists);
      out.append("names ").append(Arrays.toString(names)).append("\nlods ").append(Arrays.deepToString(lods))
          .append("\ndists ").append(Arrays.deepToString(dists));

      long swaps = p.phasingNative(h);
      Path phases = dir.resolve(w.name() + "-" + tag + ".phases");
      p.writeJoinMapFileNative(h, swaps, phases.toString());
      p.freeSwaps(swaps);
      out.append("\nphases ").append(Files.readString(phases));
      Path written = dir.resolve(w.name() + "-" + tag + ".written");
      p.writePedNative(h, written.toString());
      out.append("\nphased data ").append(Files.readString(written));

      out.append("\nevaluated ").append(map(p, h, names.clone(), w.split(), 0));
      String[] built = names.clone();
      out.append("\nbuilt ").append(map(p, h, built, w.split(), 1));
      // Three markers: no random search, so the result does not depend on the clock (see below).
      out.append("\nimproved ").append(map(p, h, Arrays.copyOf(built, 3), w.split(), 2));

      Path report = dir.resolve(w.name() + "-" + tag + ".report");
      p.writeMapNative(h, built, w.split(), report.toString());
      out.append("\nreport ").append(Files.readString(report));
      Path order = Files.writeString(dir.resolve(w.name() + "-" + tag + ".order"),
          "name\n" + String.join("\n", built) + "\n");
      out.append("\norder ").append(Arrays.toString(p.getOrderNative(h, order.toString())));
    } finally {
      p.freePed(h);
    }
    return out.toString();
  }

  static String map(Pedigree p, long h, String[] names, boolean split, int type) {
    int n = names.length;
    double[] dm = new double[n - 1];
    double[] df = new double[n - 1];
    double[] em = new double[n];
    double[] ef = new double[n];
    p.makeMapNative(h, names, split, dm, df, em, ef, type);
    return Arrays.toString(names) + " " + doubles(dm) + " " + doubles(df) + " " + doubles(em) + " " + doubles(ef);
  }

  @Test
  void workflowsOnDifferentDataSetsRunTogetherAsTheyRunAlone() throws Exception {
    List<Workflow> ws = workflows();
    List<String> alone = new ArrayList<>();
    for (Workflow w : ws) {
      alone.add(run(w, "alone"));
    }
    for (String r : alone) {
      assertTrue(r.startsWith("names ["), r);
    }

    int rounds = 2; // each thread runs its workflow twice in a row, the threads all at once
    ExecutorService pool = Executors.newFixedThreadPool(ws.size());
    CountDownLatch start = new CountDownLatch(1);
    try {
      List<Future<List<String>>> futures = new ArrayList<>();
      for (Workflow w : ws) {
        futures.add(pool.submit(() -> {
          start.await();
          List<String> rs = new ArrayList<>();
          for (int r = 0; r < rounds; r++) {
            rs.add(run(w, "together" + r));
          }
          return rs;
        }));
      }
      start.countDown();
      for (int k = 0; k < ws.size(); k++) {
        List<String> together = futures.get(k).get(10, TimeUnit.MINUTES);
        for (String r : together) {
          assertEquals(alone.get(k), r, ws.get(k).name());
        }
      }
    } finally {
      pool.shutdownNow();
    }
  }
  /**
   * The random search of an improvement is seeded from the clock in whole seconds, so its result is
   * "the result of running it alone" only within the same second. Each attempt waits for a new
   * second, improves two data sets one after another, then two copies of each all at once, and
   * counts only if every call began and ended in that second; then all must agree exactly.
   */
  @Test
  void improvementsRunningTogetherAgreeWithRunsAloneInTheSameSecond() throws Exception {
    Pedigree p = new Pedigree();
    List<Long> handles = new ArrayList<>();
    List<Integer> dataSetOf = new ArrayList<>();
    SimulatedData.Kind[] kinds = {SimulatedData.Kind.BACKCROSS, SimulatedData.Kind.INTERCROSS};
    for (int k = 0; k < kinds.length; k++) {
      Path data = Files.writeString(dir.resolve("improve" + k + ".txt"),
          SimulatedData.text(kinds[k], 4, 12, 0.15, 40 + k, 0));
      for (int copy = 0; copy < 3; copy++) { // copy 0 runs alone, copies 1 and 2 together
        handles.add(p.readPedigreeFile(data.toString()));
        dataSetOf.add(k);
      }
    }
    ExecutorService pool = Executors.newFixedThreadPool(2 * kinds.length);
    try {
      for (int attempt = 0; attempt < 20; attempt++) {
        long second = waitForNextSecond();
        String[] results = new String[handles.size()];
        for (int i = 0; i < handles.size(); i += 3) {
          results[i] = improve(p, handles.get(i));
        }
        List<Future<String>> futures = new ArrayList<>();
        for (int i = 0; i < handles.size(); i++) {
          long h = handles.get(i);
          if (i % 3 != 0) {
            futures.add(pool.submit(() -> improve(p, h)));
          }
        }
        for (int i = 0, f = 0; i < handles.size(); i++) {
          if (i % 3 != 0) {
            results[i] = futures.get(f++).get(5, TimeUnit.MINUTES);
          }
        }
        if (System.currentTimeMillis() / 1000 != second) {
          continue; // some run may have drawn from another second's seed
        }
        for (int i = 0; i < handles.size(); i++) {
          assertEquals(results[i - i % 3], results[i], "data set " + dataSetOf.get(i) + ", copy " + i % 3);
        }
        assertNotEquals(results[0], results[3], "different data sets give different maps");
        return;
      }
      fail("no attempt ran every improvement within one second");
    } finally {
      pool.shutdownNow();
      for (long h : handles) {
        p.freePed(h);
      }
    }
  }

  static String improve(Pedigree p, long h) {
    return map(p, h, new String[] {"m0", "m2", "m1", "m3"}, false, 2);
  }

  /**
   * Sleeps until a new second of the clock has begun and returns it. The library reads the clock
   * through time(), which may lag the precise clock by a scheduler tick, hence the 50 ms.
   */
  static long waitForNextSecond() throws InterruptedException {
    long now = System.currentTimeMillis();
    Thread.sleep(1000 - now % 1000 + 50);
    return System.currentTimeMillis() / 1000;
  }
}
