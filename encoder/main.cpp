// quellpack: MPEG-1 / MPEG-2 video encoder driven by a parameter file.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "common/fatal.h"
#include "common/parallel.h"
#include "common/version.h"
#include "encoder/global.h"
#include "encoder/init.h"
#include "encoder/progress.h"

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

// The banner as it always was, then the options.
void usage(std::FILE *out) {
  std::fprintf(out, "\n%s, %s\n", version, author);
  std::fputs(
      "Usage: quellpack in.par out.m2v\n"
      "The stream named - goes to the standard output.\n"
      "Options (before or after the names; -- ends them):\n"
      "  --mode reference|quality  the coding decisions (default reference)\n"
      "  --aq STRENGTH             quality mode: adaptive quantisation, 0 to 2\n"
      "  --threads N               threads, 1 to 256 (default: one per core)\n"
      "  -q, --quiet               no warnings about the parameter file\n"
      "  --progress                a progress line on stderr in place of the\n"
      "                            per-frame notes (the default when stderr is a\n"
      "                            terminal, also with -q)\n"
      "  --no-progress             the per-frame notes, also on a terminal\n"
      "  -h, --help                this text\n"
      "  --version                 the version\n",
      out);
}

// A command-line fault: its message and the usage on stderr, status 1.
int usage_error(const char *fmt, const char *arg) {
  std::fprintf(stderr, fmt, arg);
  usage(stderr);
  return 1;
}

}  // namespace

int main(int argc, char **argv) {
  // Options anywhere before "--": --mode reference (the default) or
  // --mode quality, --aq STRENGTH for the quality mode, --threads N,
  // --quiet, --progress, --no-progress, --help and --version. The manual
  // page describes them.
  int quality = 0, threads = quell::hardware_threads(), quiet = 0;
  int progress = -1;  // on when stderr is a terminal
  double aq = 0;
  std::vector<const char *> names;
  bool options_end = false;
  for (int i = 1; i < argc; i++) {
    const char *opt = argv[i];
    if (options_end || opt[0] != '-' || opt[1] == '\0') {
      names.push_back(opt);
      continue;
    }
    if (std::strcmp(opt, "--") == 0) {
      options_end = true;
    } else if (std::strcmp(opt, "-h") == 0 || std::strcmp(opt, "--help") == 0) {
      usage(stdout);
      return 0;
    } else if (std::strcmp(opt, "--version") == 0) {
      std::printf("%s\n", version);
      return 0;
    } else if (std::strcmp(opt, "-q") == 0 || std::strcmp(opt, "--quiet") == 0) {
      quiet = 1;
    } else if (std::strcmp(opt, "--progress") == 0 || std::strcmp(opt, "--no-progress") == 0) {
      progress = opt[2] == 'p';
    } else if (std::strcmp(opt, "--mode") == 0 || std::strcmp(opt, "--aq") == 0 ||
               std::strcmp(opt, "--threads") == 0) {
      if (i + 1 == argc) return usage_error("quellpack: option %s needs a value\n", opt);
      const char *val = argv[++i];
      const bool ok = opt[2] == 'm'   ? parse_mode(val, &quality)
                      : opt[2] == 'a' ? parse_strength(val, &aq)
                                      : parse_threads(val, &threads);
      if (!ok) {
        std::fprintf(stderr,
                     "quellpack: bad option '%s %s' (--mode reference|quality, --aq 0..2, "
                     "--threads 1..256)\n",
                     opt, val);
        return 1;
      }
    } else {
      return usage_error("quellpack: unknown option '%s'\n", opt);
    }
  }
  if (names.size() != 2) {
    usage(stderr);
    return 1;
  }
  // A pipe whose reader has gone fails the write, which ends the run with a
  // message, rather than killing the process without one.
  std::signal(SIGPIPE, SIG_IGN);
  auto e = std::make_unique<quell::enc::Encoder>();
  e->param.quality = quality;
  e->quality.aq_strength = aq;
  e->param.threads = threads;
  e->param.quiet = quiet;
  if (progress > 0 || (progress < 0 && isatty(STDERR_FILENO)))
    e->io.progress.start(stderr, quell::enc::progress_clock());
  try {
    quell::enc::run_encoder(*e, names[0], names[1]);
  } catch (const quell::FatalError &err) {
    quell::enc::progress_break();
    std::fflush(stdout);
    std::fputs(err.what(), stderr);
    std::fputc('\n', stderr);
    return err.status;
  } catch (const std::exception &err) {
    quell::enc::progress_break();
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", err.what());
    return 1;
  }
  e->io.progress.finish();
  return 0;
}
