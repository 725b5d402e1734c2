// quellpack: MPEG-1 / MPEG-2 video encoder driven by a parameter file.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "common/fatal.h"
#include "common/version.h"
#include "encoder/global.h"
#include "encoder/init.h"

namespace {
constexpr char version[] = "quellpack V" QUELL_VERSION;
constexpr char author[] = "(C) the Quell authors";
}  // namespace

int main(int argc, char **argv) {
  // --mode reference (the default) or --mode quality, before the two names;
  // the manual page describes it, the banner stays as it always was.
  int quality = 0;
  if (argc == 5 && std::strcmp(argv[1], "--mode") == 0) {
    if (std::strcmp(argv[2], "quality") == 0) {
      quality = 1;
    } else if (std::strcmp(argv[2], "reference") != 0) {
      std::fprintf(stderr, "quellpack: unknown mode '%s' (reference or quality)\n", argv[2]);
      return 1;
    }
    argv += 2;
    argc -= 2;
  }
  if (argc != 3) {
    std::printf("\n%s, %s\n", version, author);
    std::printf("Usage: quellpack in.par out.m2v\n");
    return 0;
  }
  auto e = std::make_unique<quell::enc::Encoder>();
  e->param.quality = quality;
  try {
    quell::enc::run_encoder(*e, argv[1], argv[2]);
  } catch (const quell::FatalError &err) {
    std::fflush(stdout);
    std::fputs(err.what(), stderr);
    std::fputc('\n', stderr);
    return err.status;
  } catch (const std::exception &err) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", err.what());
    return 1;
  }
  return 0;
}
