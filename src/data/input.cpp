#include "data/input.h"

#include <sys/types.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "data/inputOutbred.h"
#include "data/ped.h"

namespace qorv {

namespace {

const fileDesc_t FileTypes[] = {
    {"f2 backcross", FileBackcross},   {"F2 backcross", FileBackcross}, {"f2 intercross", FileIntercross},
    {"F2 intercross", FileIntercross}, {"outbred", FileOutbred},
};

const char DataTypePrefix[] = "data type ";
const int LineBufSize = 256;  // 255 characters and the terminating NUL
const size_t ReadBufferBytes = size_t(64) << 10;

// Writes "<prefix><text>" as one line: `text` as read may or may not end with
// its own line feed.
void writeLineWithText(const char *prefix, const char *fname, const char *text) {
  size_t n = strlen(text);
  bool hasEol = n > 0 && text[n - 1] == '\n';
  fprintf(stderr, prefix, fname, text);
  if (!hasEol) fputc('\n', stderr);
}

// Reads at most 255 characters of the current line into buf, its line feed
// included when it fits. Returns true when the whole line was read (up to its
// line feed or the end of the file), false when the rest is still to come.
// Counts bytes rather than looking for the terminator, so a NUL byte inside
// the line cannot make a short line look unfinished.
bool readLinePart(char *buf, FILE *fp) {
  int len = 0, c = 0;
  while (len < LineBufSize - 1 && (c = getc(fp)) != EOF) {
    buf[len++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  buf[len] = '\0';
  return c == '\n' || c == EOF;
}

// Parses one base-10 int with optional leading white space and sign.
// Returns 1 on success, 0 when no number is there, -1 when it does not fit an int.
int parseCount(const char *s, const char **end, int *value) {
  char *stop = nullptr;
  errno = 0;
  long v = strtol(s, &stop, 10);
  if (stop == s) return 0;
  *end = stop;
  if (errno == ERANGE || v > INT_MAX || v < INT_MIN) return -1;
  *value = static_cast<int>(v);
  return 1;
}

// Sizes the observation block for the declared counts; false with a message
// when the counts are negative or the block cannot be had.
bool allocateBlock(pedigree_t *ped, const char *fname) {
  if (ped->numInds < 0 || ped->numMarks < 0) {
    fprintf(stderr, "Error: negative number of individuals or markers in file %s\n", fname);
    return false;
  }
  size_t count = static_cast<size_t>(ped->numMarks) * static_cast<size_t>(ped->numInds);
  if (count > PTRDIFF_MAX / sizeof(obs_t)) {
    fprintf(stderr, "Error: %d markers by %d individuals in file %s do not fit in memory\n", ped->numMarks,
            ped->numInds, fname);
    return false;
  }
  ped->obsBlock.reset(new (std::nothrow) obs_t[count]);
  if (!ped->obsBlock) {
    fprintf(stderr, "Error: %d markers by %d individuals in file %s do not fit in memory\n", ped->numMarks,
            ped->numInds, fname);
    return false;
  }
  return true;
}

// Reads the header and count lines into ped's fileType, numInds and numMarks.
bool readHeader(pedigree_t *ped, FILE *fp, const char *fname) {
  char buf[LineBufSize];
  size_t prefixLen = sizeof(DataTypePrefix) - 1;
  if (!skipByteOrderMark(fp) || !fgets(buf, static_cast<int>(prefixLen) + 1, fp) ||
      strcmp(buf, DataTypePrefix) != 0) {
    fprintf(stderr, "Unknown type of data file\n");
    fprintf(stderr, "First line should begin with: %s\n", DataTypePrefix);
    return false;
  }
  bool typeLineDone = readLinePart(buf, fp);
  const fileDesc_t *type = nullptr;
  for (const fileDesc_t &desc : FileTypes) {
    if (strncmp(buf, desc.str, strlen(desc.str)) == 0) {
      type = &desc;
      break;
    }
  }
  if (!type) {
    writeLineWithText("Unknown file type in %s: %s", fname, buf);
    return false;
  }
  if (!typeLineDone) ReadToEol(fp);

  bool countLineDone = readLinePart(buf, fp);
  const char *end = buf;
  int numInds = 0, numMarks = 0;
  int gotInds = parseCount(buf, &end, &numInds);
  int gotMarks = gotInds == 0 ? 0 : parseCount(end, &end, &numMarks);
  if (gotInds == 0 || gotMarks == 0) {
    writeLineWithText("Error parsing second line of file %s: %s", fname, buf);
    return false;
  }
  if (gotInds < 0 || gotMarks < 0) {
    writeLineWithText("Error: count out of range in second line of file %s: %s", fname, buf);
    return false;
  }
  if (!countLineDone) ReadToEol(fp);
  ped->numInds = numInds;
  ped->numMarks = numMarks;
  ped->fileType = static_cast<fileType_t>(type->fileType);
  return true;
}

// Observation codes of the F2 bodies; 0 marks a bad character.
void buildF2Codes(int fileType, obs_t codes[256]) {
  for (int c = 0; c < 256; c++) codes[c] = 0;
  codes['-'] = Obs1111;
  if (fileType == FileBackcross) {
    codes['A'] = Obs0101;
    codes['H'] = Obs1010;
    return;
  }
  for (int v = 1; v <= 9; v++) codes['0' + v] = v;
  for (int v = 10; v <= 15; v++) codes['a' + v - 10] = v;
  codes['A'] = Obs0001;
  codes['H'] = Obs0110;
  codes['B'] = Obs1000;
  codes['C'] = Obs1110;
  codes['D'] = Obs0111;
}

// Next character of the line, skipping white space other than the line feed.
int nextOnLine(FILE *fp) {
  int c;
  do c = getc(fp);
  while (c != EOF && c != '\n' && isFileSpace(c));
  return c;
}

int failRead(pedigree_t *ped) {
  freePed(ped);
  return 0;
}

}  // namespace

int readFile(pedigree_t *ped, const char *fname) {
  FILE *fp = fopen(fname, "r");
  if (!fp) {
    *ped = pedigree_t();
    fprintf(stderr, "Couldn't open file %s for reading\n", fname);
    return 0;
  }
  // Fewer, larger reads of a data file that is read whole anyway.
  setvbuf(fp, nullptr, _IOFBF, ReadBufferBytes);
  int ok = readFileStream(ped, fp, fname);
  fclose(fp);
  return ok;
}

int readFileBuffer(pedigree_t *ped, const char *data, size_t size, const char *name) {
  static char empty[1] = {0};
  // fmemopen wants a non-empty buffer; an empty input reads as end of file anyway.
  FILE *fp = size ? fmemopen(const_cast<char *>(data), size, "r") : fmemopen(empty, 1, "r");
  if (!fp) {
    *ped = pedigree_t();
    fprintf(stderr, "Couldn't open file %s for reading\n", name);
    return 0;
  }
  if (!size) getc(fp);
  int ok = readFileStream(ped, fp, name);
  fclose(fp);
  return ok;
}

int readFileStream(pedigree_t *ped, FILE *fp, const char *fname) {
  *ped = pedigree_t();
  if (!readHeader(ped, fp, fname) || !allocateBlock(ped, fname)) {
    *ped = pedigree_t();
    return 0;
  }
  obs_t *obs = ped->obsBlock.get();
  try {
    if (ped->fileType == FileOutbred) return readOutbredFile(ped, obs, fp);
    return readF2File(ped, obs, fp, ped->fileType);
  } catch (const std::bad_alloc &) {
    // A name or marker array beyond memory.
    fprintf(stderr, "Error: out of memory while reading file %s\n", fname);
    return failRead(ped);
  }
}

marker_t *beginMarker(pedigree_t *ped, obs_t *obs, int i, FILE *fp) {
  std::string name;
  if (!readName(fp, name)) {
    fprintf(stderr, "Warning: File supposed to have %d markers, but only has %d\n", ped->numMarks, i);
    ped->numMarks = i;
    return nullptr;
  }
  ped->markers.emplace_back();
  marker_t *m = &ped->markers.back();
  m->obs = obs + static_cast<size_t>(i) * static_cast<size_t>(ped->numInds);
  m->name = std::move(name);
  return m;
}

namespace {

// The rest of the current line, its line feed included when it has one, in a
// buffer kept from line to line: a marker's observations are scanned in
// memory rather than a call to stdio each.
class lineReader_t {
 public:
  lineReader_t() = default;
  lineReader_t(const lineReader_t &) = delete;
  lineReader_t &operator=(const lineReader_t &) = delete;
  ~lineReader_t() { free(data_); }

  // Empty at the end of the file.
  void read(FILE *fp) {
    errno = 0;
    ssize_t got = getline(&data_, &capacity_, fp);
    if (got < 0 && errno == ENOMEM) throw std::bad_alloc();
    size_ = got < 0 ? 0 : static_cast<size_t>(got);
  }
  const char *begin() const { return data_; }
  const char *end() const { return data_ + size_; }

 private:
  char *data_ = nullptr;
  size_t capacity_ = 0;
  size_t size_ = 0;
};

// The first character at or after p that is not white space, stopping at the
// line feed; `end` when the line ends without one (the end of the file).
const char *skipLineSpace(const char *p, const char *end) {
  while (p != end && *p != '\n' && isFileSpace(static_cast<unsigned char>(*p))) p++;
  return p;
}

}  // namespace

int readF2File(pedigree_t *ped, obs_t *obs, FILE *fp, int fileType) {
  obs_t codes[256];
  buildF2Codes(fileType, codes);
  if (ped->numMarks <= 0) return 1;
  bool failed = false;
  int declared = ped->numMarks;
  repeatedMessage_t badChars;
  lineReader_t line;
  for (int i = 0; i < declared; i++) {
    marker_t *m = beginMarker(ped, obs, i, fp);
    if (!m) break;
    const char *name = m->name.c_str();
    line.read(fp);
    const char *p = line.begin(), *end = line.end();
    for (int j = 0; j < ped->numInds; j++) {
      p = skipLineSpace(p, end);
      if (p == end) {
        badChars.summarize("bad observation characters");
        fprintf(stderr, "Error: Unexpected end of file\n");
        return failRead(ped);
      }
      if (*p == '\n') {
        fprintf(stderr, "Error: marker %s has only %d observations\n", name, j);
        failed = true;
        break;
      }
      unsigned char c = static_cast<unsigned char>(*p++);
      m->obs[j] = codes[c];
      if (m->obs[j] == 0) {
        if (badChars.show())
          fprintf(stderr, "Error: bad observation character in marker %s: '%c'\n", name, c);
        failed = true;
      }
    }
    p = skipLineSpace(p, end);
    if (p != end && *p != '\n') {
      badChars.summarize("bad observation characters");
      fprintf(stderr, "Error: marker %s: expected end of line, got %c\n", name, *p);
      return failRead(ped);
    }
  }
  badChars.summarize("bad observation characters");
  if (failed) return failRead(ped);
  return 1;
}

bool readName(FILE *fp, std::string &name) {
  name.clear();
  int c;
  do c = getc(fp);
  while (c != EOF && isFileSpace(c));
  if (c == EOF) return false;
  if (c == '*') c = getc(fp);
  while (c != EOF && !isFileSpace(c)) {
    name.push_back(static_cast<char>(c));
    c = getc(fp);
  }
  if (c != EOF) ungetc(c, fp);
  return true;
}

int ReadToken(char *buf, int bufSz, FILE *fp) {
  int c = nextOnLine(fp);
  if (c == '\n') {
    ungetc(c, fp);
    return 0;
  }
  if (c == EOF) return 0;
  int len = 0;
  while (c != EOF && !isFileSpace(c)) {
    if (len == bufSz - 1) {
      buf[len] = '\0';
      fprintf(stderr, "Token beginning with %s in data file too long\n", buf);
      return 1;
    }
    buf[len++] = static_cast<char>(c);
    c = getc(fp);
  }
  buf[len] = '\0';
  if (c == '\n') ungetc(c, fp);
  return 1;
}

void repeatedMessage_t::summarize(const char *what) const {
  if (count > MaxShown) fprintf(stderr, "Error: and %d more %s\n", count - MaxShown, what);
}

bool skipByteOrderMark(FILE *fp) {
  int c = getc(fp);
  if (c != 0xEF) {
    if (c != EOF) ungetc(c, fp);
    return true;
  }
  return getc(fp) == 0xBB && getc(fp) == 0xBF;
}

bool dropByteOrderMark(std::string *name) {
  if (name->compare(0, 3, "\xEF\xBB\xBF") != 0) return false;
  name->erase(0, 3);
  return true;
}

void ReadToEol(FILE *fp) {
  int c;
  do c = getc(fp);
  while (c != EOF && c != '\n');
}

}  // namespace qorv
