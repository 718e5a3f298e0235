package com.vornek.qorv.compute;

/**
 * Child-JVM entry for the data set tests: calls one native with the given arguments and prints its
 * result on stdout, so the parent can compare the library's messages on stderr.
 */
public final class DataSetProbe {
  private DataSetProbe() {}

  public static void main(String[] args) {
    Pedigree p = new Pedigree();
    switch (args[0]) {
      case "read": {
        long h = p.readPedigreeFile(args[1]);
        System.out.println(h == 0 ? "handle 0" : "markers " + p.getNumMarkers(h));
        if (h != 0) {
          p.freePed(h);
        }
        break;
      }
      case "write": {
        long h = p.readPedigreeFile(args[1]);
        p.writePedNative(h, args[2]);
        System.out.println("markers " + p.getNumMarkers(h));
        p.freePed(h);
        break;
      }
      case "handle0": {
        p.writePedNative(0, args[1]);
        System.out.println("markers " + p.getNumMarkers(0));
        p.freePed(0);
        break;
      }
      case "nulls": {
        System.out.println("read null " + p.readPedigreeFile(null));
        long h = p.readPedigreeFile(args[1]);
        p.writePedNative(h, null);
        p.freePed(h);
        break;
      }
      default:
        throw new IllegalArgumentException(args[0]);
    }
  }
}
