/*
 * Checks that source pictures read from disk fill a coded-size frame store sample for sample, and
 * that pictures written back hold only the active area. Typically a test builds a small encoder
 * context, puts input files into a scratch directory, calls the reader and compares the store with
 * values computed here or worked out by hand. The input type chooses the layout: 0 for three
 * component files, 1 for one planar file, 2 for a pixmap that is converted and filtered down to
 * the chroma format. The chroma filters and the edge extension are also called directly on tiny
 * arrays.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "enc_picio_fixture.h"
#include "encoder/readpic.h"
#include "encoder/writepic.h"

namespace {

using namespace quell::enc;
using namespace quell::enc::test;

// Deterministic sample of component c at (row, column).
uint8_t sample(int c, int r, int col) {
  // The slopes differ between rows and columns and from component to component, so swapped planes
  // or a transposed picture give other values. Component 1 at row 2, column 3 is 2 * 8 + 3 * 5 +
  // 11 = 42; larger sums wrap at 256.
  return static_cast<uint8_t>((r * (7 + c) + col * (3 + 2 * c) + 11 * c) & 255);
}

Bytes active_plane(int c, int w, int h) {
  // Rows follow each other without padding, which is the layout of the source files, not that of a
  // frame store with its wider stride.
  Bytes b(static_cast<size_t>(w) * h);
  for (int r = 0; r < h; r++)
    for (int col = 0; col < w; col++) b[static_cast<size_t>(r) * w + col] = sample(c, r, col);
  return b;
}

// Every coded sample must equal the active sample at the clamped position:
// that is what edge replication to the right and downwards means.
void expect_replicated(const PicEncoder &p, const FrameStore &f) {
  for (int c = 0; c < 3; c++) {
    const int w = p.active_w(c), h = p.active_h(c), s = p.stride(c);
    // Chrominance has its own coded height. The loops below run over the full stride and all coded
    // rows, so the extension is compared too: with 100 active columns of 112, column 105 must
    // equal column 99.
    const int rows = c ? p.e.geom.chrom_height : p.e.geom.height;
    for (int r = 0; r < rows; r++)
      for (int col = 0; col < s; col++)
        ASSERT_EQ(f[c][static_cast<size_t>(r) * s + col],
                  sample(c, std::min(r, h - 1), std::min(col, w - 1)))
            << "component " << c << " row " << r << " column " << col;
  }
}

TEST(ReadFrame, ComponentFilesFillActiveAreaAndExtendToCodedSize) {
  ScratchDir dir;
  PicEncoder p(100, 100, CHROMA420);  // coded as 112 x 112, chroma 56 x 56
  // Stops the test if the coded size is not larger than the active one, since there would then be
  // no extension to compare.
  ASSERT_EQ(p.e.geom.width, 112);
  p.e.param.inputtype = 0;
  write_file(dir / "pic.Y", active_plane(0, 100, 100));
  write_file(dir / "pic.U", active_plane(1, 50, 50));
  write_file(dir / "pic.V", active_plane(2, 50, 50));
  FrameStore f = p.frame();
  testing::internal::CaptureStderr();
  readframe(p.e, dir / "pic", f);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  expect_replicated(p, f);
}

TEST(ReadFrame, PlanarFileOfOddSizeIn422And444) {
  // An odd size shows whether the reader derives the chrominance size in the same way for each
  // format; a plane one column off would shift all the samples after it in the single file.
  for (int cf : {CHROMA422, CHROMA444, CHROMA420}) {
    ScratchDir dir;
    PicEncoder p(33, 17, cf);
    p.e.param.inputtype = 1;
    Bytes all;
    for (int c = 0; c < 3; c++) {
      Bytes b = active_plane(c, p.active_w(c), p.active_h(c));
      // The planes are joined as Y, U, V with nothing between them, so the start of each depends
      // on the exact size of those before it.
      all.insert(all.end(), b.begin(), b.end());
    }
    // 4:2:2 of 33 x 17: chrominance 16 x 17 (halving truncates).
    if (cf == CHROMA422) {
      // 33 * 17 = 561 luminance bytes plus 2 * 272 chrominance bytes make 1105.
      EXPECT_EQ(all.size(), 33u * 17 + 2 * 16 * 17);
    }
    write_file(dir / "p7.yuv", all);
    FrameStore f = p.frame();
    readframe(p.e, dir / "p7", f);
    expect_replicated(p, f);
  }
}

TEST(ReadFrame, WholeMacroblockPictureIsReadUnchanged) {
  ScratchDir dir;
  // Both sides are multiples of 16, so coded and active size agree and nothing is left to extend.
  PicEncoder p(32, 16, CHROMA420);
  p.e.param.inputtype = 0;
  Bytes y = active_plane(0, 32, 16);
  write_file(dir / "a.Y", y);
  write_file(dir / "a.U", active_plane(1, 16, 8));
  write_file(dir / "a.V", active_plane(2, 16, 8));
  FrameStore f = p.frame();
  readframe(p.e, dir / "a", f);
  // One straight run over the plane is a valid comparison only because the stride equals the
  // active width here.
  EXPECT_TRUE(std::equal(y.begin(), y.end(), f[0]));
}

TEST(BorderExtend, ReplicatesRightColumnThenLastRow) {
  // The active 3 x 2 area sits in the top left of a 5 x 4 plane. Only ten values are given, so the
  // last two rows start as zeros and must be filled by the call.
  uint8_t plane[4 * 5] = {1, 2, 3, 0, 0, 4, 5, 6, 0, 0};
  // Order matters: the right-hand columns are filled first, so the last active row is already 4 5
  // 6 6 6 when it is copied down and the bottom right corner becomes 6 instead of 0.
  border_extend(plane, 3, 2, 5, 4);
  const uint8_t want[4 * 5] = {1, 2, 3, 3, 3, 4, 5, 6, 6, 6, 4, 5, 6, 6, 6, 4, 5, 6, 6, 6};
  EXPECT_TRUE(std::equal(plane, plane + 20, want));

  // With active and coded size equal the call must leave the plane alone.
  uint8_t full[2 * 2] = {9, 8, 7, 6};
  border_extend(full, 2, 2, 2, 2);
  EXPECT_EQ(full[0], 9);
  EXPECT_EQ(full[3], 6);
}

TEST(ReadFrame, MissingFilesAreFatalWithTheirFullName) {
  ScratchDir dir;
  PicEncoder p(16, 16, CHROMA420);
  // 256 bytes are exactly one 16 x 16 luminance plane, so the second case gets past the size check
  // of the first file and fails on the missing .U.
  write_file(dir / "y.Y", Bytes(256, 1));  // .U and .V absent
  struct Case {
    int inputtype;
    std::string base, name;
  } cases[] = {{0, dir / "none", dir / "none.Y"},
               {0, dir / "y", dir / "y.U"},
               {1, dir / "none", dir / "none.yuv"},
               {2, dir / "none", dir / "none.ppm"}};
  for (const Case &c : cases) {
    p.e.param.inputtype = c.inputtype;
    FrameStore f = p.frame();
    try {
      readframe(p.e, c.base, f);
      // Reached only if the reader returns normally; without it a missing error would pass
      // unnoticed.
      ADD_FAILURE() << "no error for " << c.name;
    } catch (const quell::FatalError &err) {
      EXPECT_EQ(std::string(err.what()), "Couldn't open " + c.name + "\n");
      EXPECT_EQ(err.status, 1);
    }
  }
}

TEST(ReadFrame, UnknownInputTypeReadsNothingAndSaysNothing) {
  PicEncoder p(16, 16, CHROMA420);
  p.e.param.inputtype = 5;
  // Filling the store with a marker value lets the loop at the end see whether the reader wrote to
  // the start of a plane.
  FrameStore f = p.frame(0x5A);
  testing::internal::CaptureStderr();
  // The path cannot be opened, so any attempt to read it would end in the fatal error tested
  // above.
  readframe(p.e, "/nonexistent/base", f);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  for (int c = 0; c < 3; c++) EXPECT_EQ(f[c][0], 0x5A);
}

// A 4 x 2 pixmap with known colours, read in 4:4:4 so the converted samples
// land in the frame store unfiltered.
const uint8_t kPixels[8][3] = {{0, 0, 0},   {255, 255, 255}, {100, 100, 100}, {255, 0, 0},
                               {0, 0, 255}, {0, 255, 0},     {255, 255, 0},   {10, 20, 30}};

std::string pixel_bytes() {
  std::string s;
  // The length is passed explicitly because the pixels contain zero bytes, at which a plain C
  // string would end. The result is 8 * 3 = 24 bytes.
  for (auto &p : kPixels) s += std::string(reinterpret_cast<const char *>(p), 3);
  return s;
}

// A source file must hold exactly the samples of the picture: a short or a
// long one is fatal and says what it has and what the picture needs.
TEST(ReadFrame, FilesOfAnotherSizeAreFatal) {
  struct Case {
    const char *what;
    int inputtype;
    const char *file;     // the file to give the wrong size
    long delta;           // bytes to cut (< 0) or add (> 0)
    std::string message;  // after "picture file DIR/"
  };
  // 20 x 18 4:2:0: luminance 360 bytes, each chrominance plane 10 x 9 = 90.
  const Case cases[] = {
      {"Y short", 0, "s.Y", -30, "s.Y has 330 bytes, expected 360 (20x18 samples)"},
      {"Y long", 0, "s.Y", 1, "s.Y has 361 bytes, expected 360 (20x18 samples)"},
      {"U twice", 0, "s.U", 90, "s.U has 180 bytes, expected 90 (10x9 samples)"},
      {"V empty", 0, "s.V", -90, "s.V has 0 bytes, expected 90 (10x9 samples)"},
      {"planar without Cr", 1, "s.yuv", -90,
       "s.yuv has 450 bytes, expected 540 (20x18 luminance and two 10x9 chrominance planes)"},
      {"planar of a larger picture", 1, "s.yuv", 540,
       "s.yuv has 1080 bytes, expected 540 (20x18 luminance and two 10x9 chrominance planes)"},
      {"pixmap cut in its pixels", 2, "s.ppm", -60,
       "s.ppm has 1020 bytes after its header, expected 1080 (20x18 RGB pixels of 3 bytes)"},
      {"pixmap with a tail", 2, "s.ppm", 3,
       "s.ppm has 1083 bytes after its header, expected 1080 (20x18 RGB pixels of 3 bytes)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    PicEncoder p(20, 18, CHROMA420);
    p.e.param.inputtype = c.inputtype;
    Bytes y = active_plane(0, 20, 18), u = active_plane(1, 10, 9), v = active_plane(2, 10, 9);
    auto resized = [&c](Bytes b, const char *name) {
      // Only the file named by the case changes, so the others stay valid and cannot be the cause
      // of the error. Adding a negative delta to the unsigned size still gives the right sum: 360
      // - 30 = 330.
      if (std::string(name) == c.file) b.resize(b.size() + c.delta, 7);
      return b;
    };
    if (c.inputtype == 0) {
      write_file(dir / "s.Y", resized(y, "s.Y"));
      write_file(dir / "s.U", resized(u, "s.U"));
      write_file(dir / "s.V", resized(v, "s.V"));
    } else if (c.inputtype == 1) {
      Bytes all = y;
      all.insert(all.end(), u.begin(), u.end());
      all.insert(all.end(), v.begin(), v.end());
      write_file(dir / "s.yuv", resized(all, "s.yuv"));
    } else {
      const std::string hd = "P6\n20 18\n255\n";
      Bytes all(hd.begin(), hd.end());
      // The delta counts from the end of the header, as the message does: 20 * 18 * 3 = 1080 pixel
      // bytes, less 60 gives 1020. The resize keeps the header bytes already in place.
      all.resize(hd.size() + 20 * 18 * 3 + c.delta, 0x80);
      write_file(dir / "s.ppm", all);
    }
    FrameStore f = p.frame();
    try {
      readframe(p.e, dir / "s", f);
      ADD_FAILURE() << "no error";
    } catch (const quell::FatalError &err) {
      // The division binds before the addition, so the directory is joined to the message, which
      // itself begins with the file name.
      EXPECT_EQ(std::string(err.what()), "picture file " + dir / c.message);
      EXPECT_EQ(err.status, 1);
    }
  }
}

// The header must say P6, the parameter file's size and 8-bit samples.
TEST(ReadFrame, PixmapHeadersMustMatchThePicture) {
  struct Case {
    std::string header;
    std::string message;  // after "picture file DIR/c.ppm"
  };
  // Shared by the cases whose magic, separators or numbers cannot be parsed; a header that parses
  // but disagrees with the picture gets a message naming the value at fault.
  const std::string not_p6 = " is not a binary PPM image: expected the header P6 4 2 255";
  const Case cases[] = {
      {"P5\n4 2\n255\n", not_p6},
      {"P3\n4 2\n255\n", not_p6},
      {"", not_p6},
      {"P64 2 255\n", not_p6},
      {"P6\n4 2\n", not_p6},
      {"P6\n4 x 255\n", not_p6},
      {"P6\n4 2 255", not_p6},
      {"P6\n-4 2\n255\n", not_p6},
      {"P6\n9999 9999\n255\n", " is 9999x9999 pixels, expected 4x2"},
      {"P6\n2 4\n255\n", " is 2x4 pixels, expected 4x2"},
      {"P6\n4 2\n65535\n", " has maxval 65535, expected 255 (8-bit samples)"},
      {"P6\n4 2\n15\n", " has maxval 15, expected 255 (8-bit samples)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.header);
    ScratchDir dir;
    PicEncoder p(4, 2, CHROMA444);
    p.e.param.inputtype = 2;
    // The pixels follow every header, and their first byte is 0, neither a digit nor white space.
    // That is why a header that stops before the maxval, or lacks the separator behind it, is
    // refused and not completed by pixel data.
    write_file(dir / "c.ppm", c.header + pixel_bytes());
    FrameStore f = p.frame();
    try {
      readframe(p.e, dir / "c", f);
      ADD_FAILURE() << "no error";
    } catch (const quell::FatalError &err) {
      EXPECT_EQ(std::string(err.what()), "picture file " + dir / "c.ppm" + c.message);
    }
  }
}

TEST(ReadFrame, PixmapHeadersWithCommentsAndWhitespace) {
  const char *headers[] = {
      "P6\n# a comment line\n4 2\n255\n",
      "P6 4 2 255 ",
      "P6\n4# a comment right behind the digits\n2\n255\n",
      "P6\r\n4\t2\r\n# depth follows\r\n255\n",
      "P6\n#one\n#two\n  4\n\n2\n255\t",
  };
  for (const char *h : headers) {
    ScratchDir dir;
    PicEncoder p(4, 2, CHROMA444);
    p.e.param.inputtype = 2;
    write_file(dir / "c.ppm", std::string(h) + pixel_bytes());
    FrameStore f = p.frame();
    readframe(p.e, dir / "c", f);
    // BT.470-2 weights: black, white, grey 100, red, blue, green.
    EXPECT_EQ(f[0][0], 16) << h;
    // White is 255 * 219/256 + 16.5 = 234.6, cut to 234 and not rounded to 235.
    EXPECT_EQ(f[0][1], 234) << h;
    EXPECT_EQ(f[0][2], 102) << h;
    EXPECT_EQ(f[0][3], 81) << h;
    EXPECT_EQ(f[1][3], 90) << h;
    EXPECT_EQ(f[2][3], 240) << h;
    // The coded width is 16, so index 16 is the start of the second row, where the pixmap has its
    // blue pixel.
    EXPECT_EQ(f[0][16 + 0], 41) << h;
    EXPECT_EQ(f[1][16 + 0], 240) << h;
    EXPECT_EQ(f[2][16 + 0], 110) << h;
    EXPECT_EQ(f[0][16 + 1], 144) << h;
    EXPECT_EQ(f[1][16 + 1], 54) << h;
    EXPECT_EQ(f[2][16 + 1], 35) << h;
    // Black, white and grey carry no colour, so both chrominance samples are 128.5 cut to 128.
    for (int i : {0, 1, 2}) {
      EXPECT_EQ(f[1][i], 128) << h << " pixel " << i;
      EXPECT_EQ(f[2][i], 128) << h << " pixel " << i;
    }
  }
}

TEST(ReadFrame, PixmapColoursFollowMatrixCoefficients) {
  ScratchDir dir;
  PicEncoder p(4, 2, CHROMA444);
  p.e.param.inputtype = 2;
  p.e.param.matrix_coefficients = 1;  // BT.709
  write_file(dir / "c.ppm", "P6\n4 2\n255\n" + pixel_bytes());
  FrameStore f = p.frame();
  readframe(p.e, dir / "c", f);
  // Red: y = 0.2125 * 255 = 54.19; Y = 54.19 * 219/256 + 16.5 = 62.86;
  // Cb = -54.19 * 0.5/0.9279 * 0.875 + 128.5 = 102.9; Cr = 240.
  EXPECT_EQ(f[0][3], 62);
  EXPECT_EQ(f[1][3], 102);
  EXPECT_EQ(f[2][3], 240);
  // y = 0.0721 * 255 = 18.39; Y = 18.39 * 219/256 + 16.5 = 32.2. Cr = -18.39 * 0.5/0.7875 * 0.875
  // + 128.5 = 118.3.
  EXPECT_EQ(f[0][16 + 0], 32);  // blue
  EXPECT_EQ(f[2][16 + 0], 118);
}

TEST(ReadFrame, GreyPixmapDownConvertsPerFilter) {
  // Uniform grey 100: Y 102, chroma 128; the MPEG-2 horizontal filter sums to
  // 514 and turns 128 into 129, the others keep it.
  struct Case {
    int cf, mpeg1, prog;
    // A tap sum of 514 gives (514 * 128 + 256) >> 9 = 66048 >> 9 = 129, while a sum of 512 gives
    // 128 back. The vertical step keeps the 129 for both values of prog.
    int want_chroma;
  } cases[] = {{CHROMA420, 1, 1, 128},
               {CHROMA420, 0, 1, 129},
               {CHROMA420, 0, 0, 129},
               {CHROMA422, 0, 1, 129},
               {CHROMA422, 1, 1, 128}};
  for (const Case &c : cases) {
    ScratchDir dir;
    PicEncoder p(40, 36, c.cf, !c.prog);
    p.e.param.mpeg1 = c.mpeg1;
    p.e.param.inputtype = 2;
    write_file(dir / "g.ppm", "P6\n40 36\n255\n" + std::string(40 * 36 * 3, '\x64'));
    FrameStore f = p.frame();
    readframe(p.e, dir / "g", f);
    // The counts cover the coded planes, so the samples beyond the active 40 x 36 must have the
    // converted value as well.
    const size_t luma = static_cast<size_t>(p.e.geom.width) * p.e.geom.height;
    const size_t chroma = static_cast<size_t>(p.e.geom.chrom_width) * p.e.geom.chrom_height;
    EXPECT_TRUE(std::all_of(f[0], f[0] + luma, [](uint8_t v) { return v == 102; }));
    for (int k : {1, 2})
      EXPECT_TRUE(std::all_of(f[k], f[k] + chroma, [&](uint8_t v) { return v == c.want_chroma; }))
          << "cf " << c.cf << " mpeg1 " << c.mpeg1 << " prog " << c.prog;
  }
}

TEST(ReadFrame, Rgb420AllocatesItsWorkPlanesOnce) {
  ScratchDir dir;
  PicEncoder p(16, 16, CHROMA420);
  p.e.param.inputtype = 2;
  // The pixel value 0x20 is also the space character, so a reader that skipped more than one white
  // space byte behind the maxval would swallow pixels.
  write_file(dir / "w.ppm", "P6\n16 16\n255\n" + std::string(16 * 16 * 3, '\x20'));
  FrameStore f = p.frame();
  readframe(p.e, dir / "w", f);
  // The first work plane is full size, 16 * 16 = 256; the second is halved in width only, 8 * 16 =
  // 128.
  ASSERT_EQ(p.e.readpic.u444.size(), 256u);
  ASSERT_EQ(p.e.readpic.u422.size(), 128u);
  // The planes live in the encoder context between calls. Equal addresses after a second picture
  // show that the buffers were kept.
  const uint8_t *u444 = p.e.readpic.u444.data(), *v422 = p.e.readpic.v422.data();
  readframe(p.e, dir / "w", f);
  EXPECT_EQ(p.e.readpic.u444.data(), u444);
  EXPECT_EQ(p.e.readpic.v422.data(), v422);
}

// A bare context for the filters: they read width, height, mpeg1, prog_frame.
PicEncoder filter_encoder(int w, int h, int mpeg1, int prog) {
  PicEncoder p(16, 16, CHROMA444);
  // The size is overwritten after construction, and the other geometry fields still describe 16 x
  // 16. The result therefore suits the two filter functions but not a whole readframe.
  p.e.geom.width = w;
  p.e.geom.height = h;
  p.e.param.mpeg1 = mpeg1;
  p.e.param.prog_frame = prog;
  return p;
}

TEST(ChromaFilters, HorizontalStepWorkedByHand) {
  // One row: 0 in columns 0..7, 200 in columns 8..15.
  uint8_t src[16], dst[8];
  for (int i = 0; i < 16; i++) src[i] = i < 8 ? 0 : 200;
  // MPEG-2, co-sited: e.g. column 8: (256 + 159 - 52 + 22) * 200 = 77000,
  // (77000 + 256) >> 9 = 150; column 6: -30 * 200 -> -12 -> clipped to 0.
  const uint8_t mpeg2[8] = {0, 0, 9, 0, 150, 213, 192, 201};
  // MPEG-1, between columns: column 8: 484 * 200 -> 189; column 4: -5 * 200 -> 0.
  const uint8_t mpeg1[8] = {0, 2, 0, 11, 189, 202, 198, 200};
  // The step overshoots: for column 10 the two taps that fall on zeros sum to -30, so (544 * 200 +
  // 256) >> 9 = 213. The last output is 201, not 200, because the taps sum to 514.
  PicEncoder p2 = filter_encoder(16, 1, 0, 1);
  conv444to422(p2.e, src, dst);
  EXPECT_TRUE(std::equal(dst, dst + 8, mpeg2))
      << testing::PrintToString(std::vector<int>(dst, dst + 8));
  // These taps sum to 512, so the flat end stays 200. Columns 6 and 8 see complementary parts of
  // the step, 28 and 484, giving 11 and 189.
  PicEncoder p1 = filter_encoder(16, 1, 1, 1);
  conv444to422(p1.e, src, dst);
  EXPECT_TRUE(std::equal(dst, dst + 8, mpeg1))
      << testing::PrintToString(std::vector<int>(dst, dst + 8));
}

TEST(ChromaFilters, VerticalFiltersKeepFieldsApart) {
  // One chroma column (width 2), 32 rows: top-field rows 0, bottom-field rows 200.
  uint8_t src[32], dst[16];
  for (int r = 0; r < 32; r++) src[r] = r & 1 ? 200 : 0;
  PicEncoder fi = filter_encoder(2, 32, 0, 0);
  conv422to420(fi.e, src, dst);
  // Any mixing of the fields would show as a value between 0 and 200.
  for (int r = 0; r < 16; r++) EXPECT_EQ(dst[r], r & 1 ? 200 : 0) << "row " << r;
  // The progressive filter mixes them: odd taps sum to 256, (256 * 200 + 256) >> 9
  // = 100 away from the edges; row 0 sees odd rows 1, 3, 5 only: 202 * 200 -> 79.
  PicEncoder pr = filter_encoder(2, 32, 0, 1);
  conv422to420(pr.e, src, dst);
  EXPECT_EQ(dst[0], 79);
  // Output r reads source rows 2r - 5 to 2r + 6, so outputs 3 to 12 use rows 1 to 30 and no tap is
  // clamped at an edge of the 32 rows.
  for (int r = 3; r <= 12; r++) EXPECT_EQ(dst[r], 100) << "row " << r;
}

TEST(ChromaFilters, FieldFilterStepWorkedByHand) {
  // Top field: 0 on rows 0..7, 100 on even rows from 8; bottom field 0.
  uint8_t src[32], dst[16];
  for (int r = 0; r < 32; r++) src[r] = (r & 1) == 0 && r >= 8 ? 100 : 0;
  PicEncoder fi = filter_encoder(2, 32, 0, 0);
  conv422to420(fi.e, src, dst);
  // Output row i/2 for i = 0, 4, 8, 12, 16: the taps on rows >= 8 sum to
  // 3, 0, 434, 529, 504, giving 1, 0, 85, 103, 98.
  EXPECT_EQ(dst[0], 1);
  EXPECT_EQ(dst[2], 0);
  // (434 * 100 + 256) >> 9 = 43656 >> 9 = 85. Two rows on, the sum of 529 exceeds 512 because
  // negative taps fall on zeros, hence 103.
  EXPECT_EQ(dst[4], 85);
  EXPECT_EQ(dst[6], 103);
  EXPECT_EQ(dst[8], 98);
  EXPECT_EQ(dst[14], 100);
  // Odd output rows belong to the bottom field, which is all zero, so the step in the top field
  // must not leak into them.
  for (int r = 1; r < 16; r += 2) EXPECT_EQ(dst[r], 0) << "bottom row " << r;
}

TEST(ChromaFilters, ProgressiveVerticalStepMatchesTheHorizontalMpeg1Filter) {
  // The progressive vertical filter has the MPEG-1 taps: same step, same answer.
  uint8_t src[16], dst[8];
  for (int r = 0; r < 16; r++) src[r] = r < 8 ? 0 : 200;
  // Width 2 leaves one chrominance column, so its 16 rows lie in memory like the single row of the
  // horizontal test.
  PicEncoder pr = filter_encoder(2, 16, 0, 1);
  conv422to420(pr.e, src, dst);
  const uint8_t want[8] = {0, 2, 0, 11, 189, 202, 198, 200};
  EXPECT_TRUE(std::equal(dst, dst + 8, want))
      << testing::PrintToString(std::vector<int>(dst, dst + 8));
}

TEST(WriteFrame, RoundTripsTheActiveAreaOnly) {
  ScratchDir dir;
  PicEncoder p(100, 100, CHROMA420);
  p.e.param.inputtype = 0;
  write_file(dir / "in.Y", active_plane(0, 100, 100));
  write_file(dir / "in.U", active_plane(1, 50, 50));
  write_file(dir / "in.V", active_plane(2, 50, 50));
  FrameStore f = p.frame();
  readframe(p.e, dir / "in", f);
  write_file(dir / "out.Y", Bytes(20000, 7));  // an old, longer file is replaced
  writeframe(p.e, dir / "out", f);
  // Comparing whole files checks their length too: neither the extension to 112 columns nor the
  // tail of the old file may remain.
  EXPECT_EQ(read_file(dir / "out.Y"), active_plane(0, 100, 100));
  EXPECT_EQ(read_file(dir / "out.U"), active_plane(1, 50, 50));
  EXPECT_EQ(read_file(dir / "out.V"), active_plane(2, 50, 50));
  // The second store starts at 0, so it can match only through what the reader puts there.
  FrameStore g = p.frame(0);
  readframe(p.e, dir / "out", g);
  expect_replicated(p, g);
}

TEST(WriteFrame, FileSizesPerChromaFormat) {
  struct Case {
    // Chrominance is 176 * 144 = 25344 for the first case, 16 * 17 = 272 for the second and full
    // size for 4:4:4.
    int w, h, cf;
    size_t y, c;
  } cases[] = {{352, 288, CHROMA420, 101376, 25344},
               {33, 17, CHROMA422, 561, 272},
               {20, 10, CHROMA444, 200, 200}};
  for (const Case &c : cases) {
    ScratchDir dir;
    PicEncoder p(c.w, c.h, c.cf);
    FrameStore f = p.frame(3);
    writeframe(p.e, dir / "r5", f);
    EXPECT_EQ(read_file(dir / "r5.Y").size(), c.y);
    EXPECT_EQ(read_file(dir / "r5.U").size(), c.c);
    EXPECT_EQ(read_file(dir / "r5.V").size(), c.c);
  }
}

TEST(WriteFrame, DashNameWritesNothing) {
  ScratchDir dir;
  PicEncoder p(16, 16, CHROMA420);
  FrameStore f = p.frame();
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  // Working inside the scratch directory makes a relative name such as -.Y land where the checks
  // below look for it.
  ASSERT_EQ(chdir(dir.path.c_str()), 0);
  testing::internal::CaptureStderr();
  writeframe(p.e, "-", f);
  // A leading dash is enough to suppress the output; the name need not be a dash alone.
  writeframe(p.e, "-rec3", f);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(file_exists("-.Y"));
  EXPECT_FALSE(file_exists("-rec3.Y"));
  // The working directory belongs to the whole process, so it has to be restored for the tests
  // that follow. The checks above are EXPECTs, which do not return early.
  ASSERT_EQ(chdir(old), 0);
}

TEST(WriteFrame, UncreatableFileIsFatal) {
  PicEncoder p(16, 16, CHROMA420);
  FrameStore f = p.frame();
  try {
    // The luminance file is the first to be created, so its name appears in the message.
    writeframe(p.e, "/nonexistent-dir/rec", f);
    ADD_FAILURE() << "no error";
  } catch (const quell::FatalError &err) {
    EXPECT_EQ(std::string(err.what()), "Couldn't create /nonexistent-dir/rec.Y\n");
  }
}

}  // namespace
