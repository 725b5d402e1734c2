// quellpar: writes quellpack's parameter file for a named disc or broadcast
// format.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/version.h"
#include "par/presets.h"

namespace {

// Adjacent literals are joined at compile time, so QUELL_VERSION must expand to a string literal.
constexpr char version[] = "quellpar V" QUELL_VERSION;

// The caller picks the stream: standard output for requested help, standard error after a mistake.
// fputs prints the %d in the text literally, which a printf format would not.
void usage(std::FILE *out) {
  std::fputs(
      "Usage: quellpar PRESET [options]    writes quellpack's parameter file for PRESET\n"
      "       quellpar --list              names the presets\n"
      "Options:\n"
      "  --frames N      frames to code (default 0: all of a YUV4MPEG2 input)\n"
      "  --input NAME    - or *.y4m: YUV4MPEG2 (default -, standard input);\n"
      "                  otherwise a planar picture name pattern such as src%d\n"
      "  --bitrate BITS  bit/s, e.g. 6000000, 6000k, 6M or 2.5M (default: the preset's)\n"
      "  --output NAME   the file to write (default: standard output)\n"
      "  -h, --help      this text\n"
      "  --version       the version\n",
      out);
}

int usage_error(const std::string &why) {
  std::fprintf(stderr, "quellpar: %s\n", why.c_str());
  usage(stderr);
  return 1;
}

// A whole number of frames, 0 to INT_MAX.
bool parse_frames(const char *text, int &out) {
  // strtoll would skip leading blanks and accept a sign; requiring a digit first rejects "", " 5",
  // "+5" and "-1".
  if (*text < '0' || *text > '9') return false;
  char *end = nullptr;
  // strtoll sets errno on overflow but never clears it, so an old value would look like a failure.
  // The check below also refuses trailing text such as "12x" and values like 2147483648, leaving
  // out unchanged.
  errno = 0;
  const long long v = std::strtoll(text, &end, 10);
  if (*end != '\0' || errno != 0 || v > INT_MAX) return false;
  out = static_cast<int>(v);
  return true;
}

void list_presets() {
  for (const quell::par::Preset &p : quell::par::presets())
    std::printf("%-14s %s\n", p.name, p.summary);
}

}  // namespace

// Arguments are handled strictly in order, so --help, --version and --list take effect only if
// nothing before them was rejected.
int main(int argc, char **argv) {
  quell::par::Options o;
  const char *preset_name = nullptr;
  const char *output = nullptr;
  for (int i = 1; i < argc; i++) {
    const char *opt = argv[i];
    if (std::strcmp(opt, "-h") == 0 || std::strcmp(opt, "--help") == 0) {
      usage(stdout);
      return 0;
    }
    if (std::strcmp(opt, "--version") == 0) {
      std::printf("%s\n", version);
      return 0;
    }
    if (std::strcmp(opt, "--list") == 0) {
      list_presets();
      return 0;
    }
    const bool valued = std::strcmp(opt, "--frames") == 0 || std::strcmp(opt, "--input") == 0 ||
                        std::strcmp(opt, "--bitrate") == 0 || std::strcmp(opt, "--output") == 0;
    if (valued) {
      // The next argument is taken as the value whatever it looks like, so "--input -" works and
      // "--output --list" names a file.
      if (i + 1 == argc) return usage_error(std::string("option ") + opt + " needs a value");
      const char *val = argv[++i];
      // The first letter after the dashes tells the four valued options apart, with --output as
      // the remaining case. Another option sharing a letter would need a fuller comparison.
      if (opt[2] == 'f') {
        if (!parse_frames(val, o.frames))
          return usage_error(std::string("--frames '") + val + "' is not a whole number");
      } else if (opt[2] == 'i') {
        o.input = val;
      } else if (opt[2] == 'b') {
        if (!quell::par::parse_bit_rate(val, o.bit_rate))
          return usage_error(std::string("--bitrate '") + val +
                             "' is not a bit rate such as 6000000, 6000k, 6M or 2.5M");
      } else {
        output = val;
      }
    } else if (opt[0] == '-' && opt[1] != '\0') {
      return usage_error(std::string("unknown option '") + opt + "'");
    } else if (preset_name) {
      return usage_error(std::string("one preset only, not '") + preset_name + "' and '" + opt +
                         "'");
    } else {
      preset_name = opt;
    }
  }
  if (!preset_name) return usage_error("no preset named (quellpar --list names them)");
  const quell::par::Preset *p = quell::par::find_preset(preset_name);
  if (!p)
    return usage_error(std::string("unknown preset '") + preset_name +
                       "' (quellpar --list names them)");
  // Checking the options and building the text both come before the output is opened, because mode
  // "w" empties an existing file; a rejected command line leaves it untouched.
  const std::string why = quell::par::check_options(*p, o);
  if (!why.empty()) return usage_error(why);

  const std::string text = quell::par::parameter_file(*p, o);
  std::FILE *out = output ? std::fopen(output, "w") : stdout;
  if (!out) {
    std::fprintf(stderr, "quellpar: cannot create %s: %s\n", output, std::strerror(errno));
    return 1;
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  // Buffered data may fail to reach the disk only at this point, so a successful fwrite is not
  // enough. The close runs even after a failed write, and standard output is flushed rather than
  // closed.
  const bool closed = (output ? std::fclose(out) : std::fflush(out)) == 0;
  if (!written || !closed) {
    std::fprintf(stderr, "quellpar: cannot write %s\n", output ? output : "the standard output");
    return 1;
  }
  return 0;
}
