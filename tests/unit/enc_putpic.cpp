// Picture and macroblock layer: crafted macroblock records and blocks on
// tiny pictures, coded with putpict and read back with a small reader that
// follows the standard's slice and macroblock syntax and its predictor rules.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "encoder/global.h"
#include "encoder/putpic.h"
#include "encoder/ratectl.h"

using namespace quell::enc;

namespace {

// ---------------------------------------------------------------- reader

using VlcTable = std::vector<std::pair<std::string, int>>;

// Table B-1, macroblock_address_increment (first entries).
const VlcTable kAddrInc = {{"1", 1},          {"011", 2},       {"010", 3},       {"0011", 4},
                           {"0010", 5},       {"00011", 6},     {"00010", 7},     {"0000111", 8},
                           {"0000110", 9},    {"00001011", 10}, {"00001010", 11}, {"00001001", 12},
                           {"00000001000", 0}};  // escape: 33 more
// Tables B-2, B-3, B-4: macroblock_type as flag values.
const VlcTable kTypeI = {{"1", 1}, {"01", 17}};
const VlcTable kTypeP = {{"1", 10},     {"01", 2},     {"001", 8},    {"00011", 1},
                         {"00010", 26}, {"00001", 18}, {"000001", 17}};
const VlcTable kTypeB = {{"10", 12},     {"11", 14},     {"010", 4},    {"011", 6},
                         {"0010", 8},    {"0011", 10},   {"00011", 1},  {"00010", 30},
                         {"000011", 26}, {"000010", 22}, {"000001", 17}};
// Table B-10, motion_code magnitude (the sign follows a non-zero code).
const VlcTable kMotion = {{"1", 0},      {"01", 1},      {"001", 2},     {"0001", 3},
                          {"000011", 4}, {"0000101", 5}, {"0000100", 6}, {"0000011", 7}};
// Table B-9, coded_block_pattern_420 (a subset).
const VlcTable kCbp = {
    {"111", 60},    {"1101", 4},   {"1100", 8},    {"1011", 16},    {"1010", 32},  {"10011", 12},
    {"10010", 48},  {"10001", 20}, {"10000", 40},  {"01111", 28},   {"01110", 44}, {"01101", 52},
    {"01100", 56},  {"01011", 1},  {"01010", 61},  {"01001", 2},    {"01000", 62}, {"001111", 24},
    {"001110", 36}, {"001101", 3}, {"001100", 63}, {"000000001", 0}};
// Tables B-12 and B-13, dct_dc_size (sizes 0 to 4).
const VlcTable kDcLum = {{"100", 0}, {"00", 1}, {"01", 2}, {"101", 3}, {"110", 4}};
const VlcTable kDcChrom = {{"00", 0}, {"01", 1}, {"10", 2}, {"110", 3}, {"1110", 4}};

struct Reader {
  const std::vector<uint8_t> &buf;
  size_t pos = 0;  // in bits

  int bit() {
    if (pos >= 8 * buf.size()) {
      ADD_FAILURE() << "read past the end of the stream";
      return 0;
    }
    int b = (buf[pos / 8] >> (7 - pos % 8)) & 1;
    pos++;
    return b;
  }
  int get(int n) {
    int v = 0;
    for (int i = 0; i < n; i++) v = 2 * v + bit();
    return v;
  }
  int vlc(const VlcTable &tab, const char *what) {
    std::string s;
    while (s.size() < 16) {
      s.push_back(static_cast<char>('0' + bit()));
      for (const auto &[code, value] : tab)
        if (code == s) return value;
    }
    ADD_FAILURE() << "no " << what << " code for " << s << " at bit " << pos;
    return -1000;
  }
  // Finds the next byte-aligned start code 00 00 01 xx; returns xx or -1.
  int next_start_code() {
    pos = (pos + 7) / 8 * 8;
    for (size_t i = pos / 8; i + 3 < buf.size(); i++)
      if (buf[i] == 0 && buf[i + 1] == 0 && buf[i + 2] == 1) {
        pos = 8 * (i + 4);
        return buf[i + 3];
      }
    return -1;
  }
  int motion_delta() {  // f_code 1: no residual
    int m = vlc(kMotion, "motion_code");
    return m && bit() ? -m : m;
  }
  int dmv() { return bit() ? (bit() ? -1 : 1) : 0; }
};

struct CodedMb {
  int addr = 0, inc = 0, type = 0;
  int motion_type = -1, dct_type = -1, qcode = -1, cbp = 0;
  std::vector<int> mv;           // field selections and deltas, in stream order
  int vec[2][2] = {};            // reconstructed vector 0 per direction
  std::vector<int> dc;           // intra: DC differences per block
  std::vector<int> first_level;  // non-intra: level of the first coefficient
};

struct CodedSlice {
  int code = 0, ext = -1, qcode = 0;
  std::vector<CodedMb> mbs;
};

// What the reader needs to know that the stream leaves to the sequence and
// picture headers.
struct Syntax {
  int pict_type = P_TYPE, pict_struct = FRAME_PICTURE;
  int frame_pred_dct = 0, chroma_format = CHROMA420, block_count = 6;
  int mb_width = 1, long_slices = 0;
};

// Reads every slice of one picture. Vector predictors follow the decoding
// rules: reset at each slice, after intra macroblocks and after P
// macroblocks without motion compensation (skipped ones included).
std::vector<CodedSlice> read_picture(const std::vector<uint8_t> &buf, const Syntax &sx) {
  Reader rd{buf};
  std::vector<CodedSlice> slices;
  int sc;
  while ((sc = rd.next_start_code()) >= 0) {
    if (sc < 0x01 || sc > 0xAF) continue;  // picture header or extension
    CodedSlice sl;
    sl.code = sc;
    if (sx.long_slices) sl.ext = rd.get(3);
    sl.qcode = rd.get(5);
    EXPECT_EQ(rd.bit(), 0) << "extra_bit_slice";
    int pmv[2][2] = {};
    int addr = -1;
    while (addr < sx.mb_width - 1) {
      CodedMb mb;
      int inc = 0, v;
      while ((v = rd.vlc(kAddrInc, "address increment")) == 0) inc += 33;
      if (v < 0) return slices;
      inc += v;
      // Skipped macroblocks in between.
      if (inc > 1) {
        if (sx.pict_type == P_TYPE) std::memset(pmv, 0, sizeof pmv);
      }
      addr += inc;
      mb.addr = addr;
      mb.inc = inc;
      const VlcTable &types = sx.pict_type == I_TYPE   ? kTypeI
                              : sx.pict_type == P_TYPE ? kTypeP
                                                       : kTypeB;
      mb.type = rd.vlc(types, "macroblock_type");
      if (mb.type < 0) return slices;
      const int t = mb.type;
      const bool coded = (t & MB_INTRA) || (t & MB_PATTERN);
      if ((t & (MB_FORWARD | MB_BACKWARD)) && !sx.frame_pred_dct) mb.motion_type = rd.get(2);
      if (sx.pict_struct == FRAME_PICTURE && coded && !sx.frame_pred_dct) mb.dct_type = rd.bit();
      if (t & MB_QUANT) mb.qcode = rd.get(5);
      const int mt = mb.motion_type >= 0 ? mb.motion_type
                                         : (sx.pict_struct == FRAME_PICTURE ? MC_FRAME : MC_FIELD);
      for (int s = 0; s < 2; s++) {
        if (!(t & (s == 0 ? MB_FORWARD : MB_BACKWARD))) continue;
        if (sx.pict_struct == FRAME_PICTURE && mt == MC_FIELD) {
          // Two field vectors, vertical components at field scale; the
          // predictor becomes vector 0 (kept here at frame scale).
          int vx = 0, vy = 0;
          for (int r = 0; r < 2; r++) {
            mb.mv.push_back(rd.bit());
            int dx = rd.motion_delta(), dy = rd.motion_delta();
            mb.mv.push_back(dx);
            mb.mv.push_back(dy);
            if (r == 0) {
              vx = pmv[s][0] + dx;
              vy = ((pmv[s][1] >> 1) + dy) * 2;
            }
          }
          pmv[s][0] = vx;
          pmv[s][1] = vy;
        } else {
          // One vector: frame motion in frame pictures, field motion in
          // field pictures (with its field selection).
          EXPECT_EQ(mt, sx.pict_struct == FRAME_PICTURE ? MC_FRAME : MC_FIELD);
          if (sx.pict_struct != FRAME_PICTURE) mb.mv.push_back(rd.bit());
          int dx = rd.motion_delta(), dy = rd.motion_delta();
          mb.mv.push_back(dx);
          mb.mv.push_back(dy);
          pmv[s][0] += dx;
          pmv[s][1] += dy;
        }
        mb.vec[s][0] = pmv[s][0];
        mb.vec[s][1] = pmv[s][1];
      }
      if (t & MB_INTRA) {
        mb.cbp = (1 << sx.block_count) - 1;
      } else if (t & MB_PATTERN) {
        mb.cbp = rd.vlc(kCbp, "coded_block_pattern");
        if (sx.chroma_format != CHROMA420) {
          int extra = sx.block_count - 6;
          mb.cbp = (mb.cbp << extra) | rd.get(extra);
        }
      }
      for (int b = 0; b < sx.block_count; b++) {
        if (!(mb.cbp & (1 << (sx.block_count - 1 - b)))) continue;
        if (t & MB_INTRA) {
          int size = rd.vlc(b < 4 ? kDcLum : kDcChrom, "dct_dc_size");
          int diff = 0;
          if (size > 0) {
            diff = rd.get(size);
            if (!(diff >> (size - 1))) diff -= (1 << size) - 1;
          }
          mb.dc.push_back(diff);
          EXPECT_EQ(rd.get(2), 2) << "intra block ends after its DC";
        } else {
          // Only a first coefficient at run 0 with level +-1 ("1s") or
          // +-2 ("0100s") is used here, then end of block.
          int level;
          if (rd.bit()) {
            level = 1;
          } else {
            EXPECT_EQ(rd.get(3), 4) << "level 2 code";
            level = 2;
          }
          if (rd.bit()) level = -level;
          mb.first_level.push_back(level);
          EXPECT_EQ(rd.get(2), 2) << "end of block";
        }
      }
      if (t & MB_INTRA) std::memset(pmv, 0, sizeof pmv);
      if (sx.pict_type == P_TYPE && !(t & MB_INTRA) && !(t & MB_FORWARD))
        std::memset(pmv, 0, sizeof pmv);
      sl.mbs.push_back(mb);
    }
    slices.push_back(sl);
  }
  return slices;
}

// ---------------------------------------------------------------- coder

// A picture of mbw x mbh macroblocks whose rate control gives quantiser 16
// to flat macroblocks and 32 to busy ones: r = 31,000,000 with buffers at
// 8.2e6 puts Qj at 8.2 (the few bits spent and the linear share of the
// target move it by less than 0.1); an average activity of 1 gives N = 1
// to a flat macroblock and almost 2 to one of alternating 0 / 255 columns.
struct Picture {
  std::unique_ptr<Encoder> e = std::make_unique<Encoder>();
  std::vector<uint8_t> plane;
  std::vector<char> busy;

  Picture(int mbw, int mbh, int pict_type, int pict_struct = FRAME_PICTURE,
          int chroma_format = CHROMA420) {
    Encoder &x = *e;
    x.param.bit_rate = 400000;
    x.param.frame_rate = 25;
    x.param.vbv_buffer_size = 112;
    x.param.r = 31000000;
    x.param.d0i = x.param.d0p = x.param.d0b = 8200000;
    x.param.Xi = x.param.Xp = x.param.Xb = 100000;
    x.param.fieldpic = pict_struct != FRAME_PICTURE;
    x.param.prog_seq = !x.param.fieldpic;
    x.pic.pict_type = pict_type;
    x.pic.pict_struct = pict_struct;
    x.param.chroma_format = chroma_format;
    x.geom.block_count = chroma_format == CHROMA420 ? 6 : chroma_format == CHROMA422 ? 8 : 12;
    x.geom.mb_width = mbw;
    x.geom.mb_height2 = mbh;
    x.geom.mb_height = x.param.fieldpic ? 2 * mbh : mbh;
    x.geom.width = 16 * mbw;
    x.geom.height = 16 * x.geom.mb_height;
    x.param.horizontal_size = x.geom.width;
    x.param.vertical_size = x.geom.height;
    x.geom.width2 = x.param.fieldpic ? 2 * x.geom.width : x.geom.width;
    x.geom.height2 = x.param.fieldpic ? x.geom.height / 2 : x.geom.height;
    x.pic.forw_hor_f_code = x.pic.forw_vert_f_code = 1;
    x.pic.back_hor_f_code = x.pic.back_vert_f_code = 1;
    std::memset(x.param.intra_q, 16, 64);
    std::memset(x.param.inter_q, 16, 64);
    x.stores.mbinfo.assign(mbw * mbh, macroblock_info{});
    x.stores.blocks_storage =
        std::vector<Block>(static_cast<size_t>(mbw) * mbh * x.geom.block_count);
    for (auto &b : x.stores.blocks_storage) std::memset(b, 0, sizeof b);
    x.stores.blocks = x.stores.blocks_storage.data();
    x.bits.initbits();
    busy.assign(mbw * mbh, 0);
  }

  macroblock_info &mb(int k) { return e->stores.mbinfo[k]; }
  Block &block(int k, int b) { return e->stores.blocks[k * e->geom.block_count + b]; }

  // An intra macroblock whose blocks all quantise to the DC level 5.
  void intra(int k) {
    mb(k).macroblock_type = MB_INTRA;
    mb(k).motion_type = e->pic.pict_struct == FRAME_PICTURE ? MC_FRAME : MC_FIELD;
    for (int b = 0; b < e->geom.block_count; b++) block(k, b)[0] = 40;
  }
  // A non-intra macroblock; `dc` is the DC coefficient of the listed blocks
  // (with quantiser 16 a DC of 16 is level 1; 64 is level 2 at quantiser 32).
  void inter(int k, int type, std::vector<int> coded_blocks = {}, int dc = 16) {
    mb(k).macroblock_type = type;
    mb(k).motion_type = e->pic.pict_struct == FRAME_PICTURE ? MC_FRAME : MC_FIELD;
    mb(k).field_select[0][0] = mb(k).field_select[0][1] = e->pic.pict_struct == BOTTOM_FIELD;
    for (int b : coded_blocks) block(k, b)[0] = static_cast<int16_t>(dc);
  }
  void vec(int k, int s, int x, int y) {
    mb(k).vectors[0][s][0] = x;
    mb(k).vectors[0][s][1] = y;
  }

  Syntax syntax() const {
    Syntax sx;
    sx.pict_type = e->pic.pict_type;
    sx.pict_struct = e->pic.pict_struct;
    sx.frame_pred_dct = e->pic.frame_pred_dct;
    sx.chroma_format = e->param.chroma_format;
    sx.block_count = e->geom.block_count;
    sx.mb_width = e->geom.mb_width;
    sx.long_slices = !e->param.mpeg1 && e->param.vertical_size > 2800;
    return sx;
  }

  std::vector<CodedSlice> code() {
    Encoder &x = *e;
    const int fh = x.param.fieldpic ? x.geom.height : x.geom.height2;
    plane.assign(static_cast<size_t>(x.geom.width) * fh, 128);
    for (int k = 0; k < x.geom.mb_width * x.geom.mb_height2; k++) {
      if (!busy[k]) continue;
      const int i = 16 * (k % x.geom.mb_width), j = 16 * (k / x.geom.mb_width);
      for (int y = 0; y < 16; y++)
        for (int c = 0; c < 16; c++) {
          int row = x.param.fieldpic ? 2 * (j + y) + (x.pic.pict_struct == BOTTOM_FIELD) : j + y;
          plane[row * x.geom.width + i + c] = (c & 1) ? 255 : 0;
        }
    }
    rc_init_seq(x);
    x.param.avg_act = 1.0;
    rc_init_GOP(x, 2, 2);
    testing::internal::CaptureStderr();  // VBV warnings for the tiny pictures
    putpict(x, plane.data());
    testing::internal::GetCapturedStderr();
    x.bits.alignbits();
    x.bits.release();  // what the VBV model holds for the next picture's stuffing
    return read_picture(x.bits.bytes(), syntax());
  }
};

std::vector<int> addrs(const CodedSlice &s) {
  std::vector<int> v;
  for (const auto &m : s.mbs) v.push_back(m.addr);
  return v;
}

}  // namespace

TEST(PutPict, OneMacroblockWideNeverSkips) {
  // Every macroblock is first and last of its slice: uncoded no-motion P
  // macroblocks go out as forward predicted with a zero vector.
  Picture p(1, 3, P_TYPE);
  for (int k = 0; k < 3; k++) p.inter(k, 0);
  auto sl = p.code();
  ASSERT_EQ(sl.size(), 3u);
  for (int j = 0; j < 3; j++) {
    SCOPED_TRACE(j);
    EXPECT_EQ(sl[j].code, 1 + j);
    EXPECT_EQ(sl[j].qcode, 8);  // quantiser 16
    ASSERT_EQ(sl[j].mbs.size(), 1u);
    const CodedMb &m = sl[j].mbs[0];
    EXPECT_EQ(m.inc, 1);
    EXPECT_EQ(m.type, MB_FORWARD);
    EXPECT_EQ(m.motion_type, MC_FRAME);
    EXPECT_EQ(m.dct_type, -1);  // no coded blocks, no dct_type
    EXPECT_EQ(m.mv, (std::vector<int>{0, 0}));
    EXPECT_EQ(p.mb(j).macroblock_type, MB_FORWARD);
    EXPECT_EQ(p.mb(j).skipped, 0);
    EXPECT_EQ(p.mb(j).cbp, 0);
  }
}

TEST(PutPict, PSkipsResetPredictors) {
  // Row: coded MC (3,-2) | no MC | no MC | coded MC (3,-2) | no MC (last).
  Picture p(5, 1, P_TYPE);
  p.inter(0, MB_FORWARD, {0});
  p.vec(0, 0, 3, -2);
  p.inter(1, 0);
  p.inter(2, 0);
  p.inter(3, MB_FORWARD, {5});
  p.vec(3, 0, 3, -2);
  p.inter(4, 0);
  auto sl = p.code();
  ASSERT_EQ(sl.size(), 1u);
  const auto &m = sl[0].mbs;
  ASSERT_EQ(addrs(sl[0]), (std::vector<int>{0, 3, 4}));
  EXPECT_EQ(m[0].type, MB_FORWARD | MB_PATTERN);
  EXPECT_EQ(m[0].cbp, 32);
  EXPECT_EQ(m[0].dct_type, 0);
  EXPECT_EQ(m[0].mv, (std::vector<int>{3, -2}));
  // Increment 3 after two skips, and the skips reset the predictors: the
  // same vector is sent in full again.
  EXPECT_EQ(m[1].inc, 3);
  EXPECT_EQ(m[1].cbp, 1);
  EXPECT_EQ(m[1].mv, (std::vector<int>{3, -2}));
  EXPECT_EQ(m[1].first_level, (std::vector<int>{1}));
  // The last macroblock may not be skipped: zero vector against (3,-2).
  EXPECT_EQ(m[2].type, MB_FORWARD);
  EXPECT_EQ(m[2].mv, (std::vector<int>{-3, 2}));
  EXPECT_EQ(m[2].vec[0][0], 0);
  EXPECT_EQ(m[2].vec[0][1], 0);
  const int skipped[] = {0, 1, 1, 0, 0};
  const int types[] = {MB_FORWARD | MB_PATTERN, 0, 0, MB_FORWARD | MB_PATTERN, MB_FORWARD};
  for (int k = 0; k < 5; k++) {
    EXPECT_EQ(p.mb(k).skipped, skipped[k]) << k;
    EXPECT_EQ(p.mb(k).macroblock_type, types[k]) << k;
  }
}

TEST(PutPict, PNoMotionCodedAndIntraResetPredictors) {
  // Row: MC (2,1) coded | no MC coded | MC (2,1) coded | intra | MC (2,1) coded | intra | intra.
  Picture p(7, 1, P_TYPE);
  p.inter(0, MB_FORWARD, {1});
  p.vec(0, 0, 2, 1);
  p.inter(1, 0, {2});
  p.inter(2, MB_FORWARD, {3});
  p.vec(2, 0, 2, 1);
  p.intra(3);
  p.inter(4, MB_FORWARD, {4});
  p.vec(4, 0, 2, 1);
  p.intra(5);
  p.intra(6);
  auto sl = p.code();
  ASSERT_EQ(sl.size(), 1u);
  const auto &m = sl[0].mbs;
  ASSERT_EQ(addrs(sl[0]), (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(m[1].type, MB_PATTERN);
  EXPECT_EQ(m[1].motion_type, -1);
  EXPECT_EQ(m[2].mv, (std::vector<int>{2, 1}));  // reset by the no-MC macroblock
  EXPECT_EQ(m[3].type, MB_INTRA);
  EXPECT_EQ(m[3].dct_type, 0);
  EXPECT_EQ(m[4].mv, (std::vector<int>{2, 1}));  // reset by the intra macroblock
  // DC predictors: reset by the non-intra macroblock before the first
  // intra one; kept from one intra macroblock to the next.
  EXPECT_EQ(m[5].dc, (std::vector<int>{5, 0, 0, 0, 5, 5}));
  EXPECT_EQ(m[6].dc, (std::vector<int>{0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(p.mb(5).cbp, 63);
}

TEST(PutPict, BSkipRulesForward) {
  // Frame B picture, one row of 9 forward-predicted or intra macroblocks:
  // 0 interpolated, coded, f (2,2) b (-1,0)
  // 1 forward (2,2), no blocks: the vector equals PMV, but the previous
  //   macroblock used both directions -> sent, forward only, no pattern
  // 2 forward (2,2), no blocks -> skipped
  // 3 intra
  // 4 forward (0,0), no blocks, right after the intra one -> sent
  // 5 forward (0,0), no blocks -> skipped
  // 6 forward (0,0), field motion, no blocks -> sent (not the frame type)
  // 7 forward (1,0), no blocks: differs from PMV -> sent
  // 8 forward (1,0), no blocks, last of the row -> sent
  Picture p(9, 1, B_TYPE);
  p.inter(0, MB_FORWARD | MB_BACKWARD, {0});
  p.vec(0, 0, 2, 2);
  p.vec(0, 1, -1, 0);
  for (int k : {1, 2, 4, 5, 6, 7, 8}) p.inter(k, MB_FORWARD);
  p.vec(1, 0, 2, 2);
  p.vec(2, 0, 2, 2);
  p.intra(3);
  p.mb(6).motion_type = MC_FIELD;
  p.vec(7, 0, 1, 0);
  p.vec(8, 0, 1, 0);
  auto sl = p.code();
  ASSERT_EQ(sl.size(), 1u);
  const auto &m = sl[0].mbs;
  ASSERT_EQ(addrs(sl[0]), (std::vector<int>{0, 1, 3, 4, 6, 7, 8}));
  EXPECT_EQ(m[0].type, MB_FORWARD | MB_BACKWARD | MB_PATTERN);
  EXPECT_EQ(m[0].mv, (std::vector<int>{2, 2, -1, 0}));
  EXPECT_EQ(m[1].type, MB_FORWARD);
  EXPECT_EQ(m[1].mv, (std::vector<int>{0, 0}));
  EXPECT_EQ(m[2].inc, 2);
  EXPECT_EQ(m[2].type, MB_INTRA);
  EXPECT_EQ(m[3].type, MB_FORWARD);
  EXPECT_EQ(m[3].mv, (std::vector<int>{0, 0}));
  EXPECT_EQ(m[4].inc, 2);
  EXPECT_EQ(m[4].motion_type, MC_FIELD);
  EXPECT_EQ(m[4].mv, (std::vector<int>{0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(m[5].mv, (std::vector<int>{1, 0}));
  EXPECT_EQ(m[6].mv, (std::vector<int>{0, 0}));
  EXPECT_EQ(m[6].vec[0][0], 1);
  const int skipped[] = {0, 0, 1, 0, 0, 1, 0, 0, 0};
  for (int k = 0; k < 9; k++) {
    EXPECT_EQ(p.mb(k).skipped, skipped[k]) << k;
    EXPECT_EQ(p.mb(k).cbp, k == 0 ? 32 : k == 3 ? 63 : 0) << k;
  }
  EXPECT_EQ(p.mb(2).macroblock_type, MB_FORWARD);
}

TEST(PutPict, BSkipRulesBackward) {
  // 0 interpolated coded | 1 forward uncoded (sent) | 2 skipped | 3 intra |
  // 4 forward uncoded (sent) | 5 skipped | 6 backward coded (-1,0): the
  // backward predictor was reset by the intra macroblock | 7 backward
  // uncoded equal to PMV, but last of the row -> sent.
  Picture p(8, 1, B_TYPE);
  p.inter(0, MB_FORWARD | MB_BACKWARD, {0});
  p.vec(0, 0, 2, 2);
  p.vec(0, 1, -1, 0);
  for (int k : {1, 2, 4, 5}) p.inter(k, MB_FORWARD);
  p.vec(1, 0, 2, 2);
  p.vec(2, 0, 2, 2);
  p.intra(3);
  p.inter(6, MB_BACKWARD, {3});
  p.vec(6, 1, -1, 0);
  p.inter(7, MB_BACKWARD);
  p.vec(7, 1, -1, 0);
  auto sl = p.code();
  ASSERT_EQ(sl.size(), 1u);
  const auto &m = sl[0].mbs;
  ASSERT_EQ(addrs(sl[0]), (std::vector<int>{0, 1, 3, 4, 6, 7}));
  EXPECT_EQ(m[4].inc, 2);
  EXPECT_EQ(m[4].type, MB_BACKWARD | MB_PATTERN);
  EXPECT_EQ(m[4].cbp, 4);
  EXPECT_EQ(m[4].mv, (std::vector<int>{-1, 0}));
  EXPECT_EQ(m[5].type, MB_BACKWARD);
  EXPECT_EQ(m[5].mv, (std::vector<int>{0, 0}));
  EXPECT_EQ(m[5].vec[1][0], -1);
}

TEST(PutPict, BFieldPictureSkipNeedsSameParityReference) {
  // Bottom field B picture: forward vectors equal to the predictor are
  // skippable only when they refer to the bottom field of the reference.
  Picture p(4, 1, B_TYPE, BOTTOM_FIELD);
  p.inter(0, MB_FORWARD, {0});
  p.vec(0, 0, 1, 1);
  p.inter(1, MB_FORWARD);  // field_select 1: same parity
  p.vec(1, 0, 1, 1);
  p.inter(2, MB_FORWARD);
  p.vec(2, 0, 1, 1);
  p.mb(2).field_select[0][0] = 0;  // top field of the reference
  p.inter(3, MB_FORWARD);
  p.vec(3, 0, 1, 1);
  auto sl = p.code();
  ASSERT_EQ(sl.size(), 1u);
  ASSERT_EQ(addrs(sl[0]), (std::vector<int>{0, 2, 3}));
  const auto &m = sl[0].mbs;
  EXPECT_EQ(m[0].motion_type, MC_FIELD);
  EXPECT_EQ(m[0].dct_type, -1);  // field pictures carry no dct_type
  EXPECT_EQ(m[0].mv, (std::vector<int>{1, 1, 1}));
  EXPECT_EQ(m[1].inc, 2);
  EXPECT_EQ(m[1].mv, (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(m[2].mv, (std::vector<int>{1, 0, 0}));
}

TEST(PutPict, QuantiserChanges) {
  // Two rows of four intra macroblocks; busy ones get quantiser 32, flat
  // ones 16. Row 0: flat busy busy busy, row 1: busy flat flat busy.
  for (int q_scale_type : {0, 1}) {
    SCOPED_TRACE(q_scale_type);
    Picture p(4, 2, I_TYPE);
    p.e->pic.q_scale_type = q_scale_type;
    const char busy[] = {0, 1, 1, 1, 1, 0, 0, 1};
    for (int k = 0; k < 8; k++) {
      p.intra(k);
      p.busy[k] = busy[k];
    }
    auto sl = p.code();
    ASSERT_EQ(sl.size(), 2u);
    const int c16 = q_scale_type ? 12 : 8, c32 = q_scale_type ? 18 : 16;
    EXPECT_EQ(sl[0].qcode, c16);
    const int q0[] = {-1, c32, -1, -1};
    // The second slice repeats the quantiser in force, 32.
    EXPECT_EQ(sl[1].qcode, c32);
    const int q1[] = {-1, c16, -1, c32};
    for (int i = 0; i < 4; i++) {
      EXPECT_EQ(sl[0].mbs[i].qcode, q0[i]) << i;
      EXPECT_EQ(sl[1].mbs[i].qcode, q1[i]) << i;
      EXPECT_EQ(sl[0].mbs[i].type, q0[i] < 0 ? MB_INTRA : MB_INTRA | MB_QUANT);
      EXPECT_EQ(p.mb(i).mquant, busy[i] ? 32 : 16);
    }
  }
}

TEST(PutPict, UncodedMacroblockCarriesNoQuantiser) {
  // P row: busy no-MC uncoded first macroblock (quantiser 32, sent as a
  // zero vector without the quant flag) | flat coded: quantiser 16 still in
  // force, no quant flag | busy coded: quant flag, 32.
  Picture p(3, 1, P_TYPE);
  p.busy = {1, 0, 1};
  p.inter(0, 0);
  p.inter(1, MB_FORWARD, {0});
  p.inter(2, MB_FORWARD, {4}, 64);
  auto sl = p.code();
  ASSERT_EQ(sl.size(), 1u);
  const auto &m = sl[0].mbs;
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(p.mb(0).mquant, 32);
  EXPECT_EQ(m[0].type, MB_FORWARD);
  EXPECT_EQ(m[0].qcode, -1);
  EXPECT_EQ(m[1].type, MB_FORWARD | MB_PATTERN);
  EXPECT_EQ(m[1].qcode, -1);
  EXPECT_EQ(m[1].first_level, (std::vector<int>{1}));
  EXPECT_EQ(m[2].type, MB_FORWARD | MB_PATTERN | MB_QUANT);
  EXPECT_EQ(m[2].qcode, 16);
  EXPECT_EQ(m[2].cbp, 2);
  EXPECT_EQ(m[2].first_level, (std::vector<int>{2}));
}

TEST(PutPict, ChromaPatternBeyondSixBlocks) {
  // 4:2:2 non-intra macroblock with only block 7 coded: the six-bit pattern
  // is 0, then the two remaining bits 01.
  Picture p(1, 1, P_TYPE, FRAME_PICTURE, CHROMA422);
  p.inter(0, MB_FORWARD, {7});
  auto sl = p.code();
  ASSERT_EQ(sl.size(), 1u);
  ASSERT_EQ(sl[0].mbs.size(), 1u);
  EXPECT_EQ(sl[0].mbs[0].cbp, 1);
  EXPECT_EQ(p.mb(0).cbp, 1);
  EXPECT_EQ(sl[0].mbs[0].first_level, (std::vector<int>{1}));
}

TEST(PutPict, FramePredictionOmitsMotionAndDctType) {
  Picture p(3, 1, P_TYPE);
  p.e->pic.frame_pred_dct = 1;
  p.inter(0, MB_FORWARD, {0});
  p.vec(0, 0, 1, -1);
  p.intra(1);
  p.inter(2, 0);
  auto sl = p.code();
  ASSERT_EQ(sl.size(), 1u);
  ASSERT_EQ(sl[0].mbs.size(), 3u);
  for (const auto &m : sl[0].mbs) {
    EXPECT_EQ(m.motion_type, -1);
    EXPECT_EQ(m.dct_type, -1);
  }
  EXPECT_EQ(sl[0].mbs[0].mv, (std::vector<int>{1, -1}));
  EXPECT_EQ(sl[0].mbs[2].type, MB_FORWARD);
}

TEST(PutPict, SliceVerticalPositionExtension) {
  struct Case {
    int rows;
    bool ext;
  } cases[] = {{176, true}, {175, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.rows);
    Picture p(1, c.rows, I_TYPE);
    for (int k = 0; k < c.rows; k++) p.intra(k);
    auto sl = p.code();
    ASSERT_EQ(sl.size(), static_cast<size_t>(c.rows));
    for (int j = 0; j < c.rows; j++) {
      if (c.ext) {
        EXPECT_EQ(sl[j].code, 1 + j % 128) << j;
        EXPECT_EQ(sl[j].ext, j / 128) << j;
      } else {
        EXPECT_EQ(sl[j].code, 1 + j) << j;
      }
      // Every slice starts afresh: the full DC level again.
      EXPECT_EQ(sl[j].mbs[0].dc[0], 5) << j;
    }
  }
}

TEST(PutPict, Mpeg1RefusesMoreThan175Rows) {
  Picture p(1, 176, I_TYPE);
  p.e->param.mpeg1 = 1;
  for (int k = 0; k < 176; k++) p.intra(k);
  p.plane.assign(16 * 176 * 16, 128);
  try {
    putpict(*p.e, p.plane.data());
    FAIL() << "no error";
  } catch (const quell::FatalError &err) {
    EXPECT_STREQ(err.what(), "vertical_size must not exceed 2800 lines (MPEG-1)");
  }
  EXPECT_EQ(p.e->bits.bitcount(), 0);
}

// ---------------------------------------------------------------- putmvs

TEST(PutMvs, MotionTypesAndPredictors) {
  struct Case {
    const char *name;
    int pict_struct, motion_type, s;
    int mv[2][2];   // vector 0 and 1 of direction s
    int pmv[2][2];  // PMV[0][s], PMV[1][s] before
    int sel[2];
    int dmv[2];
    std::vector<int> written;  // selections, deltas, dmvs in order
    int after[2][2];           // PMV[0][s], PMV[1][s] after
  } cases[] = {
      {"frame/frame",
       FRAME_PICTURE,
       MC_FRAME,
       0,
       {{5, -3}, {9, 9}},
       {{1, 1}, {7, 7}},
       {0, 0},
       {0, 0},
       {4, -4},
       {{5, -3}, {5, -3}}},
      // Vertical components at field scale, arithmetic shifts: (-6 >> 1) -
      // (2 >> 1) = -4, (3 >> 1) - (-3 >> 1) = 1 + 2 = 3.
      {"frame/field",
       FRAME_PICTURE,
       MC_FIELD,
       1,
       {{4, -6}, {-2, 3}},
       {{1, 2}, {0, -3}},
       {1, 0},
       {0, 0},
       {1, 3, -4, 0, -2, 3},
       {{4, -6}, {-2, 3}}},
      {"frame/dual prime",
       FRAME_PICTURE,
       MC_DMV,
       0,
       {{3, 4}, {0, 0}},
       {{1, -1}, {5, 5}},
       {0, 0},
       {1, -1},
       {2, 1, 3, -1},
       {{3, 4}, {3, 4}}},
      {"field/field",
       TOP_FIELD,
       MC_FIELD,
       0,
       {{-2, 5}, {0, 0}},
       {{0, 1}, {3, 3}},
       {1, 0},
       {0, 0},
       {1, -2, 4},
       {{-2, 5}, {-2, 5}}},
      {"field/16x8",
       BOTTOM_FIELD,
       MC_16X8,
       1,
       {{1, 2}, {-3, -4}},
       {{0, 0}, {1, 1}},
       {0, 1},
       {0, 0},
       {0, 1, 2, 1, -4, -5},
       {{1, 2}, {-3, -4}}},
      {"field/dual prime",
       TOP_FIELD,
       MC_DMV,
       0,
       {{2, -3}, {0, 0}},
       {{1, 1}, {0, 0}},
       {0, 0},
       {0, 1},
       {1, 0, -4, 1},
       {{2, -3}, {2, -3}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Encoder e;
    e.pic.pict_struct = c.pict_struct;
    e.bits.initbits();
    macroblock_info mb;
    mb.motion_type = c.motion_type;
    mb.dmvector[0] = c.dmv[0];
    mb.dmvector[1] = c.dmv[1];
    int PMV[2][2][2] = {};
    const int other = 1 - c.s;
    for (int r = 0; r < 2; r++) {
      for (int t = 0; t < 2; t++) {
        mb.vectors[r][c.s][t] = c.mv[r][t];
        PMV[r][c.s][t] = c.pmv[r][t];
        mb.vectors[r][other][t] = 11;  // the other direction is neither read nor changed
        PMV[r][other][t] = 13;
      }
      mb.field_select[r][c.s] = c.sel[r];
    }
    putmvs(e, mb, PMV, c.s, 1, 1);
    e.bits.putbits(1, 1);  // stop bit
    e.bits.alignbits();
    Reader rd{e.bits.bytes()};
    std::vector<int> got;
    const bool frame = c.pict_struct == FRAME_PICTURE;
    auto vec = [&](bool dmv, int k) {
      got.push_back(rd.motion_delta());
      if (dmv) got.push_back(rd.dmv());
      got.push_back(rd.motion_delta());
      if (dmv) got.push_back(rd.dmv());
      (void)k;
    };
    if (c.motion_type == MC_DMV) {
      vec(true, 0);
    } else if (frame && c.motion_type == MC_FRAME) {
      vec(false, 0);
    } else {
      const int n = (frame || c.motion_type == MC_16X8) ? 2 : 1;
      for (int r = 0; r < n; r++) {
        got.push_back(rd.bit());
        vec(false, r);
      }
    }
    // Dual prime writes horizontal, dmv, vertical, dmv.
    EXPECT_EQ(got, c.written);
    EXPECT_EQ(rd.bit(), 1) << "nothing more was written";
    for (int r = 0; r < 2; r++)
      for (int t = 0; t < 2; t++) {
        EXPECT_EQ(PMV[r][c.s][t], c.after[r][t]) << r << t;
        EXPECT_EQ(PMV[r][other][t], 13);
      }
  }
}

TEST(PutPict, UnderflowGuardKeepsThePictureInTime) {
  // Eight intra macroblocks full of large coefficients take far more than
  // the 14331 bits that a buffer of 16384 bits at 400 kbit/s delivers by
  // the first decoding time (7/8 of the buffer, 3225.6 ticks, less a tick).
  // With the larger buffer nothing limits them; with the small one the
  // guard codes them coarser and at last with DC only, and the picture ends
  // in time (a late end would throw). The small reader here reads no intra
  // AC coefficients, so the counts and blocks tell.
  for (int vbv_buffer_size : {112, 1}) {
    SCOPED_TRACE(vbv_buffer_size);
    Picture p(8, 1, I_TYPE);
    p.e->param.vbv_buffer_size = vbv_buffer_size;
    for (int k = 0; k < 8; k++) {
      p.intra(k);
      for (int b = 0; b < 6; b++)
        for (int c = 1; c < 64; c++) p.block(k, b)[c] = static_cast<int16_t>(c & 1 ? 300 : -300);
    }
    Encoder &x = *p.e;
    p.plane.assign(static_cast<size_t>(x.geom.width) * x.geom.height2, 128);
    rc_init_seq(x);
    x.param.avg_act = 1.0;
    rc_init_GOP(x, 2, 2);
    putpict(x, p.plane.data());
    const RateControl &rc = x.rc;
    if (vbv_buffer_size == 112) {
      EXPECT_GT(p.e->bits.bitcount(), 14331);
      EXPECT_EQ(rc.coarse_from, -1);
      EXPECT_EQ(rc.minimal_mbs, 0);
    } else {
      EXPECT_EQ(rc.bits_deadline, 14331);
      EXPECT_LE(p.e->bits.bitcount(), 14331);
      EXPECT_GE(rc.coarse_from, 0);
      EXPECT_GT(rc.minimal_mbs, 0);
      // The last macroblock is coded with DC only.
      EXPECT_EQ(p.mb(7).cbp, 63);
      for (int b = 0; b < 6; b++)
        for (int c = 1; c < 64; c++) ASSERT_EQ(p.block(7, b)[c], 0) << b << " " << c;
    }
  }
}
