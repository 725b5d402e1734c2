/*
 * Turns single coding symbols into bits: a function picks a code from a table, or builds an
 * escape, and appends it to the writer in VlcOut. The DC and AC paths check their ranges first,
 * tighter for MPEG-1. The others index tables directly, so callers must pass valid arguments.
 */
#include "encoder/putvlc.h"

#include <cstdlib>

#include "common/strprintf.h"

namespace quell::enc {

namespace {

void putvlc(const VlcOut &e, const vlc_code &c) { e.bits.putbits(c.code, c.len); }

}  // namespace

void putDClum(const VlcOut &e, int val) { putDC(e, DClumtab.data(), val); }

void putDCchrom(const VlcOut &e, int val) { putDC(e, DCchromtab.data(), val); }

void putDC(const VlcOut &e, const dc_vlc_code *tab, int val) {
  int absval = std::abs(val);
  if (absval > 2047 || (e.param.mpeg1 && absval > 255))
    error(strprintf("DC value out of range (%d)\n", val));

  // dct_dc_size: number of significant bits of |val|.
  int size = 0;
  // For val = -5 the size is 3 and the bits sent are -5 + 8 - 1 = 2 (010). Zero sends the size
  // code alone.
  while (absval) {
    absval >>= 1;
    size++;
  }
  e.bits.putbits(tab[size].code, tab[size].len);

  // A negative difference goes out as its one's complement in size bits.
  if (size != 0) e.bits.putbits(val > 0 ? val : val + (1 << size) - 1, size);
}

void putAC(const VlcOut &e, int run, int signed_level, int vlcformat) {
  int level = std::abs(signed_level);
  if (run < 0 || run > 63 || level == 0 || level > 2047 || (e.param.mpeg1 && level > 255))
    error(strprintf("AC value out of range (run=%d, signed_level=%d)\n", run, signed_level));

  const vlc_code *ptab = nullptr;
  // Runs 0 and 1 with levels above 40 fail both tests, so run - 2 is never negative.
  if (run < 2 && level < 41)
    ptab = vlcformat ? &dct_code_tab1a[run][level - 1] : &dct_code_tab1[run][level - 1];
  else if (run < 32 && level < 6)
    ptab = vlcformat ? &dct_code_tab2a[run - 2][level - 1] : &dct_code_tab2[run - 2][level - 1];

  // Zero length marks a pair without a code, which must be escaped.
  if (ptab && ptab->len) {
    putvlc(e, *ptab);
    e.bits.putbits(signed_level < 0, 1);
    return;
  }

  // Escape, six-bit run, then a fixed-length level.
  putvlc(e, dct_escape);
  e.bits.putbits(run, vlc::escape_run_bits);
  if (e.param.mpeg1) {
    // Levels beyond 127 in magnitude need a prefix: 200 goes out as 0, 200 and -200 as 128, 56.
    if (signed_level > 127) e.bits.putbits(0, vlc::escape_level_bits_mpeg1);
    if (signed_level < -127) e.bits.putbits(128, vlc::escape_level_bits_mpeg1);
    e.bits.putbits(signed_level, vlc::escape_level_bits_mpeg1);
  } else {
    e.bits.putbits(signed_level, vlc::escape_level_bits_mpeg2);
  }
}

void putACfirst(const VlcOut &e, int run, int val) {
  // This short code would clash with end of block after the first coefficient.
  if (run == 0 && (val == 1 || val == -1)) {
    putvlc(e, dct_first);
    e.bits.putbits(val < 0, 1);
  } else
    putAC(e, run, val, 0);
}

void putaddrinc(const VlcOut &e, int addrinc) {
  // An increment of 70 takes two escapes and leaves 4; 33 takes none.
  while (addrinc > 33) {
    e.bits.putbits(vlc::macroblock_escape.code, vlc::macroblock_escape.len);
    addrinc -= 33;
  }
  putvlc(e, addrinctab[addrinc - 1]);
}

void putmbtype(const VlcOut &e, int pict_type, int mb_type) {
  putvlc(e, mbtypetab[pict_type - 1][mb_type]);
}

void putmotioncode(const VlcOut &e, int motion_code) {
  putvlc(e, motionvectab[std::abs(motion_code)]);
  if (motion_code != 0) e.bits.putbits(motion_code < 0, 1);
}

// Maps negative, zero and positive to 0, 1 and 2.
void putdmv(const VlcOut &e, int dmv) { putvlc(e, dmvtab[(dmv > 0) - (dmv < 0) + 1]); }

void putcbp(const VlcOut &e, int cbp) { putvlc(e, cbptable[cbp]); }

}  // namespace quell::enc
