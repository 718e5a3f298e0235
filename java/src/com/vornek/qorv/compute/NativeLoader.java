package com.vornek.qorv.compute;

import java.io.IOException;
import java.io.InputStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.util.ArrayList;
import java.util.List;

/**
 * Finds and loads libQorvJni.so, in this order: the file named by the system property
 * {@code qorv.library.path}; {@code System.loadLibrary("QorvJni")} on {@code java.library.path}; the copy
 * bundled inside the jar, extracted under a unique temporary name. A failure names every step tried.
 */
final class NativeLoader {
  static final String PATH_PROPERTY = "qorv.library.path";
  private static final String LIBRARY = "QorvJni";
  private static final String BUNDLED = "native/libQorvJni.so";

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
    try (InputStream in = NativeLoader.class.getResourceAsStream(BUNDLED)) {
      if (in == null) {
        tried.add("no " + BUNDLED + " inside the jar");
        return false;
      }
      Path copy = Files.createTempFile("libQorvJni-", ".so");
      copy.toFile().deleteOnExit();
      Files.copy(in, copy, StandardCopyOption.REPLACE_EXISTING);
      System.load(copy.toAbsolutePath().toString());
      return true;
    } catch (IOException | UnsatisfiedLinkError e) {
      tried.add("bundled " + BUNDLED + ": " + e.getMessage());
      return false;
    }
  }
}
