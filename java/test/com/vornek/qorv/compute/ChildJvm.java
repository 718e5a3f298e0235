package com.vornek.qorv.compute;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;

/** Runs a main class of the tests in a child JVM and captures what it writes, native messages included. */
final class ChildJvm {
  final int exitCode;
  final String stdout;
  final String stderr;

  private ChildJvm(int exitCode, String stdout, String stderr) {
    this.exitCode = exitCode;
    this.stdout = stdout;
    this.stderr = stderr;
  }

  /** The jar under test and the compiled tests (the launcher's own class path holds neither). */
  static String testClassPath() {
    return System.getProperty("qorv.test.jar") + ":" + System.getProperty("qorv.test.classes");
  }

  /** Runs mainClass with the tests' class path and the parent's library path. */
  static ChildJvm run(Class<?> mainClass, String... args) throws IOException, InterruptedException {
    return runWith(List.of("-cp", testClassPath(),
        "-Djava.library.path=" + System.getProperty("java.library.path")), mainClass, args);
  }

  /** Runs mainClass with the given JVM options in front of it. */
  static ChildJvm runWith(List<String> jvmOptions, Class<?> mainClass, String... args)
      throws IOException, InterruptedException {
    List<String> command = new ArrayList<>();
    command.add(Path.of(System.getProperty("java.home"), "bin", "java").toString());
    command.add("-Xcheck:jni");
    command.addAll(jvmOptions);
    command.add(mainClass.getName());
    command.addAll(List.of(args));
    Path out = Files.createTempFile("qorv-child", ".out");
    Path err = Files.createTempFile("qorv-child", ".err");
    try {
      Process p = new ProcessBuilder(command).redirectOutput(out.toFile()).redirectError(err.toFile()).start();
      int code = p.waitFor();
      return new ChildJvm(code, Files.readString(out, StandardCharsets.ISO_8859_1),
          Files.readString(err, StandardCharsets.ISO_8859_1));
    } finally {
      Files.deleteIfExists(out);
      Files.deleteIfExists(err);
    }
  }
}
