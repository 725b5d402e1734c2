// Scalar references of the decoder kernels and their SSE2 versions.
#include "decoder/dsp.h"

#include "common/sse2_avg.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quell::dec {

namespace {

// ---- scalar references ----

template <int XH, int YH, bool AVG, int W>
void pred_c(const uint8_t *s, uint8_t *d, int lx, int lx2, int h) {
  predict_scalar(s, d, lx, lx2, W, h, XH, YH, AVG);
}

inline uint8_t clip255(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

void add_intra_c(const int16_t *b, uint8_t *d, int stride) {
  for (int i = 0; i < 8; ++i, d += stride, b += 8)
    for (int j = 0; j < 8; ++j) d[j] = clip255(b[j] + 128);
}

void add_inter_c(const int16_t *b, uint8_t *d, int stride) {
  for (int i = 0; i < 8; ++i, d += stride, b += 8)
    for (int j = 0; j < 8; ++j) d[j] = clip255(b[j] + d[j]);
}

void saturate_c(int16_t *b) {
  int sum = 0;
  for (int i = 0; i < 64; ++i) {
    int v = b[i];
    if (v > 2047)
      v = 2047;
    else if (v < -2048)
      v = -2048;
    b[i] = int16_t(v);
    sum += v;
  }
  if ((sum & 1) == 0) b[63] ^= 1;
}

void hfilter7x2_c(const uint8_t *s, const int16_t ce[7], const int16_t co[7], uint8_t *o, int n) {
  for (int i = 0; i < n; ++i) {
    int e = 128, d = 128;
    for (int k = 0; k < 7; ++k) {
      e += ce[k] * s[i + k - 3];
      d += co[k] * s[i + k - 3];
    }
    o[2 * i] = clip255(e >> 8);
    o[2 * i + 1] = clip255(d >> 8);
  }
}

// The sixteen prediction cases of one kernel template, in table order.
// clang-format off
void vfilter6_c(const uint8_t *const l[6], const int16_t c[6], uint8_t *o, int w) {
  for (int i = 0; i < w; ++i) {
    int sum = 128;
    for (int k = 0; k < 6; ++k) sum += c[k] * l[k][i];
    o[i] = clip255(sum >> 8);
  }
}

#define QUELL_PRED_TABLE(f)                                                     \
  {{{f<0, 0, false, 8>, f<0, 0, false, 16>}, {f<0, 0, true, 8>, f<0, 0, true, 16>}}, \
   {{f<0, 1, false, 8>, f<0, 1, false, 16>}, {f<0, 1, true, 8>, f<0, 1, true, 16>}}, \
   {{f<1, 0, false, 8>, f<1, 0, false, 16>}, {f<1, 0, true, 8>, f<1, 0, true, 16>}}, \
   {{f<1, 1, false, 8>, f<1, 1, false, 16>}, {f<1, 1, true, 8>, f<1, 1, true, 16>}}}
// clang-format on

const DecoderDsp dsp_c = {
    "c", QUELL_PRED_TABLE(pred_c), add_intra_c, add_inter_c, saturate_c, vfilter6_c, hfilter7x2_c};

#if defined(__SSE2__)

// ---- SSE2: pavgb is exactly (a + b + 1) >> 1; the four-point mean is
// summed in 16 bits, where (a + b + c + d + 2) >> 2 cannot overflow ----

template <int W>
inline __m128i load(const uint8_t *p) {
  if constexpr (W == 16)
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
  else
    return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
}

template <int W>
inline void store(uint8_t *p, __m128i v) {
  if constexpr (W == 16)
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
  else
    _mm_storel_epi64(reinterpret_cast<__m128i *>(p), v);
}

template <int XH, int YH, bool AVG, int W>
void pred_sse2(const uint8_t *s, uint8_t *d, int lx, int lx2, int h) {
  for (int j = 0; j < h; ++j) {
    __m128i p;
    if (XH && YH)
      p = mean4_epu8(load<W>(s), load<W>(s + 1), load<W>(s + lx), load<W>(s + lx + 1));
    else if (XH)
      p = _mm_avg_epu8(load<W>(s), load<W>(s + 1));
    else if (YH)
      p = _mm_avg_epu8(load<W>(s), load<W>(s + lx));
    else
      p = load<W>(s);
    if (AVG) p = _mm_avg_epu8(load<W>(d), p);
    store<W>(d, p);
    s += lx2;
    d += lx2;
  }
}

// Saturating adds keep every int16 sum on the right side of 0..255, and
// packus clips exactly there.
void add_intra_sse2(const int16_t *b, uint8_t *d, int stride) {
  const __m128i bias = _mm_set1_epi16(128);
  for (int i = 0; i < 8; ++i, d += stride, b += 8) {
    __m128i v = _mm_adds_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(b)), bias);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(d), _mm_packus_epi16(v, v));
  }
}

void add_inter_sse2(const int16_t *b, uint8_t *d, int stride) {
  const __m128i z = _mm_setzero_si128();
  for (int i = 0; i < 8; ++i, d += stride, b += 8) {
    __m128i p = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(d)), z);
    __m128i v = _mm_adds_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(b)), p);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(d), _mm_packus_epi16(v, v));
  }
}

// The parity of the sum is the parity of the exclusive or of all values.
void saturate_sse2(int16_t *b) {
  const __m128i hi = _mm_set1_epi16(2047), lo = _mm_set1_epi16(-2048);
  __m128i x = _mm_setzero_si128();
  for (int i = 0; i < 64; i += 8) {
    __m128i *p = reinterpret_cast<__m128i *>(b + i);
    __m128i v = _mm_max_epi16(_mm_min_epi16(_mm_loadu_si128(p), hi), lo);
    _mm_storeu_si128(p, v);
    x = _mm_xor_si128(x, v);
  }
  x = _mm_xor_si128(x, _mm_srli_si128(x, 8));
  x = _mm_xor_si128(x, _mm_srli_si128(x, 4));
  x = _mm_xor_si128(x, _mm_srli_si128(x, 2));
  if ((_mm_cvtsi128_si32(x) & 1) == 0) b[63] ^= 1;
}

// Eight samples at a time: the taps pair up rows for pmaddwd, whose 32-bit
// sums are the reference's exactly; packs and packus then clip to 0..255.
void vfilter6_sse2(const uint8_t *const l[6], const int16_t c[6], uint8_t *o, int w) {
  const __m128i z = _mm_setzero_si128(), round = _mm_set1_epi32(128);
  __m128i taps[3];
  for (int k = 0; k < 3; ++k)
    taps[k] = _mm_set1_epi32(int((uint32_t(uint16_t(c[2 * k + 1])) << 16) | uint16_t(c[2 * k])));
  int i = 0;
  for (; i + 8 <= w; i += 8) {
    __m128i lo = round, hi = round;
    for (int k = 0; k < 3; ++k) {
      __m128i a = _mm_unpacklo_epi8(load<8>(l[2 * k] + i), z);
      __m128i b = _mm_unpacklo_epi8(load<8>(l[2 * k + 1] + i), z);
      lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), taps[k]));
      hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(a, b), taps[k]));
    }
    __m128i v = _mm_packs_epi32(_mm_srai_epi32(lo, 8), _mm_srai_epi32(hi, 8));
    store<8>(o + i, _mm_packus_epi16(v, v));
  }
  if (i < w) {
    const uint8_t *rest[6];
    for (int k = 0; k < 6; ++k) rest[k] = l[k] + i;
    vfilter6_c(rest, c, o + i, w - i);
  }
}

// Seven taps as four pmaddwd pairs (the last pair with a zero tap) over the
// eight samples at s + i + k - 3; the two results interleave into 16 bytes.
inline __m128i taps7(const uint8_t *s, const __m128i t[4]) {
  const __m128i z = _mm_setzero_si128();
  __m128i lo = _mm_set1_epi32(128), hi = lo;
  for (int k = 0; k < 4; ++k) {
    __m128i a = _mm_unpacklo_epi8(load<8>(s + 2 * k - 3), z);
    __m128i b = k < 3 ? _mm_unpacklo_epi8(load<8>(s + 2 * k - 2), z) : z;
    lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), t[k]));
    hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(a, b), t[k]));
  }
  __m128i v = _mm_packs_epi32(_mm_srai_epi32(lo, 8), _mm_srai_epi32(hi, 8));
  return _mm_packus_epi16(v, v);
}

void hfilter7x2_sse2(const uint8_t *s, const int16_t ce[7], const int16_t co[7], uint8_t *o,
                     int n) {
  __m128i te[4], to[4];
  for (int k = 0; k < 4; ++k) {
    const int16_t e1 = k < 3 ? ce[2 * k + 1] : 0, o1 = k < 3 ? co[2 * k + 1] : 0;
    te[k] = _mm_set1_epi32(int((uint32_t(uint16_t(e1)) << 16) | uint16_t(ce[2 * k])));
    to[k] = _mm_set1_epi32(int((uint32_t(uint16_t(o1)) << 16) | uint16_t(co[2 * k])));
  }
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128i e = taps7(s + i, te), d = taps7(s + i, to);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(o + 2 * i), _mm_unpacklo_epi8(e, d));
  }
  if (i < n) hfilter7x2_c(s + i, ce, co, o + 2 * i, n - i);
}

const DecoderDsp dsp_sse2 = {"sse2",         QUELL_PRED_TABLE(pred_sse2),
                             add_intra_sse2, add_inter_sse2,
                             saturate_sse2,  vfilter6_sse2,
                             hfilter7x2_sse2};

#endif

#undef QUELL_PRED_TABLE

}  // namespace

std::vector<const DecoderDsp *> Decoder_Dsp_variants() {
  std::vector<const DecoderDsp *> v{&dsp_c};
#if defined(__SSE2__)
  v.push_back(&dsp_sse2);
#endif
  return v;
}

const DecoderDsp &Decoder_Dsp() {
  static const DecoderDsp *const chosen = Decoder_Dsp_variants().back();
  return *chosen;
}

}  // namespace quell::dec
