// Disjoint sets over the integers 0..n-1 (union-find). `attach` makes one
// root the child of another, so the caller decides which root survives: the
// groupings built on it number their groups by their roots.
#pragma once

#include <vector>

namespace qorv {

struct unionFind_t {
  std::vector<int> parents;  // parents[k] == k for a root

  explicit unionFind_t(int n) : parents(n) {
    for (int k = 0; k < n; k++) parents[k] = k;
  }

  // Root of k's set. Path halving shortens the chain but never changes a root.
  int find(int k) {
    while (parents[k] != k) {
      parents[k] = parents[parents[k]];
      k = parents[k];
    }
    return k;
  }

  // Makes root `child` a child of root `root`; both must be roots.
  void attach(int child, int root) { parents[child] = root; }

  // Joins the sets of a and b, b's root surviving. False when already one set.
  bool join(int a, int b) {
    int ra = find(a), rb = find(b);
    if (ra == rb) return false;
    attach(ra, rb);
    return true;
  }

  // The root of every element, in element order.
  std::vector<int> roots() {
    std::vector<int> result(parents.size());
    for (size_t k = 0; k < parents.size(); k++) result[k] = find(static_cast<int>(k));
    return result;
  }
};

}  // namespace qorv
