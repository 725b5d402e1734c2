// quellunpack entry: runs the decoder and turns a fatal error into its
// message on stderr and the exit status.
#include <cstdio>
#include <exception>

#include "common/fatal.h"
#include "decoder/decode.h"

int main(int argc, char **argv) {
  try {
    return quell::dec::Decoder_Main(argc, argv);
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
