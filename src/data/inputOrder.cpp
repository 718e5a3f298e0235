#include "data/inputOrder.h"

#include <algorithm>

#include "data/input.h"

namespace qorv {

namespace {

// The first marker of ped whose name is exactly `name` (bytes, case-sensitive); null if none.
// The requests resolve names in requests/markerNames.h; the order reader, below
// them, keeps its own lookup, with the same first-marker rule.
marker_t *findMarkerByName(pedigree_t *ped, const std::string &name) {
  int count = std::min(ped->numMarks, static_cast<int>(ped->markers.size()));
  for (int i = 0; i < count; i++) {
    if (ped->markers[i].name == name) return &ped->markers[i];
  }
  return nullptr;
}

}  // namespace

bool readOrderName(FILE *fp, std::string &name) {
  int c;
  do c = getc(fp);
  while (c != EOF && isFileSpace(c));
  if (c == EOF) return false;
  ungetc(c, fp);
  return readName(fp, name);
}

bool readOrder(pedigree_t *ped, std::vector<marker_t *> *order, FILE *fp) {
  order->clear();
  std::string name;
  bool atStart = true;
  while (readOrderName(fp, name)) {
    // A byte order mark before the first name, or alone before white space.
    bool hadMark = atStart && dropByteOrderMark(&name);
    atStart = false;
    if (hadMark && name.empty()) continue;
    marker_t *m = findMarkerByName(ped, name);
    if (m) {
      if (static_cast<int>(order->size()) >= ped->numMarks) {
        fprintf(stderr,
                "Error: there are more markers in the order than in the pedigree. There must be\n"
                "repeats.\n");
        order->clear();
        return false;
      }
      order->push_back(m);
    } else if (!(order->empty() && name == "name")) {
      fprintf(stderr, "Couldn't find marker with name %s\n", name.c_str());
    }
    ReadToEol(fp);
  }
  if (order->empty()) {
    fprintf(stderr, "Couldn't find any markers\n");
    return false;
  }
  order->shrink_to_fit();
  return true;
}

bool readOrderFile(pedigree_t *ped, std::vector<marker_t *> *order, const char *path) {
  FILE *fp = fopen(path, "r");
  if (!fp) {
    order->clear();
    fprintf(stderr, "Could not open %s for reading\n", path);
    return false;
  }
  bool ok = readOrder(ped, order, fp);
  fclose(fp);
  return ok;
}

bool readOrderBuffer(pedigree_t *ped, std::vector<marker_t *> *order, const char *data, size_t size) {
  // fmemopen wants a non-empty buffer; an empty text reads as the end of the stream.
  char empty[1] = {0};
  FILE *fp = size ? fmemopen(const_cast<char *>(data), size, "r") : fmemopen(empty, 1, "r");
  if (!fp) {
    order->clear();
    fprintf(stderr, "Could not open the order text for reading\n");
    return false;
  }
  if (!size) getc(fp);
  bool ok = readOrder(ped, order, fp);
  fclose(fp);
  return ok;
}

}  // namespace qorv
