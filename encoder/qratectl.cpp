#include "encoder/qratectl.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "common/mquant.h"
#include "encoder/global.h"
#include "encoder/ratectl.h"

namespace quell::enc {

namespace {

// Quantiser of each picture type relative to P: I pictures, which every
// later picture of the group predicts from, a little finer; B pictures,
// which nothing predicts from, coarser.
double type_factor(int pict_type) {
  switch (pict_type) {
    case I_TYPE:
      return 0.85;
    case P_TYPE:
      return 1.0;
    default:
      return 1.2;
  }
}

// Picture to picture, the base quantiser moves by at most this factor
// (except at an I picture, which follows the group's budget at once).
constexpr double kMaxStep = 1.25;

// The budget's quantiser q after base: at most kMaxStep away; but in a
// group whose start was guessed, halfway (geometrically) where it is more
// than twice as far, so that a wrong start is left in a few pictures.
double steady(double q, double base, bool guessed) {
  if (guessed && (q > 2 * base || q < base / 2)) return std::sqrt(q * base);
  return std::clamp(q, base / kMaxStep, base * kMaxStep);
}

int type_index(int pict_type) { return pict_type == I_TYPE ? 0 : pict_type == P_TYPE ? 1 : 2; }

int coarsest(int q_scale_type) { return q_scale_type ? 112 : 62; }

}  // namespace

int qrc_to_scale(double m, int q_scale_type) {
  const double top = coarsest(q_scale_type);
  m = std::clamp(m, q_scale_type ? 1.0 : 2.0, top);
  if (q_scale_type) return non_linear_mquant_table[map_non_linear_mquant[std::lround(m)]];
  return 2 * static_cast<int>(std::lround(m / 2));
}

namespace {

// 2X / bits: the mquant at which a picture of complexity X (bits times
// half its mean mquant, as the reference measures it) takes bits.
double mquant_for_bits(double X, double bits) { return 2.0 * X / std::max(bits, 1.0); }

// Complexity of the picture about to be coded: the last one of its type,
// for an I picture scaled by how much more detail this one has.
double complexity(const Encoder &e, double intra_cost) {
  const Params &p = e.param;
  const QualityState &qs = e.quality;
  switch (e.pic.pict_type) {
    case I_TYPE:
      return qs.intra_cost > 0 ? p.Xi * intra_cost / qs.intra_cost : p.Xi;
    case P_TYPE:
      return p.Xp;
    default:
      return p.Xb;
  }
}

// Before a type has been coded, its complexity is a guess: for the first I
// picture 0.6 times its detail (over many kinds of material, bits times
// half the quantiser came within a factor of two of that), for P and B pictures a
// generous share of the I picture's, so that a wrong guess leaves bits in
// the buffer rather than taking them. The reference's guesses from the bit
// rate alone were two to four times too high.
void guess_unseen_complexities(Encoder &e, double intra_cost) {
  const QualityState &qs = e.quality;
  Params &p = e.param;
  if (!qs.coded[0] && e.pic.pict_type == I_TYPE) {
    // A flat picture still takes its DC and headers: 64 a macroblock.
    const double floor = 64.0 * e.geom.mb_width * e.geom.mb_height2;
    p.Xi = static_cast<int>(std::min(std::max(0.6 * intra_cost, floor), 2e9));
  }
  if (!qs.coded[1]) p.Xp = static_cast<int>(0.6 * p.Xi);
  if (!qs.coded[2]) p.Xb = static_cast<int>(0.4 * p.Xi);
}

// Base quantiser that spends the group's remaining bits on the pictures
// left, at the complexities measured so far.
double budget_q(const Encoder &e, double X) {
  const RateControl &rc = e.rc;
  const Params &p = e.param;
  const bool intra = e.pic.pict_type == I_TYPE;
  const double demand = (intra ? 2.0 * X / type_factor(I_TYPE) : 0.0) +
                        rc.Np * 2.0 * p.Xp / type_factor(P_TYPE) +
                        rc.Nb * 2.0 * p.Xb / type_factor(B_TYPE);
  const double bits = std::max<double>(static_cast<double>(rc.R), 1.0);
  return demand / bits;
}

// Bits the buffer holds for this picture at its decoding time, less a
// tenth of the buffer kept as margin, halved against a complexity twice
// what was measured; infinite without a buffer model.
double vbv_room(const Encoder &e) {
  const RateControl &rc = e.rc;
  const Params &p = e.param;
  if (p.low_delay) return std::numeric_limits<double>::infinity();
  const double buffer = p.vbv_buffer_size * 16384.0;
  const double now = static_cast<double>(e.bits.bitcount());
  double arrived;
  if (rc.decoding_time == 0.0) {
    arrived = 7.0 / 8.0 * buffer;
  } else {
    const double period = (e.pic.pict_struct == FRAME_PICTURE ? 1.0 : 0.5) / p.frame_rate;
    arrived = static_cast<double>(rc.bits_deadline) + p.bit_rate * period;
  }
  return (arrived - now - 0.1 * buffer) / 2;
}

}  // namespace

int qrc_type_mquant(int pict_type, double q, int q_scale_type) {
  return qrc_to_scale(q * type_factor(pict_type), q_scale_type);
}

double qrc_aq_weight(double activity, double mean, double s) {
  if (s == 0.0) return 1.0;
  return std::pow((2.0 * activity + mean) / (activity + 2.0 * mean), s);
}

double qrc_intra_cost(const Encoder &e, const unsigned char *luma_plane) {
  const int w = e.geom.width, w2 = e.geom.width2;
  const uint8_t *base = luma_plane + (e.pic.pict_struct == BOTTOM_FIELD ? w : 0);
  double cost = 0;
  for (int j = 0; j < e.geom.mb_height2 * 16; j += 8)
    for (int i = 0; i < e.geom.mb_width * 16; i += 16) {
      unsigned s1[2], s2[2];
      e.dsp.motion.sblk_sums(base + static_cast<ptrdiff_t>(j) * w2 + i, w2, s1, s2);
      for (int b = 0; b < 2; b++) {
        const double m = s1[b] / 64.0, v = s2[b] / 64.0 - m * m;
        cost += 64.0 * std::sqrt(std::max(v, 0.0));
      }
    }
  return cost;
}

void qrc_end_picture(Encoder &e) { e.quality.coded[type_index(e.pic.pict_type)]++; }

double qrc_feedback(const Encoder &e, int j) {
  const int n = e.geom.mb_width * e.geom.mb_height2;
  if (!e.quality.first_of_type || j < n / 32 || e.rc.T <= 0) return 1.0;
  const double spent = static_cast<double>(e.bits.bitcount() - e.rc.S);
  const double expected = static_cast<double>(e.rc.T) * j / n;
  return std::clamp(spent / expected, 0.5, 3.0);
}

void qrc_coding_tools(Encoder &e) {
  if (e.param.mpeg1) return;
  CurrentPicture &pic = e.pic;
  // The finer steps of the non-linear scale at low quantisers, the intra
  // table made for intra blocks, and the scan that follows interlaced
  // detail down the columns.
  pic.q_scale_type = 1;
  pic.intravlc = 1;
  pic.altscan = e.param.fieldpic || !e.param.prog_frame ? 1 : 0;
}

void qrc_plan_picture(Encoder &e, const unsigned char *luma_plane) {
  const int t = e.pic.pict_type;
  const int qst = e.pic.q_scale_type;
  double q;
  if (e.param.vbr_quantiser) {
    // Variable rate: the target quantiser for P pictures.
    q = qst ? non_linear_mquant_table[e.param.vbr_quantiser] : 2.0 * e.param.vbr_quantiser;
  } else {
    QualityState &qs = e.quality;
    const double cost = t == I_TYPE ? qrc_intra_cost(e, luma_plane) : 0.0;
    guess_unseen_complexities(e, cost);
    const double X = complexity(e, cost);
    q = budget_q(e, X);
    // Steady once every type has been seen.
    const bool seen = qs.coded[0] && qs.coded[1] + qs.coded[2] > 0;
    // In the first group, whose complexities were guessed, a quantiser far
    // from the last one moves halfway at once.
    if (seen && t != I_TYPE) q = steady(q, qs.base_q, qs.coded[0] <= 1);
    // No P or B picture takes more than a few times its share of the
    // group's bits: the bits of a fine quantiser grow faster than its
    // complexity says, and one picture would take what several need.
    if (t != I_TYPE) {
      const double share = static_cast<double>(e.rc.R) / std::max(1, e.rc.Np + e.rc.Nb);
      if (share > 0) q = std::max(q, mquant_for_bits(X, 3.0 * share) / type_factor(t));
    }
    // The buffer must hold the picture with its margin.
    const double room = vbv_room(e);
    const double need = mquant_for_bits(X, room) / type_factor(t);
    if (room < std::numeric_limits<double>::infinity() && q < need) q = need;
    q = std::clamp(q, 1.0, static_cast<double>(coarsest(qst)));
    qs.base_q = q;
    if (t == I_TYPE) qs.intra_cost = cost;
  }
  e.quality.first_of_type = e.quality.coded[type_index(t)] == 0;
  const int mquant = qrc_type_mquant(t, q, qst);

  rc_activities(e, luma_plane);
  const int n = e.geom.mb_width * e.geom.mb_height2;
  double mean = 0;
  for (int k = 0; k < n; k++) mean += e.stores.mbinfo[k].activity;
  mean /= n;
  e.quality.mb_qscale.resize(n);
  for (int k = 0; k < n; k++) {
    const double w = qrc_aq_weight(e.stores.mbinfo[k].activity, mean, e.quality.aq_strength);
    e.quality.mb_qscale[k] = qrc_to_scale(mquant * w, qst);
  }

  // Finer DC steps where the AC is fine too.
  if (!e.param.mpeg1) e.param.dc_prec = mquant <= 4 ? 2 : mquant <= 12 ? 1 : 0;
}

}  // namespace quell::enc
