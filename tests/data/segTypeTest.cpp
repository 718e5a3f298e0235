// Segregation types of outbred markers: every notation, the symbols and state
// sets it defines, and its error forms with their exact messages.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/testUtil.h"
#include "data/inputOutbred.h"

namespace qorv {
namespace {

struct segRead_t {
  int ok = 0;
  std::map<std::string, int> symbols;  // name -> val
  std::string ordered;                 // "name=val" in list order
  bool duplicates = false;
  bool fixedRight = true;  // only "-" and "--" are fixed, and they come first
  std::string messages;
  std::string rest;  // what the reader left in the stream
};

// Runs ReadSegType on a text and copies the outcome into plain values. The order matters: the rest
// of the stream is drained after the read and before fclose, and the names are copied before
// FreeOutbredSymbols is called on the list. M7 is the marker name that the expected messages
// quote.
segRead_t readSegTypeText(const std::string &text) {
  segRead_t r;
  FILE *fp = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
  outbredSymbol_t symbols[MaxOutbredSymbols];
  int count = 0;
  {
    test::CapturedStream err(stderr);
    r.ok = ReadSegType(fp, symbols, &count, "M7");
    r.messages = err.text();
  }
  for (int c; (c = getc(fp)) != EOF;) r.rest.push_back(static_cast<char>(c));
  fclose(fp);
  for (int k = 0; k < count; k++) {
    // emplace keeps the first value and reports false when the name is already there, so a name
    // listed twice is noticed even though the map holds it once.
    if (!r.symbols.emplace(symbols[k].name, symbols[k].val).second) r.duplicates = true;
    r.ordered += (k ? " " : "") + symbols[k].name + "=" + std::to_string(symbols[k].val);
    if (symbols[k].fixed != (k < 2 ? 1 : 0)) r.fixedRight = false;
  }
  FreeOutbredSymbols(symbols, count);
  return r;
}

// "a=1 b=2" as a map; every list also holds the two missing values.
std::map<std::string, int> parseSymbols(const std::string &text) {
  std::map<std::string, int> m = {{"-", 15}, {"--", 15}};
  std::istringstream in(text);
  for (std::string item; in >> item;) {
    // Splits at the last equals sign: "a|c=1" gives the name a|c and the value 1.
    size_t eq = item.rfind('=');
    m[item.substr(0, eq)] = std::stoi(item.substr(eq + 1));
  }
  return m;
}

// Turns the expected list for | into the one for another separator. The entry for a missing value
// changes along with the rest, so -|-=15 becomes -;-=15.
std::string withSeparator(std::string text, char sep) {
  for (char &c : text)
    if (c == '|') c = sep;
  return text;
}

// The allele written as one letter replaced by a longer one, in one pass.
std::string replaceAllele(const std::string &text, char allele, const std::string &by) {
  std::string out;
  for (char c : text) out += c == allele ? by : std::string(1, c);
  return out;
}

// The pairs ac, bc, ad and bd are the states 1, 2, 4 and 8, in both allele orders. A half-known
// genotype is the sum of the states that contain the known allele: a? is ac or ad, 1 + 4 = 5, and
// c? is ac or bc, 1 + 2 = 3.
const std::string AbxcdSymbols =
    "ac=1 ca=1 bc=2 cb=2 ad=4 da=4 bd=8 db=8 a?=5 a-=5 b?=10 b-=10 c?=3 c-=3 d?=12 d-=12";
const std::string LongAbxcdSymbols =
    "-|-=15 a|c=1 c|a=1 b|c=2 c|b=2 a|d=4 d|a=4 b|d=8 d|b=8 a|?=5 a|-=5 b|?=10 b|-=10 "
    "c|?=3 c|-=3 d|?=12 d|-=12";

struct validCase_t {
  std::string text;
  std::string symbols;  // the whole list apart from "-" and "--"
  std::string rest;
  std::string messages;
};

TEST(SegType, ValidFormsDefineTheirSymbols) {
  // The longest allele and the longest phenotype name that are accepted. One character more, 16
  // and 256, is refused in the error table below.
  const std::string long15 = "abcdefghijklmno";
  const std::string name255(255, 'p');
  // The question mark and the dash can differ once an allele is 0. In <abxa0>, a? takes aa, ab and
  // a0, 1 + 2 + 4 = 7, while a- takes just aa and a0, 1 + 4 = 5. Without a 0, as in <hkxhk>, h?
  // and h- are both 7. A name given to several phenotypes unites their states, so p in [p,q,p,q]
  // is 1 + 4 = 5. In "| | | | |" the first four bars are names and the fifth ends the type.
  std::vector<validCase_t> cases = {
      {"<abxcd> ac", AbxcdSymbols, " ac", ""},
      {"<abxcd>ac bd", AbxcdSymbols, "ac bd", ""},
      {"<efxeg>", "ee=1 ef=2 fe=2 eg=4 ge=4 fg=8 gf=8 e?=7 e-=7 f?=10 f-=10 g?=12 g-=12", "", ""},
      {"<hkxhk>", "hh=1 hk=6 kh=6 kk=8 h?=7 h-=7 k?=14 k-=14", "", ""},
      {"<lmxll>", "ll=5 lm=10 ml=10 l?=15 l-=15 m?=10 m-=10", "", ""},
      {"<nnxnp>", "nn=3 np=12 pn=12 n?=15 n-=15 p?=12 p-=12", "", ""},
      {"<a0xa0>", "aa=1 a0=6 0a=6 00=8 a?=7 a-=7 0?=14 0-=8", "", ""},
      {"<abxa0>", "aa=1 ab=2 ba=2 a0=4 0a=4 b0=8 0b=8 a?=7 a-=5 b?=10 b-=8 0?=12", "", ""},
      {"<<a|bxc|d>> a|c", LongAbxcdSymbols, " a|c", ""},
      {"<<a;bxc;d>>", withSeparator(LongAbxcdSymbols, ';'), "", ""},
      {"<<a,bxc,d>>", withSeparator(LongAbxcdSymbols, ','), "", ""},
      {"<<a/bxc/d>>", withSeparator(LongAbxcdSymbols, '/'), "", ""},
      {"<<a:bxc:d>>", withSeparator(LongAbxcdSymbols, ':'), "", ""},
      {"<<120|124x120|126>>",
       "-|-=15 120|120=1 124|120=2 120|124=2 120|126=4 126|120=4 124|126=8 126|124=8 "
       "120|?=7 120|-=7 124|?=10 124|-=10 126|?=12 126|-=12",
       "", ""},
      {"<<a|0xa|0>>", "-|-=15 a|a=1 a|0=6 0|a=6 0|0=8 a|?=7 a|-=7 0|?=14 0|-=8", "", ""},
      {"<<|xc|>>", "-|-=15 |c=3 c|=3 |?=15 c|?=3 |-=15 c|-=3 |=12", "", ""},
      {"<<" + long15 + "|bxc|d>>", replaceAllele(LongAbxcdSymbols, 'a', long15), "", ""},
      {"<<a|bxc|d> a|c", LongAbxcdSymbols, " a|c",
       "Warning: marker M7: segregation type should end with '>>'\n"},
      {"[AA,AB,BA,BB] AA", "AA=1 AB=2 BA=4 BB=8", " AA", ""},
      {"[ a , b , c , d ]", "a=1 b=2 c=4 d=8", "", ""},
      {"[p,q,p,q]", "p=5 q=10", "", ""},
      {"[" + name255 + ",q,r,s]", name255 + "=1 q=2 r=4 s=8", "", ""},
      {"p q p q | pq", "p=5 q=10", "pq", ""},
      {"| | | | |", "|=15", "", ""},
      {"\n  <hkxhk> hh\n", "hh=1 hk=6 kh=6 kk=8 h?=7 h-=7 k?=14 k-=14", " hh\n", ""},
  };
  for (const validCase_t &c : cases) {
    SCOPED_TRACE(c.text);
    segRead_t r = readSegTypeText(c.text);
    EXPECT_EQ(r.ok, 1);
    EXPECT_FALSE(r.duplicates);
    EXPECT_TRUE(r.fixedRight);
    EXPECT_EQ(r.symbols, parseSymbols(c.symbols));
    EXPECT_EQ(r.rest, c.rest);
    EXPECT_EQ(r.messages, c.messages);
  }
}

// The order of the list decides the order of names in the absent-class warnings.
TEST(SegType, SymbolsKeepTheOrderOfTheirFirstState) {
  // The two fixed symbols come first, then the symbols of states 1, 2, 4 and 8 in turn. State 1
  // brings ac, a-, a?, ca, c- and c?. At state 4, a- and a? are already listed, so they keep their
  // place and just gain 4, going from 1 to 5.
  EXPECT_EQ(readSegTypeText("<abxcd>").ordered,
            "-=15 --=15 ac=1 a-=5 a?=5 ca=1 c-=3 c?=3 bc=2 b-=10 b?=10 cb=2 ad=4 da=4 d-=12 d?=12 "
            "bd=8 db=8");
  // The long notation lists its symbols in another order within a state, and -|- comes third,
  // right after the fixed ones.
  EXPECT_EQ(readSegTypeText("<<a|bxc|d>>").ordered,
            "-=15 --=15 -|-=15 a|c=1 c|a=1 a|?=5 c|?=3 a|-=5 c|-=3 b|c=2 c|b=2 b|?=10 b|-=10 "
            "a|d=4 d|a=4 d|?=12 d|-=12 b|d=8 d|b=8");
}

struct errorCase_t {
  std::string text;
  std::string messages;
  std::string rest;  // checked only where the reader must leave the line end
};

TEST(SegType, ErrorFormsReportTheirMessages) {
  const std::string name256(256, 'p');
  const std::string Bracket = "Error with segregation type of marker M7:\n";
  // The rest shows how far the reader got: in <<a|bxc/d>> it stops at the differing separator and
  // leaves d>>. Where a line ends too early, the line end stays in the stream, so that a caller
  // skipping the remainder of a bad line does not lose the next marker as well. Line ends before
  // the type are skipped instead, which is why a lone line end leaves nothing.
  std::vector<errorCase_t> cases = {
      {"<abycd> ac", "Error: segregation type for marker M7 not properly formatted: <abycd>\n", " ac"},
      {"<abxcd) ac", "Error: segregation type for marker M7 not properly formatted: <abxcd)\n", " ac"},
      {"<ab", "Error: segregation type for marker M7 not properly formatted: <ab\n", ""},
      {"<ab\nM2 <hkxhk>", "Error: segregation type for marker M7 not properly formatted: <ab\n",
       "\nM2 <hkxhk>"},
      {"<<a|bxc/d>>", "Error: marker M7: inconsistent separators: | and /\n", "d>>"},
      {"<<a|b x c|d>>", "Error: marker M7: white space in segregation type\n", "x c|d>>"},
      {"<<a|bxc|d\t>>", "Error: marker M7: white space in segregation type\n", ">>"},
      {"<<abxcd>>", "Error: marker M7 has no allele separator before 'x'\n", "cd>>"},
      {"<<a|bxc|dxe>>", "Error: marker M7: too many x's\n", "e>>"},
      {"<<a|bxcxd>>", "Error: marker M7: too many x's\n", "d>>"},
      {"<<a|b|cxd|e>>", "Error: marker M7: too many allele separators\n", "cxd|e>>"},
      {"<<a|bxc|d|e>>", "Error: marker M7: too many allele separators\n", "e>>"},
      {"<<a|bxc>> ac", "Error: marker M7: incomplete segregation type\n", "> ac"},
      {"<<a|bxc|d\nM2", "Error: marker M7: incomplete segregation type\n", "\nM2"},
      {"<<a|b", "Error: marker M7: incomplete segregation type\n", ""},
      {"<<abcdefghijklmnop|bxc|d>>", "Error: marker M7: allele beginning abcdefghijklmnop too long\n",
       "|bxc|d>>"},
      {"[a,b,c] a", Bracket + "Should be 4 phenotypes, but only found 3\n", " a"},
      {"[a] a", Bracket + "Should be 4 phenotypes, but only found 1\n", " a"},
      {"[a,b,c,d,e]", Bracket + "Can only have 4 phenotypes between the brackets\n", "e]"},
      {"[a b,c,d]", Bracket + "Must use comma to separate phenotype names\n", ",c,d]"},
      {"[a,,c,d]", "Error with segregation type of marker M7: blank phenotype name\n", "c,d]"},
      {"[a,b,c,d e]", Bracket + "Must have right bracket (]) at end of segregation type description\n", "]"},
      {"[" + name256 + ",q,r,s]",
       "Error: phenotype name beginning with " + name256.substr(0, 255) +
           " used with marker M7 is too long\n",
       ",q,r,s]"},
      {"[a,b,c", "Error: marker M7: end of file inside segregation type\n", ""},
      {"[a,b,c,d  ", "Error: marker M7: end of file inside segregation type\n", ""},
      {"[", "Error: marker M7: end of file inside segregation type\n", ""},
      {"p q p q\nM2", "Error: marker M7: incomplete segregation type\n", "\nM2"},
      {"p q\nM2", "Error: marker M7: incomplete segregation type\n", "\nM2"},
      {"p q p q x y", "Error: marker M7: expected |, but found x\n", "y"},
      {"\n", "Error: marker M7: incomplete segregation type\n", ""},
  };
  for (const errorCase_t &c : cases) {
    SCOPED_TRACE(c.text);
    segRead_t r = readSegTypeText(c.text);
    EXPECT_EQ(r.ok, 0);
    EXPECT_EQ(r.messages, c.messages);
    // Compared for each case, so an empty rest asserts that the text was read to its end.
    EXPECT_EQ(r.rest, c.rest);
  }
}

TEST(SegType, AddingANameTwiceUnitesItsStates) {
  outbredSymbol_t symbols[MaxOutbredSymbols];
  int count = 0;
  // The last argument is a state number, and the value holds one bit for it. State 0 gives ab the
  // value 1 and state 2 adds 4, so ab ends at 5.
  AddSymbolGenotype(symbols, &count, "ab", 0);
  AddSymbolGenotype(symbols, &count, "cd", 3);
  AddSymbolGenotype(symbols, &count, "ab", 2);
  ASSERT_EQ(count, 2);
  const outbredSymbol_t *ab = LookupOutbredSymbol(symbols, count, "ab");
  ASSERT_NE(ab, nullptr);
  EXPECT_EQ(ab->val, 5);
  EXPECT_EQ(ab, &symbols[0]);
  // Lookup compares the whole name and its case: neither AB nor the prefix a finds ab.
  EXPECT_EQ(LookupOutbredSymbol(symbols, count, "AB"), nullptr);
  EXPECT_EQ(LookupOutbredSymbol(symbols, count, "a"), nullptr);
  FreeOutbredSymbols(symbols, count);
}

}  // namespace
}  // namespace qorv
