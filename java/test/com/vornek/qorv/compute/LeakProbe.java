package com.vornek.qorv.compute;

import java.nio.ByteBuffer;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/**
 * Child-JVM entry of the leak test. Runs CYCLES cycles of read, two-point matrix, phasing, maps and
 * order file, release, and prints the process's resident memory ("rss CYCLE KB") after WARMUP
 * cycles and at the end. Then, as a control that the measurement can see a leak of the size that
 * matters, it keeps CONTROL_BYTES of native memory per cycle for as many cycles, and prints
 * "control KB" before and after.
 */
public final class LeakProbe {
  static final int WARMUP = 200;
  static final int CYCLES = 1000;
  static final int CONTROL_BYTES = 16 * 1024;

  private LeakProbe() {}

  static long residentKb() throws Exception {
    for (String line : Files.readAllLines(Path.of("/proc/self/status"))) {
      if (line.startsWith("VmRSS:")) {
        return Long.parseLong(line.replaceAll("[^0-9]", ""));
      }
    }
    throw new IllegalStateException("no VmRSS in /proc/self/status");
  }

  static void cycle(Pedigree p, Path data, Path outbred, Path order) {
    long h = p.readPedigreeFile(data.toString());
    int n = p.getNumMarkers(h);
    String[] names = new String[n];
    p.compute2PtsNative(h, names, new double[n][], new double[n][]);
    String[] ten = Arrays.copyOf(names, 10);
    p.makeMapNative(h, ten, true, new double[9], new double[9], new double[10], new double[10], 0);
    String[] four = Arrays.copyOf(names, 4);
    p.makeMapNative(h, four, false, new double[3], new double[3], new double[4], new double[4], 1);
    if (p.getOrderNative(h, order.toString()) == null) {
      throw new IllegalStateException("order file not read");
    }
    p.freePed(h);

    long o = p.readPedigreeFile(outbred.toString());
    long swaps = p.phasingNative(o);
    p.freeSwaps(swaps);
    p.freePed(o);
  }

  public static void main(String[] args) throws Exception {
    Path dir = Path.of(args[0]);
    // Long names make every string the natives take or make big enough to see if it stays behind.
    String text = SimulatedData.text(SimulatedData.Kind.INTERCROSS, 40, 100, 0.1, 5, 600);
    Path data = Files.writeString(dir.resolve("leak.txt"), text);
    Path outbred = Files.writeString(dir.resolve("leak-outbred.txt"),
        SimulatedData.text(SimulatedData.Kind.OUTBRED, 8, 40, 0.1, 6, 600));
    StringBuilder orderText = new StringBuilder("name\n");
    for (int i = 0; i < 40; i += 3) {
      orderText.append('m').append(i).append("x".repeat(600)).append('\n');
    }
    Path order = Files.writeString(dir.resolve("leak.order"), orderText.toString());

    Pedigree p = new Pedigree();
    for (int c = 1; c <= CYCLES; c++) {
      cycle(p, data, outbred, order);
      if (c == WARMUP || c == CYCLES) {
        System.gc();
        System.out.println("rss " + c + " " + residentKb());
      }
    }

    List<ByteBuffer> kept = new ArrayList<>();
    System.out.println("control " + residentKb());
    for (int c = WARMUP; c < CYCLES; c++) {
      kept.add(ByteBuffer.allocateDirect(CONTROL_BYTES));
    }
    System.out.println("control " + residentKb() + " " + kept.size());
  }
}
