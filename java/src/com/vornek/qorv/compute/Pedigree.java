package com.vornek.qorv.compute;

/**
 * The native methods of the Qorv library. Handles are opaque: store them, pass them back, compare them
 * with zero. The natives never throw; they report failures through a zero handle, a null result or a
 * line on standard error. {@link DataSet} is the safe way to use them.
 */
public class Pedigree {
  static {
    NativeLoader.load();
  }

  /** Reads a data file into a new data set; 0 on failure. */
  public native long readPedigreeFile(String pedPath);

  /** Number of markers of the data set. */
  public native int getNumMarkers(long pedPtr);

  /** Writes the data set as a data file. */
  public native void writePedNative(long pedPtr, String jPath);

  /** Releases the data set; the handle is invalid afterwards. */
  public native void freePed(long pedPtr);

  /**
   * Fills names[i] with the name of marker i, lods[i] and dists[i] with new double[i] rows of the
   * pairwise LODs and Kosambi distances (cM) of marker i with every earlier marker.
   */
  public native void compute2PtsNative(long pedPtr, String[] names, double[][] lods, double[][] dists);

  /** Phases the data set in place; returns the swap array handle. */
  public native long phasingNative(long pedPtr);

  /** Releases a swap array. */
  public native void freeSwaps(long swapsPtr);

  /** Writes the phase file of a phased data set. */
  public native void writeJoinMapFileNative(long pedPtr, long swapsPtr, String path);

  /**
   * Evaluates (type 0), builds (1) or improves (2) a map of the named markers; the new order goes
   * back into markerNames, distances (cM) and error rates into the four arrays.
   */
  public native void makeMapNative(long pedPtr, String[] markerNames, boolean split, double[] distsMoth,
      double[] distsFath, double[] errorsMoth, double[] errorsFath, int type);

  /** Writes the map report of the named markers in the given order. */
  public native void writeMapNative(long pedPtr, String[] markerNames, boolean split, String path);

  /** Reads an order file; the marker names in order, or null on failure. */
  public native String[] getOrderNative(long pedPtr, String orderPath);
}
