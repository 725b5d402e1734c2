// seqgen: writes deterministic test sequences in the encoder's input layouts
// (component files, one planar file per frame, PPM pixmaps) or as one
// concatenated planar stream for other codecs. Same options, same bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "common/fatal.h"
#include "common/pattern.h"
#include "tools/frameio.h"

namespace {

using quell::tools::kComponentSuffix;
using quell::tools::plane_height;
using quell::tools::plane_width;
using quell::tools::write_all;
using quell::tools::write_file;

const char kUsage[] =
    "usage: seqgen [options] NAME\n"
    "Writes a deterministic test sequence.\n"
    "  NAME               base name pattern with one integer conversion, e.g. src%d;\n"
    "                     frame n becomes src<n>.Y/.U/.V, src<n>.yuv or src<n>.ppm.\n"
    "                     With --layout stream NAME is the one output file.\n"
    "options:\n"
    "  --width W          luminance width (default 176)\n"
    "  --height H         luminance height (default 144)\n"
    "  --chroma F         420, 422 or 444 (default 420; not used by ppm)\n"
    "  --frames N         number of frames (default 10)\n"
    "  --first F          number of the first frame (default 0)\n"
    "  --layout L         component | planar | ppm | stream (default component)\n"
    "                     component: NAME.Y, NAME.U, NAME.V (encoder inputtype 0)\n"
    "                     planar:    NAME.yuv, Y then U then V (inputtype 1)\n"
    "                     ppm:       NAME.ppm, raw P6 RGB (inputtype 2)\n"
    "                     stream:    all frames back to back in one planar file\n"
    "  --content C        texture | edges | noise (default texture)\n"
    "  --interlaced       sample the bottom field half a frame later than the top\n"
    "  --seed S           seed of the pseudo-random generator (default 1)\n"
    "Chrominance sizes truncate: (W>>1) columns unless 444, (H>>1) rows for 420.\n";

// splitmix64: small, fast and the same on every platform.
struct Rng {
  uint64_t s;
  uint64_t next() {
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
};

struct Options {
  int width = 176, height = 144, chroma = 420, frames = 10, first = 0;
  std::string layout = "component", content = "texture", name;
  bool interlaced = false;
  uint64_t seed = 1;
};

constexpr int kTile = 64;  // texture tile size (power of two)

// A smooth periodic texture: random values, box-blurred with wrap-around,
// spread over [lo, hi].
std::vector<int> make_tile(Rng &rng, int lo, int hi) {
  std::vector<int> t(kTile * kTile), u(kTile * kTile);
  for (int &v : t) v = static_cast<int>(rng.next() % 1024);
  for (int pass = 0; pass < 3; pass++) {
    for (int y = 0; y < kTile; y++)
      for (int x = 0; x < kTile; x++) {
        int s = 0;
        for (int d = -2; d <= 2; d++) s += t[y * kTile + ((x + d) & (kTile - 1))];
        u[y * kTile + x] = s;
      }
    for (int y = 0; y < kTile; y++)
      for (int x = 0; x < kTile; x++) {
        int s = 0;
        for (int d = -2; d <= 2; d++) s += u[((y + d) & (kTile - 1)) * kTile + x];
        t[y * kTile + x] = s;
      }
  }
  int mn = t[0], mx = t[0];
  for (int v : t) mn = v < mn ? v : mn, mx = v > mx ? v : mx;
  if (mx == mn) mx = mn + 1;
  for (int &v : t) v = lo + static_cast<int>(static_cast<int64_t>(v - mn) * (hi - lo) / (mx - mn));
  return t;
}

// Bilinear sample of a tile at a position in 1/16 sample units.
int sample_tile(const std::vector<int> &t, int64_t x16, int64_t y16) {
  int64_t xi = x16 >> 4, yi = y16 >> 4;
  int fx = static_cast<int>(x16 & 15), fy = static_cast<int>(y16 & 15);
  auto at = [&](int64_t x, int64_t y) {
    return t[static_cast<size_t>((y & (kTile - 1)) * kTile + (x & (kTile - 1)))];
  };
  int a = at(xi, yi), b = at(xi + 1, yi), c = at(xi, yi + 1), d = at(xi + 1, yi + 1);
  int top = a * (16 - fx) + b * fx, bot = c * (16 - fx) + d * fx;
  return (top * (16 - fy) + bot * fy + 128) >> 8;
}

struct Generator {
  const Options &o;
  std::vector<int> tile[3];
  Rng noise;
  // Chrominance plane size and luminance columns per chrominance column;
  // ppm carries full-size planes as R, G and B.
  int cw, ch, sx;
  Generator(const Options &opt) : o(opt), noise{opt.seed * 7919 + 3} {
    Rng r{opt.seed};
    tile[0] = make_tile(r, 30, 225);
    tile[1] = make_tile(r, 90, 170);
    tile[2] = make_tile(r, 90, 170);
    const int chroma = o.layout == "ppm" ? 444 : o.chroma;
    cw = plane_width(1, o.width, chroma);
    ch = plane_height(1, o.height, chroma);
    sx = chroma == 444 ? 1 : 2;
  }

  // Value of component c at luminance position (x, y) at time `half`
  // (in half frames: frame t is 2t, its bottom field 2t + 1 when interlaced).
  int value(int c, int x, int y, int64_t half) {
    if (o.content == "noise") {
      uint64_t v = noise.next();
      return static_cast<int>(v & 255);
    }
    if (o.content == "edges") {
      // Two solid rectangles moving at different speeds over a ramp.
      int w = o.width, h = o.height;
      int64_t ax = (half * 3 + w / 3) % (w + w / 3) - w / 3, ay = h / 4;
      int64_t bx = w / 2 - half, by = (half + h / 2) % (h + h / 3) - h / 3;
      bool in_a = x >= ax && x < ax + w / 3 && y >= ay && y < ay + h / 3;
      bool in_b = x >= bx && x < bx + w / 4 && y >= by && y < by + h / 3;
      static const int col[3][3] = {{200, 90, 180}, {110, 170, 80}, {0, 128, 128}};
      if (in_a) return col[0][c];
      if (in_b) return col[1][c];
      if (c == 0) return 40 + ((x + y) * 100) / (w + h > 0 ? w + h : 1);
      return 128 + ((x / 8) % 2 ? 8 : -8) * (c == 1 ? 1 : -1);
    }
    // Texture at twice the tile scale, drifting by (3, 1.5) samples per frame.
    return sample_tile(tile[c], x * 8 + half * 12, y * 8 + half * 6);
  }

  // The three planes of frame t.
  void frame(int64_t t, std::vector<uint8_t> plane[3]) {
    for (int c = 0; c < 3; c++) {
      const int w = c ? cw : o.width, h = c ? ch : o.height;
      plane[c].assign(static_cast<size_t>(w) * h, 0);
      for (int y = 0; y < h; y++) {
        // Which luminance row (and so which field) this row stands for.
        int ly = y, parity = y & 1;
        if (c && ch != o.height) {
          ly = o.interlaced ? (y >> 1) * 4 + (y & 1) : y * 2;
          parity = o.interlaced ? (y & 1) : 0;
        }
        const int64_t half = 2 * t + (o.interlaced ? parity : 0);
        for (int x = 0; x < w; x++) {
          int v = value(c, c ? x * sx : x, ly, half);
          plane[c][static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(v < 0     ? 0
                                                                          : v > 255 ? 255
                                                                                    : v);
        }
      }
    }
  }
};

int fail(const std::string &msg) {
  std::fprintf(stderr, "seqgen: %s\n", msg.c_str());
  return 1;
}

bool parse_int(const char *s, int *out) {
  char *end;
  long v = std::strtol(s, &end, 10);
  if (*s == '\0' || *end != '\0' || v < -1000000000L || v > 1000000000L) return false;
  *out = static_cast<int>(v);
  return true;
}

// Fills `o` from the command line; returns the exit status when the program
// ends here (help or a bad argument).
std::optional<int> parse_options(int argc, char **argv, Options &o) {
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    auto need = [&](int *out) {
      if (i + 1 >= argc || !parse_int(argv[i + 1], out)) return false;
      i++;
      return true;
    };
    bool ok = true;
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--width")
      ok = need(&o.width);
    else if (a == "--height")
      ok = need(&o.height);
    else if (a == "--chroma")
      ok = need(&o.chroma);
    else if (a == "--frames")
      ok = need(&o.frames);
    else if (a == "--first")
      ok = need(&o.first);
    else if (a == "--seed") {
      int s;
      ok = need(&s);
      o.seed = static_cast<uint64_t>(s);
    } else if (a == "--layout" && i + 1 < argc)
      o.layout = argv[++i];
    else if (a == "--content" && i + 1 < argc)
      o.content = argv[++i];
    else if (a == "--interlaced")
      o.interlaced = true;
    else if (!a.empty() && a[0] != '-' && o.name.empty())
      o.name = a;
    else
      ok = false;
    if (!ok) return fail("bad argument '" + a + "' (see --help)");
  }
  return std::nullopt;
}

// What is wrong with the options, or the empty string.
std::string option_error(const Options &o) {
  if (o.name.empty()) return "no output name (see --help)";
  if (o.width < 1 || o.height < 1 || o.width > 16384 || o.height > 16384)
    return "width and height must be 1 .. 16384";
  if (o.chroma != 420 && o.chroma != 422 && o.chroma != 444)
    return "chroma must be 420, 422 or 444";
  if (o.frames < 0) return "frames must not be negative";
  if (o.layout != "component" && o.layout != "planar" && o.layout != "ppm" && o.layout != "stream")
    return "unknown layout '" + o.layout + "'";
  if (o.content != "texture" && o.content != "edges" && o.content != "noise")
    return "unknown content '" + o.content + "'";
  std::string why = quell::NamePattern::check(o.name, false);
  if (!why.empty() && o.layout != "stream") return "bad NAME: " + why;
  return "";
}

// Writes one frame's file or files, named after `base`, in o.layout.
bool write_frame(const Options &o, const std::string &base, const std::vector<uint8_t> plane[3]) {
  if (o.layout == "component") {
    for (int c = 0; c < 3; c++)
      if (!write_file(base + kComponentSuffix[c],
                      [&](std::FILE *f) { return write_all(f, plane[c]); }))
        return false;
    return true;
  }
  if (o.layout == "planar")
    return write_file(base + ".yuv", [&](std::FILE *f) {
      return write_all(f, plane[0]) && write_all(f, plane[1]) && write_all(f, plane[2]);
    });
  // The three generated planes serve as R, G and B.
  return write_file(base + ".ppm", [&](std::FILE *f) {
    std::fprintf(f, "P6\n%d %d\n255\n", o.width, o.height);
    std::vector<uint8_t> rgb(static_cast<size_t>(o.width) * o.height * 3);
    for (size_t i = 0; i < plane[0].size(); i++)
      for (int c = 0; c < 3; c++) rgb[i * 3 + c] = plane[c][i];
    return write_all(f, rgb);
  });
}

}  // namespace

int main(int argc, char **argv) {
  Options o;
  if (auto status = parse_options(argc, argv, o)) return *status;
  if (std::string why = option_error(o); !why.empty()) return fail(why);
  Generator g(o);

  std::FILE *stream = nullptr;
  if (o.layout == "stream") {
    stream = std::fopen(o.name.c_str(), "wb");
    if (!stream) return fail("cannot create " + o.name);
  }
  std::vector<uint8_t> plane[3];
  for (int n = 0; n < o.frames; n++) {
    g.frame(n, plane);  // time counts from the first frame written
    if (stream) {
      for (auto &p : plane)
        if (!write_all(stream, p)) return fail("write error on " + o.name);
      continue;
    }
    const std::string base = quell::NamePattern(o.name, false).expand(o.first + n);
    if (!write_frame(o, base, plane)) return fail("cannot write " + base);
  }
  if (stream && std::fclose(stream) != 0) return fail("write error on " + o.name);
  return 0;
}
