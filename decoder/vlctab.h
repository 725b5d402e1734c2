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

// DCT coefficient entry: run, level and the bits to take, the sign bit
// included for a coefficient; for end_of_block (run DCT_EOB) and the escape
// (run DCT_ESCAPE) the code alone. Run DCT_INVALID: no code begins so.
struct DCTentry {
  uint8_t run, level, bits, unused;
};

using vlc::DCT_EOB;
using vlc::DCT_ESCAPE;
inline constexpr int DCT_INVALID = 66;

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

// Fills the empty slots of t, slot offset + (v >> shift) for the 16 peeked
// bits v, with the codes all of whose 16-bit continuations lie within
// lo..hi. A code must decide its slots alone: at most 16 - shift bits long.
template <std::size_t N, class List>
constexpr void fill_dct(std::array<DCTentry, N> &t, std::size_t offset, const List &codes,
                        int shift, unsigned lo, unsigned hi) {
  for (const Code &c : codes) {
    const int len = code_length(c.bits);
    const unsigned first = code_value(c.bits) << (16 - len);
    const unsigned last = first + (1u << (16 - len)) - 1;
    if (first < lo || last > hi) continue;
    if (len > 16 - shift) throw "code longer than its table's index";
    const bool coefficient = c.val != DCT_EOB && c.val != DCT_ESCAPE;
    const DCTentry e{uint8_t(c.val), uint8_t(c.level), uint8_t(len + coefficient), 0};
    for (unsigned k = first >> shift; k <= last >> shift; ++k)
      if (t[offset + k].run == DCT_INVALID) t[offset + k] = e;
  }
}

// One table: 256 slots by the first byte of v >= 1024 (the first four
// unused), then 1024 slots by v < 1024 itself; slot dct_slot(v).
using DCTcodes = std::array<DCTentry, 256 + 1024>;

// The short codes of `codes`, then table zero's long codes after those of
// `long_own` from 512 up.
template <class List, class LongList>
constexpr DCTcodes dct_codes(const List &codes, const LongList &long_own) {
  DCTcodes t{};
  for (DCTentry &e : t) e = DCTentry{uint8_t(DCT_INVALID), 0, 0, 0};
  fill_dct(t, 0, codes, 8, 1024, 65535);
  fill_dct(t, 256, long_own, 0, 512, 1023);
  fill_dct(t, 256, vlc::dct_coefficient_zero_codes, 0, 16, 1023);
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

// True when the slots first..last all hold a code.
constexpr bool complete_dct(const DCTcodes &t, unsigned first, unsigned last) {
  for (unsigned k = first; k <= last; ++k)
    if (t[k].run == DCT_INVALID) return false;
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

// ---- motion_code with its sign, peek 12 ----
// Codes that begin with 0 (all but magnitude 0), by the 12 peeked bits v <
// 2048: the signed motion_code and the bits of code and sign; length 0
// where no code begins so.
namespace vlc_build {
constexpr std::array<VLCtab, 2048> signed_motion_codes() {
  std::array<VLCtab, 2048> t{};
  for (unsigned v = 0; v < 2048; ++v) {
    t[v] = VLCtab{0, 0};
    const int c = find(vlc::motion_code_codes, 12, v);
    if (c < 0 || vlc::motion_code_codes[c].val == 0) continue;
    const int len = code_length(vlc::motion_code_codes[c].bits);
    const int magnitude = vlc::motion_code_codes[c].val;
    const bool negative = (v >> (11 - len)) & 1;
    t[v] = VLCtab{int8_t(negative ? -magnitude : magnitude), int8_t(len + 1)};
  }
  return t;
}
}  // namespace vlc_build
inline constexpr auto MVtab = vlc_build::signed_motion_codes();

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

// ---- DCT coefficients, peek 16, in at most two lookups ----
// A code whose first six bits are not all zero is at most eight bits long:
// it is found by the first byte of the peeked bits v in a short table (one
// per table and one for the first coefficient of a non-intra block). The
// longer codes, v < 1024, are found by v itself in a long table. Table one
// has its own codes up to ten bits; the codes beginning with seven zeros are
// read through table zero's in either format, which also accepts the few
// long codes of table zero that table one does not use. v < 16 begins no
// code.
enum DCTtable { DCT_ZERO, DCT_ZERO_FIRST, DCT_ONE };
inline constexpr vlc_build::DCTcodes DCTtabs[3] = {
    vlc_build::dct_codes(vlc::dct_coefficient_zero_codes, vlc::dct_coefficient_zero_codes),
    vlc_build::dct_codes(vlc_build::dct_first_codes, vlc::dct_coefficient_zero_codes),
    vlc_build::dct_codes(vlc::dct_coefficient_one_codes, vlc::dct_coefficient_one_codes)};

// The slot of the code that begins the 16 peeked bits v.
[[gnu::always_inline]] inline unsigned dct_slot(unsigned v) { return v >= 1024 ? v >> 8 : 256 + v; }

// The entry of the code that begins the 16 peeked bits v: DCT_ZERO_FIRST
// for the first coefficient of a non-intra block in either format.
inline DCTentry dct_entry(unsigned v, DCTtable table) { return DCTtabs[table][dct_slot(v)]; }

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
// The shortest motion codes after 0 leave 11 bits to the sign; the lowest
// code, 0000 0011 00, and its sign start at 48.
constexpr bool complete_motion(const std::array<VLCtab, 2048> &t) {
  for (unsigned v = 0; v < 2048; ++v)
    if ((t[v].len != 0) != (v >= 48)) return false;
  return t[2047].val == -1 && t[1024].val == 1 && t[49].val == 16 && t[50].val == -16;
}
static_assert(complete_motion(MVtab));
static_assert(complete(DClumtab0, 0, 30, 0, 0) && complete(DClumtab1, 496, 511, 0, 496));
static_assert(complete(DCchromtab0, 0, 30, 0, 0) && complete(DCchromtab1, 992, 1023, 0, 992));
// Slots 256..271 (v < 16) stay invalid.
constexpr bool complete_dct(const DCTcodes &t) {
  return complete_dct(t, 4, 255) && complete_dct(t, 256 + 16, 256 + 1023);
}
static_assert(complete_dct(DCTtabs[0]) && complete_dct(DCTtabs[1]) && complete_dct(DCTtabs[2]));
}  // namespace vlc_build

}  // namespace quell::dec
