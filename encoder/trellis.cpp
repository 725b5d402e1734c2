// Trellis quantisation: the block's positions in scan order form a graph
// whose nodes are the non-zero levels; an edge from one node to the next
// costs the squared error of the zeros between them, of the level itself
// and lambda times the bits of its run/level code. The cheapest path, ended
// by end_of_block, gives the levels. The run since the last non-zero level
// is the only state the codes depend on, so each position keeps one node:
// its best path, whatever level it ends with. Of the nodes still open at a
// position, at most the four cheapest go on.
#include "encoder/trellis.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "common/tables.h"
#include "encoder/quantize.h"
#include "encoder/vlclen.h"
// The quantisers' own arithmetic (divisions, limits, reconstruction), a
// private copy for this file.
#include "encoder/quant_body.h"

namespace quell::enc {

namespace {

// A code from a later node can stand in for the same level coded from an
// earlier one and costs at most this many bits more: the longest code (an
// MPEG-1 escape with a 16-bit level) less the shortest (the first code of
// a non-intra block). A node whose path costs more than a later node's by
// lambda times this is never part of a cheapest path.
constexpr int kMaxBitGap = escape_bits(255, 1) - (dct_first.len + 1);
// Beyond the margin, only the cheapest few nodes go on: more never paid on
// the measured material (75 frames of 720x576 graphics, fractal zoom,
// grain and scrolling) and cost 5 % of the encoding time on grain.
constexpr int kMaxAlive = 4;

// The two levels nearest the coefficient (magnitudes, the larger first)
// and the squared errors of their reconstructions.
struct Candidates {
  int count = 0;
  int level[2] = {};
  int64_t dist[2] = {};
};

// One block's rules and coefficients.
struct BlockRules {
  const int16_t *coef;  // raster order
  const uint8_t *quant_mat;
  const uint8_t *scan;
  int mquant, mpeg1, vlcformat;
  bool intra;
  double lambda;
};

int64_t square(int64_t v) { return v * v; }

// What the decoder reconstructs from a signed level at raster position i.
int reconstruct(const BlockRules &b, int level, int i) {
  const unsigned w = b.quant_mat[i];
  if (b.intra)
    return b.mpeg1 ? iquant_intra_coef<int64_t, true>(level, w, b.mquant)
                   : iquant_intra_coef<int64_t, false>(level, w, b.mquant);
  return b.mpeg1 ? iquant_non_intra_coef<int64_t, true>(level, w, b.mquant)
                 : iquant_non_intra_coef<int64_t, false>(level, w, b.mquant);
}

// The candidates of a position where the plain quantiser puts a level of
// magnitude plain >= 1: the level whose reconstruction is nearest the
// coefficient, and that one less. Non-intra the nearest is the plain level;
// intra the plain quantiser rounds down a little, so its level is the
// nearest or the one below. Either way the plain level is a candidate.
Candidates candidates(const BlockRules &b, int i, unsigned plain, uint32_t step_recip) {
  Candidates c;
  const int x = b.coef[i];
  unsigned nearest = plain;
  if (b.intra) {
    const unsigned w = b.quant_mat[i];
    const unsigned y = divide_by_entry(32 * magnitude(x) + (w >> 1), w);
    nearest = std::min(divide32(y + b.mquant, step_recip), level_limit(b.mpeg1));
  }
  for (unsigned l = nearest; l >= 1 && l + 2 > nearest; l--) {
    c.level[c.count] = static_cast<int>(l);
    c.dist[c.count] = square(x - reconstruct(b, x < 0 ? -int(l) : int(l), i));
    c.count++;
  }
  return c;
}

// The trellis over scan positions first .. 63, where dst holds the plain
// quantiser's levels; those it leaves zero stay zero. Node k is the
// non-zero level at position k - 1; node `first` is the start of the block,
// before any level. Replaces dst at those positions and returns whether any
// level is non-zero; a non-intra block's path has at least one level,
// unless coding nothing (not even end_of_block) is cheaper.
bool trellis(const BlockRules &b, int first, int16_t *dst) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  const uint32_t step_recip = static_cast<uint32_t>(quant_reciprocal(2u * b.mquant));
  const double pruning_margin = b.lambda * kMaxBitGap;

  double best[65];
  int from[65], chosen[65];
  int64_t zeros[65];  // squared error of positions first .. k - 1 all zero
  int alive[65], nalive = 0;
  best[first] = 0;
  zeros[first] = 0;
  alive[nalive++] = first;

  for (int n = first; n < 64; n++) {
    const int i = b.scan[n];
    zeros[n + 1] = zeros[n] + square(b.coef[i]);
    const unsigned plain = magnitude(dst[i]);
    if (plain == 0) continue;
    const Candidates c = candidates(b, i, plain, step_recip);

    double cost_n = inf;
    for (int a = 0; a < nalive; a++) {
      const int k = alive[a];
      const int run = n - k;
      const double before = best[k] + static_cast<double>(zeros[n] - zeros[k]);
      const bool first_code = !b.intra && k == first;
      for (int m = 0; m < c.count; m++) {
        const int bits = first_code ? first_ac_bits(run, c.level[m], b.mpeg1)
                                    : ac_bits(run, c.level[m], b.vlcformat, b.mpeg1);
        const double cost = before + static_cast<double>(c.dist[m]) + b.lambda * bits;
        if (cost < cost_n) {
          cost_n = cost;
          from[n + 1] = k;
          chosen[n + 1] = c.level[m];
        }
      }
    }
    best[n + 1] = cost_n;

    // Nodes that, with position n zero as well, already cost more than
    // node n + 1 plus the margin can end no cheapest path.
    int kept = 0;
    for (int a = 0; a < nalive; a++) {
      const int k = alive[a];
      if (best[k] + static_cast<double>(zeros[n + 1] - zeros[k]) < cost_n + pruning_margin)
        alive[kept++] = k;
    }
    nalive = kept;
    if (nalive > kMaxAlive) {
      std::nth_element(alive, alive + kMaxAlive, alive + nalive, [&](int x, int y) {
        return best[x] + static_cast<double>(zeros[n + 1] - zeros[x]) <
               best[y] + static_cast<double>(zeros[n + 1] - zeros[y]);
      });
      nalive = kMaxAlive;
    }
    alive[nalive++] = n + 1;
  }

  // The last level, or none: the rest zero, then end_of_block.
  double cost_end = b.intra ? inf : static_cast<double>(zeros[64]);  // non-intra: not coded
  int last = b.intra ? first : -1;
  const double eob = b.lambda * eob_bits(b.intra ? b.vlcformat : 0);
  for (int a = 0; a < nalive; a++) {
    const int k = alive[a];
    if (!b.intra && k == first) continue;  // a coded non-intra block has a level
    const double cost = best[k] + static_cast<double>(zeros[64] - zeros[k]) + eob;
    if (cost < cost_end) {
      cost_end = cost;
      last = k;
    }
  }

  for (int n = first; n < 64; n++) dst[b.scan[n]] = 0;
  for (int k = last; k > first; k = from[k]) {
    const int i = b.scan[k - 1];
    dst[i] = static_cast<int16_t>(b.coef[i] < 0 ? -chosen[k] : chosen[k]);
  }
  return last > first;
}

bool any_nonzero(const int16_t *levels, int first) {
  for (int i = first; i < 64; i++)
    if (levels[i]) return true;
  return false;
}

BlockRules block_of(const Encoder &e, const int16_t *coef, const uint8_t *quant_mat, int mquant,
                    bool intra, double lambda) {
  return BlockRules{coef,   quant_mat,     e.pic.altscan ? alternate_scan : zig_zag_scan,
                    mquant, e.param.mpeg1, intra ? e.pic.intravlc : 0,
                    intra,  lambda};
}

}  // namespace

// Both start from the plain quantiser's levels, and blocks they leave all
// zero stay so. The intra DC is the plain quantiser's.
int trellis_quant_intra(const Encoder &e, const int16_t *src, int16_t *dst, int dc_prec,
                        const uint8_t *quant_mat, int mquant, double lambda) {
  int16_t coef[64];
  std::memcpy(coef, src, sizeof coef);
  quant_intra(e, coef, dst, dc_prec, quant_mat, mquant);
  if (any_nonzero(dst, 1)) trellis(block_of(e, coef, quant_mat, mquant, true, lambda), 1, dst);
  return 1;
}

int trellis_quant_non_intra(const Encoder &e, const int16_t *src, int16_t *dst,
                            const uint8_t *quant_mat, int mquant, double lambda) {
  int16_t coef[64];
  std::memcpy(coef, src, sizeof coef);
  if (!quant_non_intra(e, coef, dst, quant_mat, mquant)) return 0;
  return trellis(block_of(e, coef, quant_mat, mquant, false, lambda), 0, dst);
}

}  // namespace quell::enc
