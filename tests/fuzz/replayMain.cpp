// Runs a fuzz target over saved inputs, so ordinary builds and ctest replay the
// corpus every time. Arguments: files or directories of inputs.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// Expands the arguments into one sorted list of files, then hands each file's bytes to the linked
// target in this same process, so a target that aborts ends the run at that input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

void collect(const std::string &path, std::vector<std::string> &files) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    files.push_back(path);
    return;
  }
  DIR *dir = opendir(path.c_str());
  if (!dir) return;
  while (dirent *entry = readdir(dir)) {
    std::string name = entry->d_name;
    // Following these two entries would recurse into the same directory or its parent without end.
    if (name != "." && name != "..") collect(path + "/" + name, files);
  }
  closedir(dir);
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<std::string> files;
  for (int i = 1; i < argc; i++) collect(argv[i], files);
  // readdir promises no order, so sorting keeps the replay order repeatable.
  std::sort(files.begin(), files.end());
  if (files.empty()) {
    fprintf(stdout, "no inputs found\n");
    // A nonzero exit keeps an empty corpus from counting as a pass.
    return 1;
  }
  for (const std::string &file : files) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    // An empty file only sets failbit on bytes; the target still runs, with size 0.
    bytes << in.rdbuf();
    std::string data = bytes.str();
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(data.data()), data.size());
  }
  fprintf(stdout, "replayed %zu inputs\n", files.size());
  return 0;
}
