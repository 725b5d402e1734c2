// quellpack: MPEG-1 / MPEG-2 video encoder driven by a parameter file.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "common/fatal.h"
#include "common/parallel.h"
#include "common/version.h"
#include "encoder/global.h"
#include "encoder/init.h"

namespace {
constexpr char version[] = "quellpack V" QUELL_VERSION;
constexpr char author[] = "(C) the Quell authors";
bool parse_mode(const char *text, int *quality) {
  if (std::strcmp(text, "quality") == 0) return *quality = 1, true;
  if (std::strcmp(text, "reference") == 0) return *quality = 0, true;
  return false;
}

// A whole number of threads, 1 to 256.
bool parse_threads(const char *text, int *out) {
  char *end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < 1 || v > 256) return false;
  *out = static_cast<int>(v);
  return true;
}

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
  int quality = 0, threads = quell::hardware_threads();
  double aq = 0;
  while (argc >= 5 && std::strncmp(argv[1], "--", 2) == 0) {
    const char *opt = argv[1], *val = argv[2];
    bool ok = true;
    if (std::strcmp(opt, "--mode") == 0)
      ok = parse_mode(val, &quality);
    else if (std::strcmp(opt, "--aq") == 0)
      ok = parse_strength(val, &aq);
    else if (std::strcmp(opt, "--threads") == 0)
      ok = parse_threads(val, &threads);
    else
      ok = false;
    if (!ok) {
      std::fprintf(stderr,
                   "quellpack: bad option '%s %s' (--mode reference|quality, --aq 0..2, "
                   "--threads 1..256)\n",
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
  e->param.threads = threads;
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
