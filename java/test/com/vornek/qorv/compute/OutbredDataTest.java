package com.vornek.qorv.compute;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/** Outbred data files read through the native library and written back as intercross files. */
class OutbredDataTest {
  @TempDir Path dir;

  private static Path example(String name) {
    return Path.of(System.getProperty("qorv.test.examples", "examples"), name);
  }

  @Test
  void exampleReadsAndWritesBackIdentically() throws IOException {
    Path first = dir.resolve("first.txt");
    Path second = dir.resolve("second.txt");
    try (DataSet data = DataSet.read(example("outbred.txt"))) {
      assertEquals(8, data.numMarkers());
      data.write(first);
    }
    try (DataSet back = DataSet.read(first)) {
      assertEquals(8, back.numMarkers());
      back.write(second);
    }
    String written = Files.readString(first);
    assertEquals("data type f2 intercross\n12 8\n", written.substring(0, written.indexOf("*")));
    assertArrayEquals(Files.readAllBytes(first), Files.readAllBytes(second));
  }

  @Test
  void everyNotationTranslatesToStateSets() throws IOException {
    Path in = dir.resolve("outbred.txt");
    Files.writeString(in, "data type outbred\n5 4\n"
        + "*E1 <abxcd> ac ad bc bd --\n"
        + "*E2 <<120|124x120|126>> 120|126 124|120 - 124|? 120|120\n"
        + "*E3 [AA,AB,BA,BB] AA BB AB BA -\n"
        + "*E4 p q p q | p q q - p\n");
    Path out = dir.resolve("written.txt");
    try (DataSet data = DataSet.read(in)) {
      assertEquals(4, data.numMarkers());
      data.write(out);
    }
    assertEquals("data type f2 intercross\n5 4\n*E1 1428-\n*E2 42-a1\n*E3 1824-\n*E4 5aa-5\n",
        Files.readString(out));
  }

  @Test
  void shortFileKeepsTheMarkersRead() throws IOException {
    Path in = dir.resolve("short.txt");
    Files.writeString(in, "data type outbred\n2 3\nM1 <hkxhk> hh kk\nM2 [a,b,c,d] a -\n");
    try (DataSet data = DataSet.read(in)) {
      assertEquals(2, data.numMarkers());
    }
  }

  @Test
  void badMarkerLinesRefuseTheFile() throws IOException {
    Path unknown = dir.resolve("unknown.txt");
    Files.writeString(unknown, "data type outbred\n2 2\nM1 <abxcd> ac AC\nM2 <hkxhk> hh kk\n");
    assertThrows(QorvException.class, () -> DataSet.read(unknown));
    Path brackets = dir.resolve("brackets.txt");
    Files.writeString(brackets, "data type outbred\n1 1\nM1 [a,b,");
    assertThrows(QorvException.class, () -> DataSet.read(brackets));
  }
}
