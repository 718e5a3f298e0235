// JoinMap-style locus files of a CP population (an outbred full-sib family):
// "key = value" header lines, then each locus with its segregation type, an
// optional phase {..} and classification (..), and nind genotypes, which may
// run on over several lines; an optional "individual names:" section closes
// the file. Comments run from ';' to the end of the line.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "data/import/importers.h"

namespace qorv {

namespace {

// A word of the file with its line, kept because the genotypes of a locus may spread over several
// lines and an error has to name the right one.
struct token_t {
  std::string text;
  int line;
};

std::string lower(std::string s) {
  for (char &c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

// Lists the accepted tokens for an error message, leaving out the spellings with '?'. For <lmxll>
// the list is "- -- ll l- ml m- lm".
std::string typeTokens(const std::string &segType) {
  std::string list;
  for (const auto &s : crossSymbols(segType)) {
    if (s.first.find('?') == std::string::npos) list += (list.empty() ? "" : " ") + s.first;
  }
  return list;
}

// The whole value must be a number, so "12x" fails. The empty value needs its own test because
// strtol stops at its terminating zero as if all had been read. The upper bound keeps the cast to
// int within range and also catches values that strtol clamps.
bool parseCount(const std::string &path, int line, const std::string &key, const std::string &value, int *n) {
  char *end = nullptr;
  long v = strtol(value.c_str(), &end, 10);
  if (value.empty() || *end != '\0' || v < 0 || v > 100000000) {
    fprintf(stderr, "Error: %s, line %d: expected a count after %s =, found \"%s\"\n", path.c_str(), line,
            key.c_str(), value.c_str());
    return false;
  }
  *n = static_cast<int>(v);
  return true;
}

}  // namespace

// Reads the whole file into header entries and words, then walks the words with the index `at`.
// Errors that leave the position in the word stream uncertain return at once; a repeated name or a
// bad genotype only clears `ok`, so that one run reports them all.
bool importLocusFile(const std::string &path, importData_t *data, importSummary_t *summary) {
  summary->format = "loc";
  data->population = ImportOutbred;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    fprintf(stderr, "Error: cannot open %s for reading\n", path.c_str());
    return false;
  }
  std::map<std::string, std::pair<std::string, int>> header;  // key -> value, line
  std::vector<token_t> tokens;
  std::string line;
  bool inHeader = true;
  for (int n = 1; std::getline(in, line); n++) {
    line = line.substr(0, line.find(';'));
    size_t eq = line.find('=');
    if (inHeader && eq != std::string::npos) {
      // The value is the rest of the line: a population name may hold blanks.
      std::istringstream k(line.substr(0, eq));
      std::string key, extra, value = line.substr(eq + 1);
      size_t b = value.find_first_not_of(" \t\r"), e = value.find_last_not_of(" \t\r");
      value = b == std::string::npos ? "" : value.substr(b, e - b + 1);
      // Only a single word before '=' makes a header entry. Any other line falls through to the
      // words below and thereby ends the header.
      if ((k >> key) && !(k >> extra)) {
        header[lower(key)] = {value, n};
        continue;
      }
    }
    std::istringstream words(line);
    std::string w;
    while (words >> w) {
      // The first word outside a header entry ends the header for good; blank and comment-only
      // lines yield no words and leave it open.
      inHeader = false;
      tokens.push_back({w, n});
    }
  }
  if (in.bad()) {
    fprintf(stderr, "Error: %s: read error\n", path.c_str());
    return false;
  }
  for (const char *key : {"popt", "nloc", "nind"}) {
    if (header.count(key)) continue;
    fprintf(stderr, "Error: %s: expected a header line \"%s = ...\" before the first locus\n", path.c_str(),
            key);
    return false;
  }
  if (lower(header["popt"].first) != "cp") {
    fprintf(stderr, "Error: %s, line %d: expected popt = CP (an outbred full-sib family), found %s\n",
            path.c_str(), header["popt"].second, header["popt"].first.c_str());
    return false;
  }
  int nloc = 0, nind = 0;
  if (!parseCount(path, header["nloc"].second, "nloc", header["nloc"].first, &nloc) ||
      !parseCount(path, header["nind"].second, "nind", header["nind"].first, &nind)) {
    return false;
  }
  size_t at = 0;
  bool ok = true;
  std::set<std::string> names;
  // Both words are required, so a locus that is merely called "individual" does not end the loci.
  auto isNamesSection = [&](size_t k) {
    return k + 1 < tokens.size() && lower(tokens[k].text) == "individual" &&
           lower(tokens[k + 1].text) == "names:";
  };
  for (int l = 0; l < nloc; l++) {
    if (at >= tokens.size() || isNamesSection(at)) {
      fprintf(stderr, "Error: %s: the header says nloc = %d, but the file holds %d loci\n", path.c_str(),
              nloc, l);
      return false;
    }
    importMarker_t m;
    m.name = tokens[at].text;
    int nameLine = tokens[at++].line;
    if (!names.insert(m.name).second) {
      fprintf(stderr, "Error: %s, line %d: locus name %s is used twice\n", path.c_str(), nameLine,
              m.name.c_str());
      ok = false;
    }
    std::string type = at < tokens.size() ? tokens[at].text : "";
    // Two entries are the missing symbols that crossSymbols gives for any string, so a real type
    // has more. A surplus genotype in the locus before is read as a name and usually shows up
    // here, since the word after it is no type.
    if (crossSymbols(type).size() <= 2) {
      fprintf(stderr,
              "Error: %s, line %d: locus %s: expected a segregation type such as <lmxll>, found \"%s\"\n",
              path.c_str(), at < tokens.size() ? tokens[at].line : nameLine, m.name.c_str(), type.c_str());
      return false;
    }
    m.segType = type;
    at++;
    if (at < tokens.size() && tokens[at].text[0] == '{') at++;  // linkage phase, which Qorv works out itself
    if (at < tokens.size() && tokens[at].text[0] == '(') at++;  // classification type
    for (int i = 0; i < nind; i++) {
      if (at >= tokens.size() || isNamesSection(at)) {
        fprintf(stderr, "Error: %s, line %d: locus %s: expected %d genotypes, found %d\n", path.c_str(),
                nameLine, m.name.c_str(), nind, i);
        return false;
      }
      const token_t &g = tokens[at++];
      if (obsOfToken(m.segType, g.text) < 0) {
        fprintf(stderr,
                "Error: %s, line %d: locus %s, individual %d: expected a genotype of %s (%s), found \"%s\"\n",
                path.c_str(), g.line, m.name.c_str(), i + 1, m.segType.c_str(), typeTokens(m.segType).c_str(),
                g.text.c_str());
        // The token is still stored and the walk goes on, since its place in the file is known.
        ok = false;
      }
      m.genotypes.push_back(g.text);
    }
    data->markers.push_back(std::move(m));
  }
  // Words left over mean more loci than nloc, or more genotypes than nind in the last locus.
  if (at < tokens.size() && !isNamesSection(at)) {
    fprintf(stderr,
            "Error: %s, line %d: expected the end of the file or \"individual names:\" after %d loci, found "
            "\"%s\"\n",
            path.c_str(), tokens[at].line, nloc, tokens[at].text.c_str());
    return false;
  }
  if (at < tokens.size()) {
    // Skips the two words of the section title; each word after them is one name.
    for (at += 2; at < tokens.size(); at++) data->individuals.push_back(tokens[at].text);
  }
  if (!data->individuals.empty() && static_cast<int>(data->individuals.size()) != nind) {
    fprintf(stderr, "Error: %s: expected %d individual names, found %zu\n", path.c_str(), nind,
            data->individuals.size());
    return false;
  }
  // Without names, or with an empty section, the individuals are numbered from 1 to nind.
  if (data->individuals.empty()) {
    for (int i = 0; i < nind; i++) data->individuals.push_back(std::to_string(i + 1));
  }
  if (!ok) return false;
  summary->read = summary->kept = static_cast<int>(data->markers.size());
  for (const importMarker_t &m : data->markers)
    summary->records.push_back({m.name, m.segType, "kept", 0, 1, 0});
  return true;
}

}  // namespace qorv
