// The decoder's variable-length code lookup tables: small directly indexed
// sub-tables built at compile time from the code lists of
// common/vlc_tables.h (which the encoder's writer tables come from too).
//
// A decoder peeks a fixed number of bits v, selects a sub-table by the range
// of v and reads entry (v >> shift) - offset. Slots that no index in the
// range reaches hold value -1 and length 0.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "common/vlc_tables.h"

namespace quell::dec {

// Two-byte entry: value, length in bits.
struct VLCtab {
  int8_t val, len;
};

// DCT coefficient entry: run, level, length in bits (sign bit excluded).
// Run DCT_EOB marks end_of_block, DCT_ESCAPE the escape code.
struct DCTtab {
  int8_t run, level, len;
};

using vlc::DCT_EOB;
using vlc::DCT_ESCAPE;

namespace vlc_build {

using vlc::Code;
using vlc::code_length;
using vlc::code_value;

// The code among `codes` that is a prefix of the peek-bit value v, or -1.
// With `consumed` > 0 the codes' first bits, all zero, were read before the
// peek: only codes that begin so take part, with the rest of their bits.
template <class List>
constexpr int find(const List &codes, int peek, unsigned v, int consumed = 0) {
  int index = 0;
  for (const Code &c : codes) {
    const int len = code_length(c.bits) - consumed;
    const unsigned value = code_value(c.bits);
    if (len > 0 && len <= peek && (value >> len) == 0 && (v >> (peek - len)) == value) return index;
    ++index;
  }
  return -1;
}

// Sub-table of N entries for peeked values lo..hi, index (v >> shift) - offset.
template <std::size_t N, class List>
constexpr std::array<VLCtab, N> vlc(const List &codes, int peek, unsigned lo, unsigned hi,
                                    int shift, int offset, int consumed = 0) {
  std::array<VLCtab, N> t{};
  for (std::size_t k = 0; k < N; ++k) {
    t[k] = VLCtab{-1, 0};
    unsigned v = unsigned(int(k) + offset) << shift;
    if (v < lo || v > hi) continue;
    int c = find(codes, peek, v, consumed);
    if (c >= 0) t[k] = VLCtab{int8_t(codes[c].val), int8_t(code_length(codes[c].bits) - consumed)};
  }
  return t;
}

template <std::size_t N, class List>
constexpr std::array<DCTtab, N> dct(const List &codes, unsigned lo, unsigned hi, int shift,
                                    int offset) {
  std::array<DCTtab, N> t{};
  for (std::size_t k = 0; k < N; ++k) {
    t[k] = DCTtab{-1, 0, 0};
    unsigned v = unsigned(int(k) + offset) << shift;
    if (v < lo || v > hi) continue;
    int c = find(codes, 16, v);
    if (c >= 0)
      t[k] =
          DCTtab{int8_t(codes[c].val), int8_t(codes[c].level), int8_t(code_length(codes[c].bits))};
  }
  return t;
}

// The first coefficient of a non-intra block: its own code, then table zero.
inline constexpr auto dct_first_codes = [] {
  std::array<Code, std::size(vlc::dct_first_coefficient_codes) +
                       std::size(vlc::dct_coefficient_zero_codes)>
      t{};
  std::size_t n = 0;
  for (const Code &c : vlc::dct_first_coefficient_codes) t[n++] = c;
  for (const Code &c : vlc::dct_coefficient_zero_codes) t[n++] = c;
  return t;
}();

// True when every slot that an index of the range reaches holds a code.
template <std::size_t N, class T>
constexpr bool complete(const std::array<T, N> &t, unsigned lo, unsigned hi, int shift,
                        int offset) {
  for (unsigned v = lo; v <= hi; ++v)
    if (t[(v >> shift) - unsigned(offset)].len <= 0) return false;
  return true;
}

}  // namespace vlc_build

// ---- macroblock_type ----
// I pictures, peek 2.
inline constexpr auto IMBtab = vlc_build::vlc<4>(vlc::macroblock_type_I_codes, 2, 1, 3, 0, 0);
// P pictures, peek 6.
inline constexpr auto PMBtab0 = vlc_build::vlc<8>(vlc::macroblock_type_P_codes, 6, 8, 63, 3, 0);
inline constexpr auto PMBtab1 = vlc_build::vlc<8>(vlc::macroblock_type_P_codes, 6, 1, 7, 0, 0);
// B pictures, peek 6.
inline constexpr auto BMBtab0 = vlc_build::vlc<16>(vlc::macroblock_type_B_codes, 6, 8, 63, 2, 0);
inline constexpr auto BMBtab1 = vlc_build::vlc<8>(vlc::macroblock_type_B_codes, 6, 1, 7, 0, 0);
// Spatially scalable I pictures, peek 4.
inline constexpr auto spIMBtab =
    vlc_build::vlc<16>(vlc::macroblock_type_spatial_I_codes, 4, 1, 15, 0, 0);
// Spatially scalable P pictures, peek 7.
inline constexpr auto spPMBtab0 =
    vlc_build::vlc<16>(vlc::macroblock_type_spatial_P_codes, 7, 16, 127, 3, 0);
inline constexpr auto spPMBtab1 =
    vlc_build::vlc<16>(vlc::macroblock_type_spatial_P_codes, 7, 2, 15, 0, 0);
// Spatially scalable B pictures, peek 9.
inline constexpr auto spBMBtab0 =
    vlc_build::vlc<14>(vlc::macroblock_type_spatial_B_codes, 9, 64, 511, 5, 2);
inline constexpr auto spBMBtab1 =
    vlc_build::vlc<12>(vlc::macroblock_type_spatial_B_codes, 9, 16, 63, 2, 4);
inline constexpr auto spBMBtab2 =
    vlc_build::vlc<8>(vlc::macroblock_type_spatial_B_codes, 9, 8, 15, 0, 8);
// SNR enhancement layer, peek 3.
inline constexpr auto SNRMBtab = vlc_build::vlc<8>(vlc::macroblock_type_snr_codes, 3, 1, 7, 0, 0);

// ---- macroblock_address_increment, peek 11 ----
inline constexpr auto MBAtab1 =
    vlc_build::vlc<16>(vlc::macroblock_address_increment_codes, 11, 128, 1023, 6, 0);
inline constexpr auto MBAtab2 =
    vlc_build::vlc<104>(vlc::macroblock_address_increment_codes, 11, 24, 127, 0, 24);

// ---- coded_block_pattern, peek 9 ----
inline constexpr auto CBPtab0 =
    vlc_build::vlc<32>(vlc::coded_block_pattern_codes, 9, 128, 511, 4, 0);
inline constexpr auto CBPtab1 = vlc_build::vlc<64>(vlc::coded_block_pattern_codes, 9, 8, 127, 1, 0);
inline constexpr auto CBPtab2 = vlc_build::vlc<8>(vlc::coded_block_pattern_codes, 9, 1, 7, 0, 0);

// ---- motion_code magnitude after its leading 0 bit, read first; peek 9 ----
inline constexpr auto MVtab0 = vlc_build::vlc<8>(vlc::motion_code_codes, 9, 64, 511, 6, 0, 1);
inline constexpr auto MVtab1 = vlc_build::vlc<8>(vlc::motion_code_codes, 9, 24, 63, 3, 0, 1);
inline constexpr auto MVtab2 = vlc_build::vlc<12>(vlc::motion_code_codes, 9, 12, 23, 0, 12, 1);

// ---- dmvector, peek 2 ----
inline constexpr auto DMVtab = vlc_build::vlc<4>(vlc::dmvector_codes, 2, 0, 3, 0, 0);

// ---- dct_dc_size ----
inline constexpr auto DClumtab0 =
    vlc_build::vlc<32>(vlc::dct_dc_size_luminance_codes, 5, 0, 30, 0, 0);
inline constexpr auto DClumtab1 =
    vlc_build::vlc<16>(vlc::dct_dc_size_luminance_codes, 9, 496, 511, 0, 496);
inline constexpr auto DCchromtab0 =
    vlc_build::vlc<32>(vlc::dct_dc_size_chrominance_codes, 5, 0, 30, 0, 0);
inline constexpr auto DCchromtab1 =
    vlc_build::vlc<32>(vlc::dct_dc_size_chrominance_codes, 10, 992, 1023, 0, 992);

// ---- DCT coefficients, peek 16 ----
// Table one has its own sub-tables for codes up to ten bits (a suffix a);
// codes beginning with seven zeros are read through table zero's in either
// format, which also accepts the few long codes of table zero that table one
// does not use.
inline constexpr auto DCTtabfirst =
    vlc_build::dct<12>(vlc_build::dct_first_codes, 16384, 65535, 12, 4);
inline constexpr auto DCTtabnext =
    vlc_build::dct<12>(vlc::dct_coefficient_zero_codes, 16384, 65535, 12, 4);
inline constexpr auto DCTtab0 =
    vlc_build::dct<60>(vlc::dct_coefficient_zero_codes, 1024, 16383, 8, 4);
inline constexpr auto DCTtab0a =
    vlc_build::dct<252>(vlc::dct_coefficient_one_codes, 1024, 65535, 8, 4);
inline constexpr auto DCTtab1 = vlc_build::dct<8>(vlc::dct_coefficient_zero_codes, 512, 1023, 6, 8);
inline constexpr auto DCTtab1a = vlc_build::dct<8>(vlc::dct_coefficient_one_codes, 512, 1023, 6, 8);
inline constexpr auto DCTtab2 =
    vlc_build::dct<16>(vlc::dct_coefficient_zero_codes, 256, 511, 4, 16);
inline constexpr auto DCTtab3 =
    vlc_build::dct<16>(vlc::dct_coefficient_zero_codes, 128, 255, 3, 16);
inline constexpr auto DCTtab4 = vlc_build::dct<16>(vlc::dct_coefficient_zero_codes, 64, 127, 2, 16);
inline constexpr auto DCTtab5 = vlc_build::dct<16>(vlc::dct_coefficient_zero_codes, 32, 63, 1, 16);
inline constexpr auto DCTtab6 = vlc_build::dct<16>(vlc::dct_coefficient_zero_codes, 16, 31, 0, 16);

// Every peeked value inside a range selects a valid code.
namespace vlc_build {
static_assert(complete(IMBtab, 1, 3, 0, 0) && complete(DMVtab, 0, 3, 0, 0));
static_assert(complete(PMBtab0, 8, 63, 3, 0) && complete(PMBtab1, 1, 7, 0, 0));
static_assert(complete(BMBtab0, 8, 63, 2, 0) && complete(BMBtab1, 1, 7, 0, 0));
static_assert(complete(spIMBtab, 1, 15, 0, 0));
static_assert(complete(spPMBtab0, 16, 127, 3, 0) && complete(spPMBtab1, 2, 15, 0, 0));
static_assert(complete(spBMBtab0, 64, 511, 5, 2) && complete(spBMBtab1, 16, 63, 2, 4) &&
              complete(spBMBtab2, 8, 15, 0, 8));
static_assert(complete(SNRMBtab, 1, 7, 0, 0));
static_assert(complete(MBAtab1, 128, 1023, 6, 0) && complete(MBAtab2, 24, 127, 0, 24));
static_assert(complete(CBPtab0, 128, 511, 4, 0) && complete(CBPtab1, 8, 127, 1, 0) &&
              complete(CBPtab2, 1, 7, 0, 0));
static_assert(complete(MVtab0, 64, 511, 6, 0) && complete(MVtab1, 24, 63, 3, 0) &&
              complete(MVtab2, 12, 23, 0, 12));
static_assert(complete(DClumtab0, 0, 30, 0, 0) && complete(DClumtab1, 496, 511, 0, 496));
static_assert(complete(DCchromtab0, 0, 30, 0, 0) && complete(DCchromtab1, 992, 1023, 0, 992));
static_assert(complete(DCTtabfirst, 16384, 65535, 12, 4) &&
              complete(DCTtabnext, 16384, 65535, 12, 4));
static_assert(complete(DCTtab0, 1024, 16383, 8, 4) && complete(DCTtab0a, 1024, 65535, 8, 4));
static_assert(complete(DCTtab1, 512, 1023, 6, 8) && complete(DCTtab1a, 512, 1023, 6, 8));
static_assert(complete(DCTtab2, 256, 511, 4, 16) && complete(DCTtab3, 128, 255, 3, 16) &&
              complete(DCTtab4, 64, 127, 2, 16) && complete(DCTtab5, 32, 63, 1, 16) &&
              complete(DCTtab6, 16, 31, 0, 16));
}  // namespace vlc_build

}  // namespace quell::dec
