/*
 * Reads the marker lines of the outbred body: a name, a segregation type in one of four notations,
 * then one genotype token per individual. The segregation type becomes a symbol list built afresh
 * for each marker, in which a name carries a mask with one bit for each of four parental allele
 * combinations. Looking up a token in that list gives the mask stored in the marker's row of the
 * observation block. ReadSegType has to seed the list before a notation reader adds to it. A bad
 * marker does not stop the reading; the data set is released once, after the last marker.
 */
#include "data/inputOutbred.h"

#include <cstring>

#include "data/input.h"
#include "data/ped.h"

namespace qorv {

namespace {

const char LongSeparators[] = "|;,/:";

// strchr also matches the terminating NUL of its string, so without the first test a NUL byte in
// the file would pass as a separator.
bool isLongSeparator(int c) { return c != '\0' && c != EOF && strchr(LongSeparators, c) != nullptr; }

// Next character after any white space, line ends included.
int skipSpace(FILE *fp) {
  int c;
  do c = getc(fp);
  while (c != EOF && isFileSpace(c));
  return c;
}

void addJoined(outbredSymbol_t *symbs, int *pCount, const std::string &a, const std::string &joiner,
               const std::string &b, int gen) {
  AddSymbolGenotype(symbs, pCount, a + joiner + b, gen);
}

// The genotype names of both cross notations. alleles holds mother 0, mother 1,
// father 0, father 1; joiner is empty in the short notation and the separator
// in the long one, which also names "-|-" and lists its names in its own order.
void addCrossGenotypes(outbredSymbol_t *symbs, int *pCount, const std::string alleles[4],
                       const std::string &joiner, bool longForm) {
  bool hasNull = false;
  for (int k = 0; k < 4; k++) hasNull = hasNull || alleles[k] == "0";
  for (int s = 0; s < 4; s++) {
    // Bit 0 of s picks the mother's allele and bit 1 the father's. For <abxcd>, s = 0 to 3 gives
    // ac, bc, ad, bd, so "ac" has mask 1, while "a?" is added at s = 0 and s = 2 and ends as 1 | 4
    // = 5.
    const std::string &m = alleles[s & 1];
    const std::string &f = alleles[2 + (s >> 1)];
    // "-" means only that allele seen: with a null allele around it must not
    // hide a genotype in which the other allele is a real, unseen one.
    bool motherDashOk = m == f || !hasNull || f == "0";
    // With <a0xb0>, "a-" is refused at s = 0, where b would have been seen too, and taken at s =
    // 2, where the other allele is null: its mask is 4, while "a?" has 5.
    bool fatherDashOk = m == f || !hasNull || m == "0";
    // The order of these calls is the order of the symbol list, and so the order in which
    // warnAbsentStates prints the names.
    if (longForm) {
      addJoined(symbs, pCount, "-", joiner, "-", s);
      addJoined(symbs, pCount, m, joiner, f, s);
      addJoined(symbs, pCount, f, joiner, m, s);
      addJoined(symbs, pCount, m, joiner, "?", s);
      addJoined(symbs, pCount, f, joiner, "?", s);
      if (motherDashOk) addJoined(symbs, pCount, m, joiner, "-", s);
      if (fatherDashOk) addJoined(symbs, pCount, f, joiner, "-", s);
    } else {
      addJoined(symbs, pCount, m, joiner, f, s);
      if (motherDashOk) addJoined(symbs, pCount, m, joiner, "-", s);
      addJoined(symbs, pCount, m, joiner, "?", s);
      addJoined(symbs, pCount, f, joiner, m, s);
      if (fatherDashOk) addJoined(symbs, pCount, f, joiner, "-", s);
      addJoined(symbs, pCount, f, joiner, "?", s);
    }
  }
}

const int TooLong = -2;  // a phenotype name beyond MaxPhenotypeLen

// Reads one name of the bracketed notation after `c`, its first character.
// Returns the character that ended it, or TooLong.
int readPhenotypeName(FILE *fp, int c, std::string &name) {
  name.clear();
  while (c != EOF && !isFileSpace(c) && c != ',' && c != ']') {
    // A name of exactly MaxPhenotypeLen characters passes; one more gives TooLong, with the first
    // part left in name for the caller's message.
    if (name.size() == MaxPhenotypeLen) return TooLong;
    name.push_back(static_cast<char>(c));
    c = getc(fp);
  }
  return c;
}

void writeEndInsideBrackets(const char *markName) {
  fprintf(stderr, "Error: marker %s: end of file inside segregation type\n", markName);
}

// Writes the warning about states that no token of the marker showed.
void warnAbsentStates(const outbredSymbol_t *symbs, int count, obs_t totalObs, const char *markName) {
  // With [A,H,H,B] the masks are A = 1, H = 6, B = 8. If the tokens showed 1 | 8 = 9, absent is 6,
  // which H matches exactly. If only A was seen, absent is 14, no name has that mask, and the
  // names sharing no bit with the seen states are listed: H and B.
  obs_t absent = Obs1111 & ~totalObs;
  bool exact = false;
  for (int k = 0; k < count; k++) exact = exact || symbs[k].val == absent;
  fprintf(stderr, "Warning: marker %s missing %s", markName, exact ? "genotype:" : "multiple genotypes:");
  for (int k = 0; k < count; k++) {
    bool named = exact ? symbs[k].val == absent : (symbs[k].val & totalObs) == 0;
    if (named) fprintf(stderr, " %s", symbs[k].name.c_str());
  }
  fputc('\n', stderr);
}

}  // namespace

const outbredSymbol_t *LookupOutbredSymbol(const outbredSymbol_t *symbs, int count, const char *name) {
  for (int k = 0; k < count; k++)
    if (symbs[k].name == name) return &symbs[k];
  return nullptr;
}

// Adds state gen to the mask of name, appending the name first if it is new. A repeated name
// therefore never gets a second entry; it comes to stand for the union of its states, which is how
// one phenotype covers several genotypes.
void AddSymbolGenotype(outbredSymbol_t *symbs, int *pCount, const std::string &name, int gen) {
  int k = 0;
  while (k < *pCount && symbs[k].name != name) k++;
  if (k == *pCount) {
    // No notation can produce more names than the list holds.
    if (k >= MaxOutbredSymbols) {
      fprintf(stderr, "Internal error: more than %d genotype symbols\n", MaxOutbredSymbols);
      return;
    }
    symbs[k].name = name;
    symbs[k].val = 0;
    symbs[k].fixed = 0;
    (*pCount)++;
  }
  symbs[k].val |= 1 << gen;
}

void FreeOutbredSymbols(outbredSymbol_t *symbs, int numSymbs) {
  for (int k = 0; k < numSymbs; k++) {
    if (symbs[k].fixed) continue;
    // Swapping with a temporary releases the string's storage at once, where clear() may keep it.
    std::string().swap(symbs[k].name);
  }
}

void AddLongCrossGenotype(outbredSymbol_t *symbs, int *pCount, const std::string &allele1,
                          const std::string &allele2, char sep, int gen) {
  addJoined(symbs, pCount, allele1, std::string(1, sep), allele2, gen);
}

// Seeds the two names for an unknown genotype, then picks the notation from the first one or two
// characters. Returns 1 with the stream just after the type, or 0 after a message, with the rest
// of the line left for the caller to skip.
int ReadSegType(FILE *fp, outbredSymbol_t *symbols, int *pNumSymbs, const char *markName) {
  const char *missing[2] = {"-", "--"};
  for (int k = 0; k < 2; k++) {
    symbols[k].name = missing[k];
    symbols[k].val = Obs1111;
    symbols[k].fixed = 1;
  }
  *pNumSymbs = 2;
  // This skips line ends too, so the type may start on a line below the marker's name.
  int c = skipSpace(fp);
  if (c == '<') {
    int d = getc(fp);
    if (d == '<') return ReadSegTypeLongCross(fp, symbols, pNumSymbs, markName);
    if (d != EOF) ungetc(d, fp);
    return ReadSegTypeCross(fp, symbols, pNumSymbs, markName);
  }
  if (c == '[') return ReadSegTypeExplicit(fp, symbols, pNumSymbs, markName);
  // In the old notation this character already belongs to the first phenotype name, so ReadToken
  // must see it again.
  if (c != EOF) ungetc(c, fp);
  return ReadSegTypeExplicitOld(fp, symbols, pNumSymbs, markName);
}

// Expects the opening '<' to be consumed already and takes exactly six characters, such as
// "abxcd>": the mother's two alleles, 'x', the father's two and '>'.
int ReadSegTypeCross(FILE *fp, outbredSymbol_t *symbols, int *pNumSymbs, const char *markName) {
  char chars[6];
  int n = 0;
  // A line end stops the type: read on, it would swallow the next marker line.
  while (n < 6) {
    int c = getc(fp);
    if (c == EOF) break;
    if (c == '\n') {
      ungetc(c, fp);
      break;
    }
    chars[n++] = static_cast<char>(c);
  }
  if (n < 6 || chars[2] != 'x' || chars[5] != '>') {
    fprintf(stderr, "Error: segregation type for marker %s not properly formatted: <", markName);
    // chars has no terminating NUL and may be only partly filled, so it is written by length.
    fwrite(chars, 1, n, stderr);
    fputc('\n', stderr);
    return 0;
  }
  std::string alleles[4] = {std::string(1, chars[0]), std::string(1, chars[1]), std::string(1, chars[3]),
                            std::string(1, chars[4])};
  addCrossGenotypes(symbols, pNumSymbs, alleles, "", false);
  return 1;
}

// Reads what follows "<<". n is both the number of finished alleles and the parser's state: in
// <<a|bxc|d>> the first '|' moves it to 1, 'x' to 2, the second '|' to 3 and '>' to 4. An 'x'
// always divides the parents, so no allele name can contain one.
int ReadSegTypeLongCross(FILE *fp, outbredSymbol_t *symbols, int *pNumSymbs, const char *markName) {
  std::string alleles[4];
  int n = 0;  // alleles completed so far
  int sep = 0;
  while (n < 4) {
    int c = getc(fp);
    if (c == '>' && n == 3) {
      n++;
    } else if (c == '\n' || c == EOF || c == '>') {
      fprintf(stderr, "Error: marker %s: incomplete segregation type\n", markName);
      // The caller skips to the end of the line after a failure; without the line feed put back it
      // would swallow the next marker's line.
      if (c == '\n') ungetc(c, fp);
      return 0;
    } else if (isFileSpace(c)) {
      fprintf(stderr, "Error: marker %s: white space in segregation type\n", markName);
      return 0;
    } else if (c == 'x') {
      if (n == 0) {
        fprintf(stderr, "Error: marker %s has no allele separator before 'x'\n", markName);
        return 0;
      }
      if (n != 1) {
        fprintf(stderr, "Error: marker %s: too many x's\n", markName);
        return 0;
      }
      n++;
    } else if (isLongSeparator(c)) {
      if (n == 1 || n == 3) {
        fprintf(stderr, "Error: marker %s: too many allele separators\n", markName);
        return 0;
      }
      // The mother's separator sets the one that the father's must repeat.
      if (n == 0) sep = c;
      if (c != sep) {
        fprintf(stderr, "Error: marker %s: inconsistent separators: %c and %c\n", markName, sep, c);
        return 0;
      }
      n++;
    } else {
      std::string &allele = alleles[n];
      allele.push_back(static_cast<char>(c));
      if (allele.size() > MaxAlleleLen) {
        fprintf(stderr, "Error: marker %s: allele beginning %.*s too long\n", markName,
                static_cast<int>(allele.size()), allele.c_str());
        return 0;
      }
    }
  }
  int c = getc(fp);
  if (c != '>') {
    fprintf(stderr, "Warning: marker %s: segregation type should end with '>>'\n", markName);
    // A single '>' is accepted with a warning, so the character read in its place goes back to be
    // part of what follows.
    if (c != EOF) ungetc(c, fp);
  }
  addCrossGenotypes(symbols, pNumSymbs, alleles, std::string(1, static_cast<char>(sep)), true);
  return 1;
}

// Reads what follows '['. The position of a name, 0 to 3, is the state it stands for, and equal
// names merge. White space around names includes line ends, so the list may run over several
// lines.
int ReadSegTypeExplicit(FILE *fp, outbredSymbol_t *symbols, int *pNumSymbs, const char *markName) {
  std::string name;
  int c = 0;
  for (int k = 0; k < 4; k++) {
    c = skipSpace(fp);
    if (c == EOF) {
      writeEndInsideBrackets(markName);
      return 0;
    }
    c = readPhenotypeName(fp, c, name);
    if (c == TooLong) {
      fprintf(stderr, "Error: phenotype name beginning with %s used with marker %s is too long\n",
              name.c_str(), markName);
      return 0;
    }
    // The name is empty when a ',' or ']' comes where a name should start, as in [A,,B,C].
    if (name.empty()) {
      fprintf(stderr, "Error with segregation type of marker %s: blank phenotype name\n", markName);
      return 0;
    }
    AddSymbolGenotype(symbols, pNumSymbs, name, k);
    if (c != EOF && isFileSpace(c)) c = skipSpace(fp);
    if (c == EOF) {
      writeEndInsideBrackets(markName);
      return 0;
    }
    if (k < 3 && c != ',') {
      fprintf(stderr, "Error with segregation type of marker %s:\n", markName);
      if (c == ']')
        fprintf(stderr, "Should be 4 phenotypes, but only found %d\n", k + 1);
      else
        fprintf(stderr, "Must use comma to separate phenotype names\n");
      return 0;
    }
  }
  // The loop leaves c at the character after the fourth name.
  if (c == ']') return 1;
  fprintf(stderr, "Error with segregation type of marker %s:\n", markName);
  if (c == ',')
    fprintf(stderr, "Can only have 4 phenotypes between the brackets\n");
  else
    fprintf(stderr, "Must have right bracket (]) at end of segregation type description\n");
  return 0;
}

// Reads four names and a closing bar as separate tokens, as in "A H H B |". ReadToken does not
// cross a line feed, so they must all stand on one line, and the bar needs white space before it.
int ReadSegTypeExplicitOld(FILE *fp, outbredSymbol_t *symbols, int *pNumSymbs, const char *markName) {
  char token[TokenBufSize];
  for (int k = 0; k < 4; k++) {
    if (!ReadToken(token, TokenBufSize, fp)) {
      fprintf(stderr, "Error: marker %s: incomplete segregation type\n", markName);
      return 0;
    }
    AddSymbolGenotype(symbols, pNumSymbs, token, k);
  }
  if (!ReadToken(token, TokenBufSize, fp)) {
    fprintf(stderr, "Error: marker %s: incomplete segregation type\n", markName);
    return 0;
  }
  if (strcmp(token, "|") == 0) return 1;
  fprintf(stderr, "Error: marker %s: expected |, but found %s\n", markName, token);
  return 0;
}

// Reads the type and numInds genotypes into obs, the marker's own row, and consumes the line to
// its end on both success and failure, so that the next marker starts on a fresh line. unknown may
// be null, in which case each unknown genotype is reported.
int ReadOutbredMarker(FILE *fp, obs_t *obs, int numInds, const char *markName, repeatedMessage_t *unknown) {
  outbredSymbol_t symbols[MaxOutbredSymbols];
  int numSymbs = 0;
  if (!ReadSegType(fp, symbols, &numSymbs, markName)) {
    FreeOutbredSymbols(symbols, numSymbs);
    ReadToEol(fp);
    return 0;
  }
  if (numInds <= 0) {
    fprintf(stderr, "Warning: marker %s has all genotypes unknown\n", markName);
    FreeOutbredSymbols(symbols, numSymbs);
    ReadToEol(fp);
    return 1;
  }
  bool failed = false;
  obs_t totalObs = 0;
  char token[TokenBufSize];
  for (int j = 0; j < numInds; j++) {
    if (!ReadToken(token, TokenBufSize, fp)) {
      fprintf(stderr, "Error: marker %s has only %d genotypes\n", markName, j);
      failed = true;
      break;
    }
    const outbredSymbol_t *symb = LookupOutbredSymbol(symbols, numSymbs, token);
    if (!symb) {
      if (!unknown || unknown->show())
        fprintf(stderr, "Error: Unknown genotype %s used with marker %s, individual %d\n", token, markName,
                j + 1);
      failed = true;
      // Reading goes on so that later bad tokens of this marker are reported as well.
      continue;
    }
    obs[j] = symb->val;
    // An unknown genotype has every bit set; counted here, a single one would hide all absent
    // states.
    if (symb->val != Obs1111) totalObs |= symb->val;
  }
  if (!failed) {
    if (totalObs == 0)
      fprintf(stderr, "Warning: marker %s has all genotypes unknown\n", markName);
    else if (totalObs != Obs1111)
      warnAbsentStates(symbols, numSymbs, totalObs, markName);
  }
  FreeOutbredSymbols(symbols, numSymbs);
  ReadToEol(fp);
  return failed ? 0 : 1;
}

int readOutbredFile(pedigree_t *ped, obs_t *obs, FILE *fp) {
  if (ped->numMarks <= 0) return 1;
  bool failed = false;
  int declared = ped->numMarks;
  // One counter serves all markers, so the limit on messages holds for the whole file.
  repeatedMessage_t unknown;
  for (int i = 0; i < declared; i++) {
    marker_t *m = beginMarker(ped, obs, i, fp);
    if (!m) break;
    // The name pointer stays valid during the call because markers grows only in beginMarker.
    if (!ReadOutbredMarker(fp, m->obs, ped->numInds, m->name.c_str(), &unknown)) failed = true;
  }
  unknown.summarize("unknown genotypes");
  if (failed) {
    freePed(ped);
    return 0;
  }
  return 1;
}

}  // namespace qorv
