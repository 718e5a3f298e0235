// Checks of a data file around the reader, with messages that say what was
// expected. The reader keeps its own messages (the natives use it as it is);
// the command line adds these.
#pragma once

#include <string>

#include "data/genmap.h"

namespace qorv {

// Before reading: false, with an "Error: " line saying what the file is and
// what was expected (and that `qorv import` converts other formats), for a
// folder, an empty file, a binary file, or a CSV table. True for anything
// else, including a file that cannot be opened (the reader says why).
bool checkDataFileBefore(const std::string &path);

// After a read that failed: when a marker line of a backcross or intercross
// file holds a character the reader refuses, one more line lists the allowed ones.
void explainReadFailure(const std::string &path);

// After a successful read: a "Warning: " line when the file holds more
// marker lines (lines after the two header lines that start with a name,
// not with white space) than the header declared and the reader took;
// returns the number of marker lines found.
int warnUndeclaredMarkers(const std::string &path, const pedigree_t *ped);

}  // namespace qorv
