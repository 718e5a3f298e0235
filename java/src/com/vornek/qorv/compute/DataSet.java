package com.vornek.qorv.compute;

import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Objects;

/**
 * A genotype data set held in native memory. Use it in try-with-resources: the native data set is
 * released once, by {@link #close()}, and every use after that is refused.
 */
public final class DataSet implements AutoCloseable {
  private final Pedigree natives;
  private long handle;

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
    return natives.getNumMarkers(ensureOpen());
  }

  /** Writes the data set as an intercross data file with hexadecimal state sets. */
  public void write(Path file) {
    Objects.requireNonNull(file, "file");
    long h = ensureOpen();
    requireWritable(file);
    natives.writePedNative(h, file.toString());
    if (!Files.isRegularFile(file)) {
      throw new QorvException("Could not write data set to " + file);
    }
  }

  /** Refuses a path the native writer could not create, before anything is written. */
  static void requireWritable(Path file) {
    Path dir = file.toAbsolutePath().getParent();
    boolean writable = Files.exists(file) ? Files.isWritable(file) && !Files.isDirectory(file)
        : dir != null && Files.isDirectory(dir) && Files.isWritable(dir);
    if (!writable) {
      throw new QorvException("Cannot write to " + file);
    }
  }

  /** The natives and the handle, for requests built on this data set. */
  Pedigree natives() {
    return natives;
  }

  long handle() {
    return ensureOpen();
  }

  /** Releases the native data set; a second call is refused. */
  @Override
  public void close() {
    long h = ensureOpen();
    handle = 0;
    natives.freePed(h);
  }

  private long ensureOpen() {
    if (handle == 0) {
      throw new IllegalStateException("data set is closed");
    }
    return handle;
  }
}
