// Per-picture report: the picture heading, SNR of the reconstruction against
// the source, and the macroblock statistics with the macroblock_type and
// mquant maps.
#include "encoder/stats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "common/parallel.h"
#include "common/strprintf.h"
#include "encoder/global.h"
#include "encoder/motion.h"

namespace quell::enc {

// The sums are integers far below 2^53, so summing in integers gives exactly
// the double sums; a row's sums fit 32 bits (65025 * 16383 < 2^32).
namespace {

// Sum of the source samples, sum of their squares and sum of squared differences. All three are
// additive, so partial sums over separate rows can be merged in any order.
struct SnrSums {
  uint64_t s = 0, s2 = 0, e2 = 0;
};

// Sums over rows [j0, j1).
SnrSums snr_sums(const uint8_t *org, const uint8_t *rec, int lx, int w, int j0, int j1) {
  SnrSums t;
  for (int j = j0; j < j1; j++) {
    // Widened before the multiplication, so the row offset is not computed in int.
    const uint8_t *o = org + static_cast<ptrdiff_t>(j) * lx;
    const uint8_t *r = rec + static_cast<ptrdiff_t>(j) * lx;
    uint32_t rs = 0, rs2 = 0, re2 = 0;
    for (int i = 0; i < w; i++) {
      const uint32_t v = o[i];
      // Signed, because the reconstruction may exceed the source; the square is at most 65025.
      const int32_t d = static_cast<int32_t>(v) - r[i];
      rs += v;
      rs2 += v * v;
      re2 += static_cast<uint32_t>(d * d);
    }
    t.s += rs;
    t.s2 += rs2;
    t.e2 += re2;
  }
  return t;
}

// Turns sums into means over w * h samples, which must not be zero. Variance is the mean square
// less the squared mean: samples 10 and 20 give 250 - 225 = 25.
void snr_of(const SnrSums &t, int w, int h, double *pv, double *pe) {
  double s = static_cast<double>(t.s), s2 = static_cast<double>(t.s2);
  double e2 = static_cast<double>(t.e2);
  const double n = static_cast<double>(w) * h;
  s /= n;
  s2 /= n;
  e2 /= n;
  // An exact reconstruction would make the callers divide by zero; with this floor the peak ratio
  // tops out at about 98.1 dB.
  if (e2 == 0.0) e2 = 0.00001;
  *pv = s2 - s * s;  // variance of the source
  *pe = e2;          // mean squared error
}

}  // namespace

void calcSNR1(const uint8_t *org, const uint8_t *rec, int lx, int w, int h, double *pv,
              double *pe) {
  snr_of(snr_sums(org, rec, lx, w, 0, h), w, h, pv, pe);
}

// Splits the three planes into bands of rows, sums them on the threads, then merges and prints one
// line per plane. A field is measured inside the interleaved frame store by doubling the row
// distance, halving the height and, for the bottom field, starting one row down.
void calcSNR(const Encoder &e, const FrameStore &org, const FrameStore &rec) {
  const bool field = e.pic.pict_struct != FRAME_PICTURE;
  const bool bottom = e.pic.pict_struct == BOTTOM_FIELD;
  const int w = e.param.horizontal_size;
  const int h = field ? e.param.vertical_size >> 1 : e.param.vertical_size;
  const int lx = field ? 2 * e.geom.width : e.geom.width;
  const int clx = field ? 2 * e.geom.chrom_width : e.geom.chrom_width;
  const int offs = bottom ? e.geom.width : 0, coffs = bottom ? e.geom.chrom_width : 0;
  // Derived from h, which is already halved for a field, so ch counts the chrominance rows of that
  // field alone.
  const int cw = chroma_width(w, e.param.chroma_format);
  const int ch = chroma_height(h, e.param.chroma_format);

  constexpr const char *fmt[3] = {"Y: variance=%4.4g, MSE=%3.3g (%3.3g dB), SNR=%3.3g dB\n",
                                  "U: variance=%4.4g, MSE=%3.3g (%3.3g dB), SNR=%3.3g dB\n",
                                  "V: variance=%4.4g, MSE=%3.3g (%3.3g dB), SNR=%3.3g dB\n"};
  // Bands of rows on the threads; integer sums, so any split gives the same.
  constexpr int kBand = 32;
  // Rounded up so that a remainder gets its own band: 1080 rows make 34 bands, the last one
  // holding 24 rows.
  const int bands[3] = {(h + kBand - 1) / kBand, (ch + kBand - 1) / kBand,
                        (ch + kBand - 1) / kBand};
  std::vector<SnrSums> part(static_cast<size_t>(bands[0] + bands[1] + bands[2]));
  // Each item writes only its own element of part, so the threads need no lock.
  quell::parallel_for(static_cast<int>(part.size()), e.param.threads, [&](int item, int) {
    // Items number the bands of Y, then U, then V. With 18, 9 and 9 bands, item 30 falls in V as
    // band 30 - 18 - 9 = 3, which starts at row 96.
    const int c = item < bands[0] ? 0 : item < bands[0] + bands[1] ? 1 : 2;
    const int b = item - (c > 0 ? bands[0] : 0) - (c > 1 ? bands[1] : 0);
    const int o = c ? coffs : offs, rows = c ? ch : h;
    part[item] = snr_sums(org[c] + o, rec[c] + o, c ? clx : lx, c ? cw : w, b * kBand,
                          std::min(rows, (b + 1) * kBand));
  });
  // item runs on across the planes, in the same order in which the bands were numbered above.
  for (int c = 0, item = 0; c < 3; c++) {
    SnrSums t;
    for (int b = 0; b < bands[c]; b++, item++) {
      t.s += part[item].s;
      t.s2 += part[item].s2;
      t.e2 += part[item].e2;
    }
    double v, err;
    snr_of(t, c ? cw : w, c ? ch : h, &v, &err);
    // The first ratio is against the peak, 65025 being 255 squared; the second is against the
    // source's own variance, so a nearly flat plane shows a low SNR even when its error is small.
    std::fprintf(e.io.statfile, fmt[c], v, err, 10.0 * std::log10(65025.0 / err),
                 10.0 * std::log10(v / err));
  }
}

namespace {

// The order of the tests decides: a skipped macroblock shows S whatever its type flags say, and
// intra comes before the prediction directions. Lower case f, b and d mark field prediction, p
// marks MC_DMV, and 0 means no direction flag at all.
char type_char(const macroblock_info &mb) {
  const int t = mb.macroblock_type;
  const bool fwd = t & MB_FORWARD, bwd = t & MB_BACKWARD;
  if (mb.skipped) return 'S';
  if (t & MB_INTRA) return 'I';
  if (fwd && !bwd) return mb.motion_type == MC_FIELD ? 'f' : mb.motion_type == MC_DMV ? 'p' : 'F';
  if (fwd && bwd) return mb.motion_type == MC_FIELD ? 'd' : 'D';
  if (bwd) return mb.motion_type == MC_FIELD ? 'b' : 'B';
  return '0';
}

// Q wins over N, so a macroblock with MB_QUANT set is never shown as not coded.
char modifier_char(const macroblock_info &mb) {
  const int t = mb.macroblock_type;
  if (t & MB_QUANT) return 'Q';
  if (!(t & (MB_INTRA | MB_PATTERN))) return 'N';
  return ' ';
}

}  // namespace

// Makes one pass over mbinfo for the counts and one for each map. The picture must have at least
// one macroblock, as the percentages divide by n.
void stats(const Encoder &e) {
  const int n = e.geom.mb_width * e.geom.mb_height2;
  int nintra = 0, nncd = 0, nskp = 0, nblk = 0, nfwd = 0, nbwd = 0, nbi = 0;
  for (int k = 0; k < n; k++) {
    const macroblock_info &mb = e.stores.mbinfo[static_cast<size_t>(k)];
    const int t = mb.macroblock_type;
    // Skipped, intra and not coded exclude one another, in this order. Macroblocks that are
    // predicted and have a coded pattern fall into none of the three, so these counts need not add
    // up to n.
    if (mb.skipped)
      nskp++;
    else if (t & MB_INTRA)
      nintra++;
    else if (!(t & MB_PATTERN))
      nncd++;
    // Each set bit of cbp stands for one coded block, counted whichever class the macroblock fell
    // into.
    for (int j = 0; j < e.geom.block_count; j++)
      if (mb.cbp & (1 << j)) nblk++;
    // The directions are counted separately from the classes above, so a skipped macroblock with a
    // direction flag is counted in both.
    const bool fwd = t & MB_FORWARD, bwd = t & MB_BACKWARD;
    if (fwd && !bwd) nfwd++;
    if (bwd && !fwd) nbwd++;
    if (fwd && bwd) nbi++;
  }

  std::FILE *f = e.io.statfile;
  const double pct = 100.0 / n;
  std::fprintf(f, "\npicture statistics:\n");
  std::fprintf(f, " # of intra coded macroblocks:  %4d (%.1f%%)\n", nintra, pct * nintra);
  // The base is blocks, not macroblocks: 2025 coded blocks in 1350 macroblocks of 6 blocks are
  // 2025 of 8100, or 25.0%.
  std::fprintf(f, " # of coded blocks:             %4d (%.1f%%)\n", nblk,
               100.0 * nblk / (static_cast<double>(e.geom.block_count) * n));
  std::fprintf(f, " # of not coded macroblocks:    %4d (%.1f%%)\n", nncd, pct * nncd);
  std::fprintf(f, " # of skipped macroblocks:      %4d (%.1f%%)\n", nskp, pct * nskp);
  std::fprintf(f, " # of forw. pred. macroblocks:  %4d (%.1f%%)\n", nfwd, pct * nfwd);
  std::fprintf(f, " # of backw. pred. macroblocks: %4d (%.1f%%)\n", nbwd, pct * nbwd);
  std::fprintf(f, " # of interpolated macroblocks: %4d (%.1f%%)\n", nbi, pct * nbi);

  // The maps are put together first and written at once.
  std::string map = "\nmacroblock_type map:\n";
  // Each macroblock takes three characters in either map, hence 6; the rest is for headings and
  // line ends. It is only a hint, as the string grows when needed.
  map.reserve(static_cast<size_t>(n) * 6 + 64);
  // k is not reset per row: mbinfo is stored row after row, mb_width entries each.
  for (int k = 0, j = 0; j < e.geom.mb_height2; j++) {
    for (int i = 0; i < e.geom.mb_width; i++, k++) {
      const macroblock_info &mb = e.stores.mbinfo[static_cast<size_t>(k)];
      map += type_char(mb);
      map += modifier_char(mb);
      map += ' ';
    }
    map += '\n';
  }

  map += "\nmquant map:\n";
  for (int k = 0, j = 0; j < e.geom.mb_height2; j++) {
    for (int i = 0; i < e.geom.mb_width; i++, k++) {
      const int q = e.stores.mbinfo[static_cast<size_t>(k)].mquant;
      // A value is printed only where it differs from its left neighbour, so 8, 8, 10 shows 8, a
      // blank cell and 10. The first column is always printed, which makes each row readable alone
      // and keeps k - 1 from being used at k = 0.
      if (i == 0 || q != e.stores.mbinfo[static_cast<size_t>(k - 1)].mquant) {
        char num[16];
        std::snprintf(num, sizeof num, "%3d", q);
        map += num;
      } else {
        // As wide as the "%3d" cells, to keep the columns aligned.
        map += "   ";
      }
    }
    map += '\n';
  }
  std::fwrite(map.data(), 1, map.size(), f);
}

namespace {

constexpr char ipb[] = " IPBD";

// Largest vector magnitude (in samples) an f_code allows.
int vector_limit(int f_code) { return 4 << f_code; }

// Does nothing without a statistics file, so the two report functions may be called either way.
// The text goes out through fputs, so a percent sign in it is not taken as a format.
void stat_line(const Encoder &e, const std::string &text) {
  if (e.io.statfile) std::fputs(text.c_str(), e.io.statfile);
}

}  // namespace

void report_picture(const Encoder &e, int i, int f, const SearchRanges &s) {
  stat_line(e, strprintf("\nFrame %d (#%d in display order):\n", i, f));
  stat_line(e, strprintf(" picture_type=%c\n", ipb[e.pic.pict_type]));
  stat_line(e, strprintf(" temporal_reference=%d\n", e.pic.temp_ref));
  stat_line(e, strprintf(" frame_pred_frame_dct=%d\n", e.pic.frame_pred_dct));
  stat_line(e, strprintf(" q_scale_type=%d\n", e.pic.q_scale_type));
  stat_line(e, strprintf(" intra_vlc_format=%d\n", e.pic.intravlc));
  stat_line(e, strprintf(" alternate_scan=%d\n", e.pic.altscan));
  if (e.pic.pict_type != I_TYPE) {
    stat_line(
        e, strprintf(" forward search window: %d...%d / %d...%d\n", -s.sxf, s.sxf, -s.syf, s.syf));
    // Vectors have half-sample steps, so the top of the range is half a sample below the limit: an
    // f_code of 3 gives 4 << 3 = 32, printed as -32...31.5.
    stat_line(
        e,
        strprintf(" forward vector range: %d...%d.5 / %d...%d.5\n",
                  -vector_limit(e.pic.forw_hor_f_code), vector_limit(e.pic.forw_hor_f_code) - 1,
                  -vector_limit(e.pic.forw_vert_f_code), vector_limit(e.pic.forw_vert_f_code) - 1));
  }
  // Only B pictures add the backward lines, and they follow the forward ones already printed
  // above.
  if (e.pic.pict_type == B_TYPE) {
    stat_line(
        e, strprintf(" backward search window: %d...%d / %d...%d\n", -s.sxb, s.sxb, -s.syb, s.syb));
    stat_line(
        e,
        strprintf(" backward vector range: %d...%d.5 / %d...%d.5\n",
                  -vector_limit(e.pic.back_hor_f_code), vector_limit(e.pic.back_hor_f_code) - 1,
                  -vector_limit(e.pic.back_vert_f_code), vector_limit(e.pic.back_vert_f_code) - 1));
  }
}

// Must be called after the f_codes of e.pic are settled, since it prints them as they stand; the
// quantiser comes from the caller's mquant instead.
void report_quality_choices(const Encoder &e, int mquant, bool scene_cut) {
  if (scene_cut) stat_line(e, " quality mode: scene cut, coded as an I picture\n");
  // dc_prec is stored as an offset from 8 bits, so 0 prints as 8 and 2 as 10.
  stat_line(e, strprintf(" quality mode: f_codes forward %d/%d backward %d/%d, "
                         "intra_dc_precision=%d, quantiser_scale=%d\n",
                         e.pic.forw_hor_f_code, e.pic.forw_vert_f_code, e.pic.back_hor_f_code,
                         e.pic.back_vert_f_code, 8 + e.param.dc_prec, mquant));
}

}  // namespace quell::enc
