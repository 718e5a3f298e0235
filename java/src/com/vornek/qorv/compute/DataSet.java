package com.vornek.qorv.compute;

import java.nio.file.Path;
import java.util.Objects;
import java.util.concurrent.locks.Lock;
import java.util.concurrent.locks.ReentrantReadWriteLock;

/**
 * A genotype data set held in native memory. Use it in try-with-resources: the native data set is
 * released once, by {@link #close()}, and every use after that is refused.
 *
 * <p>Safe across threads: requests hold a shared lock on the data set and run side by side, while
 * phasing (which rewrites the observations) and {@link #close()} hold it exclusively, so a close waits
 * for the requests already running and two phasings run one after the other.
 */
public final class DataSet implements AutoCloseable {
  private final Pedigree natives;
  private final ReentrantReadWriteLock lock = new ReentrantReadWriteLock();
  private long handle; // guarded by lock

  /** A native call on the open data set. */
  interface Request<T> {
    T run(Pedigree natives, long handle);
  }

  private DataSet(Pedigree natives, long handle) {
    this.natives = natives;
    this.handle = handle;
  }

  /** Reads a data file; throws when the library cannot read it (its reasons are on standard error). */
  public static DataSet read(Path file) {
    Objects.requireNonNull(file, "file");
    Pedigree natives = new Pedigree();
    long handle = natives.readPedigreeFile(file.toString());
    if (handle == 0) {
      throw new QorvException("Could not read data file " + file + " (the reasons are on standard error)");
    }
    return new DataSet(natives, handle);
  }

  /** Number of markers actually read. */
  public int numMarkers() {
    return shared((p, h) -> p.getNumMarkers(h));
  }

  /**
   * Writes the data set as an intercross data file with hexadecimal state sets. The file is replaced
   * whole or not at all: on a failure it throws and an earlier file stays as it was.
   */
  public void write(Path file) {
    Objects.requireNonNull(file, "file");
    shared((p, h) -> {
      // A header line, a count line, then one line per marker.
      OutputFile.write(file, "data file", p.getNumMarkers(h) + 2L, path -> p.writePedNative(h, path));
      return null;
    });
  }

  /** Runs a request that only reads the data set, beside other such requests. */
  <T> T shared(Request<T> request) {
    return locked(lock.readLock(), request);
  }

  /** Runs a request that changes or releases the data set, alone. */
  <T> T exclusive(Request<T> request) {
    return locked(lock.writeLock(), request);
  }

  private <T> T locked(Lock l, Request<T> request) {
    l.lock();
    try {
      return request.run(natives, ensureOpen());
    } finally {
      l.unlock();
    }
  }

  /** The natives, for tests that call them directly. */
  Pedigree natives() {
    return natives;
  }

  /** The handle without the lock, for tests that call the natives directly on one thread. */
  long handle() {
    lock.readLock().lock();
    try {
      return ensureOpen();
    } finally {
      lock.readLock().unlock();
    }
  }

  /** Releases the native data set once the requests running on it are done; a second call is refused. */
  @Override
  public void close() {
    exclusive((p, h) -> {
      handle = 0;
      p.freePed(h);
      return null;
    });
  }

  private long ensureOpen() {
    if (handle == 0) {
      throw new IllegalStateException("data set is closed");
    }
    return handle;
  }
}
