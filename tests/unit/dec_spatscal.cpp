// Spatial scalability: two-fold up-sampling of the lower layer, the
// offsets, and whole enhancement pictures predicted from lower-layer files
// (an I picture entirely from the lower layer, a P picture whose
// macroblocks weight the lower layer against the previous picture).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/fatal.h"
#include "dec_testutil.h"
#include "decoder/decode.h"
#include "decoder/getvlc.h"
#include "decoder/spatscal.h"

namespace quell::dec {
namespace {

using test::BitPacker;
using test::Bytes;

// The lower-layer sample pattern used throughout.
int lower(int x, int y, int k) { return (x * 37 + y * 91 + k * 53 + x * y) & 255; }

// Two-fold up-sampling in both directions: even positions copy the lower
// sample, odd ones average their two (or four) neighbours with rounding,
// the last row and column repeating.
int up2(const std::vector<uint8_t> &s, int lw, int lh, int x, int y) {
  int x0 = x / 2, y0 = y / 2;
  int x1 = (x & 1) ? std::min(x0 + 1, lw - 1) : x0, y1 = (y & 1) ? std::min(y0 + 1, lh - 1) : y0;
  auto at = [&](int xx, int yy) { return int(s[size_t(yy * lw + xx)]); };
  if ((x & 1) && (y & 1)) return (at(x0, y0) + at(x1, y0) + at(x0, y1) + at(x1, y1) + 2) >> 2;
  return (at(x0, y0) + at(x1, y1) + 1) >> 1;  // one of the pairs is the same sample twice
}

struct Plane {
  Decoder d;
};

TEST(SpatScal, TwoFoldUpsamplingAndOffsets) {
  const int lw = 7, lh = 5, w = 20, h = 14, S = 24;
  std::vector<uint8_t> src(lw * lh);
  for (int y = 0; y < lh; ++y)
    for (int x = 0; x < lw; ++x) src[size_t(y * lw + x)] = uint8_t(lower(x, y, 0));
  struct Case {
    int llx0, lly0;
  } cases[] = {{0, 0}, {3, 2}, {-3, -4}, {5, -1}};
  for (const Case &c : cases) {
    Plane p;
    std::vector<int16_t> tmp(size_t(lw * lh * 2));
    std::vector<uint8_t> dst(size_t(S * h), 7);
    std::vector<uint8_t> s = src;
    Make_Spatial_Prediction_Frame(p.d, 1, 1, s.data(), nullptr, tmp.data(), dst.data(), S, c.llx0,
                                  c.lly0, lw, lh, w, h, 1, 2, 1, 2, 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < S; ++x) {
        int ux = x - c.llx0, uy = y - c.lly0;  // up-sampled position shown here
        bool covered = x < w && ux >= 0 && ux < 2 * lw && uy >= 0 && uy < 2 * lh;
        int want = covered ? up2(src, lw, lh, ux, uy) : 7;
        ASSERT_EQ(dst[size_t(y * S + x)], want)
            << "offset " << c.llx0 << "," << c.lly0 << " at " << x << "," << y;
      }
  }
}

TEST(SpatScal, DeinterlaceFillsTheMissingLines) {
  // Aperture 1: each missing line is the rounded mean of its neighbours; at
  // the bottom edge the line above stands for both.
  const int w = 3, h = 5;
  std::vector<uint8_t> f(w * h, 0), other(w * h, 0);
  for (int y = 0; y < h; y += 2)
    for (int x = 0; x < w; ++x) f[size_t(y * w + x)] = uint8_t(10 * y + x);
  Deinterlace(f.data(), other.data(), 1, w, h, 1);
  for (int x = 0; x < w; ++x) {
    EXPECT_EQ(f[size_t(1 * w + x)], (x + 20 + x + 1) >> 1);
    EXPECT_EQ(f[size_t(3 * w + x)], (20 + x + 40 + x + 1) >> 1);
  }
  // Aperture 0 adds the other field's vertical detail: line 2 between 5
  // and 7 gets v = 8 (5 + 7) + 2 c - u - d from lines 2, 0, 4 of `other`,
  // rounded by (v + 8) >> 4, or (v + 7) >> 4 below zero, and clipped.
  struct Case {
    int u, c, d, want;
  } cases[] = {{9, 30, 3, (96 + 60 - 12 + 8) >> 4}, {50, 0, 60, 0}, {0, 0, 0, 6}};
  for (const Case &k : cases) {
    std::vector<uint8_t> g(w * h, 0), o(w * h, 0);
    for (int x = 0; x < w; ++x) {
      g[size_t(1 * w + x)] = 5, g[size_t(3 * w + x)] = 7;
      o[size_t(x)] = uint8_t(k.u), o[size_t(2 * w + x)] = uint8_t(k.c),
      o[size_t(4 * w + x)] = uint8_t(k.d);
    }
    Deinterlace(g.data(), o.data(), 0, w, h, 0);
    for (int x = 0; x < w; ++x)
      EXPECT_EQ(g[size_t(2 * w + x)], k.want) << k.u << "," << k.c << "," << k.d;
  }
}

// Lower-layer files: field-wise an interlaced picture comes from an "a" file
// (even rows of llframe0) and a "b" file (odd rows of llframe1), frame-wise
// from one file whose rows alternate between the two; a short file reads
// as 255.
TEST(SpatScal, LowerLayerFilesFillTheirRows) {
  char t[] = "/tmp/quell_ll_XXXXXX";
  const std::string dir = mkdtemp(t);
  auto write = [&](const std::string &name, int n, int base) {
    std::ofstream f(dir + "/" + name, std::ios::binary);
    for (int i = 0; i < n; ++i) f.put(char(base + i));
  };
  const int w = 4, h = 6;
  write("p7a.Y", w * h / 2, 0);
  write("p7b.Y", w * h / 2 - 3, 100);  // three bytes short
  write("p7f.Y", w * h, 50);
  Decoder d;
  std::vector<uint8_t> f0(w * h, 1), f1(w * h, 2);
  d.frames.llframe0[0] = f0.data(), d.frames.llframe1[0] = f1.data();
  d.opt.Lower_Layer_Picture_Filename = dir + "/p%d%c";
  d.numbering.True_Framenum = 7;
  d.pic.lower_layer_progressive_frame = 0;
  Read_Lower_Layer_Component_Fieldwise(d, 0, w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int i = y * w + x, k = (y / 2) * w + x;  // index within its field file
      EXPECT_EQ(f0[size_t(i)], y & 1 ? 1 : k) << x << "," << y;
      EXPECT_EQ(f1[size_t(i)], y & 1 ? (k < w * h / 2 - 3 ? 100 + k : 255) : 2) << x << "," << y;
    }
  f0.assign(w * h, 1), f1.assign(w * h, 2);
  d.opt.Frame_Store_Flag = 1;
  Read_Lower_Layer_Component_Framewise(d, 0, w, h);
  for (int i = 0; i < w * h; ++i) {
    EXPECT_EQ(f0[size_t(i)], (i / w) & 1 ? 1 : 50 + i);
    EXPECT_EQ(f1[size_t(i)], (i / w) & 1 ? 50 + i : 2);
  }
  // A missing file ends the run with status -1 and no text.
  d.numbering.True_Framenum = 8;
  try {
    Read_Lower_Layer_Component_Fieldwise(d, 0, w, h);
    ADD_FAILURE() << "no error for a missing file";
  } catch (const FatalError &e) {
    EXPECT_EQ(e.status, -1);
    EXPECT_STREQ(e.what(), "");
  }
  std::system(("rm -rf " + dir).c_str());
}

// A bottom field's spatial prediction still fills the store from its first
// line: the up-sampled lower-layer frame covers both fields.
TEST(SpatScal, BottomFieldFillsTheWholeStore) {
  char t[] = "/tmp/quell_llb_XXXXXX";
  const std::string dir = mkdtemp(t);
  const int lw = 8, lh = 4, W = 16, H = 8;
  std::vector<uint8_t> src[3];
  for (int cc = 0; cc < 3; ++cc) {
    int w = cc ? lw / 2 : lw, h = cc ? lh / 2 : lh;
    std::ofstream f(dir + "/b3f" + (cc == 0 ? ".Y" : cc == 1 ? ".U" : ".V"), std::ios::binary);
    for (int i = 0; i < w * h; ++i) {
      src[cc].push_back(uint8_t(lower(i % w, i / w, cc)));
      f.put(char(src[cc].back()));
    }
  }
  Plane p;
  Decoder &d = p.d;
  std::vector<uint8_t> store[3], ll0[3], ll1[3];
  std::vector<int16_t> tmp(size_t(lw * lh * 2));
  for (int cc = 0; cc < 3; ++cc) {
    store[cc].assign(size_t(cc ? W * H / 4 : W * H), 9);
    ll0[cc].assign(size_t(lw * lh), 0), ll1[cc].assign(size_t(lw * lh), 0);
    d.frames.llframe0[cc] = ll0[cc].data(), d.frames.llframe1[cc] = ll1[cc].data();
    d.frames.current_frame[cc] = store[cc].data() + (cc ? W / 2 : W);  // one line down
  }
  d.frames.lltmp = tmp.data();
  d.frames.ll_width = lw, d.frames.ll_height = lh, d.frames.lltmp_size = int64_t(tmp.size());
  d.opt.Lower_Layer_Picture_Filename = dir + "/b%d%c";
  d.numbering.True_Framenum = 3;
  d.seq.lower_layer_prediction_horizontal_size = lw,
  d.seq.lower_layer_prediction_vertical_size = lh;
  d.seq.horizontal_subsampling_factor_m = d.seq.vertical_subsampling_factor_m = 1;
  d.seq.horizontal_subsampling_factor_n = d.seq.vertical_subsampling_factor_n = 2;
  d.seq.horizontal_size = W, d.seq.vertical_size = H;
  d.geom.Coded_Picture_Width = W, d.geom.Chroma_Width = W / 2;
  d.pic.picture_structure = BOTTOM_FIELD;
  d.pic.progressive_frame = 0, d.pic.lower_layer_progressive_frame = 1;
  Spatial_Prediction(d);
  for (int cc = 0; cc < 3; ++cc) {
    int w = cc ? W / 2 : W, h = cc ? H / 2 : H;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        ASSERT_EQ(store[cc][size_t(y * w + x)],
                  up2(src[cc], cc ? lw / 2 : lw, cc ? lh / 2 : lh, x, y))
            << "plane " << cc << " at " << x << "," << y;
  }
  std::system(("rm -rf " + dir).c_str());
}

// ---- whole pictures through the decoder ----

const int EW = 64, EH = 32, LW = 32, LH = 16;

void sequence(BitPacker &b) {
  b.start_code(0xB3);
  b.put(EW, 12), b.put(EH, 12), b.put(1, 4), b.put(3, 4), b.put(5000, 18), b.put(1, 1);
  b.put(112, 10), b.put(0, 1), b.put(0, 1), b.put(0, 1);
  b.start_code(0xB5);
  b.put(1, 4), b.put(0x48, 8), b.put(1, 1), b.put(1, 2), b.put(0, 2), b.put(0, 2), b.put(0, 12);
  b.put(1, 1), b.put(0, 8), b.put(0, 1), b.put(0, 2), b.put(0, 5);
  b.start_code(0xB5);  // sequence scalable extension: spatial, 2x in both directions
  b.put(5, 4), b.put(1, 2), b.put(1, 4), b.put(LW, 14), b.put(1, 1), b.put(LH, 14);
  b.put(1, 5), b.put(2, 5), b.put(1, 5), b.put(2, 5);
  b.start_code(0xB8);
  b.put(1 << 12, 25), b.put(1, 1), b.put(0, 1);
}

void picture(BitPacker &b, int type, int tref) {
  b.start_code(0x00);
  b.put(tref, 10), b.put(type, 3), b.put(0xFFFF, 16);
  if (type == 2) b.put(0, 1), b.put(7, 3);
  b.put(0, 1);
  b.start_code(0xB5);  // picture coding extension: progressive frame
  b.put(8, 4), b.put(type == 2 ? 1 : 15, 4), b.put(type == 2 ? 1 : 15, 4), b.put(15, 4);
  b.put(15, 4), b.put(0, 2), b.put(3, 2), b.put(0, 1), b.put(1, 1), b.put(0, 1), b.put(0, 1);
  b.put(0, 1), b.put(0, 1), b.put(0, 1), b.put(1, 1), b.put(1, 1), b.put(0, 1);
  b.start_code(0xB5);  // picture spatial scalable extension, table index 1
  b.put(9, 4), b.put(tref, 10), b.put(1, 1), b.put(0, 15), b.put(1, 1), b.put(0, 15);
  b.put(1, 2), b.put(1, 1), b.put(0, 1);
}

Bytes read_file(const std::string &name) {
  std::ifstream f(name, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

struct Dir {
  std::string path;
  Dir() {
    char t[] = "/tmp/quell_spat_XXXXXX";
    path = mkdtemp(t);
  }
  ~Dir() { std::system(("rm -rf " + path).c_str()); }
};

TEST(SpatScal, PicturesPredictedFromTheLowerLayer) {
  // I picture: every macroblock "0001" (not coded, from the lower layer).
  // P picture: weight codes (table index 1): code 3 = weight index 4 (both
  // field parities averaged with the zero-vector forward prediction), code
  // 0 = index 6 (top lines temporal, bottom lines spatial only).
  BitPacker b;
  sequence(b);
  picture(b, 1, 0);
  for (int row = 0; row < EH / 16; ++row) {
    b.start_code(uint32_t(1 + row));
    b.put_bits("00010 0");
    for (int c = 0; c < EW / 16; ++c) b.put_bits("1 0001");
  }
  picture(b, 2, 1);
  for (int row = 0; row < EH / 16; ++row) {
    b.start_code(uint32_t(1 + row));
    b.put_bits("00010 0");
    for (int c = 0; c < EW / 16; ++c) b.put_bits(c & 1 ? "1 0011 00 1 1" : "1 0011 11 1 1");
  }
  b.start_code(0xB7);

  Dir dir;
  std::vector<uint8_t> ll[2][3];
  for (int k = 0; k < 2; ++k)
    for (int cc = 0; cc < 3; ++cc) {
      int w = cc ? LW / 2 : LW, h = cc ? LH / 2 : LH;
      ll[k][cc].resize(size_t(w * h));
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) ll[k][cc][size_t(y * w + x)] = uint8_t(lower(x, y, 3 * k + cc));
      const char *ext[3] = {".Y", ".U", ".V"};
      std::ofstream f(dir.path + "/ll" + std::to_string(k) + ext[cc], std::ios::binary);
      f.write(reinterpret_cast<const char *>(ll[k][cc].data()), std::streamsize(w * h));
    }
  const std::string stream = test::Temp_File(b.out);

  std::vector<std::string> args = {
      "quellunpack", "-q", "-b", stream, "-l", dir.path + "/ll%d", "-o0", dir.path + "/o%d"};
  std::vector<char *> argv;
  for (auto &a : args) argv.push_back(a.data());
  testing::internal::CaptureStdout();
  int rc = -2;
  try {
    rc = Decoder_Main(int(args.size()), argv.data());
  } catch (const FatalError &e) {
    ADD_FAILURE() << "fatal: " << e.what();
  }
  testing::internal::GetCapturedStdout();
  std::remove(stream.c_str());
  ASSERT_EQ(rc, 0);

  const char *ext[3] = {".Y", ".U", ".V"};
  for (int cc = 0; cc < 3; ++cc) {
    int w = cc ? EW / 2 : EW, h = cc ? EH / 2 : EH, lw = cc ? LW / 2 : LW, lh = cc ? LH / 2 : LH;
    Bytes f0 = read_file(dir.path + "/o0" + ext[cc]), f1 = read_file(dir.path + "/o1" + ext[cc]);
    ASSERT_EQ(f0.size(), size_t(w * h)) << cc;
    ASSERT_EQ(f1.size(), size_t(w * h)) << cc;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        int s0 = up2(ll[0][cc], lw, lh, x, y), s1 = up2(ll[1][cc], lw, lh, x, y);
        ASSERT_EQ(f0[size_t(y * w + x)], s0)
            << "I picture, plane " << cc << " at " << x << "," << y;
        // Chrominance rows pair up like luminance rows: a chroma line's
        // parity is its own in a progressive frame.
        int mbx = cc ? x / 8 : x / 16;
        int want = (mbx & 1) ? ((y & 1) ? s1 : s0) : (s0 + s1 + 1) >> 1;
        ASSERT_EQ(f1[size_t(y * w + x)], want)
            << "P picture, plane " << cc << " at " << x << "," << y;
      }
  }
}

}  // namespace
}  // namespace quell::dec
