package com.vornek.qorv.bench;

import java.io.IOException;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.TimeUnit;

/**
 * Busy processes beside a benchmark, as on a shared server: each a shell spinning in a counting loop.
 * They are stopped by {@link #close()}, by a shutdown hook when the JVM exits another way (an exception,
 * System.exit, SIGINT or SIGTERM), and each stops itself within a fraction of a second once the JVM that
 * started it is gone, even after a SIGKILL.
 */
final class BusyLoad implements AutoCloseable {
  // $PPID is the JVM: when it is gone the loop ends.
  private static final String SPIN =
      "p=$PPID; while :; do i=0; while [ $i -lt 5000 ]; do i=$((i+1)); done; kill -0 $p 2>/dev/null || exit 0; done";

  private final List<Process> processes = new ArrayList<>();
  private final Thread hook = new Thread(this::stop);

  private BusyLoad() {}

  static BusyLoad start(int count) throws IOException {
    BusyLoad load = new BusyLoad();
    Runtime.getRuntime().addShutdownHook(load.hook);
    try {
      for (int k = 0; k < count; k++) {
        load.processes.add(new ProcessBuilder("/bin/sh", "-c", SPIN).redirectErrorStream(true)
            .redirectOutput(ProcessBuilder.Redirect.DISCARD).start());
      }
    } catch (IOException e) {
      load.close();
      throw e;
    }
    return load;
  }

  /** Number of busy processes running. */
  synchronized int size() {
    return processes.size();
  }

  private synchronized void stop() {
    for (Process p : processes) {
      p.destroyForcibly();
    }
    for (Process p : processes) {
      try {
        p.waitFor(5, TimeUnit.SECONDS);
      } catch (InterruptedException e) {
        Thread.currentThread().interrupt();
        return;
      }
    }
    processes.clear();
  }

  @Override
  public void close() {
    stop();
    try {
      Runtime.getRuntime().removeShutdownHook(hook);
    } catch (IllegalStateException e) {
      // The JVM is already shutting down, and the hook has stopped them.
    }
  }
}
