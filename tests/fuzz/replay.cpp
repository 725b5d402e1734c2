// Runs a fuzz harness's LLVMFuzzerTestOneInput once on every file named on
// the command line or found in a named directory (a README there is not an
// input), without libFuzzer: the seed corpus and the saved reproducers then
// run in every build, the sanitizer builds included. The programs' own
// messages on stdout are discarded; a fault ends the run as it would under
// the fuzzer.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

bool Is_Directory(const std::string &path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The inputs under `path`, in name order.
std::vector<std::string> Inputs(const std::string &path) {
  if (!Is_Directory(path)) return {path};
  std::vector<std::string> names;
  if (DIR *d = ::opendir(path.c_str())) {
    while (const dirent *e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name[0] == '.' || name.rfind("README", 0) == 0) continue;
      if (!Is_Directory(path + "/" + name)) names.push_back(path + "/" + name);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE|DIR...\n", argv[0]);
    return 2;
  }
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    if (::access(argv[i], R_OK) != 0) {
      std::fprintf(stderr, "replay: cannot read %s\n", argv[i]);
      return 1;
    }
    const std::vector<std::string> found = Inputs(argv[i]);
    files.insert(files.end(), found.begin(), found.end());
  }
  // Nothing to run must not pass for a clean run.
  if (files.empty()) {
    std::fprintf(stderr, "replay: no inputs found\n");
    return 1;
  }
  std::fflush(stdout);
  const int devnull = ::open("/dev/null", O_WRONLY);
  if (devnull < 0 || ::dup2(devnull, 1) < 0) return 1;
  for (const std::string &name : files) {
    std::ifstream in(name, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    if (!in.eof() && in.fail()) {
      std::fprintf(stderr, "replay: cannot read %s\n", name.c_str());
      return 1;
    }
    std::fprintf(stderr, "replay: %s (%zu bytes)\n", name.c_str(), bytes.size());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  }
  std::fprintf(stderr, "replay: %zu inputs ran\n", files.size());
  return 0;
}
