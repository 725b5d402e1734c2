// Three-level rate control (group budget, picture target, macroblock
// quantiser from a virtual buffer) and the VBV model behind vbv_delay.
#include "encoder/ratectl.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "encoder/dist.h"
#include "encoder/global.h"
#include "encoder/progress.h"
#include "encoder/qratectl.h"
#include "encoder/quantize.h"

namespace quell::enc {

namespace {

// Extreme bit rates (the checks admit up to 429 Gbit/s) and degenerate
// divisions (a target for a picture type with none left in the group) must
// not turn into undefined conversions or overflowing sums: results saturate
// at +-2^53, far beyond any real bit count, and NaN gives 0.
constexpr double kLimit = 9007199254740992.0;  // 2^53

int64_t trunc_to_int64(double x) {
  if (std::isnan(x)) return 0;
  if (x >= kLimit) return static_cast<int64_t>(kLimit);
  if (x <= -kLimit) return -static_cast<int64_t>(kLimit);
  return static_cast<int64_t>(x);
}

// floor(x + 0.5) as an integer.
int64_t round_half_up(double x) { return trunc_to_int64(std::floor(x + 0.5)); }

int sat_int(int64_t v) {
  if (v > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (v < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return static_cast<int>(v);
}

[[gnu::format(printf, 2, 3)]] void stat(const Encoder &e, const char *fmt, ...) {
  if (!e.io.statfile) return;
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(e.io.statfile, fmt, ap);
  va_end(ap);
}

int non_linear_scale(int64_t m) {
  if (m <= 0) m = 1;
  if (m > 112) m = 112;
  return non_linear_mquant_table[map_non_linear_mquant[m]];
}

}  // namespace

void rc_init_seq(Encoder &e) {
  RateControl &rc = e.rc;
  if (e.param.r == 0)
    e.param.r = sat_int(round_half_up(2.0 * e.param.bit_rate / e.param.frame_rate));
  if (e.param.avg_act == 0.0) e.param.avg_act = 400.0;
  rc.R = 0;
  if (e.param.Xi == 0) e.param.Xi = sat_int(round_half_up(160.0 * e.param.bit_rate / 115.0));
  if (e.param.Xp == 0) e.param.Xp = sat_int(round_half_up(60.0 * e.param.bit_rate / 115.0));
  if (e.param.Xb == 0) e.param.Xb = sat_int(round_half_up(42.0 * e.param.bit_rate / 115.0));
  if (e.param.d0i == 0) e.param.d0i = sat_int(round_half_up(10.0 * e.param.r / 31.0));
  if (e.param.d0p == 0) e.param.d0p = sat_int(round_half_up(10.0 * e.param.r / 31.0));
  if (e.param.d0b == 0) e.param.d0b = sat_int(round_half_up(14.0 * e.param.r / 31.0));

  stat(e, "\nrate control: sequence initialization\n");
  stat(e, " initial global complexity measures (I,P,B): Xi=%d, Xp=%d, Xb=%d\n", e.param.Xi,
       e.param.Xp, e.param.Xb);
  stat(e, " reaction parameter: r=%d\n", e.param.r);
  stat(e, " initial virtual buffer fullness (I,P,B): d0i=%d, d0p=%d, d0b=%d\n", e.param.d0i,
       e.param.d0p, e.param.d0b);
  stat(e, " initial average activity: avg_act=%.1f\n", e.param.avg_act);
}

void rc_init_GOP(Encoder &e, int np, int nb) {
  RateControl &rc = e.rc;
  // With 2:3 pulldown a frame is shown for 2.5 field periods on average, so
  // the group's share of the channel is a quarter larger.
  double frames = 1.0 + np + nb;
  if (e.param.pulldown) frames *= 1.25;
  rc.R += round_half_up(frames * e.param.bit_rate / e.param.frame_rate);
  if (e.param.fieldpic) {
    // The second field of the I frame is coded as a P field.
    rc.Np = 2 * np + 1;
    rc.Nb = 2 * nb;
  } else {
    rc.Np = np;
    rc.Nb = nb;
  }

  stat(e, "\nrate control: new group of pictures (GOP)\n");
  stat(e, " target number of bits for GOP: R=%" PRId64 "\n", rc.R);
  stat(e, " number of P pictures in GOP: Np=%d\n", rc.Np);
  stat(e, " number of B pictures in GOP: Nb=%d\n", rc.Nb);
}

namespace {

double var_from_sums(unsigned s1, unsigned s2) {
  double m = s1 / 64.0;
  return s2 / 64.0 - m * m;
}

}  // namespace

double var_sblk(const uint8_t *p, int lx) {
  unsigned s1 = 0, s2 = 0;
  for (int j = 0; j < 8; j++, p += lx)
    for (int i = 0; i < 8; i++) {
      unsigned v = p[i];
      s1 += v;
      s2 += v * v;
    }
  return var_from_sums(s1, s2);
}

void rc_activities(Encoder &e, const uint8_t *luma_plane) {
  rc_activities_rows(e, luma_plane, 0, e.geom.mb_height2);
}

void rc_activities_rows(Encoder &e, const uint8_t *luma_plane, int row0, int row1) {
  const int w = e.geom.width, w2 = e.geom.width2;
  const uint8_t *base = luma_plane + (e.pic.pict_struct == BOTTOM_FIELD ? w : 0);
  const bool field_too = !e.param.fieldpic && !e.param.prog_seq;
  int k = row0 * e.geom.mb_width;
  for (int j = row0 * 16; j < row1 * 16; j += 16)
    for (int i = 0; i < e.geom.mb_width * 16; i += 16) {
      const uint8_t *p = base + static_cast<ptrdiff_t>(j) * w2 + i;
      // Sub-blocks in pairs: upper, lower, then top field, bottom field;
      // each pair left then right.
      unsigned s1[2], s2[2];
      e.dsp.motion.sblk_sums(p, w2, s1, s2);
      double actj = var_from_sums(s1[0], s2[0]);
      double v;
      if ((v = var_from_sums(s1[1], s2[1])) < actj) actj = v;
      e.dsp.motion.sblk_sums(p + 8 * w2, w2, s1, s2);
      if ((v = var_from_sums(s1[0], s2[0])) < actj) actj = v;
      if ((v = var_from_sums(s1[1], s2[1])) < actj) actj = v;
      if (field_too) {
        e.dsp.motion.sblk_sums(p, 2 * w, s1, s2);
        if ((v = var_from_sums(s1[0], s2[0])) < actj) actj = v;
        if ((v = var_from_sums(s1[1], s2[1])) < actj) actj = v;
        e.dsp.motion.sblk_sums(p + w, 2 * w, s1, s2);
        if ((v = var_from_sums(s1[0], s2[0])) < actj) actj = v;
        if ((v = var_from_sums(s1[1], s2[1])) < actj) actj = v;
      }
      e.stores.mbinfo[k++].activity = actj + 1.0;
    }
}

void rc_init_pict(Encoder &e, const uint8_t *luma_plane) {
  RateControl &rc = e.rc;
  const double R = static_cast<double>(rc.R);
  const double Xi = e.param.Xi, Xp = e.param.Xp, Xb = e.param.Xb;
  double T;
  switch (e.pic.pict_type) {
    case I_TYPE:
      T = R / (1.0 + rc.Np * Xp / Xi + rc.Nb * Xb / (1.4 * Xi));
      rc.d = e.param.d0i;
      break;
    case P_TYPE:
      T = R / (rc.Np + rc.Nb * Xb / (1.4 * Xp));
      rc.d = e.param.d0p;
      break;
    default:
      T = R / (rc.Nb + 1.4 * rc.Np * Xp / Xb);
      rc.d = e.param.d0b;
      break;
  }
  rc.T = round_half_up(T);
  const int64_t Tmin = round_half_up(e.param.bit_rate / (8.0 * e.param.frame_rate));
  if (rc.T < Tmin) rc.T = Tmin;

  rc.S = e.bits.bitcount();
  rc.Q = 0;

  // The quality mode's plan measured this picture's activities already.
  if (!e.param.quality && !rc.activities_measured) rc_activities(e, luma_plane);
  rc.activities_measured = false;
  rc.actsum = 0.0;

  stat(e, "\nrate control: start of picture\n");
  stat(e, " target number of bits: T=%" PRId64 "\n", rc.T);
}

namespace {

// Fewest bits of a macroblock of a picture of type t. I: DC only, with
// type, dct_type and per block a DC size, its difference and the end of
// block (up to about 14 bits a block). P and B: skipped where the slice
// allows it, the escapes of long address increments included.
int minimal_mb_bits(int t, int block_count) { return t == I_TYPE ? 8 + 16 * block_count : 4; }

// Fewest bits of the first or last macroblock of a slice, which cannot be
// skipped: in P and B pictures its header and the vectors it takes, which
// may have to return to zero from any prediction: up to 19 bits a
// component, two a vector, two vectors a direction with field prediction.
int slice_end_mb_bits(int t, int block_count) {
  switch (t) {
    case I_TYPE:
      return minimal_mb_bits(t, block_count);
    case P_TYPE:
      return 16 + 4 * 19 + 2;
    default:
      return 16 + 8 * 19 + 4;
  }
}

// A slice header with its alignment and position extension.
constexpr int kSliceHeaderBits = 48;

// rc_reserve_bits(k) given the minimal bits of macroblocks k onwards.
int64_t rc_reserve_bits_from(const Encoder &e, int k, int64_t macroblock_bits) {
  const int w = e.geom.mb_width, t = e.pic.pict_type;
  const int later_rows = e.geom.mb_height2 - 1 - k / w;
  // Slice ends from k on: the current row's last (and its first, when k
  // starts the row), and both of every later row.
  const int per_row = w == 1 ? 1 : 2;
  const int ends = per_row * later_rows + (k % w == 0 ? per_row : 1);
  const int extra =
      slice_end_mb_bits(t, e.geom.block_count) - minimal_mb_bits(t, e.geom.block_count);
  // Final alignment; the later slices' headers.
  return 8 + macroblock_bits + int64_t{later_rows} * kSliceHeaderBits + int64_t{ends} * extra;
}

}  // namespace

int rc_minimal_mb_bits(const Encoder &e) {
  return minimal_mb_bits(e.pic.pict_type, e.geom.block_count);
}

int64_t rc_reserve_bits(const Encoder &e, int k) {
  const int n = e.geom.mb_width * e.geom.mb_height2;
  if (k >= n) return 8;
  int64_t bits = 0;
  for (int j = k; j < n; j++) bits += rc_minimal_mb_bits(e);
  return rc_reserve_bits_from(e, k, bits);
}

int rc_coarsest_mquant(const Encoder &e) { return e.pic.q_scale_type ? 112 : 62; }

bool rc_guard_pace_too_fast(const Encoder &e, int k, int64_t now) {
  const RateControl &rc = e.rc;
  if (k == 0 || rc.bits_limit == std::numeric_limits<int64_t>::max()) return false;
  const int n = e.geom.mb_width * e.geom.mb_height2;
  if (k < n / 8) return false;
  const double pace = static_cast<double>(now - rc.mb_bits_start) / k * (n - k);
  return !(pace <= static_cast<double>(rc.bits_limit - now - rc.reserve[k]));
}

MbCoding rc_guard_start_mb(Encoder &e, int k) {
  RateControl &rc = e.rc;
  if (rc.coarse_from >= 0) return MbCoding::coarsest;
  if (!rc_guard_pace_too_fast(e, k, e.bits.bitcount())) return MbCoding::normal;
  rc.guard_scale = std::min(rc.guard_scale * 1.1, 112.0);
  if (rc.eased_from < 0) rc.eased_from = k;
  return MbCoding::normal;
}

namespace {

// The variable-rate quantiser as an mquant of the picture's scale.
int vbr_mquant(const Encoder &e) {
  const int code = e.param.vbr_quantiser;
  return e.pic.q_scale_type ? non_linear_mquant_table[code] : 2 * code;
}

}  // namespace

int rc_start_mb(Encoder &e) {
  RateControl &rc = e.rc;
  const int n = e.geom.mb_width * e.geom.mb_height2;
  rc.mb_bits_start = e.bits.bitcount();
  rc.coarse_from = rc.eased_from = -1;
  rc.guard_scale = 1;
  rc.minimal_mbs = 0;
  rc.prediction_changed = false;
  // rc_reserve_bits for every k, from a running sum of the macroblocks.
  rc.reserve.assign(n + 1, 8);
  int64_t tail = 0;
  for (int k = n - 1; k >= 0; k--) {
    tail += rc_minimal_mb_bits(e);
    rc.reserve[k] = rc_reserve_bits_from(e, k, tail);
  }
  if (e.param.vbr_quantiser && !e.param.quality) return rc.prev_mquant = vbr_mquant(e);
  int mquant;
  if (e.param.quality) {
    mquant = e.quality.mb_qscale[0];
  } else if (e.pic.q_scale_type) {
    mquant = non_linear_scale(round_half_up(62.0 * rc.d / e.param.r));
  } else {
    int64_t m = round_half_up(31.0 * rc.d / e.param.r);
    mquant = m <= 0 ? 2 : m > 31 ? 62 : static_cast<int>(2 * m);
    rc.prev_mquant = mquant;
  }
  // Once the group has spent its budget and the virtual buffer already asks
  // for the coarsest quantiser, the quantiser can no longer bring the rate
  // back: the guard then holds the picture to its target, so that the
  // stream repays what it took from the buffer instead of running it empty.
  if (mquant == rc_coarsest_mquant(e) && rc.bits_limit != std::numeric_limits<int64_t>::max())
    rc.bits_limit = std::min(rc.bits_limit, rc.S + rc.T);
  return mquant;
}

namespace {

// The reference quantiser of macroblock j from the virtual buffer's Qj
// and the activity, with the hysteresis of coarse quantisers.
int tm5_mquant(Encoder &e, double Qj, double actj) {
  RateControl &rc = e.rc;
  const double N = (2.0 * actj + e.param.avg_act) / (actj + 2.0 * e.param.avg_act);

  int mquant;
  if (e.pic.q_scale_type) {
    mquant = non_linear_scale(round_half_up(2.0 * Qj * N));
  } else {
    int64_t m = round_half_up(Qj * N);
    if (m <= 0) {
      mquant = 2;
    } else {
      mquant = m > 31 ? 62 : static_cast<int>(2 * m);
      // Small changes of a coarse quantiser are not worth their bits.
      if (mquant >= 8 && std::abs(mquant - rc.prev_mquant) <= 4) mquant = rc.prev_mquant;
    }
    rc.prev_mquant = mquant;
  }
  return mquant;
}

}  // namespace

int rc_quality_mquant(const Encoder &e, int j) {
  return qrc_to_scale(e.quality.mb_qscale[j] * e.rc.guard_scale * qrc_feedback(e, j),
                      e.pic.q_scale_type);
}

int rc_calc_mquant(Encoder &e, int j) {
  RateControl &rc = e.rc;
  const int n = e.geom.mb_width * e.geom.mb_height2;
  const int64_t dj = rc.d + (e.bits.bitcount() - rc.S) - j * (rc.T / n);
  const double Qj = dj * 31.0 / e.param.r;
  const double actj = e.stores.mbinfo[j].activity;
  rc.actsum += actj;
  if (e.param.quality) {
    const int m = rc_quality_mquant(e, j);
    rc.Q += m;
    return m;
  }
  int mquant = e.param.vbr_quantiser ? vbr_mquant(e) : tm5_mquant(e, Qj, actj);
  if (rc.guard_scale != 1.0) mquant = qrc_to_scale(mquant * rc.guard_scale, e.pic.q_scale_type);
  rc.Q += mquant;
  return mquant;
}

void rc_update_pict(Encoder &e) {
  RateControl &rc = e.rc;
  const int n = e.geom.mb_width * e.geom.mb_height2;
  rc.S = e.bits.bitcount() - rc.S;
  rc.R -= rc.S;
  const int X = sat_int(round_half_up(static_cast<double>(rc.S) * rc.Q / (2.0 * n)));
  rc.d += rc.S - rc.T;
  e.param.avg_act = rc.actsum / n;

  switch (e.pic.pict_type) {
    case I_TYPE:
      e.param.Xi = X;
      e.param.d0i = sat_int(rc.d);
      break;
    case P_TYPE:
      e.param.Xp = X;
      e.param.d0p = sat_int(rc.d);
      rc.Np--;
      break;
    default:
      e.param.Xb = X;
      e.param.d0b = sat_int(rc.d);
      rc.Nb--;
      break;
  }

  stat(e, "\nrate control: end of picture\n");
  stat(e, " actual number of bits: S=%" PRId64 "\n", rc.S);
  stat(e, " average quantization parameter Q=%.1f\n", static_cast<double>(rc.Q) / n);
  stat(e, " remaining number of bits in GOP: R=%" PRId64 "\n", rc.R);
  stat(e, " global complexity measures (I,P,B): Xi=%d, Xp=%d, Xb=%d\n", e.param.Xi, e.param.Xp,
       e.param.Xb);
  stat(e, " virtual buffer fullness (I,P,B): d0i=%d, d0p=%d, d0b=%d\n", e.param.d0i, e.param.d0p,
       e.param.d0b);
  stat(e, " remaining number of P pictures in GOP: Np=%d\n", rc.Np);
  stat(e, " remaining number of B pictures in GOP: Nb=%d\n", rc.Nb);
  stat(e, " average activity: avg_act=%.1f\n", e.param.avg_act);
  if (rc.eased_from >= 0)
    stat(e, " underflow guard: quantisers raised from macroblock %d, by %.2f at the end\n",
         rc.eased_from, rc.guard_scale);
  if (rc.coarse_from >= 0 || rc.minimal_mbs > 0)
    stat(e,
         " underflow guard: coarsest quantiser from macroblock %d, fewest bits in %d macroblocks\n",
         rc.coarse_from, rc.minimal_mbs);
}

namespace {

// Longest vbv_delay in ticks that truncates below 0xFFFF, the value that
// means "not given".
constexpr double kMaxDelay = 65534.5;

// Bits delivered one tick before decoding time t: a decoder that reads the
// truncated vbv_delay may remove the picture up to a tick early.
int64_t latest_end_bits(double bit_rate, double t) {
  return trunc_to_int64(std::floor((t - 1.0) * bit_rate / 90000.0));
}

// Zero bytes go after the previous picture, before the headers held since
// its end, and are removed with it.
void stuff_after_previous_picture(Encoder &e, double previous_decoding_time) {
  RateControl &rc = e.rc;
  const int64_t held_bits = e.bits.bitcount() - rc.bitcnt_EOP;
  const int64_t bytes = vbv_stuffing_bytes(e.param.bit_rate, e.param.vbv_buffer_size * 16384.0,
                                           rc.decoding_time, rc.bitcnt_EOP, held_bits);
  if (bytes > 0 && !e.param.low_delay &&
      rc.bitcnt_EOP + 8 * bytes > latest_end_bits(e.param.bit_rate, previous_decoding_time))
    error(
        "vbv_buffer_size too small for bit_rate: the buffer cannot hold the bits of one "
        "picture period");
  e.bits.release(bytes);
  rc.stuffing = bytes;
  if (bytes == 0) return;
  rc.stuffed = true;
  rc.bitcnt_EOP += 8 * bytes;
  rc.S += 8 * bytes;  // the picture's own bits start after the stuffing
  rc.R -= 8 * bytes;  // the stuffing took channel bits of the group
  stat(e, " stuffing after the previous picture: %" PRId64 " bytes\n", bytes);
}

// Latest end of the current picture that still lets the pictures up to the
// next group's I picture, all coded with the fewest bits, arrive in time.
int64_t room_for_next_intra(const Encoder &e) {
  const RateControl &rc = e.rc;
  const int rows = e.geom.mb_height2, mbs = e.geom.mb_width * rows, bc = e.geom.block_count;
  const int64_t intra_bits =
      1024 + int64_t{rows} * kSliceHeaderBits + int64_t{mbs} * minimal_mb_bits(I_TYPE, bc);
  const int64_t skipped_bits =
      256 + int64_t{rows} * (kSliceHeaderBits + 2 * slice_end_mb_bits(B_TYPE, bc)) +
      int64_t{mbs} * minimal_mb_bits(B_TYPE, bc);
  const int between = std::max(0, rc.Np + rc.Nb - (e.pic.pict_type == I_TYPE ? 0 : 1));
  const double period = e.pic.pict_struct == FRAME_PICTURE ? 90000.0 / e.param.frame_rate
                                                           : 45000.0 / e.param.frame_rate;
  const double t_intra = rc.decoding_time + (between + 1) * period;
  // A variable rate delivers at most bit_rate from this picture's deadline on.
  const int64_t by_intra = e.param.vbr_quantiser
                               ? rc.bits_deadline + trunc_to_int64((t_intra - rc.decoding_time) *
                                                                   e.param.bit_rate / 90000.0)
                               : latest_end_bits(e.param.bit_rate, t_intra);
  return by_intra - intra_bits - between * skipped_bits;
}

double vbv_buffer_bits(const Encoder &e) { return e.param.vbv_buffer_size * 16384.0; }

// Variable rate: no vbv_delay and no stuffing; the first picture is
// decoded once the buffer is full, as quellprobe assumes.
void vbr_picture_timing(Encoder &e, double pd) {
  RateControl &rc = e.rc;
  if (rc.decoding_time == 0.0) pd = vbv_buffer_bits(e) * 90000.0 / e.param.bit_rate;
  rc.decoding_time += pd;
  if (e.bits.holding()) e.bits.release(0);
  e.pic.vbv_delay = 0xFFFF;
  stat(e, "\nvbv_delay=65535 (variable rate, decoding_time=%.2f)\n", rc.decoding_time);
  if (e.param.low_delay) {
    rc.bits_deadline = rc.bits_limit = std::numeric_limits<int64_t>::max();
    return;
  }
  // A decoder may remove the picture up to a tick early.
  const double arrived =
      vbr_arrived_bits(e.param.bit_rate, vbv_buffer_bits(e), rc, rc.decoding_time - 1.0);
  rc.bits_deadline = trunc_to_int64(std::floor(arrived));
  rc.bits_limit = std::min(rc.bits_deadline, room_for_next_intra(e));
}

void write_vbv_delay(Encoder &e) {
  RateControl &rc = e.rc;
  const int64_t bitcount = e.bits.bitcount();
  const int64_t delay =
      trunc_to_int64(rc.decoding_time - static_cast<double>(bitcount) * 90000.0 / e.param.bit_rate);

  stat(e,
       "\nvbv_delay=%" PRId64 " (bitcount=%" PRId64 ", decoding_time=%.2f, bitcnt_EOP=%" PRId64
       ")\n",
       delay, bitcount, rc.decoding_time, rc.bitcnt_EOP);

  if (delay < 0 || delay > 65535) progress_break();
  if (delay < 0) {
    std::fprintf(stderr, "vbv_delay underflow: %" PRId64 "\n", delay);
    e.pic.vbv_delay = 0;
  } else if (delay > 65535) {
    std::fprintf(stderr, "vbv_delay overflow: %" PRId64 "\n", delay);
    e.pic.vbv_delay = 65535;
  } else {
    e.pic.vbv_delay = static_cast<int>(delay);
  }
}

}  // namespace

int64_t vbv_stuffing_bytes(double bit_rate, double buffer_bits, double t_next, int64_t eop,
                           int64_t held_bits) {
  const double t_eop = static_cast<double>(eop) * 90000.0 / bit_rate;
  const double buffer_ticks = buffer_bits * 90000.0 / bit_rate;
  // Ticks of data beyond the buffer size, and beyond what a vbv_delay can say.
  const double over_buffer = (t_next - t_eop) - buffer_ticks;
  const double over_delay =
      t_next - static_cast<double>(eop + held_bits) * 90000.0 / bit_rate - kMaxDelay;
  const double over = std::max(over_buffer, over_delay);
  if (!(over > 0.0)) return 0;
  // One byte more than the rounded need: the margin keeps the buffer below
  // its size whatever the rounding of the tick arithmetic.
  return trunc_to_int64(std::ceil(over * bit_rate / 90000.0 / 8.0)) + 1;
}

void calc_vbv_delay(Encoder &e) {
  RateControl &rc = e.rc;
  const double F = e.param.frame_rate;
  const double h = 90000.0 / (2.0 * F);  // one field period
  // Display time of this frame, from its own flags (they change from frame
  // to frame with 2:3 pulldown).
  auto frame_display_time = [&]() {
    if (e.param.prog_seq) {
      if (!e.pic.repeatfirst) return 90000.0 / F;
      return e.pic.topfirst ? 270000.0 / F : 180000.0 / F;
    }
    return e.pic.repeatfirst && !e.param.fieldpic ? 270000.0 / (2.0 * F) : 180000.0 / (2.0 * F);
  };

  double pd;
  if (e.pic.pict_struct == FRAME_PICTURE) {
    // The next picture is decoded once the frame that goes on show now has
    // been shown: a B frame itself, or the reference before an I/P frame.
    pd = rc.next_delay;
    const double shown = frame_display_time();
    if (e.pic.pict_type == B_TYPE) {
      rc.next_delay = shown;
    } else {
      rc.next_delay = rc.decoding_time == 0.0 ? shown : rc.next_ip_delay;
      rc.next_ip_delay = shown;
    }
  } else if (e.pic.pict_type == B_TYPE) {
    pd = e.param.fieldpic && !e.param.prog_seq ? h : frame_display_time();
  } else {
    const bool first_field = (e.pic.pict_struct == TOP_FIELD) == (e.param.topfirst == 1);
    if (first_field) {
      pd = h;
    } else {
      // The two fields of a reference frame together take its display time.
      pd = rc.next_ip_delay - h;
      rc.next_ip_delay = frame_display_time();
    }
  }

  rc.display_ticks += e.pic.pict_struct == FRAME_PICTURE ? frame_display_time() : h;

  if (e.param.vbr_quantiser) {
    if (rc.decoding_time == 0.0 && e.param.fieldpic)
      rc.next_ip_delay = static_cast<int>(90000.0 / F + 0.5);
    vbr_picture_timing(e, pd);
    return;
  }
  if (rc.decoding_time == 0.0) {
    // First picture: the decoder waits until 7/8 of the buffer is full, or
    // as long as a vbv_delay can say.
    pd = 90000.0 * (7.0 / 8.0 * e.param.vbv_buffer_size * 16384.0) / e.param.bit_rate;
    const double longest = e.bits.bitcount() * 90000.0 / e.param.bit_rate + kMaxDelay;
    if (pd > longest) pd = longest;
    if (e.param.fieldpic) rc.next_ip_delay = static_cast<int>(90000.0 / F + 0.5);
  }

  const double previous_decoding_time = rc.decoding_time;
  rc.decoding_time += pd;
  if (e.bits.holding()) stuff_after_previous_picture(e, previous_decoding_time);

  const double t_EOP = static_cast<double>(rc.bitcnt_EOP) * 90000.0 / e.param.bit_rate;
  if (!e.param.low_delay && previous_decoding_time < t_EOP) {
    progress_break();
    std::fprintf(stderr, "vbv_delay underflow! (decoding_time=%.1f, t_EOP=%.1f\n)",
                 previous_decoding_time, t_EOP);
  }
  if (rc.decoding_time - t_EOP > e.param.vbv_buffer_size * 16384.0 * 90000.0 / e.param.bit_rate) {
    progress_break();
    std::fprintf(stderr, "vbv_delay overflow!\n");
  }

  write_vbv_delay(e);
  if (e.param.low_delay) {
    rc.bits_deadline = rc.bits_limit = std::numeric_limits<int64_t>::max();
  } else {
    rc.bits_deadline = latest_end_bits(e.param.bit_rate, rc.decoding_time);
    rc.bits_limit = std::min(rc.bits_deadline, room_for_next_intra(e));
  }
}

double vbr_arrived_bits(double bit_rate, double buffer_bits, const RateControl &rc, double t) {
  const double more = std::min(bit_rate * (t - rc.vbr_time) / 90000.0, buffer_bits - rc.vbr_after);
  return rc.vbr_arrived + std::max(0.0, more);
}

void vbv_end_of_picture(Encoder &e) {
  e.rc.bitcnt_EOP = (e.bits.bitcount() + 7) & ~int64_t{7};
  if (e.param.vbr_quantiser) {
    // The buffer's state once this picture has been removed.
    RateControl &rc = e.rc;
    const double arrived =
        vbr_arrived_bits(e.param.bit_rate, vbv_buffer_bits(e), rc, rc.decoding_time);
    rc.vbr_after = arrived - static_cast<double>(rc.bitcnt_EOP);
    rc.vbr_arrived = arrived;
    rc.vbr_time = rc.decoding_time;
  }
  if (!e.param.low_delay && e.rc.bitcnt_EOP > e.rc.bits_deadline)
    error(
        "bit rate too low: a picture needs more bits than the VBV buffer delivers by its "
        "decoding time, even at the coarsest coding");
  // Held until the next picture's decoding time says how much stuffing
  // goes between this picture and the headers after it.
  e.bits.hold();
}

void vbv_end_of_sequence(Encoder &e) {
  RateControl &rc = e.rc;
  int64_t bytes = 0;
  if (rc.stuffed && e.bits.holding()) {
    const double R = e.param.bit_rate;
    const int64_t held_bits = e.bits.bitcount() - rc.bitcnt_EOP;
    const int64_t channel_bits = trunc_to_int64(rc.display_ticks * R / 90000.0);
    const int64_t end = std::min(channel_bits - held_bits, latest_end_bits(R, rc.decoding_time));
    bytes = std::max<int64_t>(0, (end - rc.bitcnt_EOP) / 8);
  }
  e.bits.release(bytes);
  if (bytes > 0) stat(e, "\nstuffing after the last picture: %" PRId64 " bytes\n", bytes);
}

}  // namespace quell::enc
