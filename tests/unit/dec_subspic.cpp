// Picture substitution: which store is replaced by which picture before each
// picture of a stream, and the readers of component and concatenated files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "decoder/global.h"
#include "decoder/subspic.h"

namespace {

using namespace quell::dec;
using Bytes = std::vector<uint8_t>;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

constexpr uint8_t kUntouched = 255;  // no picture sample takes this value

// Sample (row, col) of component cc of substitute picture k.
uint8_t sample(int k, int cc, int row, int col) {
  return static_cast<uint8_t>((k * 41 + cc * 17 + row * 3 + col) % 251);
}

struct Subs : testing::Test {
  std::unique_ptr<Decoder> ctx = std::make_unique<Decoder>();
  Decoder &d = *ctx;
  std::string dir;
  Bytes store[4][3];  // forward, backward, aux, substitute
  enum { FWD, BWD, AUX, SUB };

  void SetUp() override {
    char tmpl[] = "/tmp/quell_subs_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    d.opt.Ersatz_Flag = 1;
    d.opt.Substitute_Picture_Filename = dir + "/sub%d";
    geometry(16, 32, CHROMA420);
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
  }

  void geometry(int w, int h, int cf) {
    d.seq.chroma_format = cf;
    d.geom.Coded_Picture_Width = w;
    d.geom.Coded_Picture_Height = h;
    d.geom.Chroma_Width = cf == CHROMA444 ? w : w / 2;
    d.geom.Chroma_Height = cf == CHROMA420 ? h / 2 : h;
    for (auto &s : store)
      for (int cc = 0; cc < 3; ++cc) s[cc].assign(size_t(width(cc)) * height(cc), kUntouched);
    for (int cc = 0; cc < 3; ++cc) {
      d.frames.forward_reference_frame[cc] = store[FWD][cc].data();
      d.frames.backward_reference_frame[cc] = store[BWD][cc].data();
      d.frames.auxframe[cc] = store[AUX][cc].data();
      d.frames.substitute_frame[cc] = store[SUB][cc].data();
    }
  }
  int width(int cc) const { return cc ? d.geom.Chroma_Width : d.geom.Coded_Picture_Width; }
  int height(int cc) const { return cc ? d.geom.Chroma_Height : d.geom.Coded_Picture_Height; }

  Bytes plane(int k, int cc) const {
    Bytes p;
    for (int r = 0; r < height(cc); ++r)
      for (int c = 0; c < width(cc); ++c) p.push_back(sample(k, cc, r, c));
    return p;
  }
  static void write_file(const std::string &name, const Bytes &b) {
    std::FILE *f = std::fopen(name.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
  }
  // Component files sub<k>.Y, .U, .V of picture k.
  void write_picture(int k) {
    const char *ext[3] = {".Y", ".U", ".V"};
    for (int cc = 0; cc < 3; ++cc)
      write_file(dir + "/sub" + std::to_string(k) + ext[cc], plane(k, cc));
  }
  void untouch() {
    for (auto &s : store)
      for (auto &p : s) std::fill(p.begin(), p.end(), kUntouched);
  }

  // Lines first, first + step, ... of store s, component cc, hold those lines
  // of picture k (k < 0: untouched).
  bool lines(int s, int k, int first, int step) const {
    for (int cc = 0; cc < 3; ++cc)
      for (int r = first; r < height(cc); r += step)
        for (int c = 0; c < width(cc); ++c) {
          const uint8_t want = k < 0 ? kUntouched : sample(k, cc, r, c);
          if (store[s][cc][size_t(r) * width(cc) + c] != want) return false;
        }
    return true;
  }
  bool whole(int s, int k) const { return lines(s, k, 0, 1); }
};

// One picture as the picture decoder hands it over, and what must be
// replaced before it: 'f' forward reference, 'b' backward reference,
// 'c' the first field of the frame being decoded, '-' nothing.
struct Step {
  char type;      // I, P, B
  int structure;  // 1 top, 2 bottom, 3 frame
  int tr, true_framenum, b, sequence_framenum, second;
  char replaced;
  int picture;
};

void run(Subs &t, const std::vector<Step> &steps) {
  Decoder &d = t.d;
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step &s = steps[i];
    SCOPED_TRACE("step " + std::to_string(i) + " " + s.type + " tr " + std::to_string(s.tr));
    d.pic.picture_coding_type = s.type == 'I' ? I_TYPE : s.type == 'P' ? P_TYPE : B_TYPE;
    d.pic.picture_structure = s.structure;
    d.pic.temporal_reference = s.tr;
    d.numbering.True_Framenum = s.true_framenum;
    d.output.Second_Field = s.second;
    for (int cc = 0; cc < 3; ++cc) {
      d.frames.current_frame[cc] =
          s.type == 'B' ? d.frames.auxframe[cc] : d.frames.backward_reference_frame[cc];
      if (s.structure == BOTTOM_FIELD) d.frames.current_frame[cc] += t.width(cc);
    }
    t.untouch();
    CaptureStdout();
    Substitute_Frame_Buffer(d, s.b, s.sequence_framenum);
    EXPECT_EQ(GetCapturedStdout(), "");
    const int k = s.picture;
    switch (s.replaced) {
      case '-':
        EXPECT_TRUE(t.whole(Subs::FWD, -1) && t.whole(Subs::BWD, -1) && t.whole(Subs::AUX, -1));
        break;
      case 'f':
        EXPECT_TRUE(t.whole(Subs::FWD, k));
        EXPECT_TRUE(t.whole(Subs::BWD, -1) && t.whole(Subs::AUX, -1));
        break;
      case 'b':
        EXPECT_TRUE(t.whole(Subs::BWD, k));
        EXPECT_TRUE(t.whole(Subs::FWD, -1) && t.whole(Subs::AUX, -1));
        break;
      case 'c': {
        // The lines of the first field take picture k's lines; the lines of
        // the field about to be decoded stay as they are.
        const int first = s.structure == BOTTOM_FIELD ? 0 : 1;
        EXPECT_TRUE(t.lines(Subs::BWD, k, first, 2));
        EXPECT_TRUE(t.lines(Subs::BWD, -1, 1 - first, 2));
        EXPECT_TRUE(t.whole(Subs::FWD, -1) && t.whole(Subs::AUX, -1));
        break;
      }
    }
  }
}

// Display order I0 B1 B2 P3 B4 B5 | I6 B7 B8 P9 B10 | I11 in three groups,
// the later ones open: the B pictures that follow an I in coding order come
// first in its group. The expected picture is the display number of the
// replaced reference: a P picture's forward reference is the anchor shown
// just before the B pictures that precede the P; the first B picture after
// an anchor replaces that anchor, shown after those B pictures.
TEST_F(Subs, FramePicturesReplaceTheReferenceEachPictureUses) {
  for (int k = 0; k < 12; ++k) write_picture(k);
  run(*this, {
                 {'I', 3, 0, 0, 0, 0, 0, '-', 0},
                 {'P', 3, 3, 3, 1, 1, 0, 'f', 0},
                 {'B', 3, 1, 1, 2, 2, 0, 'b', 3},
                 {'B', 3, 2, 2, 3, 3, 0, '-', 0},  // same backward reference
                 {'I', 3, 2, 6, 4, 4, 0, '-', 0},
                 {'B', 3, 0, 4, 5, 5, 0, 'b', 6},
                 {'B', 3, 1, 5, 6, 6, 0, '-', 0},
                 {'P', 3, 5, 9, 7, 7, 0, 'f', 6},
                 {'B', 3, 3, 7, 8, 8, 0, 'b', 9},
                 {'B', 3, 4, 8, 9, 9, 0, '-', 0},
                 {'I', 3, 1, 11, 10, 10, 0, '-', 0},
                 {'B', 3, 0, 10, 11, 11, 0, 'b', 11},
             });
}

// The same in field pictures, top field first; each I frame is an I field
// and a P field. Before every P second field the frame being decoded is read
// and its first field replaced: for an I frame that opens a later group the
// number counts the B pictures shown before it (6 and 11, not the frame
// count 4 and 10).
TEST_F(Subs, FieldPicturesReplaceTheFirstFieldBeforeAPSecondField) {
  for (int k = 0; k < 12; ++k) write_picture(k);
  run(*this, {
                 {'I', 1, 0, 0, 0, 0, 0, '-', 0},     {'P', 2, 0, 0, 0, 0, 1, 'c', 0},
                 {'P', 1, 3, 3, 1, 1, 0, 'f', 0},     {'P', 2, 3, 3, 1, 1, 1, 'c', 3},
                 {'B', 1, 1, 1, 2, 2, 0, 'b', 3},     {'B', 2, 1, 1, 2, 2, 1, '-', 0},
                 {'B', 1, 2, 2, 3, 3, 0, '-', 0},     {'B', 2, 2, 2, 3, 3, 1, '-', 0},
                 {'I', 1, 2, 6, 4, 4, 0, '-', 0},     {'P', 2, 2, 6, 4, 4, 1, 'c', 6},
                 {'B', 1, 0, 4, 5, 5, 0, 'b', 6},     {'B', 2, 0, 4, 5, 5, 1, '-', 0},
                 {'B', 1, 1, 5, 6, 6, 0, '-', 0},     {'B', 2, 1, 5, 6, 6, 1, '-', 0},
                 {'P', 1, 5, 9, 7, 7, 0, 'f', 6},     {'P', 2, 5, 9, 7, 7, 1, 'c', 9},
                 {'B', 1, 3, 7, 8, 8, 0, 'b', 9},     {'B', 2, 3, 7, 8, 8, 1, '-', 0},
                 {'B', 1, 4, 8, 9, 9, 0, '-', 0},     {'B', 2, 4, 8, 9, 9, 1, '-', 0},
                 {'I', 1, 1, 11, 10, 10, 0, '-', 0},  {'P', 2, 1, 11, 10, 10, 1, 'c', 11},
                 {'B', 1, 0, 10, 11, 11, 0, 'b', 11}, {'B', 2, 0, 10, 11, 11, 1, '-', 0},
             });
}

// Bottom field first, M 1 (coding order is display order): the first field
// lies in the odd lines, and the P second field (top) replaces only those.
// An I frame coded as two I fields replaces nothing.
TEST_F(Subs, BottomFieldFirstPairs) {
  for (int k = 0; k < 4; ++k) write_picture(k);
  run(*this, {
                 {'I', 2, 0, 0, 0, 0, 0, '-', 0},
                 {'P', 1, 0, 0, 0, 0, 1, 'c', 0},
                 {'P', 2, 1, 1, 1, 1, 0, 'f', 0},
                 {'P', 1, 1, 1, 1, 1, 1, 'c', 1},
                 {'I', 2, 2, 2, 2, 2, 0, '-', 0},
                 {'I', 1, 2, 2, 2, 2, 1, '-', 0},
                 {'P', 2, 3, 3, 3, 3, 0, 'f', 2},
                 {'P', 1, 3, 3, 3, 3, 1, 'c', 3},
             });
}

// Nothing is replaced for the first picture of a sequence, but it is still
// recorded: the state runs on across sequences.
TEST_F(Subs, FirstPictureOfASequenceIsRecordedOnly) {
  for (int k = 0; k < 8; ++k) write_picture(k);
  run(*this, {
                 {'I', 3, 0, 0, 0, 0, 0, '-', 0},
                 {'P', 3, 1, 1, 1, 1, 0, 'f', 0},
                 // a new sequence begins with a P picture (a damaged stream)
                 {'P', 3, 0, 2, 2, 0, 0, '-', 0},
                 {'P', 3, 2, 4, 3, 1, 0, 'f', 2},
                 {'B', 3, 1, 3, 4, 2, 0, 'b', 4},  // 4 + 2 - 1 - 1
             });
}

TEST_F(Subs, MissingComponentFileLeavesTheTarget) {
  geometry(352, 288, CHROMA420);
  CaptureStdout();
  Read_Frame(d, d.opt.Substitute_Picture_Filename, d.frames.forward_reference_frame, 5);
  const std::string f = dir + "/sub5";
  EXPECT_EQ(GetCapturedStdout(), "was able to read only -1 bytes of 101376 of file " + f +
                                     ".Y\nwas able to read only -1 bytes of 25344 of file " + f +
                                     ".U\nwas able to read only -1 bytes of 25344 of file " + f +
                                     ".V\nwas unable to substitute frame\n");
  EXPECT_TRUE(whole(FWD, -1));
}

TEST_F(Subs, ShortComponentFileKeepsWhatArrived) {
  write_picture(2);
  Bytes y = plane(2, 0);
  y.resize(100);
  write_file(dir + "/sub2.Y", y);
  CaptureStdout();
  Read_Frame(d, d.opt.Substitute_Picture_Filename, d.frames.backward_reference_frame, 2);
  EXPECT_EQ(GetCapturedStdout(), "was able to read only 100 bytes of 512 of file " + dir +
                                     "/sub2.Y\nwas unable to substitute frame\n");
  EXPECT_TRUE(whole(BWD, -1));
  // The bytes read stay in the substitute store, the rest is as it was.
  EXPECT_EQ(Bytes(store[SUB][0].begin(), store[SUB][0].begin() + 100), y);
  EXPECT_EQ(Bytes(store[SUB][0].begin() + 100, store[SUB][0].end()), Bytes(412, kUntouched));
  // A longer file fills the plane and is not an error.
  Bytes longer = plane(2, 0);
  longer.resize(600, 7);
  write_file(dir + "/sub2.Y", longer);
  CaptureStdout();
  EXPECT_EQ(Read_Component(dir + "/sub2.Y", store[SUB][0].data(), 16, 32), 0);
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_EQ(store[SUB][0], plane(2, 0));
}

TEST_F(Subs, NegativePictureNumberIsReported) {
  CaptureStdout();
  Read_Frame(d, d.opt.Substitute_Picture_Filename, d.frames.forward_reference_frame, -1);
  const std::string out = GetCapturedStdout();
  EXPECT_EQ(out.rfind("ERROR: framenum (-1) is less than zero\n"
                      "was able to read only -1 bytes of 512 of file " +
                          dir + "/sub-1.Y\n",
                      0),
            0u);
  EXPECT_TRUE(whole(FWD, -1));
}

// Concatenated file: picture n starts at n x S, S = 1.5, 2 or 3 times the
// luminance size; the name is used as it is, '%' and all.
TEST_F(Subs, ConcatenatedFileForEachChromaFormat) {
  d.opt.Big_Picture_Flag = 1;
  struct Case {
    int cf;
    size_t s;
  } cases[] = {{CHROMA420, 768}, {CHROMA422, 1024}, {CHROMA444, 1536}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.cf);
    geometry(16, 32, c.cf);
    Bytes file;
    for (int k = 0; k < 4; ++k)
      for (int cc = 0; cc < 3; ++cc) {
        Bytes p = plane(k, cc);
        file.insert(file.end(), p.begin(), p.end());
      }
    ASSERT_EQ(file.size(), 4 * c.s);
    const std::string name = dir + "/big%d.yuv";
    write_file(name, file);
    CaptureStdout();
    Read_Frame(d, name, d.frames.backward_reference_frame, 2);
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_TRUE(whole(BWD, 2));

    // Cut inside picture 3's Cb plane: its luminance and part of Cb are
    // read, the rest of the substitute keeps picture 2.
    const size_t cut = 3 * c.s + 512 + 10;
    file.resize(cut);
    write_file(name, file);
    CaptureStdout();
    Read_Frame(d, name, d.frames.forward_reference_frame, 3);
    EXPECT_EQ(GetCapturedStdout(), "");
    Bytes want[3] = {plane(3, 0), plane(2, 1), plane(2, 2)};
    std::copy_n(plane(3, 1).begin(), 10, want[1].begin());
    for (int cc = 0; cc < 3; ++cc) EXPECT_EQ(store[FWD][cc], want[cc]) << cc;

    // Wholly past the end: the substitute as it was.
    CaptureStdout();
    Read_Frame(d, name, d.frames.auxframe, 9);
    EXPECT_EQ(GetCapturedStdout(), "");
    for (int cc = 0; cc < 3; ++cc) EXPECT_EQ(store[AUX][cc], want[cc]) << cc;
  }
}

TEST_F(Subs, ConcatenatedFileOffsetOfPictureTen) {
  d.opt.Big_Picture_Flag = 1;
  geometry(352, 288, CHROMA420);
  // Only picture 10 is written, at 10 x 152064 = 1520640; the rest is a hole.
  const std::string name = dir + "/big.yuv";
  std::FILE *f = std::fopen(name.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fseek(f, 1520640, SEEK_SET), 0);
  for (int cc = 0; cc < 3; ++cc) {
    Bytes p = plane(10, cc);
    std::fwrite(p.data(), 1, p.size(), f);
  }
  std::fclose(f);
  Read_Frame(d, name, d.frames.forward_reference_frame, 10);
  EXPECT_TRUE(whole(FWD, 10));
}

TEST_F(Subs, ConcatenatedFileThatCannotBeUsed) {
  d.opt.Big_Picture_Flag = 1;
  CaptureStdout();
  Read_Frame(d, dir + "/absent.yuv", d.frames.forward_reference_frame, 0);
  EXPECT_EQ(GetCapturedStdout(), "was unable to substitute frame\n");
  EXPECT_TRUE(whole(FWD, -1));

  // A negative number has no place in the file: nothing is substituted,
  // rather than a picture from wherever reading would start.
  write_file(dir + "/big.yuv", Bytes(768 * 2, 9));
  CaptureStdout();
  Read_Frame(d, dir + "/big.yuv", d.frames.forward_reference_frame, -1);
  EXPECT_EQ(GetCapturedStdout(),
            "ERROR: framenum (-1) is less than zero\nwas unable to substitute frame\n");
  EXPECT_TRUE(whole(FWD, -1));
}

TEST_F(Subs, UnrecognisedChromaFormatUsesTheLuminanceSize) {
  d.opt.Big_Picture_Flag = 1;
  d.seq.chroma_format = 0;  // planes still 16x32 and 8x16
  // Picture 1 starts at S = 16 x 32 = 512 bytes.
  Bytes file(512, 0);
  for (int cc = 0; cc < 3; ++cc) {
    Bytes p = plane(1, cc);
    file.insert(file.end(), p.begin(), p.end());
  }
  write_file(dir + "/big.yuv", file);
  CaptureStdout();
  Read_Frame(d, dir + "/big.yuv", d.frames.forward_reference_frame, 1);
  EXPECT_EQ(GetCapturedStdout(), "ERROR: chroma_format (0) not recognized\n");
  EXPECT_TRUE(whole(FWD, 1));
}

TEST(SubsCopy, FrameAndFieldCopies) {
  // 4 x 5 plane, sample = 10 x line + column.
  Bytes src;
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 4; ++c) src.push_back(static_cast<uint8_t>(10 * r + c));
  Bytes dst(20, 0xee);
  Copy_Frame(src.data(), dst.data(), 4, 5, 0, 0);
  EXPECT_EQ(dst, src);

  auto line = [](int r) {
    return Bytes{uint8_t(10 * r), uint8_t(10 * r + 1), uint8_t(10 * r + 2), uint8_t(10 * r + 3)};
  };
  const Bytes keep(4, 0xee);
  struct Case {
    int parity;
    int from0, from2;  // source lines landing in destination lines 0 and 2
  } cases[] = {{0, 1, 3}, {1, 0, 2}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.parity);
    dst.assign(20, 0xee);
    Copy_Frame(src.data(), dst.data(), 4, 5, c.parity, 1);  // 5 / 2 = 2 lines
    Bytes want;
    for (const Bytes &l : {line(c.from0), keep, line(c.from2), keep, keep})
      want.insert(want.end(), l.begin(), l.end());
    EXPECT_EQ(dst, want);
  }
}

// A substitution pattern is data: anything but one integer conversion ends
// the run before a picture is read; with -g the name is no pattern at all.
TEST_F(Subs, PatternIsCheckedBeforeAnythingIsRead) {
  d.pic.picture_coding_type = I_TYPE;
  d.pic.picture_structure = FRAME_PICTURE;
  for (const char *bad : {"/sub%s", "/sub%d%d", "/sub%n", "/sub%d%c", "/sub%99999d"}) {
    d.opt.Substitute_Picture_Filename = dir + bad;
    try {
      Substitute_Frame_Buffer(d, 0, 0);
      ADD_FAILURE() << bad << " accepted";
    } catch (const quell::FatalError &e) {
      EXPECT_EQ(std::string(e.what()).rfind("invalid file name pattern \"" + dir + bad + "\": ", 0),
                0u)
          << e.what();
    }
  }
  d.opt.Big_Picture_Flag = 1;
  d.opt.Substitute_Picture_Filename = dir + "/sub%s";
  EXPECT_NO_THROW(Substitute_Frame_Buffer(d, 0, 0));
}

}  // namespace
