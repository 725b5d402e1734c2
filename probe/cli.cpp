// quellprobe's command line: a dump of the headers, or with --vbv the
// verifier's findings.
#include <cstdio>
#include <string>

#include "common/fatal.h"
#include "common/version.h"
#include "probe/report.h"

namespace quell::probe {

namespace {

constexpr const char *kUsage =
    "usage: quellprobe [--vbv] STREAM | --version | --help\n"
    "  prints the headers and one line per picture of an MPEG-1/MPEG-2 video\n"
    "  elementary stream; with --vbv verifies its video buffering verifier\n"
    "  exit status: 0 dumped / complies, 1 VBV violations, 2 bad options or input\n";

struct Options {
  bool vbv = false;
  std::string name;
};

// Returns false after printing the usage text (to stdout when asked for).
bool parse_options(int argc, char **argv, Options &o, int &status) {
  // Arguments are handled left to right and the first one that settles the outcome wins: an
  // unknown option before --help ends with status 2, after it the help is printed with status 0.
  for (int i = 1; i < argc; i++) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      status = 0;
      return false;
    }
    if (a == "--version") {
      std::printf("quellprobe V%s\n", QUELL_VERSION);
      status = 0;
      return false;
    }
    if (a == "--vbv") {
      o.vbv = true;
    } else if (!a.empty() && a[0] == '-' && a != "-") {
      // A lone "-" does not get here; it is kept as the stream name, and run() reads standard
      // input for it.
      std::fprintf(stderr, "quellprobe: unknown option '%s'\n%s", a.c_str(), kUsage);
      status = 2;
      return false;
    } else if (o.name.empty()) {
      // An empty argument also lands here and leaves the name empty, so the check after the loop
      // still treats the stream as missing.
      o.name = a;
    } else {
      std::fprintf(stderr, "quellprobe: more than one stream given\n%s", kUsage);
      status = 2;
      return false;
    }
  }
  if (o.name.empty()) {
    std::fputs(kUsage, stderr);
    status = 2;
    return false;
  }
  return true;
}

int run(const Options &o) {
  const std::vector<uint8_t> data = read_file(o.name == "-" ? "/dev/stdin" : o.name);
  const StreamInfo stream = parse_stream(data);
  // Warnings go to stderr, apart from the dump on stdout, and do not affect the exit status.
  for (const std::string &w : stream.warnings) std::fprintf(stderr, "quellprobe: %s\n", w.c_str());
  if (stream.sequences.empty() && stream.pictures.empty())
    throw FatalError("quellprobe: no video sequence in " + o.name + "\n", 2);
  if (!o.vbv) {
    std::fputs(format_dump(stream).c_str(), stdout);
    return 0;
  }
  const VbvParams params = vbv_params(stream);
  // A negative index means no change was found. A change is merely reported: params has been taken
  // already and stays in use.
  if (const int changed = first_changed_sequence(stream); changed >= 0)
    std::fprintf(stderr,
                 "quellprobe: the sequence header at byte %lld changes the buffer model; the "
                 "first one's is verified\n",
                 stream.sequences[changed].offset);
  const std::vector<VbvPicture> pictures = vbv_pictures(stream);
  // The stream length is passed in bits, hence the factor 8.
  const VbvResult result = simulate_vbv(params, pictures, 8 * stream.total_bytes);
  std::fputs(format_vbv(stream, params, result).c_str(), stdout);
  return result.violations.empty() ? 0 : 1;
}

}  // namespace

int probe_main(int argc, char **argv) {
  Options o;
  int status = 0;
  // The status is 0 after --help or --version and 2 after a usage error.
  if (!parse_options(argc, argv, o, status)) return status;
  try {
    return run(o);
  } catch (const FatalError &e) {
    // Flushes the buffered report first, so that it comes before the error message when both
    // streams go to the same place.
    std::fflush(stdout);
    std::fputs(e.what(), stderr);
    return e.status;
  } catch (const std::bad_alloc &) {
    std::fprintf(stderr, "quellprobe: out of memory\n");
    return 2;
  }
}

}  // namespace quell::probe
