package com.vornek.qorv.compute;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.Callable;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * One DataSet and one Phasing shared by several threads: a close while others compute waits for them
 * and refuses what comes after, and phasings of one data set run one after the other.
 */
class ThreadSafetyTest {
  @TempDir Path dir;

  Path outbred(String name, int numMarks, int numInds, long seed) throws Exception {
    return Files.writeString(dir.resolve(name),
        SimulatedData.text(SimulatedData.Kind.OUTBRED, numMarks, numInds, 0.1, seed, 0));
  }

  static String describe(TwoPointMatrix m) {
    StringBuilder b = new StringBuilder(m.names().toString());
    for (int i = 1; i < m.size(); i++) {
      for (int j = 0; j < i; j++) {
        b.append(' ').append(m.lod(i, j)).append('/').append(m.distance(i, j));
      }
    }
    return b.toString();
  }

  static String describe(GeneticMap m) {
    StringBuilder b = new StringBuilder(m.markers().toString());
    for (int i = 0; i < m.size(); i++) {
      b.append(' ').append(m.errorMoth(i)).append('/').append(m.errorFath(i));
      if (i + 1 < m.size()) {
        b.append(' ').append(m.distanceMoth(i)).append('/').append(m.distanceFath(i));
      }
    }
    return b.toString();
  }

  /** Every kind of request on the data set and its phasing, each giving its result as text. */
  Map<String, Callable<String>> requests(DataSet data, Phasing phasing, List<String> order, int thread) {
    Map<String, Callable<String>> r = new LinkedHashMap<>();
    Path written = dir.resolve("written" + thread + ".txt");
    Path report = dir.resolve("report" + thread + ".tsv");
    Path phases = dir.resolve("phases" + thread + ".txt");
    r.put("markers", () -> Integer.toString(data.numMarkers()));
    r.put("two-point", () -> describe(TwoPointMatrix.compute(data)));
    r.put("evaluate", () -> describe(GeneticMap.evaluate(data, order, true)));
    r.put("write", () -> {
      data.write(written);
      return Files.readString(written);
    });
    r.put("report", () -> {
      GeneticMap.writeReport(data, order, false, report);
      return Files.readString(report);
    });
    r.put("codes", () -> Arrays.toString(phasing.codes()));
    r.put("phase file", () -> {
      phasing.writePhaseFile(phases);
      return Files.readString(phases);
    });
    return r;
  }

  @Test
  void closingWhileOthersComputeWaitsForThemAndRefusesTheRest() throws Exception {
    Path file = outbred("close.txt", 16, 120, 7);
    int threads = 7;
    ExecutorService pool = Executors.newFixedThreadPool(threads);
    int completed = 0;
    try {
      for (int round = 0; round < 8; round++) {
        DataSet data = DataSet.read(file);
        Phasing phasing = Phasing.phase(data);
        List<String> order = new ArrayList<>();
        for (int i = 0; i < 12; i++) {
          order.add("m" + i);
        }
        Map<String, String> expected = new LinkedHashMap<>();
        for (Map.Entry<String, Callable<String>> e : requests(data, phasing, order, -1).entrySet()) {
          expected.put(e.getKey(), e.getValue().call());
        }
        CountDownLatch start = new CountDownLatch(1);
        List<Future<Integer>> futures = new ArrayList<>();
        for (int t = 0; t < threads; t++) {
          List<Map.Entry<String, Callable<String>>> mine =
              new ArrayList<>(requests(data, phasing, order, t).entrySet());
          int first = t;
          futures.add(pool.submit(() -> {
            start.await();
            // Each thread cycles through every request until the data set or phasing is closed.
            for (int n = 0;; n++) {
              Map.Entry<String, Callable<String>> req = mine.get((first + n) % mine.size());
              String result;
              try {
                result = req.getValue().call();
              } catch (IllegalStateException e) {
                assertTrue(e.getMessage().endsWith(" is closed"), e.getMessage());
                return n;
              }
              assertEquals(expected.get(req.getKey()), result, req.getKey());
            }
          }));
        }
        start.countDown();
        Thread.sleep(round * 4L);
        if (round % 2 == 0) {
          phasing.close();
        }
        data.close();
        if (round % 2 == 1) {
          phasing.close(); // the swap array outlives its data set until released
        }
        for (Future<Integer> f : futures) {
          completed += f.get(5, TimeUnit.MINUTES);
        }
        assertThrows(IllegalStateException.class, data::numMarkers);
        assertThrows(IllegalStateException.class, phasing::codes);
        assertThrows(IllegalStateException.class, data::close);
      }
    } finally {
      pool.shutdownNow();
    }
    assertTrue(completed > 0, "no request ran before a close");
  }

  /** What phasing a data set twice in a row gives: the codes of each phasing and the data written after. */
  record Phased(int[] first, int[] second, String data) {}

  Phased phaseTwiceInARow(Path file) throws Exception {
    Path written = dir.resolve("serial.txt");
    try (DataSet data = DataSet.read(file); Phasing a = Phasing.phase(data); Phasing b = Phasing.phase(data)) {
      data.write(written);
      return new Phased(a.codes(), b.codes(), Files.readString(written));
    }
  }

  @Test
  void twoThreadsPhasingOneDataSetGiveWhatTwoPhasingsInARowGive() throws Exception {
    Path file = outbred("phase.txt", 16, 100, 11);
    Phased serial = phaseTwiceInARow(file);
    Path once = dir.resolve("once.txt");
    try (DataSet data = DataSet.read(file); Phasing p = Phasing.phase(data)) {
      assertArrayEquals(serial.first(), p.codes());
      data.write(once);
    }
    // Phasing already phased data finds every marker in phase: the codes lose their swap bits and
    // the observations stay as the first phasing left them.
    int swapBits = Phasing.SWAPPED_MOTHER | Phasing.SWAPPED_FATHER;
    assertTrue(Arrays.stream(serial.first()).anyMatch(c -> (c & swapBits) != 0), "the data needs phasing");
    assertTrue(Arrays.stream(serial.second()).allMatch(c -> (c & swapBits) == 0), Arrays.toString(serial.second()));
    assertEquals(Files.readString(once), serial.data());

    ExecutorService pool = Executors.newFixedThreadPool(2);
    try {
      for (int rep = 0; rep < 6; rep++) {
        Path written = dir.resolve("together" + rep + ".txt");
        try (DataSet data = DataSet.read(file)) {
          CountDownLatch start = new CountDownLatch(1);
          List<Future<int[]>> futures = new ArrayList<>();
          for (int t = 0; t < 2; t++) {
            futures.add(pool.submit(() -> {
              start.await();
              try (Phasing p = Phasing.phase(data)) {
                return p.codes();
              }
            }));
          }
          start.countDown();
          int[] a = futures.get(0).get(5, TimeUnit.MINUTES);
          int[] b = futures.get(1).get(5, TimeUnit.MINUTES);
          boolean aFirst = Arrays.equals(a, serial.first());
          assertArrayEquals(aFirst ? serial.first() : serial.second(), a, "rep " + rep);
          assertArrayEquals(aFirst ? serial.second() : serial.first(), b, "rep " + rep);
          data.write(written);
        }
        assertEquals(serial.data(), Files.readString(written), "rep " + rep);
      }
    } finally {
      pool.shutdownNow();
    }
  }
}
