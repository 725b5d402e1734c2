// Forward quantisation is the encoder's own choice (rounding for intra AC, a
// dead zone for non-intra); inverse quantisation follows the reconstruction
// rules a decoder applies, so encoder and decoder references stay in step.
#include "encoder/quantize.h"

#include <cstdlib>

namespace quell::enc {

namespace {

// Largest level the stream can carry: MPEG-1 escapes hold 8 bits plus sign,
// MPEG-2 escapes 12-bit signed values.
inline int level_limit(const Encoder &e) { return e.mpeg1 ? 255 : 2047; }

inline int clip_coef(int64_t v) {
  if (v < -2048) return -2048;
  if (v > 2047) return 2047;
  return static_cast<int>(v);
}

// Sum of the block even: toggle the last coefficient's least significant
// bit (odd moves toward minus infinity, even toward plus infinity).
inline void mismatch_control(int sum, int16_t *dst) {
  if ((sum & 1) == 0) dst[63] = static_cast<int16_t>(dst[63] ^ 1);
}

}  // namespace

int quant_intra(const Encoder &e, const int16_t *src, int16_t *dst, int dc_prec,
                const uint8_t *quant_mat, int mquant) {
  const int limit = level_limit(e);

  // DC: round to nearest, halves away from zero; range is checked when coded.
  int d = 8 >> dc_prec;
  int x = src[0];
  dst[0] = static_cast<int16_t>(x >= 0 ? (x + (d >> 1)) / d : -((-x + (d >> 1)) / d));

  const int round = (3 * mquant + 2) >> 2;
  const int step = 2 * mquant;
  for (int i = 1; i < 64; i++) {
    x = src[i];
    int w = quant_mat[i];
    int y = (32 * std::abs(x) + (w >> 1)) / w;
    y = (y + round) / step;
    if (y > limit) y = limit;
    dst[i] = static_cast<int16_t>(x >= 0 ? y : -y);
  }
  return 1;
}

int quant_non_intra(const Encoder &e, const int16_t *src, int16_t *dst, const uint8_t *quant_mat,
                    int mquant) {
  const int limit = level_limit(e);
  const int step = 2 * mquant;
  int nzflag = 0;
  for (int i = 0; i < 64; i++) {
    int x = src[i];
    int w = quant_mat[i];
    int y = (32 * std::abs(x) + (w >> 1)) / w;
    y /= step;
    if (y > limit) y = limit;
    nzflag |= y;
    dst[i] = static_cast<int16_t>(x >= 0 ? y : -y);
  }
  return nzflag != 0;
}

void iquant_intra(const Encoder &e, const int16_t *src, int16_t *dst, int dc_prec,
                  const uint8_t *quant_mat, int mquant) {
  int sum = dst[0] = static_cast<int16_t>(src[0] * (1 << (3 - dc_prec)));

  if (e.mpeg1) {
    for (int i = 1; i < 64; i++) {
      int64_t v = static_cast<int64_t>(src[i]) * quant_mat[i] * mquant / 16;
      // oddification toward zero
      if ((v & 1) == 0 && v != 0) v += v > 0 ? -1 : 1;
      dst[i] = static_cast<int16_t>(clip_coef(v));
    }
    return;
  }

  for (int i = 1; i < 64; i++) {
    int v = clip_coef(static_cast<int64_t>(src[i]) * quant_mat[i] * mquant / 16);
    sum += v;
    dst[i] = static_cast<int16_t>(v);
  }
  mismatch_control(sum, dst);
}

void iquant_non_intra(const Encoder &e, const int16_t *src, int16_t *dst, const uint8_t *quant_mat,
                      int mquant) {
  if (e.mpeg1) {
    for (int i = 0; i < 64; i++) {
      int x = src[i];
      if (x == 0) {
        dst[i] = 0;
        continue;
      }
      int64_t v = (2 * static_cast<int64_t>(x) + (x > 0 ? 1 : -1)) * quant_mat[i] * mquant / 32;
      // oddification toward zero (a product that truncates to 0 stays 0)
      if ((v & 1) == 0 && v != 0) v += v > 0 ? -1 : 1;
      dst[i] = static_cast<int16_t>(clip_coef(v));
    }
    return;
  }

  int sum = 0;
  for (int i = 0; i < 64; i++) {
    int x = src[i];
    int v = 0;
    if (x != 0)
      v = clip_coef((2 * static_cast<int64_t>(x) + (x > 0 ? 1 : -1)) * quant_mat[i] * mquant / 32);
    sum += v;
    dst[i] = static_cast<int16_t>(v);
  }
  mismatch_control(sum, dst);
}

}  // namespace quell::enc
