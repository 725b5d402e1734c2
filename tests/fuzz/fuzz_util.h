// Helpers the fuzz harnesses share: inputs handed to the programs as files
// that live in memory, and one scratch directory per process for whatever
// they write.
#pragma once

#include <dirent.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/fatal.h"

namespace quell::fuzz {

// An anonymous memory file holding some bytes, opened by name through
// /proc/self/fd like any file; closed with the object.
class MemoryFile {
 public:
  MemoryFile(const uint8_t *data, size_t size) {
    fd_ = ::memfd_create("quell-fuzz", 0);
    if (fd_ < 0) std::abort();
    for (size_t done = 0; done < size;) {
      const ssize_t r = ::write(fd_, data + done, size - done);
      if (r <= 0) std::abort();
      done += static_cast<size_t>(r);
    }
    name_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  MemoryFile(const MemoryFile &) = delete;
  MemoryFile &operator=(const MemoryFile &) = delete;
  ~MemoryFile() { ::close(fd_); }
  const std::string &name() const { return name_; }

 private:
  int fd_ = -1;
  std::string name_;
};

// Empties and removes a directory of plain files.
inline void remove_dir(const std::string &dir) {
  if (DIR *d = ::opendir(dir.c_str())) {
    while (const dirent *e = ::readdir(d))
      if (e->d_name[0] != '.') ::unlink((dir + "/" + e->d_name).c_str());
    ::closedir(d);
  }
  ::rmdir(dir.c_str());
}

// A directory made once per process (on the memory file system when there
// is one) for output files that every input overwrites; removed at exit.
inline const std::string &scratch_dir() {
  // Kept until after the exit handler that removes it.
  static const std::string *const dir = [] {
    const char *base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    auto *name = new std::string(std::string(base) + "/quell-fuzz-XXXXXX");
    if (!::mkdtemp(name->data())) std::abort();
    std::atexit([] { remove_dir(scratch_dir()); });
    return name;
  }();
  return *dir;
}

// With QUELL_FUZZ_VERBOSE set, how a run ended, for checking what the seeds
// reach.
inline void report_outcome(const FatalError &e) {
  static const bool verbose = std::getenv("QUELL_FUZZ_VERBOSE") != nullptr;
  if (verbose) std::fprintf(stderr, "fatal error (status %d): %s\n", e.status, e.what());
}

}  // namespace quell::fuzz
