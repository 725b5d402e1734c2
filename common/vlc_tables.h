// The variable-length code lists of the coded stream, each written once as
// code words: the encoder's writer tables and the decoder's lookup tables are
// both built from them at compile time (encoder/vlctab.h, decoder/vlctab.h).
// The same codes serve MPEG-1 and MPEG-2; sign bits that follow a code are
// not part of it.
#pragma once

#include <array>
#include <cstddef>

namespace quell::vlc {

struct Code {
  const char *bits;  // '0' and '1', blanks for readability
  int val;           // the value coded (the run for DCT coefficients)
  int level;         // DCT coefficients only
};

constexpr int code_length(const char *s) {
  int n = 0;
  for (; *s; ++s) n += (*s == '0' || *s == '1');
  return n;
}

constexpr unsigned code_value(const char *s) {
  unsigned v = 0;
  for (; *s; ++s)
    if (*s == '0' || *s == '1') v = v * 2 + unsigned(*s - '0');
  return v;
}

// A code word as the writers put it: putbits(code, len).
struct Word {
  unsigned code;
  int len;
};

constexpr Word word(const char *bits) { return Word{code_value(bits), code_length(bits)}; }

// ---- macroblock_address_increment ----

// Increments 1 .. 33; a larger one is preceded by one escape per 33.
inline constexpr Code macroblock_address_increment_codes[] = {
    {"1", 1, 0},
    {"011", 2, 0},
    {"010", 3, 0},
    {"0011", 4, 0},
    {"0010", 5, 0},
    {"0001 1", 6, 0},
    {"0001 0", 7, 0},
    {"0000 111", 8, 0},
    {"0000 110", 9, 0},
    {"0000 1011", 10, 0},
    {"0000 1010", 11, 0},
    {"0000 1001", 12, 0},
    {"0000 1000", 13, 0},
    {"0000 0111", 14, 0},
    {"0000 0110", 15, 0},
    {"0000 0101 11", 16, 0},
    {"0000 0101 10", 17, 0},
    {"0000 0101 01", 18, 0},
    {"0000 0101 00", 19, 0},
    {"0000 0100 11", 20, 0},
    {"0000 0100 10", 21, 0},
    {"0000 0100 011", 22, 0},
    {"0000 0100 010", 23, 0},
    {"0000 0100 001", 24, 0},
    {"0000 0100 000", 25, 0},
    {"0000 0011 111", 26, 0},
    {"0000 0011 110", 27, 0},
    {"0000 0011 101", 28, 0},
    {"0000 0011 100", 29, 0},
    {"0000 0011 011", 30, 0},
    {"0000 0011 010", 31, 0},
    {"0000 0011 001", 32, 0},
    {"0000 0011 000", 33, 0},
};

// Adds 33 to the increment that follows.
inline constexpr Word macroblock_escape = word("0000 0001 000");
// Fill without an increment; only MPEG-1 streams have it, the decoder skips
// it in any stream.
inline constexpr Word macroblock_stuffing = word("0000 0001 111");

// ---- macroblock_type ----

// Flag values: intra, pattern, motion backward, motion forward, quant, a
// spatial_temporal_weight_code follows, compatible (lower layer) prediction.
enum : int { I_ = 1, PAT = 2, BWD = 4, FWD = 8, Q = 16, STW = 32, CMP = 64 };

inline constexpr Code macroblock_type_I_codes[] = {{"1", I_, 0}, {"01", Q | I_, 0}};

inline constexpr Code macroblock_type_P_codes[] = {
    {"1", FWD | PAT, 0},          {"01", PAT, 0},         {"001", FWD, 0},        {"0001 1", I_, 0},
    {"0001 0", Q | FWD | PAT, 0}, {"0000 1", Q | PAT, 0}, {"0000 01", Q | I_, 0},
};

inline constexpr Code macroblock_type_B_codes[] = {
    {"10", FWD | BWD, 0},
    {"11", FWD | BWD | PAT, 0},
    {"010", BWD, 0},
    {"011", BWD | PAT, 0},
    {"0010", FWD, 0},
    {"0011", FWD | PAT, 0},
    {"0001 1", I_, 0},
    {"0001 0", Q | FWD | BWD | PAT, 0},
    {"0000 11", Q | FWD | PAT, 0},
    {"0000 10", Q | BWD | PAT, 0},
    {"0000 01", Q | I_, 0},
};

// Pictures of a spatially scalable enhancement layer.
inline constexpr Code macroblock_type_spatial_I_codes[] = {
    {"1", I_, 0},     {"01", Q | I_, 0}, {"0011", PAT | CMP, 0}, {"0010", Q | PAT | CMP, 0},
    {"0001", CMP, 0},
};

inline constexpr Code macroblock_type_spatial_P_codes[] = {
    {"10", FWD | PAT, 0},
    {"011", FWD | PAT | STW, 0},
    {"0000 100", PAT, 0},
    {"0001 11", PAT | STW, 0},
    {"0010", FWD, 0},
    {"0000 111", STW, 0},
    {"0011", FWD | STW, 0},
    {"010", Q | FWD | PAT, 0},
    {"0001 00", Q | FWD | PAT | STW, 0},
    {"0000 110", Q | PAT, 0},
    {"0000 101", Q | PAT | STW, 0},
    {"11", PAT | CMP, 0},
    {"0001 01", Q | PAT | CMP, 0},
    {"0001 10", CMP, 0},
    {"0000 011", I_, 0},
    {"0000 010", Q | I_, 0},
};

inline constexpr Code macroblock_type_spatial_B_codes[] = {
    {"10", FWD | BWD, 0},
    {"11", FWD | BWD | PAT, 0},
    {"010", BWD, 0},
    {"011", BWD | PAT, 0},
    {"0010", FWD, 0},
    {"0011", FWD | PAT, 0},
    {"0001 10", BWD | STW, 0},
    {"0001 11", BWD | PAT | STW, 0},
    {"0001 00", FWD | STW, 0},
    {"0001 01", FWD | PAT | STW, 0},
    {"0000 110", I_, 0},
    {"0000 111", Q | FWD | BWD | PAT, 0},
    {"0000 100", Q | FWD | PAT, 0},
    {"0000 101", Q | BWD | PAT, 0},
    {"0000 0100", Q | FWD | PAT | STW, 0},
    {"0000 0101", Q | BWD | PAT | STW, 0},
    {"0000 0110 0", Q | I_, 0},
    {"0000 0110 1", PAT | CMP, 0},
    {"0000 0111 0", Q | PAT | CMP, 0},
    {"0000 0111 1", CMP, 0},
};

// The SNR enhancement layer, whatever the picture type.
inline constexpr Code macroblock_type_snr_codes[] = {
    {"1", PAT, 0},
    {"01", Q | PAT, 0},
    {"001", 0, 0},
};

// ---- coded_block_pattern (4:2:0 part; the other formats append bits) ----

inline constexpr Code coded_block_pattern_codes[] = {
    {"111", 60, 0},         {"1101", 4, 0},         {"1100", 8, 0},         {"1011", 16, 0},
    {"1010", 32, 0},        {"1001 1", 12, 0},      {"1001 0", 48, 0},      {"1000 1", 20, 0},
    {"1000 0", 40, 0},      {"0111 1", 28, 0},      {"0111 0", 44, 0},      {"0110 1", 52, 0},
    {"0110 0", 56, 0},      {"0101 1", 1, 0},       {"0101 0", 61, 0},      {"0100 1", 2, 0},
    {"0100 0", 62, 0},      {"0011 11", 24, 0},     {"0011 10", 36, 0},     {"0011 01", 3, 0},
    {"0011 00", 63, 0},     {"0010 111", 5, 0},     {"0010 110", 9, 0},     {"0010 101", 17, 0},
    {"0010 100", 33, 0},    {"0010 011", 6, 0},     {"0010 010", 10, 0},    {"0010 001", 18, 0},
    {"0010 000", 34, 0},    {"0001 1111", 7, 0},    {"0001 1110", 11, 0},   {"0001 1101", 19, 0},
    {"0001 1100", 35, 0},   {"0001 1011", 13, 0},   {"0001 1010", 49, 0},   {"0001 1001", 21, 0},
    {"0001 1000", 41, 0},   {"0001 0111", 14, 0},   {"0001 0110", 50, 0},   {"0001 0101", 22, 0},
    {"0001 0100", 42, 0},   {"0001 0011", 15, 0},   {"0001 0010", 51, 0},   {"0001 0001", 23, 0},
    {"0001 0000", 43, 0},   {"0000 1111", 25, 0},   {"0000 1110", 37, 0},   {"0000 1101", 26, 0},
    {"0000 1100", 38, 0},   {"0000 1011", 29, 0},   {"0000 1010", 45, 0},   {"0000 1001", 53, 0},
    {"0000 1000", 57, 0},   {"0000 0111", 30, 0},   {"0000 0110", 46, 0},   {"0000 0101", 54, 0},
    {"0000 0100", 58, 0},   {"0000 0011 1", 31, 0}, {"0000 0011 0", 47, 0}, {"0000 0010 1", 55, 0},
    {"0000 0010 0", 59, 0}, {"0000 0001 1", 27, 0}, {"0000 0001 0", 39, 0}, {"0000 0000 1", 0, 0},
};

// ---- motion_code ----

// Magnitudes 0 .. 16; a non-zero one is followed by its sign bit.
inline constexpr Code motion_code_codes[] = {
    {"1", 0, 0},
    {"01", 1, 0},
    {"001", 2, 0},
    {"0001", 3, 0},
    {"0000 11", 4, 0},
    {"0000 101", 5, 0},
    {"0000 100", 6, 0},
    {"0000 011", 7, 0},
    {"0000 0101 1", 8, 0},
    {"0000 0101 0", 9, 0},
    {"0000 0100 1", 10, 0},
    {"0000 0100 01", 11, 0},
    {"0000 0100 00", 12, 0},
    {"0000 0011 11", 13, 0},
    {"0000 0011 10", 14, 0},
    {"0000 0011 01", 15, 0},
    {"0000 0011 00", 16, 0},
};

// dmvector of dual-prime prediction.
inline constexpr Code dmvector_codes[] = {{"0", 0, 0}, {"10", 1, 0}, {"11", -1, 0}};

// ---- dct_dc_size ----

inline constexpr Code dct_dc_size_luminance_codes[] = {
    {"100", 0, 0},      {"00", 1, 0},        {"01", 2, 0},           {"101", 3, 0},
    {"110", 4, 0},      {"1110", 5, 0},      {"1111 0", 6, 0},       {"1111 10", 7, 0},
    {"1111 110", 8, 0}, {"1111 1110", 9, 0}, {"1111 1111 0", 10, 0}, {"1111 1111 1", 11, 0},
};

inline constexpr Code dct_dc_size_chrominance_codes[] = {
    {"00", 0, 0},
    {"01", 1, 0},
    {"10", 2, 0},
    {"110", 3, 0},
    {"1110", 4, 0},
    {"1111 0", 5, 0},
    {"1111 10", 6, 0},
    {"1111 110", 7, 0},
    {"1111 1110", 8, 0},
    {"1111 1111 0", 9, 0},
    {"1111 1111 10", 10, 0},
    {"1111 1111 11", 11, 0},
};

// ---- DCT coefficients ----

// Run 64 marks end_of_block, run 65 the escape.
inline constexpr int DCT_EOB = 64;
inline constexpr int DCT_ESCAPE = 65;

// The escape is followed by a six-bit run and a fixed-length level: MPEG-2
// writes twelve bits, two's complement; MPEG-1 eight bits, with levels beyond
// -127 .. 127 written as 0 (positive) or 128 (negative) plus eight more bits.
inline constexpr int escape_run_bits = 6;
inline constexpr int escape_level_bits_mpeg2 = 12;
inline constexpr int escape_level_bits_mpeg1 = 8;

// Table zero, as used after the first coefficient of a block (11s is run 0,
// level 1; 10 is end_of_block).
inline constexpr Code dct_coefficient_zero_codes[] = {
    {"10", DCT_EOB, 0},
    {"11", 0, 1},
    {"011", 1, 1},
    {"0100", 0, 2},
    {"0101", 2, 1},
    {"0010 1", 0, 3},
    {"0011 1", 3, 1},
    {"0011 0", 4, 1},
    {"0001 10", 1, 2},
    {"0001 11", 5, 1},
    {"0001 01", 6, 1},
    {"0001 00", 7, 1},
    {"0000 110", 0, 4},
    {"0000 100", 2, 2},
    {"0000 111", 8, 1},
    {"0000 101", 9, 1},
    {"0000 01", DCT_ESCAPE, 0},
    {"0010 0110", 0, 5},
    {"0010 0001", 0, 6},
    {"0010 0101", 1, 3},
    {"0010 0100", 3, 2},
    {"0010 0111", 10, 1},
    {"0010 0011", 11, 1},
    {"0010 0010", 12, 1},
    {"0010 0000", 13, 1},
    {"0000 0010 10", 0, 7},
    {"0000 0011 00", 1, 4},
    {"0000 0010 11", 2, 3},
    {"0000 0011 11", 4, 2},
    {"0000 0010 01", 5, 2},
    {"0000 0011 10", 14, 1},
    {"0000 0011 01", 15, 1},
    {"0000 0010 00", 16, 1},
    {"0000 0001 1101", 0, 8},
    {"0000 0001 1000", 0, 9},
    {"0000 0001 0011", 0, 10},
    {"0000 0001 0000", 0, 11},
    {"0000 0001 1011", 1, 5},
    {"0000 0001 0100", 2, 4},
    {"0000 0001 1100", 3, 3},
    {"0000 0001 0010", 4, 3},
    {"0000 0001 1110", 6, 2},
    {"0000 0001 0101", 7, 2},
    {"0000 0001 0001", 8, 2},
    {"0000 0001 1111", 17, 1},
    {"0000 0001 1010", 18, 1},
    {"0000 0001 1001", 19, 1},
    {"0000 0001 0111", 20, 1},
    {"0000 0001 0110", 21, 1},
    {"0000 0000 1101 0", 0, 12},
    {"0000 0000 1100 1", 0, 13},
    {"0000 0000 1100 0", 0, 14},
    {"0000 0000 1011 1", 0, 15},
    {"0000 0000 1011 0", 1, 6},
    {"0000 0000 1010 1", 1, 7},
    {"0000 0000 1010 0", 2, 5},
    {"0000 0000 1001 1", 3, 4},
    {"0000 0000 1001 0", 5, 3},
    {"0000 0000 1000 1", 9, 2},
    {"0000 0000 1000 0", 10, 2},
    {"0000 0000 1111 1", 22, 1},
    {"0000 0000 1111 0", 23, 1},
    {"0000 0000 1110 1", 24, 1},
    {"0000 0000 1110 0", 25, 1},
    {"0000 0000 1101 1", 26, 1},
    {"0000 0000 0111 11", 0, 16},
    {"0000 0000 0111 10", 0, 17},
    {"0000 0000 0111 01", 0, 18},
    {"0000 0000 0111 00", 0, 19},
    {"0000 0000 0110 11", 0, 20},
    {"0000 0000 0110 10", 0, 21},
    {"0000 0000 0110 01", 0, 22},
    {"0000 0000 0110 00", 0, 23},
    {"0000 0000 0101 11", 0, 24},
    {"0000 0000 0101 10", 0, 25},
    {"0000 0000 0101 01", 0, 26},
    {"0000 0000 0101 00", 0, 27},
    {"0000 0000 0100 11", 0, 28},
    {"0000 0000 0100 10", 0, 29},
    {"0000 0000 0100 01", 0, 30},
    {"0000 0000 0100 00", 0, 31},
    {"0000 0000 0011 000", 0, 32},
    {"0000 0000 0010 111", 0, 33},
    {"0000 0000 0010 110", 0, 34},
    {"0000 0000 0010 101", 0, 35},
    {"0000 0000 0010 100", 0, 36},
    {"0000 0000 0010 011", 0, 37},
    {"0000 0000 0010 010", 0, 38},
    {"0000 0000 0010 001", 0, 39},
    {"0000 0000 0010 000", 0, 40},
    {"0000 0000 0011 111", 1, 8},
    {"0000 0000 0011 110", 1, 9},
    {"0000 0000 0011 101", 1, 10},
    {"0000 0000 0011 100", 1, 11},
    {"0000 0000 0011 011", 1, 12},
    {"0000 0000 0011 010", 1, 13},
    {"0000 0000 0011 001", 1, 14},
    {"0000 0000 0001 0011", 1, 15},
    {"0000 0000 0001 0010", 1, 16},
    {"0000 0000 0001 0001", 1, 17},
    {"0000 0000 0001 0000", 1, 18},
    {"0000 0000 0001 0100", 6, 3},
    {"0000 0000 0001 1010", 11, 2},
    {"0000 0000 0001 1001", 12, 2},
    {"0000 0000 0001 1000", 13, 2},
    {"0000 0000 0001 0111", 14, 2},
    {"0000 0000 0001 0110", 15, 2},
    {"0000 0000 0001 0101", 16, 2},
    {"0000 0000 0001 1111", 27, 1},
    {"0000 0000 0001 1110", 28, 1},
    {"0000 0000 0001 1101", 29, 1},
    {"0000 0000 0001 1100", 30, 1},
    {"0000 0000 0001 1011", 31, 1},
};

// The first coefficient of a non-intra block cannot be end_of_block: there
// 1s is run 0, level 1, and every other code is table zero's.
inline constexpr Code dct_first_coefficient_codes[] = {{"1", 0, 1}};

// Table one (intra blocks with intra_vlc_format 1): the codes below, plus
// table zero's codes that begin with seven zeros for every pair not listed
// here.
inline constexpr Code dct_coefficient_one_short_codes[] = {
    {"0110", DCT_EOB, 0},
    {"10", 0, 1},
    {"010", 1, 1},
    {"110", 0, 2},
    {"0010 1", 2, 1},
    {"0111", 0, 3},
    {"0011 1", 3, 1},
    {"0001 10", 4, 1},
    {"0011 0", 1, 2},
    {"0001 11", 5, 1},
    {"0000 110", 6, 1},
    {"0000 100", 7, 1},
    {"1110 0", 0, 4},
    {"0000 111", 2, 2},
    {"0000 101", 8, 1},
    {"1111 000", 9, 1},
    {"0000 01", DCT_ESCAPE, 0},
    {"1110 1", 0, 5},
    {"0001 01", 0, 6},
    {"1111 001", 1, 3},
    {"0010 0110", 3, 2},
    {"1111 010", 10, 1},
    {"0010 0001", 11, 1},
    {"0010 0101", 12, 1},
    {"0010 0100", 13, 1},
    {"0001 00", 0, 7},
    {"0010 0111", 1, 4},
    {"1111 1100", 2, 3},
    {"1111 1101", 4, 2},
    {"0000 0010 0", 5, 2},
    {"0000 0010 1", 14, 1},
    {"0000 0011 1", 15, 1},
    {"0000 0011 01", 16, 1},
    {"1111 011", 0, 8},
    {"1111 100", 0, 9},
    {"0010 0011", 0, 10},
    {"0010 0010", 0, 11},
    {"0010 0000", 1, 5},
    {"0000 0011 00", 2, 4},
    {"1111 1010", 0, 12},
    {"1111 1011", 0, 13},
    {"1111 1110", 0, 14},
    {"1111 1111", 0, 15},
};

constexpr bool begins_with_seven_zeros(const char *bits) {
  int zeros = 0;
  for (; *bits && zeros < 7; ++bits) {
    if (*bits == '1') return false;
    zeros += *bits == '0';
  }
  return zeros == 7;
}

constexpr bool has_short_table_one_code(const Code &c) {
  for (const Code &s : dct_coefficient_one_short_codes)
    if (s.val == c.val && s.level == c.level) return true;
  return false;
}

// A code of table zero that table one uses unchanged.
constexpr bool shared_with_table_one(const Code &c) {
  return begins_with_seven_zeros(c.bits) && !has_short_table_one_code(c);
}

constexpr std::size_t table_one_long_count() {
  std::size_t n = 0;
  for (const Code &c : dct_coefficient_zero_codes) n += shared_with_table_one(c);
  return n;
}

inline constexpr auto dct_coefficient_one_codes = [] {
  constexpr std::size_t own = std::size(dct_coefficient_one_short_codes);
  std::array<Code, own + table_one_long_count()> t{};
  std::size_t n = 0;
  for (const Code &c : dct_coefficient_one_short_codes) t[n++] = c;
  for (const Code &c : dct_coefficient_zero_codes)
    if (shared_with_table_one(c)) t[n++] = c;
  return t;
}();

// ---- checks ----

// No code of a list is a prefix of another (or equal to it).
template <class List>
constexpr bool prefix_free(const List &codes) {
  for (const Code &a : codes)
    for (const Code &b : codes) {
      if (&a == &b) continue;
      const int la = code_length(a.bits), lb = code_length(b.bits);
      if (la <= lb && (code_value(b.bits) >> (lb - la)) == code_value(a.bits)) return false;
    }
  return true;
}

static_assert(prefix_free(macroblock_address_increment_codes));
static_assert(prefix_free(macroblock_type_I_codes) && prefix_free(macroblock_type_P_codes) &&
              prefix_free(macroblock_type_B_codes));
static_assert(prefix_free(macroblock_type_spatial_I_codes) &&
              prefix_free(macroblock_type_spatial_P_codes) &&
              prefix_free(macroblock_type_spatial_B_codes) &&
              prefix_free(macroblock_type_snr_codes));
static_assert(prefix_free(coded_block_pattern_codes) && prefix_free(motion_code_codes) &&
              prefix_free(dmvector_codes));
static_assert(prefix_free(dct_dc_size_luminance_codes) &&
              prefix_free(dct_dc_size_chrominance_codes));
static_assert(prefix_free(dct_coefficient_zero_codes) && prefix_free(dct_coefficient_one_codes));

}  // namespace quell::vlc
