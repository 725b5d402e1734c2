// The writer's variable-length code tables, indexed by the value to code and
// built at compile time from the code lists of common/vlc_tables.h (which
// the decoder's lookup tables come from too). Sign bits are not part of the
// code words; the writers append them.
#pragma once

#include <array>
#include <cstdint>

#include "common/tables.h"
#include "common/vlc_tables.h"

namespace quell::enc {

// A code word: written as putbits(code, len); leading zeros are implied by
// len. len 0 marks a combination that has no code word.
struct vlc_code {
  uint8_t code;
  int8_t len;
};

struct dc_vlc_code {
  uint16_t code;
  int8_t len;
};

// The scans zig_zag_scan and alternate_scan come from common/tables.h.

namespace vlc_derive {

template <class Entry>
constexpr Entry entry_of(const vlc::Code &c) {
  const vlc::Word w = vlc::word(c.bits);
  return Entry{static_cast<decltype(Entry::code)>(w.code), static_cast<int8_t>(w.len)};
}

// The code of `val` in `codes` ({0, 0} when it has none).
template <class Entry, class List>
constexpr Entry by_value(const List &codes, int val) {
  for (const vlc::Code &c : codes)
    if (c.val == val) return entry_of<Entry>(c);
  return Entry{0, 0};
}

template <class List>
constexpr vlc_code by_run_level(const List &codes, int run, int level) {
  for (const vlc::Code &c : codes)
    if (c.val == run && c.level == level) return entry_of<vlc_code>(c);
  return vlc_code{0, 0};
}

// [value] for the values 0 .. N - 1 + first.
template <class Entry, std::size_t N, class List>
constexpr std::array<Entry, N> by_values(const List &codes, int first = 0) {
  std::array<Entry, N> t{};
  for (std::size_t k = 0; k < N; ++k) t[k] = by_value<Entry>(codes, int(k) + first);
  return t;
}

// [run - first_run][level - 1].
template <std::size_t RUNS, std::size_t LEVELS, class List>
constexpr std::array<std::array<vlc_code, LEVELS>, RUNS> by_runs(const List &codes, int first_run) {
  std::array<std::array<vlc_code, LEVELS>, RUNS> t{};
  for (std::size_t r = 0; r < RUNS; ++r)
    for (std::size_t l = 0; l < LEVELS; ++l)
      t[r][l] = by_run_level(codes, int(r) + first_run, int(l) + 1);
  return t;
}

}  // namespace vlc_derive

// dct_dc_size_luminance / dct_dc_size_chrominance, indexed by size 0 .. 11.
inline constexpr auto DClumtab =
    vlc_derive::by_values<dc_vlc_code, 12>(vlc::dct_dc_size_luminance_codes);
inline constexpr auto DCchromtab =
    vlc_derive::by_values<dc_vlc_code, 12>(vlc::dct_dc_size_chrominance_codes);

// Run/level codes of table zero: [run][level - 1] for run 0 .. 1, level
// 1 .. 40, and [run - 2][level - 1] for run 2 .. 31, level 1 .. 5. [0][0] is
// the form used after the first coefficient of a non-intra block (11); the
// first coefficient uses dct_first (putACfirst).
inline constexpr auto dct_code_tab1 =
    vlc_derive::by_runs<2, 40>(vlc::dct_coefficient_zero_codes, 0);
inline constexpr auto dct_code_tab2 =
    vlc_derive::by_runs<30, 5>(vlc::dct_coefficient_zero_codes, 2);
// Table one (intra_vlc_format 1), laid out as above.
inline constexpr auto dct_code_tab1a =
    vlc_derive::by_runs<2, 40>(vlc::dct_coefficient_one_codes, 0);
inline constexpr auto dct_code_tab2a =
    vlc_derive::by_runs<30, 5>(vlc::dct_coefficient_one_codes, 2);

inline constexpr vlc_code dct_first =
    vlc_derive::by_run_level(vlc::dct_first_coefficient_codes, 0, 1);
// end_of_block in table zero and in table one, indexed by intra_vlc_format.
inline constexpr vlc_code dct_eob[2] = {
    vlc_derive::by_value<vlc_code>(vlc::dct_coefficient_zero_codes, vlc::DCT_EOB),
    vlc_derive::by_value<vlc_code>(vlc::dct_coefficient_one_codes, vlc::DCT_EOB)};
inline constexpr vlc_code dct_escape =
    vlc_derive::by_value<vlc_code>(vlc::dct_coefficient_zero_codes, vlc::DCT_ESCAPE);

// macroblock_address_increment 1 .. 33, indexed by increment - 1.
inline constexpr auto addrinctab =
    vlc_derive::by_values<vlc_code, 33>(vlc::macroblock_address_increment_codes, 1);

// macroblock_type, [pict_type - 1][flags] with the flags 1 intra, 2 pattern,
// 4 motion backward, 8 motion forward, 16 quant.
inline constexpr std::array<std::array<vlc_code, 32>, 3> mbtypetab = {
    vlc_derive::by_values<vlc_code, 32>(vlc::macroblock_type_I_codes),
    vlc_derive::by_values<vlc_code, 32>(vlc::macroblock_type_P_codes),
    vlc_derive::by_values<vlc_code, 32>(vlc::macroblock_type_B_codes)};

// motion_code, indexed by its magnitude 0 .. 16.
inline constexpr auto motionvectab = vlc_derive::by_values<vlc_code, 17>(vlc::motion_code_codes);

// dmvector -1 .. 1, indexed by dmvector + 1.
inline constexpr auto dmvtab = vlc_derive::by_values<vlc_code, 3>(vlc::dmvector_codes, -1);

// coded_block_pattern_420 0 .. 63 (0 exists in MPEG-2 only).
inline constexpr auto cbptable =
    vlc_derive::by_values<vlc_code, 64>(vlc::coded_block_pattern_codes);

}  // namespace quell::enc
