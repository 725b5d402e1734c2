// quellpack: MPEG-1 / MPEG-2 video encoder driven by a parameter file.
#include <cstdio>
#include <cstdlib>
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
// A strength of 0 to 2 in full; anything else is refused.
bool parse_strength(const char *text, double *out) {
  char *end = nullptr;
  const double v = std::strtod(text, &end);
  if (end == text || *end != '\0' || !(v >= 0.0 && v <= 2.0)) return false;
  *out = v;
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  // Options before the two names: --mode reference (the default) or
  // --mode quality, and --aq STRENGTH for the quality mode. The manual page
  // describes them; the banner stays as it always was.
  int quality = 0;
  double aq = 0;
  while (argc >= 5 && std::strncmp(argv[1], "--", 2) == 0) {
    const char *opt = argv[1], *val = argv[2];
    if (std::strcmp(opt, "--mode") == 0 && std::strcmp(val, "quality") == 0) {
      quality = 1;
    } else if (std::strcmp(opt, "--mode") == 0 && std::strcmp(val, "reference") == 0) {
      quality = 0;
    } else if (std::strcmp(opt, "--aq") == 0 && parse_strength(val, &aq)) {
    } else {
      std::fprintf(stderr, "quellpack: bad option '%s %s' (--mode reference|quality, --aq 0..2)\n",
                   opt, val);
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
  e->quality.aq_strength = aq;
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
