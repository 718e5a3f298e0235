// Reader of the order file: one marker name per line, in map order, resolved
// against a data set. Every message goes to stderr.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "data/genmap.h"

namespace qorv {

// Reads the order file `path` into *order: pointers to markers of `ped` (owned
// by ped) in file order, each the first marker of its name; repeats are kept. A leading "name" token before
// the first known marker is a header and is skipped. Returns false, with *order emptied, when the file cannot
// be opened, no known marker is listed, or the order would hold more entries than ped has markers.
bool readOrderFile(pedigree_t *ped, std::vector<marker_t *> *order, const char *path);

// The same from an open stream, which stays open.
bool readOrder(pedigree_t *ped, std::vector<marker_t *> *order, FILE *fp);

// The same from `size` bytes in memory.
bool readOrderBuffer(pedigree_t *ped, std::vector<marker_t *> *order, const char *data, size_t size);

// Next name (a leading '*' dropped) after any white space; false at the end of the stream.
bool readOrderName(FILE *fp, std::string &name);

}  // namespace qorv
