package com.vornek.qorv.compute;

import java.io.IOException;
import java.io.UncheckedIOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import java.util.Objects;
import java.util.concurrent.locks.Lock;
import java.util.concurrent.locks.ReentrantReadWriteLock;
import java.util.function.LongFunction;

/**
 * The phases of an outbred data set: {@link #phase(DataSet)} rewrites the data set's observations into
 * consistent phase and keeps the native swap array, one code per marker, until {@link #close()}. Every
 * later request on the data set sees the phased observations.
 *
 * <p>A code is a set of bits: {@link #SWAPPED_MOTHER}, {@link #INFORMATIVE_MOTHER}, {@link #SWAPPED_FATHER},
 * {@link #INFORMATIVE_FATHER}. The native side hands the codes out only as a phase file, so {@link #codes()}
 * writes one and reads it back.
 *
 * <p>Safe across threads: phasing holds its data set exclusively (two phasings of one data set run one
 * after the other, each on the data the one before left), and the swap array is guarded like the data
 * set: writing and reading the codes share it, {@link #close()} waits for them and takes it alone.
 */
public final class Phasing implements AutoCloseable {
  public static final int SWAPPED_MOTHER = 1;
  public static final int INFORMATIVE_MOTHER = 2;
  public static final int SWAPPED_FATHER = 4;
  public static final int INFORMATIVE_FATHER = 8;

  private static final String HEADER = "Marker\tphase";

  private final DataSet data;
  private final int numMarkers;
  private final ReentrantReadWriteLock lock = new ReentrantReadWriteLock();
  private long swaps; // guarded by lock

  private Phasing(DataSet data, int numMarkers, long swaps) {
    this.data = data;
    this.numMarkers = numMarkers;
    this.swaps = swaps;
  }

  /** Phases the data set in place; throws when the library could not hold the codes. */
  public static Phasing phase(DataSet data) {
    Objects.requireNonNull(data, "data");
    return data.exclusive((p, h) -> {
      int numMarkers = p.getNumMarkers(h);
      long swaps = p.phasingNative(h);
      if (swaps == 0) {
        throw new QorvException("Could not phase the data set (the reasons are on standard error)");
      }
      return new Phasing(data, numMarkers, swaps);
    });
  }

  /** Number of markers, one code each. */
  public int numMarkers() {
    return numMarkers;
  }

  /**
   * Writes the phase file: a header line, then each marker's name and {mother father} phase characters.
   * The file is replaced whole or not at all: on a failure it throws and an earlier file stays as it was.
   */
  public void writePhaseFile(Path file) {
    Objects.requireNonNull(file, "file");
    shared(s -> data.shared((p, h) -> {
      OutputFile.write(file, "phase file", numMarkers + 1L, path -> p.writeJoinMapFileNative(h, s, path));
      return null;
    }));
  }

  /** The code of every marker, in data-set order, read back from a phase file. */
  public int[] codes() {
    return shared(s -> {
      Path tmp = null;
      try {
        tmp = Files.createTempFile("qorv-phases", ".txt");
        writePhaseFile(tmp);
        return parseCodes(Files.readAllLines(tmp, StandardCharsets.ISO_8859_1), numMarkers);
      } catch (IOException e) {
        throw new UncheckedIOException(e);
      } finally {
        deleteQuietly(tmp);
      }
    });
  }

  /** Codes from the lines of a phase file: each line ends with a tab and {mf}. */
  static int[] parseCodes(List<String> lines, int numMarkers) {
    if (lines.size() != numMarkers + 1 || !lines.get(0).equals(HEADER)) {
      throw new QorvException("Unexpected phase file layout");
    }
    int[] codes = new int[numMarkers];
    for (int i = 0; i < numMarkers; i++) {
      String line = lines.get(i + 1);
      int n = line.length();
      if (n < 5 || line.charAt(n - 5) != '\t' || line.charAt(n - 4) != '{' || line.charAt(n - 1) != '}') {
        throw new QorvException("Unexpected phase line: " + line);
      }
      codes[i] = parentBits(line.charAt(n - 3)) | parentBits(line.charAt(n - 2)) << 2;
    }
    return codes;
  }

  /** The two bits of one parent: '-' not informative, '0' informative, '1' informative and swapped. */
  private static int parentBits(char c) {
    switch (c) {
      case '-':
        return 0;
      case '0':
        return 2;
      case '1':
        return 3;
      default:
        throw new QorvException("Unexpected phase character " + c);
    }
  }

  /** Releases the native swap array; a second call is refused. The data set stays open. */
  @Override
  public void close() {
    locked(lock.writeLock(), s -> {
      swaps = 0;
      data.natives().freeSwaps(s);
      return null;
    });
  }

  /** Runs work on the open swap array; the data set's own lock is always taken after this one. */
  private <T> T shared(LongFunction<T> work) {
    return locked(lock.readLock(), work);
  }

  private <T> T locked(Lock l, LongFunction<T> work) {
    l.lock();
    try {
      return work.apply(ensureOpen());
    } finally {
      l.unlock();
    }
  }

  private long ensureOpen() {
    if (swaps == 0) {
      throw new IllegalStateException("phasing is closed");
    }
    return swaps;
  }

  private static void deleteQuietly(Path p) {
    if (p == null) {
      return;
    }
    try {
      Files.deleteIfExists(p);
    } catch (IOException e) {
      // A temporary file left behind is harmless.
    }
  }
}
