/*
 * Gives plain-language diagnostics around the reading of a data file, on stderr. One check looks
 * at the start of the file and returns false only for input that is plainly something else;
 * doubtful cases pass, so that the reader reports them. The other two reopen the file by path and
 * scan it line by line, one for a bad observation character, the other for more marker lines than
 * the parsed data set holds.
 */
#include "requests/dataFileCheck.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace qorv {

namespace {

const char *const Expected =
    "expected a qorv data file (first line \"data type f2 backcross\", \"data type f2 intercross\" or "
    "\"data type outbred\", then the number of individuals and markers); qorv import converts VCF, "
    "R/qtl CSV and other formats";

bool fail(const std::string &path, const std::string &what) {
  fprintf(stderr, "Error: %s %s: %s\n", path.c_str(), what.c_str(), Expected);
  return false;
}

// The characters a marker line of the F2 file types may hold after its name.
const char *allowedCharacters(const std::string &header) {
  if (header.rfind("data type f2 backcross", 0) == 0) return "A H -";
  if (header.rfind("data type f2 intercross", 0) == 0) return "A H B C D - 1-9 a-f";
  return nullptr;
}

}  // namespace

bool checkDataFileBefore(const std::string &path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return fail(path, "is a folder");
  std::ifstream in(path, std::ios::binary);
  if (!in) return true;  // the reader says it cannot open it
  char head[4096];
  in.read(head, sizeof head);
  std::streamsize got = in.gcount();
  if (got == 0) return fail(path, "is empty");
  // Only the first 4096 bytes are searched, so a NUL further on goes unnoticed here.
  if (memchr(head, '\0', static_cast<size_t>(got))) return fail(path, "is a binary file, not text");
  std::string first(head, static_cast<size_t>(got));
  first = first.substr(0, first.find('\n'));
  if (first.rfind("\xEF\xBB\xBF", 0) == 0) first = first.substr(3);  // a byte order mark
  if (first.rfind("data type", 0) == 0) return true;
  if (first.find(',') != std::string::npos) return fail(path, "looks like a CSV table");
  return true;  // the reader names the first line it expected
}

void explainReadFailure(const std::string &path) {
  std::ifstream in(path);
  std::string header, line;
  if (!std::getline(in, header)) return;
  // Null for any header other than the two F2 types, which ends the explanation without output.
  const char *allowed = allowedCharacters(header);
  if (!allowed) return;
  std::string codes = allowed;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] != '*') continue;
    // The marker name ends at the first blank and is not checked; a line without a blank has no
    // codes to look at.
    size_t body = line.find_first_of(" \t");
    if (body == std::string::npos) continue;
    for (size_t k = body; k < line.size(); k++) {
      char c = line[k];
      if (c == ' ' || c == '\t' || c == '\r') continue;
      bool ok = c == 'A' || c == 'H' || c == '-';
      // The backcross list "A H -" is exactly 5 characters long, so a longer one means intercross
      // and admits the further codes.
      if (codes.size() > 5)
        ok = ok || c == 'B' || c == 'C' || c == 'D' || (c >= '1' && c <= '9') || (c >= 'a' && c <= 'f');
      if (ok) continue;
      fprintf(stderr, "Allowed observation characters in this file: %s (- is missing)\n", allowed);
      return;
    }
  }
}

int warnUndeclaredMarkers(const std::string &path, const pedigree_t *ped) {
  if (!ped) return 0;
  std::ifstream in(path);
  std::string line;
  int lines = 0;
  // n starts at 0, so the two header lines are skipped; lines that are empty or start with
  // whitespace do not count as markers.
  for (int n = 0; std::getline(in, line); n++) {
    if (n >= 2 && !line.empty() && !isspace(static_cast<unsigned char>(line[0]))) lines++;
  }
  if (lines > ped->numMarks) {
    fprintf(
        stderr,
        "Warning: %s holds %d markers but its header declares %d: only the first %d were read (correct the "
        "count on the second line)\n",
        path.c_str(), lines, ped->numMarks, ped->numMarks);
  }
  return lines;
}

}  // namespace qorv
