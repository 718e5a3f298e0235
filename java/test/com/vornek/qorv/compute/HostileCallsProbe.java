package com.vornek.qorv.compute;

import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;

/**
 * Child-JVM entry of the hostile-call table: runs every call of {@link #table()} straight on the
 * natives, with arguments no careful caller would pass. Before each call it writes "@@case NAME" on
 * standard error, so the parent can tell which native lines belong to which call, and afterwards the
 * call's result as "NAME\tRESULT" on standard output. A call that throws reports "threw ..."; the
 * run ends with "@@done" only if the JVM survived every call.
 */
public final class HostileCallsProbe {
  private HostileCallsProbe() {}

  /** The data files and handles every call may use. */
  static final class Fixture {
    final Pedigree p = new Pedigree();
    final Path dir;
    long bc; // backcross a, b, c
    long odd; // markers whose names are not UTF-8 text
    long empty; // no markers
    long swaps; // phases of a phased copy of bc
    long phased;
    int fileCount;

    Fixture(Path dir) {
      this.dir = dir;
    }

    /** A path in the fixture directory that no call has used yet. */
    Path fresh(String suffix) {
      return dir.resolve("out" + (fileCount++) + suffix);
    }
  }

  interface Call {
    String run(Fixture f) throws Exception;
  }

  /** One row: what is passed, what the caller must get back, which line must appear on stderr. */
  static final class Case {
    final String name;
    final String expected;
    final String message; // null: nothing at all on stderr
    final Call call;

    Case(String name, String expected, String message, Call call) {
      this.name = name;
      this.expected = expected;
      this.message = message;
      this.call = call;
    }
  }

  static final String BACKCROSS = "data type f2 backcross\n6 3\na AHAHAH\nb AHAHHH\nc AAHHHH\n";

  /** The raw bytes of the odd names, and the Java strings they must arrive as. */
  static final byte[][] ODD_NAME_BYTES = {
    bytes(0x78, 0xFF), // a byte that is never UTF-8
    bytes(0xC3), // a two-byte sequence cut short
    bytes(0xF0, 0x9F, 0x98, 0x80), // a supplementary character, four bytes in UTF-8
    bytes(0xED, 0xA0, 0x80), // an encoded surrogate
    bytes(0xC0, 0x80), // an overlong NUL, which is how modified UTF-8 writes NUL
    bytes(0x63, 0x61, 0x66, 0xC3, 0xA9), // plain UTF-8 text
    bytes(0x6E, 0x00, 0x6C), // a NUL byte
  };
  static final String[] ODD_NAMES = {
    "x\uDCFF", "\uDCC3", "\uD83D\uDE00", "\uDCED\uDCA0\uDC80", "\uDCC0\uDC80", "caf\u00E9", "n\u0000l"
  };

  static byte[] bytes(int... values) {
    byte[] b = new byte[values.length];
    for (int i = 0; i < values.length; i++) {
      b[i] = (byte) values[i];
    }
    return b;
  }

  static byte[] oddDataFile() {
    String head = "data type f2 backcross\n6 " + ODD_NAME_BYTES.length + "\n";
    List<byte[]> parts = new ArrayList<>();
    parts.add(head.getBytes(StandardCharsets.US_ASCII));
    String[] rows = {"AHAHAH", "AHAHHH", "AAHHHH", "AAAHHH", "HAAHHA", "HHAAHA", "AHHAAH"};
    for (int i = 0; i < ODD_NAME_BYTES.length; i++) {
      parts.add(ODD_NAME_BYTES[i]);
      parts.add((" " + rows[i] + "\n").getBytes(StandardCharsets.US_ASCII));
    }
    return concat(parts);
  }

  /** The odd names in reverse, one per line, under a header. */
  static byte[] oddOrderFile() {
    List<byte[]> parts = new ArrayList<>();
    parts.add("name\n".getBytes(StandardCharsets.US_ASCII));
    for (int i = ODD_NAME_BYTES.length - 1; i >= 0; i--) {
      parts.add(ODD_NAME_BYTES[i]);
      parts.add("\n".getBytes(StandardCharsets.US_ASCII));
    }
    return concat(parts);
  }

  static byte[] concat(List<byte[]> parts) {
    int n = 0;
    for (byte[] p : parts) {
      n += p.length;
    }
    byte[] all = new byte[n];
    int at = 0;
    for (byte[] p : parts) {
      System.arraycopy(p, 0, all, at, p.length);
      at += p.length;
    }
    return all;
  }

  static double[] sentinels(int n) {
    double[] a = new double[n];
    Arrays.fill(a, -1.0);
    return a;
  }

  /** How many elements of a result array the native wrote (all start at -1). */
  static String written(double[] a) {
    if (a == null) {
      return "null";
    }
    int set = 0;
    for (double v : a) {
      if (v != -1.0) {
        set++;
      }
    }
    return set + "/" + a.length;
  }

  static String rows(double[][] m) {
    List<String> out = new ArrayList<>();
    for (double[] row : m) {
      out.add(row == null ? "null" : String.valueOf(row.length));
    }
    return out.toString();
  }

  /** makeMapNative with sentinel-filled result arrays of the given lengths; its effect as text. */
  static String makeMap(Fixture f, long h, String[] names, int distLen, int errLen, int type) {
    double[] dm = sentinels(distLen);
    double[] df = sentinels(distLen);
    double[] em = sentinels(errLen);
    double[] ef = sentinels(errLen);
    f.p.makeMapNative(h, names, false, dm, df, em, ef, type);
    return "names " + Arrays.toString(names) + " dists " + written(dm) + " " + written(df) + " errors "
        + written(em) + " " + written(ef);
  }

  static String file(Path p) {
    return Files.exists(p) ? "file written" : "no file";
  }

  static String handle(long h) {
    return h == 0 ? "handle 0" : "a handle";
  }

  static String sorted(String[] names) {
    String[] copy = names.clone();
    Arrays.sort(copy);
    return Arrays.toString(copy);
  }

  static String[] abc() {
    return new String[] {"a", "b", "c"};
  }

  static List<Case> table() {
    List<Case> t = new ArrayList<>();
    // Handle 0 where a data set belongs.
    t.add(new Case("getNumMarkers(0)", "0", "Error: ", f -> String.valueOf(f.p.getNumMarkers(0))));
    t.add(new Case("writePedNative(0, path)", "no file", "Error: ", f -> {
      Path out = f.fresh(".txt");
      f.p.writePedNative(0, out.toString());
      return file(out);
    }));
    t.add(new Case("freePed(0)", "returned", "Error: ", f -> {
      f.p.freePed(0);
      return "returned";
    }));
    t.add(new Case("compute2PtsNative(0, ...)", "[null, null] [null, null] [null, null]", "Error: ", f -> {
      String[] names = new String[2];
      double[][] lods = new double[2][];
      double[][] dists = new double[2][];
      f.p.compute2PtsNative(0, names, lods, dists);
      return Arrays.toString(names) + " " + rows(lods) + " " + rows(dists);
    }));
    t.add(new Case("phasingNative(0)", "handle 0", "Error: ", f -> handle(f.p.phasingNative(0))));
    t.add(new Case("writeJoinMapFileNative(0, swaps, path)", "no file", "Error: ", f -> {
      Path out = f.fresh(".txt");
      f.p.writeJoinMapFileNative(0, f.swaps, out.toString());
      return file(out);
    }));
    t.add(new Case("makeMapNative(0, ...)", "names [a, b, c] dists 0/2 0/2 errors 0/3 0/3", "Error: ",
        f -> makeMap(f, 0, abc(), 2, 3, 0)));
    t.add(new Case("writeMapNative(0, ...)", "no file", "Error: ", f -> {
      Path out = f.fresh(".txt");
      f.p.writeMapNative(0, abc(), false, out.toString());
      return file(out);
    }));
    t.add(new Case("getOrderNative(0, path)", "null", "Error: ", f -> {
      Path order = Files.writeString(f.fresh(".order"), "a\nb\n");
      return Arrays.toString(f.p.getOrderNative(0, order.toString()));
    }));
    // Handle 0 where a swap array belongs.
    t.add(new Case("freeSwaps(0)", "returned", "Error: ", f -> {
      f.p.freeSwaps(0);
      return "returned";
    }));
    t.add(new Case("writeJoinMapFileNative(h, 0, path)", "no file", "Error: ", f -> {
      Path out = f.fresh(".txt");
      f.p.writeJoinMapFileNative(f.phased, 0, out.toString());
      return file(out);
    }));
    // Null strings.
    t.add(new Case("readPedigreeFile(null)", "handle 0", "Error: ", f -> handle(f.p.readPedigreeFile(null))));
    t.add(new Case("writePedNative(h, null)", "returned", "Error: ", f -> {
      f.p.writePedNative(f.bc, null);
      return "returned";
    }));
    t.add(new Case("writeJoinMapFileNative(h, swaps, null)", "returned", "Error: ", f -> {
      f.p.writeJoinMapFileNative(f.phased, f.swaps, null);
      return "returned";
    }));
    t.add(new Case("writeMapNative(h, names, false, null)", "returned", "Error: ", f -> {
      f.p.writeMapNative(f.bc, abc(), false, null);
      return "returned";
    }));
    t.add(new Case("getOrderNative(h, null)", "null", "Error: ",
        f -> Arrays.toString(f.p.getOrderNative(f.bc, null))));
    // Null, empty and short arrays.
    t.add(new Case("compute2PtsNative(h, null, lods, dists)", "[0, 1, 2] [0, 1, 2]", "Error: ", f -> {
      double[][] lods = new double[3][];
      double[][] dists = new double[3][];
      f.p.compute2PtsNative(f.bc, null, lods, dists);
      return rows(lods) + " " + rows(dists);
    }));
    t.add(new Case("compute2PtsNative(h, names, null, null)", "[a, b, c]", "Error: ", f -> {
      String[] names = new String[3];
      f.p.compute2PtsNative(f.bc, names, null, null);
      return Arrays.toString(names);
    }));
    t.add(new Case("compute2PtsNative with arrays of 1, 2 and 0 for 3 markers", "[a] [0, 1] []", "Error: ", f -> {
      String[] names = new String[1];
      double[][] lods = new double[2][];
      double[][] dists = new double[0][];
      f.p.compute2PtsNative(f.bc, names, lods, dists);
      return Arrays.toString(names) + " " + rows(lods) + " " + rows(dists);
    }));
    t.add(new Case("makeMapNative(h, null, ...)", "returned", "Error: ", f -> {
      f.p.makeMapNative(f.bc, null, false, sentinels(2), sentinels(2), sentinels(3), sentinels(3), 0);
      return "returned";
    }));
    t.add(new Case("makeMapNative with a null name", "names [a, null, c] dists 0/2 0/2 errors 0/3 0/3",
        "Error: ", f -> makeMap(f, f.bc, new String[] {"a", null, "c"}, 2, 3, 1)));
    t.add(new Case("makeMapNative with no names", "names [] dists 0/2 0/2 errors 0/3 0/3", "Error: ",
        f -> makeMap(f, f.bc, new String[0], 2, 3, 0)));
    t.add(new Case("makeMapNative with null result arrays", "returned", "Error: ", f -> {
      f.p.makeMapNative(f.bc, abc(), true, null, null, null, null, 2);
      return "returned";
    }));
    t.add(new Case("makeMapNative with short distance arrays", "names [c, b, a] dists 0/1 0/1 errors 0/3 0/3",
        "Error: ", f -> makeMap(f, f.bc, new String[] {"c", "b", "a"}, 1, 3, 1)));
    t.add(new Case("makeMapNative with short error arrays", "names [c, b, a] dists 0/2 0/2 errors 0/2 0/2",
        "Error: ", f -> makeMap(f, f.bc, new String[] {"c", "b", "a"}, 2, 2, 0)));
    t.add(new Case("writeMapNative(h, null, false, path)", "no file", "Error: ", f -> {
      Path out = f.fresh(".txt");
      f.p.writeMapNative(f.bc, null, false, out.toString());
      return file(out);
    }));
    t.add(new Case("makeMapNative with an unknown name on a data set without markers",
        "names [a] dists 0/0 0/0 errors 0/1 0/1", "Error: ", f -> makeMap(f, f.empty, new String[] {"a"}, 0, 1, 0)));
    // Unknown request types: the names come back as resolved and the numbers are not touched.
    t.add(new Case("makeMapNative type 7", "names [a, a, c] dists 0/2 0/2 errors 0/3 0/3", "Bad make map type",
        f -> makeMap(f, f.bc, new String[] {"a", "zz", "c"}, 2, 3, 7)));
    t.add(new Case("makeMapNative type -1", "names [c, b, a] dists 0/2 0/2 errors 0/3 0/3", "Bad make map type",
        f -> makeMap(f, f.bc, new String[] {"c", "b", "a"}, 2, 3, -1)));
    t.add(new Case("makeMapNative type Integer.MIN_VALUE", "names [a, b, c] dists 0/2 0/2 errors 0/3 0/3",
        "Bad make map type", f -> makeMap(f, f.bc, abc(), 2, 3, Integer.MIN_VALUE)));
    // Names that are not valid (modified) UTF-8, from a data file and from Java.
    t.add(new Case("compute2PtsNative on names that are not UTF-8", Arrays.toString(ODD_NAMES), null, f -> {
      String[] names = new String[ODD_NAMES.length];
      f.p.compute2PtsNative(f.odd, names, new double[ODD_NAMES.length][], new double[ODD_NAMES.length][]);
      return Arrays.toString(names);
    }));
    t.add(new Case("makeMapNative type 0 with those names",
        "names " + Arrays.toString(ODD_NAMES) + " dists 6/6 6/6 errors 7/7 7/7", null,
        f -> makeMap(f, f.odd, ODD_NAMES.clone(), 6, 7, 0)));
    t.add(new Case("makeMapNative type 1 with those names", sorted(ODD_NAMES), null, f -> {
      String[] names = ODD_NAMES.clone();
      f.p.makeMapNative(f.odd, names, true, sentinels(6), sentinels(6), sentinels(7), sentinels(7), 1);
      return sorted(names);
    }));
    t.add(new Case("getOrderNative on an order file of those names", reversed(ODD_NAMES), null, f -> {
      Path order = Files.write(f.fresh(".order"), oddOrderFile());
      return Arrays.toString(f.p.getOrderNative(f.odd, order.toString()));
    }));
    t.add(new Case("makeMapNative with a lone surrogate in a name", "names [a, \uD800, c] dists 2/2 2/2 errors 3/3 3/3",
        "Couldn't find marker", f -> makeMap(f, f.bc, new String[] {"a", "\uD800", "c"}, 2, 3, 0)));
    t.add(new Case("readPedigreeFile with a NUL character in the path", "handle 0", "Error: ",
        f -> handle(f.p.readPedigreeFile(f.dir.resolve("bc.txt") + "\u0000.bak"))));
    t.add(new Case("writePedNative with a NUL character in the path", "no file", "Error: ", f -> {
      Path out = f.fresh(".txt");
      f.p.writePedNative(f.bc, out + "\u0000.bak");
      return file(out);
    }));
    t.add(new Case("writePedNative to a path with a supplementary character", "file written, 3 markers", null,
        f -> {
          if (!"UTF-8".equals(System.getProperty("sun.jnu.encoding"))) {
            return "skip: file names are not UTF-8 in this JVM";
          }
          Path out = f.fresh("-\uD83D\uDE00.txt");
          f.p.writePedNative(f.bc, out.toString());
          long again = f.p.readPedigreeFile(out.toString());
          String result = file(out) + ", " + (again == 0 ? "unreadable" : f.p.getNumMarkers(again) + " markers");
          if (again != 0) {
            f.p.freePed(again);
          }
          return result;
        }));
    return t;
  }

  static String reversed(String[] names) {
    List<String> r = new ArrayList<>(Arrays.asList(names));
    Collections.reverse(r);
    return r.toString();
  }

  /** Java text as printable ASCII, so that no console encoding changes a result. */
  static String escape(String s) {
    StringBuilder b = new StringBuilder();
    for (char c : s.toCharArray()) {
      if (c >= 0x20 && c < 0x7F && c != '\\') {
        b.append(c);
      } else {
        b.append(String.format("\\u%04X", (int) c));
      }
    }
    return b.toString();
  }

  public static void main(String[] args) throws Exception {
    Fixture f = new Fixture(Path.of(args[0]));
    Path bc = Files.writeString(f.dir.resolve("bc.txt"), BACKCROSS);
    Path odd = Files.write(f.dir.resolve("odd.txt"), oddDataFile());
    Path empty = Files.writeString(f.dir.resolve("empty.txt"), "data type f2 backcross\n6 0\n");
    f.bc = f.p.readPedigreeFile(bc.toString());
    f.odd = f.p.readPedigreeFile(odd.toString());
    f.empty = f.p.readPedigreeFile(empty.toString());
    f.phased = f.p.readPedigreeFile(bc.toString());
    f.swaps = f.p.phasingNative(f.phased);
    if (f.bc == 0 || f.odd == 0 || f.empty == 0 || f.phased == 0 || f.swaps == 0) {
      throw new IllegalStateException("fixture data sets could not be made");
    }
    for (Case c : table()) {
      System.err.println("@@case " + c.name);
      String result;
      try {
        result = c.call.run(f);
      } catch (Throwable e) {
        result = "threw " + e;
      }
      System.err.println("@@end");
      System.out.println(c.name + "\t" + escape(result));
    }
    f.p.freeSwaps(f.swaps);
    for (long h : new long[] {f.bc, f.odd, f.empty, f.phased}) {
      f.p.freePed(h);
    }
    System.out.println("@@done");
  }
}
