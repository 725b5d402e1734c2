// Integer 8x8 inverse DCT (separable, rows then columns), scaled so that the
// row pass keeps three extra bits and the column pass removes them. Both
// programs run exactly this code, so their reconstructions agree bit for bit.
#include "common/idct.h"

#if QUELL_HAVE_X86_SIMD
#include "common/x86/idct.h"
#endif

namespace quell {

namespace {

constexpr int W1 = 2841;  // 2048 * sqrt(2) * cos(1 * pi / 16)
constexpr int W2 = 2676;  // 2048 * sqrt(2) * cos(2 * pi / 16)
constexpr int W3 = 2408;  // 2048 * sqrt(2) * cos(3 * pi / 16)
constexpr int W5 = 1609;  // 2048 * sqrt(2) * cos(5 * pi / 16)
constexpr int W6 = 1108;  // 2048 * sqrt(2) * cos(6 * pi / 16)
constexpr int W7 = 565;   // 2048 * sqrt(2) * cos(7 * pi / 16)

// Output clipping to -256 .. 255 for the values -512 .. 511.
struct ClipTable {
  int16_t v[1024];
  constexpr ClipTable() : v() {
    for (int i = -512; i < 512; i++)
      v[i + 512] = static_cast<int16_t>(i < -256 ? -256 : i > 255 ? 255 : i);
  }
};
constexpr ClipTable iclip;

// Output clipping. Ordinary blocks stay within the table; extreme
// coefficient combinations from a damaged stream are clamped first so the
// table is never read outside its bounds.
inline int16_t clip_out(int v) {
  if (v < -512) v = -512;
  if (v > 511) v = 511;
  return iclip.v[v + 512];
}

// Row results live in the 16-bit block. A hostile row can exceed that range;
// it saturates rather than wrapping around.
inline int16_t sat16(int v) {
  return static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}

// 181 * (a +/- b) can exceed 32 bits, even for some blocks of 12-bit
// coefficients; the shifted result always fits. Wherever the 32-bit product
// fits this is the same integer.
inline int mul181(int s) { return static_cast<int>((181 * static_cast<int64_t>(s) + 128) >> 8); }

inline void idctrow(int16_t *blk) {
  int x0, x1, x2, x3, x4, x5, x6, x7, x8;

  if (!((x1 = blk[4] * 2048) | (x2 = blk[6]) | (x3 = blk[2]) | (x4 = blk[1]) | (x5 = blk[7]) |
        (x6 = blk[5]) | (x7 = blk[3]))) {
    int16_t dc = sat16(blk[0] * 8);
    for (int k = 0; k < 8; k++) blk[k] = dc;
    return;
  }

  x0 = blk[0] * 2048 + 128;

  // first stage
  x8 = W7 * (x4 + x5);
  x4 = x8 + (W1 - W7) * x4;
  x5 = x8 - (W1 + W7) * x5;
  x8 = W3 * (x6 + x7);
  x6 = x8 - (W3 - W5) * x6;
  x7 = x8 - (W3 + W5) * x7;

  // second stage
  x8 = x0 + x1;
  x0 -= x1;
  x1 = W6 * (x3 + x2);
  x2 = x1 - (W2 + W6) * x2;
  x3 = x1 + (W2 - W6) * x3;
  x1 = x4 + x6;
  x4 -= x6;
  x6 = x5 + x7;
  x5 -= x7;

  // third stage
  x7 = x8 + x3;
  x8 -= x3;
  x3 = x0 + x2;
  x0 -= x2;
  x2 = mul181(x4 + x5);
  x4 = mul181(x4 - x5);

  // fourth stage
  blk[0] = sat16((x7 + x1) >> 8);
  blk[1] = sat16((x3 + x2) >> 8);
  blk[2] = sat16((x0 + x4) >> 8);
  blk[3] = sat16((x8 + x6) >> 8);
  blk[4] = sat16((x8 - x6) >> 8);
  blk[5] = sat16((x0 - x4) >> 8);
  blk[6] = sat16((x3 - x2) >> 8);
  blk[7] = sat16((x7 - x1) >> 8);
}

inline void idctcol(int16_t *blk) {
  int x0, x1, x2, x3, x4, x5, x6, x7, x8;

  if (!((x1 = blk[8 * 4] * 256) | (x2 = blk[8 * 6]) | (x3 = blk[8 * 2]) | (x4 = blk[8 * 1]) |
        (x5 = blk[8 * 7]) | (x6 = blk[8 * 5]) | (x7 = blk[8 * 3]))) {
    int16_t v = clip_out((blk[8 * 0] + 32) >> 6);
    for (int k = 0; k < 8; k++) blk[8 * k] = v;
    return;
  }

  x0 = blk[8 * 0] * 256 + 8192;

  // first stage
  x8 = W7 * (x4 + x5) + 4;
  x4 = (x8 + (W1 - W7) * x4) >> 3;
  x5 = (x8 - (W1 + W7) * x5) >> 3;
  x8 = W3 * (x6 + x7) + 4;
  x6 = (x8 - (W3 - W5) * x6) >> 3;
  x7 = (x8 - (W3 + W5) * x7) >> 3;

  // second stage
  x8 = x0 + x1;
  x0 -= x1;
  x1 = W6 * (x3 + x2) + 4;
  x2 = (x1 - (W2 + W6) * x2) >> 3;
  x3 = (x1 + (W2 - W6) * x3) >> 3;
  x1 = x4 + x6;
  x4 -= x6;
  x6 = x5 + x7;
  x5 -= x7;

  // third stage
  x7 = x8 + x3;
  x8 -= x3;
  x3 = x0 + x2;
  x0 -= x2;
  x2 = mul181(x4 + x5);
  x4 = mul181(x4 - x5);

  // fourth stage
  blk[8 * 0] = clip_out((x7 + x1) >> 14);
  blk[8 * 1] = clip_out((x3 + x2) >> 14);
  blk[8 * 2] = clip_out((x0 + x4) >> 14);
  blk[8 * 3] = clip_out((x8 + x6) >> 14);
  blk[8 * 4] = clip_out((x8 - x6) >> 14);
  blk[8 * 5] = clip_out((x0 - x4) >> 14);
  blk[8 * 6] = clip_out((x3 - x2) >> 14);
  blk[8 * 7] = clip_out((x7 - x1) >> 14);
}

}  // namespace

void Fast_IDCT_c(int16_t *block) {
  for (int i = 0; i < 8; i++) idctrow(block + 8 * i);
  for (int i = 0; i < 8; i++) idctcol(block + i);
}

void idct_dsp_init(IdctDsp &dsp, unsigned cpu_flags) {
  dsp.idct = Fast_IDCT_c;
#if QUELL_HAVE_X86_SIMD
  idct_dsp_init_x86(dsp, cpu_flags);
#else
  (void)cpu_flags;
#endif
}

}  // namespace quell
