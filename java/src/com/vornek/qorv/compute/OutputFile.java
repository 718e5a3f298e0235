package com.vornek.qorv.compute;

import java.io.IOException;
import java.io.OutputStream;
import java.nio.ByteBuffer;
import java.nio.channels.FileChannel;
import java.nio.file.AccessDeniedException;
import java.nio.file.FileAlreadyExistsException;
import java.nio.file.Files;
import java.nio.file.NoSuchFileException;
import java.nio.file.NotDirectoryException;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.PosixFileAttributeView;
import java.security.SecureRandom;
import java.util.function.Consumer;

/**
 * Whole-or-nothing output for the native writers, which report neither a full disk nor a failed close.
 * The native writes to a fresh file beside the target; the file is flushed to the disk and checked for
 * its expected number of lines (a short write leaves a prefix, so at least the last line end is missing)
 * and only then renamed over the target. On any failure the temporary file is removed, the target stays
 * as it was and a {@link QorvException} names the file and the reason.
 *
 * <p>A target that exists and is not a regular file (a pipe, a terminal, /dev/null, /dev/full) cannot be
 * replaced by renaming: the native writes to a private temporary file, which is checked and then copied
 * into the target by Java, so that a failing device is reported too.
 */
final class OutputFile {
  private static final SecureRandom RANDOM = new SecureRandom();
  private static final int MAX_PREFIX = 60;

  private OutputFile() {}

  /**
   * Lets writer write what (for messages, e.g. "data file") to a path it is given, expecting lines lines
   * each ended by a newline, and puts the result at target.
   */
  static void write(Path target, String what, long lines, Consumer<String> writer) {
    Path file = target.toAbsolutePath();
    try {
      if (Files.isDirectory(file)) {
        throw new QorvException("Cannot write the " + what + " to " + target + ": it is a directory");
      }
      if (Files.exists(file) && !Files.isRegularFile(file)) {
        writeSpecial(file, target, what, lines, writer);
        return;
      }
      if (Files.isSymbolicLink(file) && Files.exists(file)) {
        file = file.toRealPath(); // replace the file the link names and keep the link
      }
      if (Files.exists(file) && !Files.isWritable(file)) {
        throw new QorvException("Cannot write the " + what + " to " + target + ": the file is not writable");
      }
      writeBeside(file, target, what, lines, writer);
    } catch (IOException e) {
      throw new QorvException("Cannot write the " + what + " to " + target + ": " + reason(e));
    }
  }

  private static void writeBeside(Path file, Path target, String what, long lines, Consumer<String> writer)
      throws IOException {
    Path tmp = newFileBeside(file);
    boolean moved = false;
    try {
      writer.accept(tmp.toString());
      checkComplete(tmp, target, what, lines);
      keepPermissions(file, tmp);
      Files.move(tmp, file, StandardCopyOption.ATOMIC_MOVE, StandardCopyOption.REPLACE_EXISTING);
      moved = true;
    } finally {
      if (!moved) {
        deleteQuietly(tmp);
      }
    }
  }

  private static void writeSpecial(Path file, Path target, String what, long lines, Consumer<String> writer)
      throws IOException {
    Path staged = Files.createTempFile("qorv-output", ".tmp");
    try {
      writer.accept(staged.toString());
      checkComplete(staged, target, what, lines);
      try (OutputStream out = Files.newOutputStream(file, StandardOpenOption.WRITE)) {
        Files.copy(staged, out);
      }
    } finally {
      deleteQuietly(staged);
    }
  }

  /**
   * A new empty file in the target's folder. Created without explicit permissions, so that it gets the
   * process's usual ones (a temporary-file call would make it private to its owner). The name is ASCII
   * whatever the target's, so the native side opens exactly the file Java created.
   */
  private static Path newFileBeside(Path file) throws IOException {
    Path dir = file.getParent();
    String name = file.getFileName().toString().replaceAll("[^A-Za-z0-9._-]", "_");
    String prefix = "." + name.substring(0, Math.min(name.length(), MAX_PREFIX)) + ".";
    while (true) {
      try {
        return Files.createFile(dir.resolve(prefix + Long.toHexString(RANDOM.nextLong()) + ".tmp"));
      } catch (FileAlreadyExistsException e) {
        // a name in use: draw another
      }
    }
  }

  /** Flushes the file to the disk (which reports errors of delayed writes) and counts its lines. */
  private static void checkComplete(Path tmp, Path target, String what, long lines) throws IOException {
    long found = 0;
    byte last = 0;
    try (FileChannel channel = FileChannel.open(tmp, StandardOpenOption.READ)) {
      channel.force(true);
      ByteBuffer buf = ByteBuffer.allocate(1 << 16);
      while (channel.read(buf) > 0) {
        buf.flip();
        while (buf.hasRemaining()) {
          last = buf.get();
          if (last == '\n') {
            found++;
          }
        }
        buf.clear();
      }
    }
    if (found != lines || last != '\n') {
      throw new QorvException("Could not write the " + what + " to " + target + ": " + found + " of " + lines
          + " lines were written" + (found == 0 ? " (the reasons are on standard error)" : " (is the disk full?)"));
    }
  }

  /** A replaced file keeps its permissions; a new one has those it was created with. */
  private static void keepPermissions(Path file, Path tmp) throws IOException {
    PosixFileAttributeView old = Files.getFileAttributeView(file, PosixFileAttributeView.class);
    if (old != null && Files.exists(file)) {
      Files.getFileAttributeView(tmp, PosixFileAttributeView.class)
          .setPermissions(old.readAttributes().permissions());
    }
  }

  private static String reason(IOException e) {
    if (e instanceof NoSuchFileException) {
      return "no such file or directory " + ((NoSuchFileException) e).getFile();
    }
    if (e instanceof NotDirectoryException) {
      return "not a directory " + ((NotDirectoryException) e).getFile();
    }
    if (e instanceof AccessDeniedException) {
      return "permission denied";
    }
    return e.getMessage();
  }

  private static void deleteQuietly(Path p) {
    try {
      Files.deleteIfExists(p);
    } catch (IOException e) {
      // Nothing more can be done; the failure itself is already being reported.
    }
  }
}
