package com.vornek.qorv.compute;

import java.io.IOException;
import java.io.InputStream;
import java.nio.channels.FileChannel;
import java.nio.charset.StandardCharsets;
import java.nio.file.FileAlreadyExistsException;
import java.nio.file.FileSystems;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.PosixFilePermission;
import java.nio.file.attribute.PosixFilePermissions;
import java.security.MessageDigest;
import java.security.NoSuchAlgorithmException;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HexFormat;
import java.util.List;
import java.util.Set;

/**
 * Finds and loads libQorvJni.so, in this order: the file named by the system property
 * {@code qorv.library.path}; {@code System.loadLibrary("QorvJni")} on {@code java.library.path}; the copy
 * bundled inside the jar. A failure names every step tried.
 *
 * <p>The bundled copy is extracted once per content, to
 * {@code <java.io.tmpdir>/qorv-<version>-<sha-256 prefix>/libQorvJni.so}, and later JVMs load that file
 * when its content still matches; otherwise it is replaced by renaming a fresh copy over it (a JVM that
 * has the old file loaded keeps its mapping). Nothing is left behind per JVM, even by one that is
 * killed. The folder must be the user's own and closed to others, since whoever can write to it chooses
 * the code this JVM runs; when it is not, a private folder of this JVM is used instead.
 */
final class NativeLoader {
  static final String PATH_PROPERTY = "qorv.library.path";
  private static final String LIBRARY = "QorvJni";
  private static final String BUNDLED = "native/libQorvJni.so";
  private static final String VERSION = "native/libQorvJni.version";

  private static boolean loaded;

  private NativeLoader() {}

  static synchronized void load() {
    if (loaded) {
      return;
    }
    List<String> tried = new ArrayList<>();
    loaded = loadFromProperty(tried) || loadFromLibraryPath(tried) || loadBundled(tried);
    if (!loaded) {
      throw new UnsatisfiedLinkError("Could not load the Qorv native library: " + String.join("; ", tried));
    }
  }

  private static boolean loadFromProperty(List<String> tried) {
    String path = System.getProperty(PATH_PROPERTY);
    if (path == null || path.isEmpty()) {
      tried.add(PATH_PROPERTY + " is not set");
      return false;
    }
    try {
      System.load(path);
      return true;
    } catch (UnsatisfiedLinkError e) {
      tried.add(PATH_PROPERTY + "=" + path + ": " + e.getMessage());
      return false;
    }
  }

  private static boolean loadFromLibraryPath(List<String> tried) {
    try {
      System.loadLibrary(LIBRARY);
      return true;
    } catch (UnsatisfiedLinkError e) {
      tried.add("java.library.path=" + System.getProperty("java.library.path") + ": " + e.getMessage());
      return false;
    }
  }

  private static boolean loadBundled(List<String> tried) {
    byte[] library;
    try (InputStream in = NativeLoader.class.getResourceAsStream(BUNDLED)) {
      if (in == null) {
        tried.add("no " + BUNDLED + " inside the jar");
        return false;
      }
      library = in.readAllBytes();
    } catch (IOException e) {
      tried.add("bundled " + BUNDLED + ": " + e.getMessage());
      return false;
    }
    try {
      System.load(extracted(library).toString());
      return true;
    } catch (IOException | UnsatisfiedLinkError e) {
      tried.add("bundled " + BUNDLED + ": " + e.getMessage());
      return false;
    }
  }

  /** The extracted copy of the library for this content, written only when missing or different. */
  static Path extracted(byte[] library) throws IOException {
    String digest = HexFormat.of().formatHex(sha256(library));
    Path dir = Path.of(System.getProperty("java.io.tmpdir"))
        .resolve("qorv-" + bundledVersion() + "-" + digest.substring(0, 16))
        .toAbsolutePath();
    boolean shared = ownPrivateFolder(dir);
    if (!shared) {
      dir = Files.createTempDirectory("qorv-");
      dir.toFile().deleteOnExit();
    }
    Path file = dir.resolve("libQorvJni.so");
    if (Files.isRegularFile(file, LinkOption.NOFOLLOW_LINKS)
        && Arrays.equals(sha256(Files.readAllBytes(file)), sha256(library))) {
      return file;
    }
    Path tmp = Files.createTempFile(dir, "libQorvJni", ".tmp");
    try {
      Files.write(tmp, library);
      try (FileChannel channel = FileChannel.open(tmp, StandardOpenOption.WRITE)) {
        channel.force(true);
      }
      Files.move(tmp, file, StandardCopyOption.ATOMIC_MOVE, StandardCopyOption.REPLACE_EXISTING);
    } finally {
      Files.deleteIfExists(tmp);
    }
    if (!shared) {
      file.toFile().deleteOnExit(); // before its folder: the last registered goes first
    }
    return file;
  }

  /** Creates dir for this user alone, or tells whether the existing one is this user's alone. */
  private static boolean ownPrivateFolder(Path dir) throws IOException {
    if (!FileSystems.getDefault().supportedFileAttributeViews().contains("posix")) {
      Files.createDirectories(dir);
      return true;
    }
    try {
      Files.createDirectory(dir, PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rwx------")));
      return true;
    } catch (FileAlreadyExistsException e) {
      // made by an earlier JVM, or by someone else: see below
    }
    if (!Files.isDirectory(dir, LinkOption.NOFOLLOW_LINKS)) {
      return false;
    }
    Set<PosixFilePermission> perms = Files.getPosixFilePermissions(dir, LinkOption.NOFOLLOW_LINKS);
    boolean closed = !perms.contains(PosixFilePermission.GROUP_WRITE)
        && !perms.contains(PosixFilePermission.OTHERS_WRITE);
    String owner = Files.getOwner(dir, LinkOption.NOFOLLOW_LINKS).getName();
    return closed && owner.equals(System.getProperty("user.name"));
  }

  /** The version the jar was built with, for a folder name a person can place; "dev" when unknown. */
  private static String bundledVersion() throws IOException {
    try (InputStream in = NativeLoader.class.getResourceAsStream(VERSION)) {
      String v = in == null ? "" : new String(in.readAllBytes(), StandardCharsets.US_ASCII).trim();
      return v.matches("[0-9A-Za-z.]+") ? v : "dev";
    }
  }

  private static byte[] sha256(byte[] bytes) {
    try {
      return MessageDigest.getInstance("SHA-256").digest(bytes);
    } catch (NoSuchAlgorithmException e) {
      throw new IllegalStateException("every Java platform has SHA-256", e);
    }
  }
}
