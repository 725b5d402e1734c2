// quellunpack entry: runs the decoder and turns a fatal error into its
// message on stderr and the exit status.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>

#include "common/fatal.h"
#include "decoder/decode.h"

int main(int argc, char **argv) {
  // A reader that closes its end of a pipe is a failed write, reported as
  // any other.
  std::signal(SIGPIPE, SIG_IGN);
  try {
    const int status = quell::dec::Decoder_Main(argc, argv);
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
      std::fprintf(stderr, "Couldn't write the standard output: %s\n",
                   errno ? std::strerror(errno) : "write error");
      return 1;
    }
    return status;
  } catch (const quell::FatalError &e) {
    std::fflush(stdout);
    std::fputs(e.what(), stderr);
    return e.status;
  } catch (const std::exception &e) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
