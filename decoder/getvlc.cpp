// Macroblock-level VLC decoders over the sub-tables of vlctab.h.
#include "decoder/getvlc.h"

#include <cstdio>
#include <string>

#include "common/strprintf.h"
#include "decoder/getbits.h"
#include "decoder/vlctab.h"

namespace quell::dec {

namespace {

// Turns the bits at the reader's position into macroblock-level values. A peek leaves the position
// alone, so the peeked number can be compared with range limits and shifted down to a table index
// before lookup() consumes the matched code. Error paths return an ordinary-looking value, so a
// caller can tell an error only from Fault_Flag, which is set here and never cleared. The DC
// decoders work in two steps: a size code first, then that many bits of value.
void report(const Decoder &d, const char *text) {
  if (!d.opt.Quiet_Flag) Message(d, stderr, std::string(text) + "\n");
}

int invalid_mb_type(Decoder &d, int value) {
  report(d, "Invalid macroblock_type code");
  d.Fault_Flag = 1;
  return value;
}

// Every table entry pairs a value with its code length; that length alone moves the reader on, so
// a wrong one would misalign all later codes.
int lookup(Decoder &d, const VLCtab &e) {
  Flush_Buffer(d, e.len);
  return e.val;
}

int Get_I_macroblock_type(Decoder &d) {
  unsigned v = Show_Bits(d, 2);
  // Unlike the P and B decoders, this error path consumes the two bits it peeked.
  if (v == 0) {
    Flush_Buffer(d, 2);
    return invalid_mb_type(d, MACROBLOCK_QUANT | MACROBLOCK_INTRA);
  }
  return lookup(d, IMBtab[v]);
}

int Get_P_macroblock_type(Decoder &d) {
  unsigned v = Show_Bits(d, 6);
  // Codes that fit in the top three bits: v from 8 to 63 gives indexes 1 to 7, and smaller values
  // index PMBtab1 directly.
  if (v >= 8) return lookup(d, PMBtab0[v >> 3]);
  if (v == 0) return invalid_mb_type(d, 0);
  return lookup(d, PMBtab1[v]);
}

int Get_B_macroblock_type(Decoder &d) {
  unsigned v = Show_Bits(d, 6);
  if (v >= 8) return lookup(d, BMBtab0[v >> 2]);
  if (v == 0) return invalid_mb_type(d, 0);
  return lookup(d, BMBtab1[v]);
}

int Get_D_macroblock_type(Decoder &d) {
  if (!Get_Bits1(d)) return invalid_mb_type(d, 1);
  return 1;
}

int Get_I_Spatial_macroblock_type(Decoder &d) {
  unsigned v = Show_Bits(d, 4);
  if (v == 0) return invalid_mb_type(d, 0);
  return lookup(d, spIMBtab[v]);
}

int Get_P_Spatial_macroblock_type(Decoder &d) {
  unsigned v = Show_Bits(d, 7);
  if (v < 2) return invalid_mb_type(d, 0);
  if (v >= 16) return lookup(d, spPMBtab0[v >> 3]);
  return lookup(d, spPMBtab1[v]);
}

int Get_B_Spatial_macroblock_type(Decoder &d) {
  unsigned v = Show_Bits(d, 9);
  // Each range is rebased to start its table at 0: 64..511 gives 0..13, 16..63 gives 0..11 and
  // 8..15 gives 0..7.
  if (v >= 64) return lookup(d, spBMBtab0[(v >> 5) - 2]);
  if (v >= 16) return lookup(d, spBMBtab1[(v >> 2) - 4]);
  if (v < 8) return invalid_mb_type(d, 0);
  return lookup(d, spBMBtab2[v - 8]);
}

int Get_SNR_macroblock_type(Decoder &d) {
  unsigned v = Show_Bits(d, 3);
  if (v == 0) return invalid_mb_type(d, 0);
  return lookup(d, SNRMBtab[v]);
}

}  // namespace

int Get_macroblock_type(Decoder &d) {
  // Tested before the picture type, because an SNR layer uses one table for all picture types.
  if (d.ld->scalable_mode == SC_SNR) return Get_SNR_macroblock_type(d);
  switch (d.pic.picture_coding_type) {
    case I_TYPE:
      return d.ld->spatial_picture_flag ? Get_I_Spatial_macroblock_type(d)
                                        : Get_I_macroblock_type(d);
    case P_TYPE:
      return d.ld->spatial_picture_flag ? Get_P_Spatial_macroblock_type(d)
                                        : Get_P_macroblock_type(d);
    case B_TYPE:
      return d.ld->spatial_picture_flag ? Get_B_Spatial_macroblock_type(d)
                                        : Get_B_macroblock_type(d);
    case D_TYPE:
      return Get_D_macroblock_type(d);
    default:
      if (!d.opt.Quiet_Flag)
        Message(d, stderr, "Get_macroblock_type(): unrecognized picture coding type\n");
      return 0;
  }
}

int Get_macroblock_address_increment(Decoder &d) {
  int total = 0;
  unsigned v;
  // The loop compares whole 11-bit peeks with these two codes, which works only while both are 11
  // bits long.
  static_assert(vlc::macroblock_escape.len == 11 && vlc::macroblock_stuffing.len == 11);
  // Values below 24 are stuffing, escape or invalid. Two escapes followed by a 1 bit give 33 + 33
  // + 1 = 67.
  while ((v = Show_Bits(d, 11)) < 24) {
    if (v == vlc::macroblock_stuffing.code) {
      Flush_Buffer(d, vlc::macroblock_stuffing.len);
    } else if (v == vlc::macroblock_escape.code) {
      // An endless run of escapes must not overflow; any sum this large
      // lies beyond every picture anyway.
      if (total < (1 << 24)) total += 33;
      Flush_Buffer(d, vlc::macroblock_escape.len);
    } else {
      report(d, "Invalid macroblock_address_increment code");
      d.Fault_Flag = 1;
      // Any escapes already summed are dropped.
      return 1;
    }
  }
  if (v >= 1024) {
    Flush_Buffer(d, 1);
    return total + 1;
  }
  // Here v is 128..1023, so the index is 2..15; below that, v - 24 runs from 0 to 103.
  if (v >= 128) return total + lookup(d, MBAtab1[v >> 6]);
  return total + lookup(d, MBAtab2[v - 24]);
}

int Get_coded_block_pattern(Decoder &d) {
  unsigned v = Show_Bits(d, 9);
  if (v >= 128) return lookup(d, CBPtab0[v >> 4]);
  if (v >= 8) return lookup(d, CBPtab1[v >> 1]);
  if (v == 0) {
    report(d, "Invalid coded_block_pattern code");
    d.Fault_Flag = 1;
    return 0;
  }
  return lookup(d, CBPtab2[v]);
}

// Code and sign at once from one peek; a code error consumes only the
// leading 0.
int Get_motion_code(Decoder &d) {
  const unsigned v = Show_Bits(d, 12);
  if (v >= 2048) {
    Flush_Buffer(d, 1);
    return 0;
  }
  const VLCtab e = MVtab[v];
  // Length 0 marks table slots that no code reaches.
  if (e.len == 0) {
    Flush_Buffer(d, 1);
    if (!d.opt.Quiet_Flag)
      Message(d, stderr,
              strprintf("Invalid motion_vector code (MBA %d, pic %d)\n", d.position.MBA,
                        d.position.bitstream_framenum));
    d.Fault_Flag = 1;
    return 0;
  }
  Flush_Buffer(d, e.len);
  return e.val;
}

int Get_dmvector(Decoder &d) { return lookup(d, DMVtab[Show_Bits(d, 2)]); }

namespace {

int dc_diff(Decoder &d, int size) {
  // Must return early, since the shift by size - 1 below would be negative.
  if (size == 0) return 0;
  int dc = int(Get_Bits(d, size));
  // A clear top bit means a negative value. With size 3, bits 101 stay 5, while 010 becomes 2 - 7
  // = -5.
  if ((dc & (1 << (size - 1))) == 0) dc -= (1 << size) - 1;
  return dc;
}

}  // namespace

int Get_Luma_DC_dct_diff(Decoder &d) {
  unsigned v = Show_Bits(d, 5);
  int size;
  if (v < 31) {
    size = lookup(d, DClumtab0[v]);
  } else {
    // Nothing was consumed yet, so this wider peek starts at the same bit; five leading ones make
    // it at least 31 * 16 = 496, giving indexes 0..15.
    size = lookup(d, DClumtab1[Show_Bits(d, 9) - 496]);
  }
  return dc_diff(d, size);
}

int Get_Chroma_DC_dct_diff(Decoder &d) {
  unsigned v = Show_Bits(d, 5);
  int size;
  if (v < 31) {
    size = lookup(d, DCchromtab0[v]);
  } else {
    // As for luma, but with ten bits: 31 * 32 = 992, giving indexes 0..31.
    size = lookup(d, DCchromtab1[Show_Bits(d, 10) - 992]);
  }
  return dc_diff(d, size);
}

}  // namespace quell::dec
