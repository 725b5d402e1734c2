/*
 * Exercises Write_Frame and the chroma up-conversion it relies on by decoding nothing: the tests
 * fill a Decoder's fields and planes by hand, write the frame into a temporary directory and
 * compare the resulting bytes. PicDecoder supplies the decoder state together with the sample
 * planes, ScratchDir the directory, and read_file brings the output back as bytes. The first tests
 * cover plain component files, naming and failures, the next ones the SIF, TGA, PPM and YUV4MPEG2
 * formats, and the last ones call conv420to422 and conv422to444 directly on small buffers. A test
 * sets its options after constructing PicDecoder and before Write_Frame, and a later resize keeps
 * those options while replacing sizes and planes.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/cpu.h"
#include "decoder/global.h"
#include "decoder/store.h"

namespace {

using namespace quell::dec;
using Bytes = std::vector<uint8_t>;

// A decoder holding one frame of the given size, with its clipping table.
struct PicDecoder {
  // Declared before d, because members are initialised in this order and d binds to the object
  // that ctx owns.
  std::unique_ptr<Decoder> ctx = std::make_unique<Decoder>();
  Decoder &d = *ctx;
  Bytes planes[3];
  uint8_t *frame[3] = {};

  // Defaults that the tests rely on: MPEG-2 chroma siting, no "saving" messages, matrix 5 and
  // plain component files. They are set here and not in resize, so a second sequence keeps what a
  // test has changed since.
  PicDecoder(int w, int h, int cf, bool progressive) {
    d.base.mpeg2_flag = 1;
    d.opt.Quiet_Flag = 1;
    d.seq.matrix_coefficients = 5;
    d.opt.Output_Type = 0;
    resize(w, h, cf, progressive);
  }

  // A new sequence: sizes, format and fresh planes.
  void resize(int w, int h, int cf, bool progressive) {
    d.seq.horizontal_size = w;
    d.seq.vertical_size = h;
    d.seq.chroma_format = cf;
    d.seq.progressive_sequence = d.pic.progressive_frame = progressive;
    // Planes have the coded size, not the displayed one. Width rounds up to 16; height rounds to
    // 16 for progressive and to 32 for interlaced sequences, so that each field is itself a
    // multiple of 16 lines. A height of 33 gives 48 coded lines when progressive and 64 when
    // interlaced.
    d.geom.Coded_Picture_Width = 16 * ((w + 15) / 16);
    d.geom.Coded_Picture_Height = progressive ? 16 * ((h + 15) / 16) : 32 * ((h + 31) / 32);
    d.geom.Chroma_Width =
        cf == CHROMA444 ? d.geom.Coded_Picture_Width : d.geom.Coded_Picture_Width >> 1;
    d.geom.Chroma_Height =
        cf == CHROMA420 ? d.geom.Coded_Picture_Height >> 1 : d.geom.Coded_Picture_Height;
    // Luminance starts at 0 and chrominance at 128, the neutral value, so a test that sets only
    // luminance gets grey pixels.
    planes[0].assign(static_cast<size_t>(d.geom.Coded_Picture_Width) * d.geom.Coded_Picture_Height,
                     0);
    for (int c : {1, 2})
      planes[c].assign(static_cast<size_t>(d.geom.Chroma_Width) * d.geom.Chroma_Height, 128);
    // Taken again after each assign, which may move the vectors' storage and leave the old
    // pointers dangling.
    for (int c = 0; c < 3; c++) frame[c] = planes[c].data();
  }
  int stride(int c) const { return c ? d.geom.Chroma_Width : d.geom.Coded_Picture_Width; }
  void fill(int c, uint8_t v) { std::fill(planes[c].begin(), planes[c].end(), v); }
  // Every sample gets a value that identifies its row and column.
  void pattern() {
    // The value is row * 5 + column * 3 + component, modulo 256. It repeats (row 3, column 0 and
    // row 0, column 5 of luminance both hold 15), but neighbouring rows and columns differ, so a
    // shifted line, a swapped field or a wrong stride shows up.
    for (int c = 0; c < 3; c++)
      for (size_t i = 0; i < planes[c].size(); i++)
        planes[c][i] = static_cast<uint8_t>((i / stride(c)) * 5 + (i % stride(c)) * 3 + c);
  }
  // Rows first, first + step, ... of component c, `width` samples each.
  Bytes rows(int c, int first, int step, int count, int width) const {
    // Steps through memory by the plane's stride but copies only width samples, which crops the
    // padding of the coded size. With step 2, first 0 yields the top field and first 1 the bottom
    // field.
    Bytes b;
    for (int r = 0; r < count; r++) {
      const uint8_t *p = planes[c].data() + static_cast<size_t>(first + r * step) * stride(c);
      b.insert(b.end(), p, p + width);
    }
    return b;
  }
};

struct ScratchDir {
  std::string path;
  ScratchDir() {
    // A writable array, since mkdtemp replaces the X characters in place and returns a pointer to
    // this same buffer.
    char tmpl[] = "/tmp/quell_store_XXXXXX";
    const char *p = mkdtemp(tmpl);
    EXPECT_NE(p, nullptr);
    path = p ? p : "/tmp";
  }
  ~ScratchDir() {
    std::string cmd = "rm -rf '" + path + "'";
    if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << path;
  }
  // This operator binds tighter than +, so dir / "rec7" + f + "\n" first builds the path and then
  // appends to it.
  std::string operator/(const std::string &name) const { return path + "/" + name; }
};

Bytes read_file(const std::string &name) {
  // A file that cannot be opened yields an empty vector, not an error, so a missing output appears
  // as a size or content mismatch in the caller's check.
  Bytes out;
  std::FILE *f = std::fopen(name.c_str(), "rb");
  if (!f) return out;
  // An int and not a byte, so that a sample of 0xff stays distinct from EOF.
  int c;
  while ((c = std::fgetc(f)) != EOF) out.push_back(static_cast<uint8_t>(c));
  std::fclose(f);
  return out;
}

bool file_exists(const std::string &name) {
  struct stat st;
  return stat(name.c_str(), &st) == 0;
}

// The pattern receives the frame number and then a letter: a for the top field, b for the bottom
// field, f for a whole frame. A 4:2:0 frame of 720x576 has 288 chroma lines of 360 samples, hence
// 144 of them in each field file.
TEST(FrameOutput, InterlacedFrameIsWrittenAsTwoFields) {
  ScratchDir dir;
  PicDecoder p(720, 576, CHROMA420, false);
  p.pattern();
  p.d.opt.Output_Picture_Filename = dir / "rec%d%c";
  p.d.opt.Quiet_Flag = 0;
  testing::internal::CaptureStderr();
  Write_Frame(p.d, p.frame, 7);
  std::string err = testing::internal::GetCapturedStderr();
  // The messages also fix the order of writing: the three components of the top field come before
  // those of the bottom field.
  std::string want;
  for (const char *f : {"a.Y", "a.U", "a.V", "b.Y", "b.U", "b.V"})
    want += "saving " + dir / "rec7" + f + "\n";
  EXPECT_EQ(err, want);
  EXPECT_EQ(read_file(dir / "rec7a.Y"), p.rows(0, 0, 2, 288, 720));
  EXPECT_EQ(read_file(dir / "rec7b.Y"), p.rows(0, 1, 2, 288, 720));
  EXPECT_EQ(read_file(dir / "rec7a.U"), p.rows(1, 0, 2, 144, 360));
  EXPECT_EQ(read_file(dir / "rec7b.V"), p.rows(2, 1, 2, 144, 360));
  EXPECT_EQ(read_file(dir / "rec7a.Y").size(), 720u * 288);
  EXPECT_EQ(read_file(dir / "rec7b.U").size(), 360u * 144);
  EXPECT_FALSE(file_exists(dir / "rec7f.Y"));
}

TEST(FrameOutput, FrameStoreFlagOrProgressiveFrameWritesOneFrame) {
  // Any one of the three conditions is enough to get a whole frame. The flags are changed after
  // construction, so the interlaced geometry stays; 576 is a multiple of 32, and the coded height
  // is the same either way.
  for (int how : {0, 1, 2}) {
    ScratchDir dir;
    PicDecoder p(720, 576, CHROMA420, false);
    p.pattern();
    p.d.opt.Output_Picture_Filename = dir / "rec%d%c";
    if (how == 0) p.d.opt.Frame_Store_Flag = 1;
    if (how == 1) p.d.pic.progressive_frame = 1;  // of an interlaced sequence
    if (how == 2) p.d.seq.progressive_sequence = 1;
    Write_Frame(p.d, p.frame, 7);
    EXPECT_EQ(read_file(dir / "rec7f.Y"), p.rows(0, 0, 1, 576, 720)) << how;
    EXPECT_EQ(read_file(dir / "rec7f.U"), p.rows(1, 0, 1, 288, 360)) << how;
    EXPECT_EQ(read_file(dir / "rec7f.V"), p.rows(2, 0, 1, 288, 360)) << how;
    EXPECT_FALSE(file_exists(dir / "rec7a.Y"));
  }
}

TEST(FrameOutput, PatternWithoutCharacterSendsBothFieldsToOneName) {
  ScratchDir dir;
  PicDecoder p(48, 32, CHROMA422, false);
  p.pattern();
  // Without %c the two fields expand to the same name, rec005. The surviving file has 16 luminance
  // lines, the odd ones of 32, which shows that the second write starts the file anew instead of
  // appending.
  p.d.opt.Output_Picture_Filename = dir / "rec%03d";
  Write_Frame(p.d, p.frame, 5);
  // The bottom field, written second, replaces the top field.
  EXPECT_EQ(read_file(dir / "rec005.Y"), p.rows(0, 1, 2, 16, 48));
  EXPECT_EQ(read_file(dir / "rec005.U"), p.rows(1, 1, 2, 16, 24));
}

TEST(FrameOutput, ComponentSizesOfOddPicturesAnd444) {
  // Sizes are those of the displayed picture, and a halved dimension rounds down: 33x17 in 4:2:2
  // has 33 >> 1 = 16 chroma samples on 17 lines, which is 272. The YUV4MPEG2 output rounds up
  // instead, as its own test shows.
  struct Case {
    int w, h, cf;
    size_t y, c;
  } cases[] = {{100, 100, CHROMA420, 10000, 2500},
               {33, 17, CHROMA422, 561, 272},
               {20, 10, CHROMA444, 200, 200}};
  for (const Case &c : cases) {
    ScratchDir dir;
    PicDecoder p(c.w, c.h, c.cf, true);
    p.pattern();
    p.d.opt.Output_Picture_Filename = dir / "o%d";
    Write_Frame(p.d, p.frame, 0);
    EXPECT_EQ(read_file(dir / "o0.Y").size(), c.y);
    EXPECT_EQ(read_file(dir / "o0.U").size(), c.c);
    EXPECT_EQ(read_file(dir / "o0.V").size(), c.c);
    int cw = c.cf == CHROMA444 ? c.w : c.w >> 1, ch = c.cf == CHROMA420 ? c.h >> 1 : c.h;
    // Compares content as well as size: the samples have to come from the start of each coded
    // line, with the padding up to the coded width left out.
    EXPECT_EQ(read_file(dir / "o0.V"), p.rows(2, 0, 1, ch, cw));
  }
}

TEST(FrameOutput, HostilePatternsAreRefusedBeforeAnyFileIsWritten) {
  // Accepted is one integer conversion, optionally followed by one character conversion. These
  // patterns break that by type (%s, %n), by count (%d%d, %d%c%c), by order (%c%d) or by an
  // excessive width (%99999d).
  for (const char *pat : {"x%s", "x%n", "x%d%d", "x%99999d", "x%c%d", "x%d%c%c"}) {
    ScratchDir dir;
    PicDecoder p(16, 16, CHROMA420, true);
    p.d.opt.Output_Picture_Filename = dir / pat;
    try {
      Write_Frame(p.d, p.frame, 1);
      ADD_FAILURE() << "accepted " << pat;
    } catch (const quell::FatalError &e) {
      std::string text = e.what();
      // Catching FatalError lets the test check that the message ends its own line and that the
      // status is 1.
      EXPECT_EQ(text.back(), '\n') << pat;
      EXPECT_EQ(e.status, 1);
    }
    // The shell test succeeds only for an empty listing, and ls -A includes hidden files, so a
    // leftover temporary file would be noticed too.
    EXPECT_EQ(std::system(("test -z \"$(ls -A '" + dir.path + "')\"").c_str()), 0) << pat;
  }
}

TEST(FrameOutput, OtherOutputTypesWriteNothing) {
  // An unhandled type is not an error: Write_Frame returns normally, and an exception here would
  // fail the test since nothing catches it.
  for (int type : {4, 5, 9, -1}) {
    ScratchDir dir;
    PicDecoder p(16, 16, CHROMA420, true);
    p.d.opt.Output_Type = type;
    p.d.opt.Output_Picture_Filename = dir / "n%d";
    Write_Frame(p.d, p.frame, 0);
    EXPECT_EQ(std::system(("test -z \"$(ls -A '" + dir.path + "')\"").c_str()), 0) << type;
  }
}

TEST(FrameOutput, FilesAreCreatedWithMode0666BeforeUmask) {
  ScratchDir dir;
  PicDecoder p(16, 16, CHROMA420, true);
  // With a mask of 0 the mode passed at creation appears unchanged in the file. The mask belongs
  // to the whole process, so the old value is kept to be put back.
  const mode_t old = umask(0);
  for (int type : {0, 1, 2, 3}) {
    p.d.opt.Output_Type = type;
    p.d.opt.Output_Picture_Filename = dir / "t" + std::to_string(type) + "_%d";
    Write_Frame(p.d, p.frame, 0);
  }
  // A mask of 022 takes the write bits from group and others: 0666 becomes 0644. This shows that
  // the mask is honoured and the mode is not forced afterwards.
  umask(022);
  p.d.opt.Output_Type = 0;
  p.d.opt.Output_Picture_Filename = dir / "m%d";
  Write_Frame(p.d, p.frame, 0);
  // Restored before the checks, because a failing ASSERT leaves the test at once and would
  // otherwise pass the changed mask on to later tests.
  umask(old);
  struct Case {
    std::string name;
    mode_t mode;
  } cases[] = {{"t0_0.Y", 0666},   {"t0_0.V", 0666},   {"t1_0.SIF", 0666},
               {"t2_0.tga", 0666}, {"t3_0.ppm", 0666}, {"m0.Y", 0644}};
  for (const Case &c : cases) {
    struct stat st;
    ASSERT_EQ(stat((dir / c.name).c_str(), &st), 0) << c.name;
    EXPECT_EQ(st.st_mode & 0777, c.mode) << c.name;
  }
}

// A file already there under the name is written over: whatever it held,
// longer, as long or shorter than the picture, only the picture is left.
TEST(FrameOutput, FileThereBeforeHoldsOnlyThePicture) {
  // For a 16x16 picture in 4:2:0: luminance 16 * 16 = 256, chrominance 8 * 8 = 64, SIF two bytes
  // per pixel = 512, PPM a 13-byte header and 16 * 16 * 3 = 768 bytes.
  struct Case {
    int type;
    const char *name;
    size_t size;  // of the picture's file
  } types[] = {{0, "o0.Y", 256}, {0, "o0.V", 64}, {1, "o0.SIF", 512}, {3, "o0.ppm", 13 + 768}};
  for (const Case &c : types) {
    // For a picture file of 256 bytes these are 0, 85, 256 and 773 bytes of old content. The
    // longest one fails if the file is not cut to the picture's length.
    for (size_t old : {size_t(0), c.size / 3, c.size, 3 * c.size + 5}) {
      ScratchDir dir;
      PicDecoder p(16, 16, CHROMA420, true);
      p.pattern();
      p.d.opt.Output_Type = c.type;
      p.d.opt.Output_Picture_Filename = dir / "o%d";
      Write_Frame(p.d, p.frame, 0);
      // The same picture written into an empty directory is the reference, so the comparison
      // isolates the effect of the old file.
      const Bytes want = read_file(dir / c.name);
      ASSERT_EQ(want.size(), c.size) << c.name;
      ScratchDir again;
      std::FILE *f = std::fopen((again / c.name).c_str(), "wb");
      ASSERT_NE(f, nullptr);
      const Bytes junk(old, 0xa5);
      // An empty vector may return a null data pointer, which is not a valid argument for fwrite.
      if (old) {
        EXPECT_EQ(std::fwrite(junk.data(), 1, old, f), old);
      }
      std::fclose(f);
      p.d.opt.Output_Picture_Filename = again / "o%d";
      Write_Frame(p.d, p.frame, 0);
      EXPECT_EQ(read_file(again / c.name), want) << c.name << " over " << old << " bytes";
    }
  }
}

TEST(FrameOutput, UncreatableFileIsFatal) {
  PicDecoder p(16, 16, CHROMA420, true);
  p.d.opt.Output_Picture_Filename = "/nonexistent-dir/x%d";
  try {
    Write_Frame(p.d, p.frame, 3);
    ADD_FAILURE() << "no error";
  } catch (const quell::FatalError &e) {
    // The message holds the expanded name, and luminance is the first component opened, so the
    // failure names x3.Y.
    EXPECT_EQ(std::string(e.what()), "Couldn't create /nonexistent-dir/x3.Y\n");
  }
}

TEST(StoreSif, InterleavesCbYCrYOn422Lines) {
  ScratchDir dir;
  PicDecoder p(352, 288, CHROMA420, true);
  p.d.opt.Output_Type = 1;
  p.pattern();
  p.fill(1, 50);  // constant chroma stays constant through the up-conversion
  p.fill(2, 200);
  p.d.opt.Output_Picture_Filename = dir / "s%d";
  p.d.opt.Quiet_Flag = 0;
  testing::internal::CaptureStderr();
  Write_Frame(p.d, p.frame, 2);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "saving " + dir / "s2.SIF" + "\n");
  Bytes sif = read_file(dir / "s2.SIF");
  ASSERT_EQ(sif.size(), 352u * 288 * 2);
  for (int line : {0, 1, 287})
    for (int j = 0; j < 352; j += 2) {
      // Each pair of pixels takes four bytes: Cb, Y, Cr, Y. A line of 352 pixels is therefore 704
      // bytes, and the pair starting at pixel j begins 2 * j bytes into it.
      const size_t at = static_cast<size_t>(line) * 704 + 2 * static_cast<size_t>(j);
      ASSERT_EQ(sif[at], 50);
      ASSERT_EQ(sif[at + 1], p.planes[0][line * 352 + j]);
      ASSERT_EQ(sif[at + 2], 200);
      ASSERT_EQ(sif[at + 3], p.planes[0][line * 352 + j + 1]);
    }

  // 4:2:2 takes the frame's own chrominance lines.
  PicDecoder q(32, 16, CHROMA422, true);
  q.d.opt.Output_Type = 1;
  q.pattern();
  q.d.opt.Output_Picture_Filename = dir / "q%d";
  Write_Frame(q.d, q.frame, 0);
  Bytes s2 = read_file(dir / "q0.SIF");
  ASSERT_EQ(s2.size(), 32u * 16 * 2);
  EXPECT_EQ(s2[5 * 64 + 4 * 2 * 2], q.planes[1][5 * 16 + 4]);
  EXPECT_EQ(s2[5 * 64 + 4 * 2 * 2 + 2], q.planes[2][5 * 16 + 4]);

  PicDecoder r(16, 16, CHROMA444, true);
  r.d.opt.Output_Type = 1;
  r.d.opt.Output_Picture_Filename = dir / "r%d";
  try {
    Write_Frame(r.d, r.frame, 0);
    ADD_FAILURE() << "4:4:4 SIF accepted";
  } catch (const quell::FatalError &e) {
    // Unlike the other fatal messages checked here, this one has no newline at its end.
    EXPECT_EQ(std::string(e.what()), "4:4:4 not supported for SIF format");
  }
}

TEST(StoreRgb, TgaAndPpmHeadersAndLayout) {
  ScratchDir dir;
  PicDecoder p(352, 288, CHROMA420, true);
  p.fill(0, 235);       // white
  // One differing corner pixel fixes the orientation: if lines were stored bottom first, the black
  // pixel would not come directly after the header.
  p.planes[0][0] = 16;  // top-left black
  p.d.opt.Output_Picture_Filename = dir / "c%d";
  p.d.opt.Output_Type = 2;
  Write_Frame(p.d, p.frame, 0);
  // The type decides the extension, so the same name pattern gives c0.tga and c0.ppm without one
  // replacing the other.
  p.d.opt.Output_Type = 3;
  Write_Frame(p.d, p.frame, 0);
  Bytes tga = read_file(dir / "c0.tga");
  const Bytes head = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x60, 0x01, 0x20, 0x01, 0x18, 0x20};
  ASSERT_EQ(tga.size(), 18u + 352 * 288 * 3);
  EXPECT_EQ(Bytes(tga.begin(), tga.begin() + 18), head);
  EXPECT_EQ(Bytes(tga.begin() + 18, tga.begin() + 24), (Bytes{0, 0, 0, 255, 255, 255}));
  Bytes ppm = read_file(dir / "c0.ppm");
  const std::string ph = "P6\n352 288\n255\n";
  ASSERT_EQ(ppm.size(), ph.size() + 352 * 288 * 3);
  EXPECT_EQ(std::string(ppm.begin(), ppm.begin() + ph.size()), ph);
  EXPECT_EQ(ppm[ph.size() + 3], 255);
}

TEST(StoreRgb, ColoursFromKnownSamples) {
  // 4:4:4 so the chrominance reaches the matrix unfiltered.
  struct Case {
    int y, cb, cr, mc;
    uint8_t r, g, b;
  } cases[] = {
      {16, 128, 128, 5, 0, 0, 0},        {235, 128, 128, 5, 255, 255, 255},
      {128, 128, 200, 5, 245, 72, 130},  {128, 128, 200, 1, 255, 92, 130},
      {0, 0, 0, 5, 0, 136, 0},           {0, 0, 0, 1, 0, 77, 0},
      {0, 0, 0, 9, 0, 136, 0},           {0, 0, 0, 255, 0, 136, 0},
      {255, 255, 255, 5, 255, 125, 255}, {81, 90, 240, 5, 254, 0, 0},
  };
  // The case tables tell the matrices apart: with samples 0, 0, 0 the green value is 136 for
  // matrix codes 5, 9 and 255 but 77 for code 1. The extreme samples check that results stay
  // within 0 to 255.
  for (const Case &c : cases) {
    ScratchDir dir;
    PicDecoder p(16, 16, CHROMA444, true);
    p.fill(0, static_cast<uint8_t>(c.y));
    p.fill(1, static_cast<uint8_t>(c.cb));
    p.fill(2, static_cast<uint8_t>(c.cr));
    p.d.seq.matrix_coefficients = c.mc;
    p.d.opt.Output_Picture_Filename = dir / "k%d";
    p.d.opt.Output_Type = 3;
    Write_Frame(p.d, p.frame, 0);
    p.d.opt.Output_Type = 2;
    Write_Frame(p.d, p.frame, 0);
    Bytes ppm = read_file(dir / "k0.ppm"), tga = read_file(dir / "k0.tga");
    const size_t ph = std::string("P6\n16 16\n255\n").size();
    ASSERT_EQ(ppm.size(), ph + 768);
    ASSERT_EQ(tga.size(), 18u + 768);
    const std::string what = std::to_string(c.y) + "," + std::to_string(c.cb) + "," +
                             std::to_string(c.cr) + " mc " + std::to_string(c.mc);
    EXPECT_EQ(Bytes(ppm.begin() + ph + 3 * 37, ppm.begin() + ph + 3 * 38), (Bytes{c.r, c.g, c.b}))
        << what;
    EXPECT_EQ(Bytes(tga.begin() + 18 + 3 * 37, tga.begin() + 18 + 3 * 38), (Bytes{c.b, c.g, c.r}))
        << what;
  }
}

TEST(StoreRgb, FieldsOfA420FrameAndWorkPlanesAcrossSequences) {
  ScratchDir dir;
  PicDecoder p(32, 32, CHROMA420, false);
  p.fill(0, 16);
  // Odd lines form the bottom field, so the frame alternates black and white lines and a field
  // file that took a line of the other field would show the wrong colour.
  for (int r = 1; r < 32; r += 2) std::fill_n(&p.planes[0][r * 32], 32, 235);
  p.d.opt.Output_Type = 3;
  p.d.opt.Output_Picture_Filename = dir / "f%d%c";
  Write_Frame(p.d, p.frame, 1);
  Bytes a = read_file(dir / "f1a.ppm"), b = read_file(dir / "f1b.ppm");
  const size_t ph = std::string("P6\n32 16\n255\n").size();
  ASSERT_EQ(a.size(), ph + 32 * 16 * 3);
  EXPECT_EQ(std::string(a.begin(), a.begin() + ph), "P6\n32 16\n255\n");
  EXPECT_EQ(a[ph + 100], 0);    // top field: black lines
  EXPECT_EQ(b[ph + 100], 255);  // bottom field: white lines

  // A later, larger 4:2:2 sequence and then a 4:4:4 one reuse nothing that
  // is too small (the sanitizer build catches any overrun).
  p.resize(64, 48, CHROMA422, true);
  p.fill(0, 235);
  Write_Frame(p.d, p.frame, 2);
  // The work buffer follows the current sequence's coded width and holds one line instead of a
  // whole plane.
  EXPECT_EQ(p.d.writer.u444.size(), 64u);  // one line
  Bytes c = read_file(dir / "f2f.ppm");
  ASSERT_EQ(c.size(), std::string("P6\n64 48\n255\n").size() + 64 * 48 * 3);
  EXPECT_EQ(c.back(), 255);
  p.resize(80, 64, CHROMA420, true);
  p.fill(0, 235);
  Write_Frame(p.d, p.frame, 3);
  // Here the vertical step is needed as well; its buffer holds one line at half the width, 80 / 2
  // = 40.
  EXPECT_EQ(p.d.writer.u422.size(), 40u);
  EXPECT_EQ(read_file(dir / "f3f.ppm").back(), 255);
}

// The payload of a SIF, TGA or PPM file: what follows the header of a
// picture `lines` lines high.
Bytes payload(const Bytes &file, int type, int width, int lines) {
  // The PPM header's length depends on the digits of both numbers, so lines must be the height of
  // the file at hand: half the frame's for a field. SIF has no header.
  const size_t head =
      type == 1 ? 0
      : type == 2
          ? 18
          : ("P6\n" + std::to_string(width) + " " + std::to_string(lines) + "\n255\n").size();
  // A missing or cut file gives an empty payload, so the caller's comparison fails instead of a
  // range being built past the end.
  return file.size() < head ? Bytes()
                            : Bytes(file.begin() + static_cast<ptrdiff_t>(head), file.end());
}

// `count` lines first, first + 2, ... of an image of `line` bytes per line.
Bytes every_second_line(const Bytes &image, size_t line, int first, int count) {
  Bytes b;
  for (int i = 0; i < count; i++) {
    const auto at = image.begin() + static_cast<ptrdiff_t>((first + 2 * i) * line);
    b.insert(b.end(), at, at + static_cast<ptrdiff_t>(line));
  }
  return b;
}

// The whole frame converted plane by plane, as the writers did before they
// worked a line at a time: 4:2:2 or 4:4:4 planes first, then every line.
Bytes whole_plane_reference(PicDecoder &p, int type) {
  // Reads the siting, chroma format and scan type from the same decoder that wrote the files, so
  // it has to run before those fields change.
  Decoder &d = p.d;
  const int w = d.geom.Coded_Picture_Width, h = d.geom.Coded_Picture_Height;
  const int cw = w >> 1, n = d.seq.horizontal_size;
  Bytes c422[2], c444[2];
  const uint8_t *chroma[2] = {p.frame[1], p.frame[2]};
  for (int c = 0; c < 2; c++) {
    // Each conversion that runs redirects chroma[c] to its result, and the next step starts from
    // there. A 4:2:0 frame for RGB goes through both, 4:2:2 through the second alone, and 4:4:4
    // keeps the frame's own planes. SIF stops at 4:2:2.
    if (d.seq.chroma_format == CHROMA420) {
      c422[c].assign(static_cast<size_t>(cw) * h, 0);
      conv420to422(d, p.frame[c + 1], c422[c].data());
      chroma[c] = c422[c].data();
    }
    if (type != 1 && d.seq.chroma_format != CHROMA444) {
      c444[c].assign(static_cast<size_t>(w) * h, 0);
      conv422to444(d, chroma[c], c444[c].data());
      chroma[c] = c444[c].data();
    }
  }
  // SIF reads chroma lines of half the coded width; the RGB formats read lines of full coded
  // width.
  const int cstride = type == 1 ? cw : w;
  // An odd width rounds up to a whole pixel pair in SIF: 37 pixels make 19 pairs, or 76 bytes. The
  // extra luminance sample comes from the padding, which the coded width of 48 provides. RGB takes
  // exactly 37 * 3 = 111 bytes.
  const size_t line = type == 1 ? 4 * static_cast<size_t>((n + 1) / 2) : 3 * static_cast<size_t>(n);
  Bytes out(line * d.seq.vertical_size);
  for (int k = 0; k < d.seq.vertical_size; k++) {
    const uint8_t *y = p.frame[0] + k * w, *u = chroma[0] + k * cstride,
                  *v = chroma[1] + k * cstride;
    // Calls the C row functions whatever kernels the decoder has selected, so the expected bytes
    // do not depend on the machine. Coefficient set 5 has to match the matrix that PicDecoder's
    // constructor sets.
    if (type == 1)
      sif_row_c(y, u, v, out.data() + k * line, (n + 1) / 2);
    else
      rgb_row_c(y, u, v, rgb_conversion_coefficients[5], type == 2, out.data() + k * line, n);
  }
  return out;
}

// Each field of SIF, TGA and PPM output holds every second line of the
// frame's picture, and that picture is the whole-plane conversion's, for
// every chrominance format, odd widths and heights, MPEG-1 and MPEG-2 chrominance
// siting, with the C kernels and with the machine's.
TEST(StoreConverted, FieldsAreTheFramesLinesAndLinesTheWholePlanesConversion) {
  struct Case {
    int type, w, h, cf, mpeg2;
  } cases[] = {{1, 37, 64, CHROMA420, 1},  {1, 720, 64, CHROMA422, 1}, {1, 48, 32, CHROMA420, 0},
               {2, 37, 64, CHROMA420, 1},  {2, 50, 32, CHROMA422, 0},  {2, 21, 32, CHROMA444, 1},
               {3, 720, 96, CHROMA420, 0}, {3, 33, 32, CHROMA422, 1},  {1, 33, 31, CHROMA422, 1},
               {2, 37, 63, CHROMA420, 0},  {3, 19, 33, CHROMA420, 1}};
  // Flags of 0 select the C kernels and cpu_flags() those suited to the processor; both have to
  // give identical bytes.
  for (const Case &c : cases)
    for (unsigned flags : {0u, quell::cpu_flags()}) {
      const std::string what = "type " + std::to_string(c.type) + " " + std::to_string(c.w) + "x" +
                               std::to_string(c.h) + " cf " + std::to_string(c.cf) + " mpeg2 " +
                               std::to_string(c.mpeg2) + " flags " + std::to_string(flags);
      ScratchDir dir;
      PicDecoder p(c.w, c.h, c.cf, false);
      decoder_dsp_init(p.d.dsp, flags, false);
      p.d.base.mpeg2_flag = c.mpeg2;
      // Random samples fill the whole coded planes, padding included, because the filters and the
      // odd-width SIF pair read beyond the displayed edge.
      for (int k = 0; k < 3; k++)
        for (uint8_t &b : p.planes[k]) b = static_cast<uint8_t>(std::rand());
      p.d.opt.Output_Type = c.type;
      p.d.opt.Output_Picture_Filename = dir / "v%d%c";
      Write_Frame(p.d, p.frame, 0);
      // The first call produced the two field files; with this flag the second one writes the same
      // samples as a whole frame under the letter f.
      p.d.opt.Frame_Store_Flag = 1;
      Write_Frame(p.d, p.frame, 0);
      const char *ext = c.type == 1 ? ".SIF" : c.type == 2 ? ".tga" : ".ppm";
      const Bytes frame = payload(read_file(dir / "v0f" + ext), c.type, c.w, c.h);
      const Bytes want = whole_plane_reference(p, c.type);
      EXPECT_EQ(frame, want) << what;
      const size_t line = want.size() / c.h;
      for (int f : {0, 1}) {
        const Bytes field =
            payload(read_file(dir / (f ? "v0b" : "v0a") + ext), c.type, c.w, c.h / 2);
        EXPECT_EQ(field, every_second_line(want, line, f, c.h / 2)) << what << " field " << f;
      }
    }
}

// A write that fails (here: a full device) is reported for the file it hit,
// on every path to the system: a whole plane, lines of a field, the buffer.
TEST(FrameOutput, FailedWriteIsFatalForItsFile) {
  // This device opens normally but fails writes with ENOSPC. The test is skipped where the device
  // is absent or not writable.
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no writable /dev/full";
  struct Case {
    int type;
    bool frames;
    const char *name;
  } cases[] = {{0, true, "w0f.Y"},
               {0, false, "w0b.V"},
               {1, false, "w0a.SIF"},
               {2, true, "w0f.tga"},
               {3, false, "w0b.ppm"}};
  for (const Case &c : cases) {
    ScratchDir dir;
    PicDecoder p(64, 64, CHROMA420, false);
    p.d.opt.Output_Type = c.type;
    p.d.opt.Frame_Store_Flag = c.frames;
    p.d.opt.Output_Picture_Filename = dir / "w%d%c";
    // The link carries the name Write_Frame is about to open, so just that file hits the full
    // device. With w0b.V the five files before it succeed, and the error still has to name the
    // sixth.
    ASSERT_EQ(symlink("/dev/full", (dir / c.name).c_str()), 0) << c.name;
    try {
      Write_Frame(p.d, p.frame, 0);
      ADD_FAILURE() << "no error for " << c.name;
    } catch (const quell::FatalError &e) {
      EXPECT_EQ(std::string(e.what()),
                "Couldn't write " + dir / c.name + ": " + std::strerror(ENOSPC) + "\n");
      EXPECT_EQ(e.status, 1);
    }
  }
}

// Header values against what ffprobe reports for streams with these header
// fields (176x144 unless a display size is given).
TEST(Y4mOutput, RateAndSampleAspectAsFfprobeReadsThem) {
  // For MPEG-2 the rate is the coded one times (ext_n + 1) / (ext_d + 1): 25 with ext_n 1 gives
  // 50, and 30 with ext_d 1 gives 15. Aspect codes 2 and up give the shape of the display, so code
  // 2 at 176x144 means (4 / 3) * 144 / 176 = 12 / 11.
  struct Case {
    int mpeg2, rate_code, ext_n, ext_d, aspect_code, display_w, display_h;
    Ratio rate, aspect;
  } cases[] = {
      {0, 1, 0, 0, 1, 0, 0, {24000, 1001}, {1, 1}},
      {0, 3, 0, 0, 2, 0, 0, {25, 1}, {49, 33}},
      {0, 4, 0, 0, 8, 0, 0, {30000, 1001}, {178, 163}},
      {0, 8, 0, 0, 12, 0, 0, {60, 1}, {200, 219}},
      {0, 6, 0, 0, 14, 0, 0, {50, 1}, {134, 161}},
      {0, 9, 0, 0, 15, 0, 0, {0, 0}, {0, 0}},  // reserved codes
      {1, 3, 1, 0, 1, 0, 0, {50, 1}, {1, 1}},
      {1, 5, 0, 1, 2, 0, 0, {15, 1}, {12, 11}},
      {1, 7, 1, 1, 3, 0, 0, {60000, 1001}, {16, 11}},
      {1, 3, 0, 0, 4, 0, 0, {25, 1}, {1989, 1100}},
      {1, 0, 0, 0, 5, 0, 0, {0, 0}, {0, 0}},
      // The display size counts where the coded picture then shows at 4:3
      // or 16:9, else the coded size does.
      {1, 3, 0, 0, 3, 176, 108, {25, 1}, {12, 11}},
      {1, 3, 0, 0, 2, 132, 144, {25, 1}, {16, 11}},
      {1, 3, 0, 0, 3, 176, 120, {25, 1}, {16, 11}},
      {1, 3, 0, 0, 2, 720, 576, {25, 1}, {12, 11}},
      {1, 3, 0, 0, 4, 100, 144, {25, 1}, {1989, 1100}},
  };
  for (const Case &c : cases) {
    PicDecoder p(176, 144, CHROMA420, true);
    // The flag changes the meaning of the aspect code: code 2 is a sample shape of 49:33 in MPEG-1
    // but a 4:3 display in MPEG-2.
    p.d.base.mpeg2_flag = c.mpeg2;
    p.d.seq.frame_rate_code = c.rate_code;
    p.d.seq.frame_rate_extension_n = c.ext_n;
    p.d.seq.frame_rate_extension_d = c.ext_d;
    p.d.seq.aspect_ratio_information = c.aspect_code;
    // Display 176x108 with code 3 gives samples of (16 / 9) * 108 / 176 = 12 / 11, at which
    // 176x144 shows at 4:3, so that value stands. Display 176x120 would give 40 / 33 and a picture
    // of about 1.48, neither 4:3 nor 16:9, so the coded size is used: 16 / 11.
    p.d.seq.display_horizontal_size = c.display_w;
    p.d.seq.display_vertical_size = c.display_h;
    SCOPED_TRACE(testing::Message()
                 << "mpeg2 " << c.mpeg2 << " rate " << c.rate_code << " aspect " << c.aspect_code
                 << " display " << c.display_w << "x" << c.display_h);
    const Ratio rate = Y4M_Frame_Rate(p.d), aspect = Y4M_Sample_Aspect(p.d);
    // Numerator and denominator are compared separately, so the ratios have to be in lowest terms;
    // 0 / 0 stands for unknown.
    EXPECT_EQ(rate.num, c.rate.num);
    EXPECT_EQ(rate.den, c.rate.den);
    EXPECT_EQ(aspect.num, c.aspect.num);
    EXPECT_EQ(aspect.den, c.aspect.den);
  }
}

TEST(Y4mOutput, HeaderNamesChromaAndItsSiting) {
  struct Case {
    int mpeg2, chroma_format;
    char interlace;
    const char *header;
  } cases[] = {
      {0, CHROMA420, 'p', "YUV4MPEG2 W176 H144 F25:1 Ip A1:1 C420jpeg XYSCSS=420JPEG\n"},
      {1, CHROMA420, 't', "YUV4MPEG2 W176 H144 F25:1 It A1:1 C420mpeg2 XYSCSS=420MPEG2\n"},
      {1, CHROMA422, 'b', "YUV4MPEG2 W176 H144 F25:1 Ib A1:1 C422 XYSCSS=422\n"},
      {1, CHROMA444, 'p', "YUV4MPEG2 W176 H144 F25:1 Ip A1:1 C444 XYSCSS=444\n"},
  };
  for (const Case &c : cases) {
    PicDecoder p(176, 144, c.chroma_format, true);
    p.d.base.mpeg2_flag = c.mpeg2;
    p.d.seq.frame_rate_code = 3;
    p.d.seq.aspect_ratio_information = 1;
    // Only 4:2:0 has two spellings, chosen by the MPEG-2 flag; 4:2:2 and 4:4:4 name no siting.
    EXPECT_EQ(Y4M_Stream_Header(p.d, c.interlace), c.header);
  }
}

// Frames whole, the active samples only (odd sizes keep the last chroma
// sample), a tag on each frame whose structure is not the header's, the
// name said once.
TEST(Y4mOutput, WholeFramesOfActiveSamplesWithTags) {
  ScratchDir dir;
  PicDecoder p(35, 19, CHROMA420, false);
  p.pattern();
  p.d.seq.frame_rate_code = 3;
  p.d.seq.aspect_ratio_information = 1;
  p.d.opt.Output_Type = kOutputY4M;
  p.d.opt.Output_Picture_Filename = dir / "o.y4m";
  p.d.opt.Quiet_Flag = 0;
  // The header says top field first, matching the first frame. The second and third frames differ
  // and carry their own tag; the fourth matches again and goes back to the bare one, so a tag
  // holds for its own frame.
  struct Frame {
    int progressive, top_first;
    const char *tag;
  } frames[] = {
      {0, 1, "FRAME\n"}, {0, 0, "FRAME Ibii\n"}, {1, 0, "FRAME I1pp\n"}, {0, 1, "FRAME\n"}};
  std::string want = "YUV4MPEG2 W35 H19 F25:1 It A1:1 C420mpeg2 XYSCSS=420MPEG2\n";
  Bytes expected(want.begin(), want.end());
  testing::internal::CaptureStderr();
  int n = 0;
  for (const Frame &f : frames) {
    p.d.output.Write_progressive_frame = f.progressive;
    p.d.output.Write_top_field_first = f.top_first;
    Write_Frame(p.d, p.frame, n++);
    expected.insert(expected.end(), f.tag, f.tag + std::strlen(f.tag));
    // Chroma rounds up here: 35x19 gives 18x10 samples, cropped from coded planes of 24x16.
    for (const Bytes &b :
         {p.rows(0, 0, 1, 19, 35), p.rows(1, 0, 1, 10, 18), p.rows(2, 0, 1, 10, 18)})
      expected.insert(expected.end(), b.begin(), b.end());
  }
  // The stream stays open between frames, so it has to be closed before the file is read back.
  Close_Output(p.d);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "saving " + dir / "o.y4m" + "\n");
  EXPECT_EQ(read_file(dir / "o.y4m"), expected);
}

TEST(Y4mOutput, AnotherSizeOrChromaFormatCannotContinue) {
  struct Case {
    int w, h, cf;
    const char *error;  // null: the stream goes on
  } cases[] = {
      {48, 32, CHROMA420, nullptr},
      {64, 32, CHROMA420,
       "frame 1 is 64x32 C420mpeg2: a YUV4MPEG2 stream of 48x32 C420mpeg2 cannot go on with it\n"},
      {48, 48, CHROMA420,
       "frame 1 is 48x48 C420mpeg2: a YUV4MPEG2 stream of 48x32 C420mpeg2 cannot go on with it\n"},
      {48, 32, CHROMA422,
       "frame 1 is 48x32 C422: a YUV4MPEG2 stream of 48x32 C420mpeg2 cannot go on with it\n"},
  };
  for (const Case &c : cases) {
    ScratchDir dir;
    PicDecoder p(48, 32, CHROMA420, true);
    p.d.opt.Output_Type = kOutputY4M;
    p.d.opt.Output_Picture_Filename = dir / "o.y4m";
    // Frame 0 fixes the size and chroma format for the whole stream; resize then imitates a new
    // sequence ahead of frame 1.
    Write_Frame(p.d, p.frame, 0);
    p.resize(c.w, c.h, c.cf, true);
    try {
      Write_Frame(p.d, p.frame, 1);
      // Reached only when nothing was thrown, which is right just for the case without an error
      // text.
      EXPECT_EQ(c.error, nullptr) << "no error";
    } catch (const quell::FatalError &e) {
      ASSERT_NE(c.error, nullptr) << e.what();
      EXPECT_EQ(std::string(e.what()), c.error);
      EXPECT_EQ(e.status, 1);
    }
  }
}

// Decoder with only the sizes the up-conversion filters read.
std::unique_ptr<PicDecoder> filter_decoder(int cpw, int cph, int mpeg2, int prog) {
  // The planes and chroma sizes stay those of a 16x16 picture and no longer fit the geometry set
  // below, so use the result with the filters and buffers of your own, not with Write_Frame.
  auto p = std::make_unique<PicDecoder>(16, 16, CHROMA420, true);
  p->d.geom.Coded_Picture_Width = cpw;
  p->d.geom.Coded_Picture_Height = cph;
  p->d.base.mpeg2_flag = mpeg2;
  p->d.pic.progressive_frame = prog;
  return p;
}

TEST(UpConversion, HorizontalStepWorkedByHand) {
  const uint8_t src[8] = {0, 0, 0, 0, 100, 100, 100, 100};
  uint8_t dst[16];
  // MPEG-2: even outputs copy; e.g. dst[7] = (21*100 - 52*100 + 159*100 + 128) >> 8 = 50.
  auto p2 = filter_decoder(16, 1, 1, 1);
  conv422to444(p2->d, src, dst);
  // The odd outputs ring around the step: dst[3] = (21*100 + 128) >> 8 = 8 and dst[9] = 112, while
  // dst[5] = (21*100 - 52*100 + 128) >> 8 = -12 is clamped to 0.
  const uint8_t want2[16] = {0, 0, 0, 8, 0, 0, 0, 50, 100, 112, 100, 92, 100, 100, 100, 100};
  EXPECT_EQ(Bytes(dst, dst + 16), Bytes(want2, want2 + 16));
  // MPEG-1: dst[8] = (228*100 - 37*100 + 11*100 + 128) >> 8 = 79.
  auto p1 = filter_decoder(16, 1, 0, 1);
  conv422to444(p1->d, src, dst);
  // With MPEG-1 siting even outputs are interpolated too, so dst[8] is 79 where the MPEG-2 case
  // copies 100.
  EXPECT_EQ(Bytes(dst + 6, dst + 10), (Bytes{0, 21, 79, 110}));
}

TEST(UpConversion, VerticalFiltersWorkedByHand) {
  // Progressive, one column of 8 lines: a step from 0 to 100 at line 4.
  const uint8_t step[8] = {0, 0, 0, 0, 100, 100, 100, 100};
  uint8_t out[32];
  // A coded width of 2 leaves one chroma sample per line, so the arrays can be read as a single
  // column: 8 lines in, 16 out.
  auto pp = filter_decoder(2, 16, 1, 1);
  conv420to422(pp->d, step, out);
  EXPECT_EQ(Bytes(out + 6, out + 10), (Bytes{0, 21, 79, 110}));
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[15], 100);

  // Interlaced: even (top) lines 0 then 100 from line 8, odd lines 0.
  uint8_t fld[16];
  for (int i = 0; i < 16; i++) fld[i] = (i & 1) == 0 && i >= 8 ? 100 : 0;
  auto pi = filter_decoder(2, 32, 1, 0);
  conv420to422(pi->d, fld, out);
  EXPECT_EQ(Bytes(out + 12, out + 20), (Bytes{0, 0, 35, 0, 91, 0, 111, 0}));
  for (int i = 1; i < 32; i += 2) EXPECT_EQ(out[i], 0) << "bottom line " << i;

  // Fields never mix: top lines 0, bottom lines 200.
  for (int i = 0; i < 16; i++) fld[i] = i & 1 ? 200 : 0;
  conv420to422(pi->d, fld, out);
  // Mixing the fields would give values between 0 and 200, or overshoot around them.
  for (int i = 0; i < 32; i++) EXPECT_EQ(out[i], i & 1 ? 200 : 0) << "line " << i;
}

TEST(UpConversion, FlatPlanesStayFlatDownToOneSample) {
  // Sizes in coded luminance samples; a 2 x 2 frame has a 1 x 1 chroma plane.
  for (int cpw : {2, 4, 32})
    for (int cph : {2, 4, 32})
      for (int mode = 0; mode < 4; mode++) {
        // Bit 0 of mode selects MPEG-2 siting and bit 1 a progressive frame, so mode 2 is a
        // progressive MPEG-1 picture.
        auto p = filter_decoder(cpw, cph, mode & 1, mode >> 1);
        const int w = cpw / 2, h = cph / 2;
        // The outputs start at 0 so that a sample left unwritten differs from 77. A flat input
        // comes back exactly if the weights add up to 256 and missing neighbours at the edges are
        // replaced by existing samples: (256 * 77 + 128) >> 8 = 77.
        Bytes src(static_cast<size_t>(w) * h, 77), mid(static_cast<size_t>(w) * cph, 0),
            out(static_cast<size_t>(cpw) * cph, 0);
        conv420to422(p->d, src.data(), mid.data());
        conv422to444(p->d, mid.data(), out.data());
        EXPECT_EQ(mid, Bytes(mid.size(), 77)) << cpw << "x" << cph << " mode " << mode;
        EXPECT_EQ(out, Bytes(out.size(), 77)) << cpw << "x" << cph << " mode " << mode;
      }
}

}  // namespace
