package com.vornek.qorv.compute;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

class DataSetTest {
  static final String WORKED_EXAMPLE =
      "data type f2 intercross\n4 3\n*M1 A H B -\n*M2 AHHC\nM3  D - a 1\n";
  static final String WORKED_EXAMPLE_WRITTEN =
      "data type f2 intercross\n4 3\n*M1 168-\n*M2 166e\n*M3 7-a1\n";

  @TempDir Path dir;

  Path file(String name, String contents) throws Exception {
    Path p = dir.resolve(name);
    Files.writeString(p, contents);
    return p;
  }

  @Test
  void readsCountsAndWritesTheWorkedExample() throws Exception {
    Path out = dir.resolve("out.txt");
    try (DataSet data = DataSet.read(file("in.txt", WORKED_EXAMPLE))) {
      assertEquals(3, data.numMarkers());
      data.write(out);
    }
    assertEquals(WORKED_EXAMPLE_WRITTEN, Files.readString(out));
  }

  @Test
  void writtenDataSetsReadBackTheSame() throws Exception {
    String text = "data type f2 backcross\n5 3\nb1 AHAH-\n*b2 HHA-A\nb3 A-H-H\n";
    Path first = dir.resolve("first.txt");
    Path second = dir.resolve("second.txt");
    try (DataSet data = DataSet.read(file("bc.txt", text))) {
      data.write(first);
    }
    try (DataSet again = DataSet.read(first)) {
      assertEquals(3, again.numMarkers());
      again.write(second);
    }
    assertArrayEquals(Files.readAllBytes(first), Files.readAllBytes(second));
  }

  @Test
  void shortAndEmptyFilesCountWhatWasRead() throws Exception {
    try (DataSet data = DataSet.read(file("short.txt", "data type f2 intercross\n1 5\na A\nb B\n"))) {
      assertEquals(2, data.numMarkers());
    }
    try (DataSet data = DataSet.read(file("empty.txt", "data type f2 intercross\n7 0\n"))) {
      assertEquals(0, data.numMarkers());
    }
  }

  @Test
  void wrapperRefusesFailuresAndUseAfterClose() throws Exception {
    assertThrows(QorvException.class, () -> DataSet.read(dir.resolve("missing.txt")));
    assertThrows(QorvException.class, () -> DataSet.read(file("bad.txt", "data type f2 intercross\n1 1\nm Z\n")));
    DataSet data = DataSet.read(file("in.txt", WORKED_EXAMPLE));
    assertThrows(QorvException.class, () -> data.write(dir.resolve("no/such/dir/out.txt")));
    data.close();
    assertThrows(IllegalStateException.class, data::numMarkers);
    assertThrows(IllegalStateException.class, () -> data.write(dir.resolve("x.txt")));
    assertThrows(IllegalStateException.class, data::close);
    assertFalse(Files.exists(dir.resolve("x.txt")));
  }

  @Test
  void nativesReportTheReaderMessagesOnStderr() throws Exception {
    Path bad = file("bad.txt", "data type f2 backcross\n3 2\nm ABH\nn AH\n");
    ChildJvm run = ChildJvm.run(DataSetProbe.class, "read", bad.toString());
    assertEquals(0, run.exitCode, run.stderr);
    assertEquals("handle 0\n", run.stdout);
    assertTrue(run.stderr.contains("Error: bad observation character in marker m: 'B'\n"), run.stderr);
    assertTrue(run.stderr.contains("Error: marker n has only 2 observations\n"), run.stderr);

    Path missing = dir.resolve("missing.txt");
    run = ChildJvm.run(DataSetProbe.class, "read", missing.toString());
    assertEquals("handle 0\n", run.stdout);
    assertTrue(run.stderr.contains("Couldn't open file " + missing + " for reading\n"), run.stderr);

    Path header = file("header.txt", "data  type f2 intercross\n1 1\nm A\n");
    run = ChildJvm.run(DataSetProbe.class, "read", header.toString());
    assertEquals("handle 0\n", run.stdout);
    assertTrue(run.stderr.contains("Unknown type of data file\nFirst line should begin with: data type \n"));

    Path shortFile = file("short.txt", "data type f2 intercross\n1 5\na A\nb B\n");
    run = ChildJvm.run(DataSetProbe.class, "read", shortFile.toString());
    assertEquals("markers 2\n", run.stdout);
    assertTrue(run.stderr.contains("Warning: File supposed to have 5 markers, but only has 2\n"), run.stderr);
  }

  @Test
  void writingToAMissingDirectoryReportsAndKeepsTheDataSet() throws Exception {
    Path in = file("in.txt", WORKED_EXAMPLE);
    String target = dir.resolve("no/such/out.txt").toString();
    ChildJvm run = ChildJvm.run(DataSetProbe.class, "write", in.toString(), target);
    assertEquals(0, run.exitCode, run.stderr);
    assertEquals("markers 3\n", run.stdout);
    assertTrue(run.stderr.contains("Could not open " + target + " for writing\n"), run.stderr);
  }

  @Test
  void handleZeroAndNullStringsAreHarmless() throws Exception {
    String target = dir.resolve("zero.txt").toString();
    ChildJvm run = ChildJvm.run(DataSetProbe.class, "handle0", target);
    assertEquals(0, run.exitCode, run.stderr);
    assertEquals("markers 0\n", run.stdout);
    assertTrue(run.stderr.contains("Error: "), run.stderr);
    assertFalse(Files.exists(Path.of(target)));

    run = ChildJvm.run(DataSetProbe.class, "nulls", file("in.txt", WORKED_EXAMPLE).toString());
    assertEquals(0, run.exitCode, run.stderr);
    assertEquals("read null 0\n", run.stdout);
    assertTrue(run.stderr.contains("Error: no data file path given\n"), run.stderr);
    assertTrue(run.stderr.contains("Error: no path to write the data set to given\n"), run.stderr);
  }

  @Test
  void theBundledLibraryLoadsFromTheJarAlone() throws Exception {
    Path in = file("in.txt", WORKED_EXAMPLE);
    // No java.library.path that holds the library: the loader must extract the copy inside the jar.
    ChildJvm run = ChildJvm.runWith(List.of("-cp", ChildJvm.testClassPath(), "-Djava.library.path=" + dir,
        "-Djava.io.tmpdir=" + dir),
        DataSetProbe.class, "read", in.toString());
    assertEquals(0, run.exitCode, run.stderr);
    assertEquals("markers 3\n", run.stdout);
  }
}
