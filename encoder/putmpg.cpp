#include "encoder/putmpg.h"

#include <cstdio>
#include <cstdlib>

#include "encoder/progress.h"
#include "encoder/putvlc.h"
#include "encoder/vlctab.h"

namespace quell::enc {

void putintrablk(const VlcOut &e, const int16_t *blk, int cc) {
  int dct_diff = blk[0] - e.pic.dc_dct_pred[cc];
  e.pic.dc_dct_pred[cc] = blk[0];
  if (cc == 0)
    putDClum(e, dct_diff);
  else
    putDCchrom(e, dct_diff);

  const uint8_t *scan = e.pic.altscan ? alternate_scan : zig_zag_scan;
  int run = 0;
  for (int n = 1; n < 64; n++) {
    int v = blk[scan[n]];
    if (v != 0) {
      putAC(e, run, v, e.pic.intravlc);
      run = 0;
    } else {
      run++;
    }
  }

  const vlc_code &eob = dct_eob[e.pic.intravlc ? 1 : 0];
  e.bits.putbits(eob.code, eob.len);
}

void putnonintrablk(const VlcOut &e, const int16_t *blk) {
  const uint8_t *scan = e.pic.altscan ? alternate_scan : zig_zag_scan;
  int run = 0;
  bool first = true;
  for (int n = 0; n < 64; n++) {
    int v = blk[scan[n]];
    if (v != 0) {
      if (first) {
        putACfirst(e, run, v);
        first = false;
      } else {
        putAC(e, run, v, 0);
      }
      run = 0;
    } else {
      run++;
    }
  }
  e.bits.putbits(dct_eob[0].code, dct_eob[0].len);  // non-intra blocks use table zero
}

void putmv(const VlcOut &e, int delta, int f_code) {
  int r_size = f_code - 1;
  int f = 1 << r_size;
  int vmin = -16 * f;
  int vmax = 16 * f - 1;
  int dv = 32 * f;

  // The decoder wraps vectors modulo 32f, so one wrap brings any
  // difference of two in-range vectors into range.
  if (delta > vmax)
    delta -= dv;
  else if (delta < vmin)
    delta += dv;

  if (delta < vmin || delta > vmax) {
    progress_break();
    std::fputs("invalid motion vector\n", stderr);
  }

  int temp = std::abs(delta) + f - 1;
  int motion_code = temp >> r_size;
  if (delta < 0) motion_code = -motion_code;
  // Out of range the code would leave the table: keep it at the last entry.
  if (motion_code > 16) motion_code = 16;
  if (motion_code < -16) motion_code = -16;

  putmotioncode(e, motion_code);
  if (r_size != 0 && motion_code != 0) e.bits.putbits(temp & (f - 1), r_size);
}

}  // namespace quell::enc
