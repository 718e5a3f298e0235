package com.vornek.qorv.bench;

import java.util.Arrays;

/** The best and the median of repeated timings. */
final class Times {
  private Times() {}

  record Summary(double best, double median) {}

  static Summary summarize(double[] seconds) {
    double[] s = seconds.clone();
    Arrays.sort(s);
    int n = s.length;
    double median = n % 2 == 1 ? s[n / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
    return new Summary(s[0], median);
  }
}
