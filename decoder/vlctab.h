// The variable-length code tables of ISO/IEC 13818-2 Annex B (which contain
// those of ISO/IEC 11172-2), cut into small directly indexed sub-tables.
//
// Each code space is written once below as a list of code words; the
// sub-tables are built from those lists at compile time. A decoder peeks a
// fixed number of bits v, selects a sub-table by the range of v and reads
// entry (v >> shift) - offset. Slots that no index in the range reaches hold
// value -1 and length 0.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace quell::dec {

// Two-byte entry: value, length in bits.
struct VLCtab {
  int8_t val, len;
};

// DCT coefficient entry: run, level, length in bits (sign bit excluded).
// Run 64 marks end_of_block, run 65 the escape code.
struct DCTtab {
  int8_t run, level, len;
};

inline constexpr int DCT_EOB = 64;
inline constexpr int DCT_ESCAPE = 65;

namespace vlc_build {

struct Code {
  const char *bits;  // '0' and '1', blanks for readability
  int val;           // value (or run for DCT tables)
  int level;         // DCT tables only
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

// The code among `codes` that is a prefix of the peek-bit value v, or -1.
template <std::size_t M>
constexpr int find(const Code (&codes)[M], int peek, unsigned v) {
  for (std::size_t c = 0; c < M; ++c) {
    int len = code_length(codes[c].bits);
    if (len <= peek && (v >> (peek - len)) == code_value(codes[c].bits)) return int(c);
  }
  return -1;
}

// Sub-table of N entries for peeked values lo..hi, index (v >> shift) - offset.
template <std::size_t N, std::size_t M>
constexpr std::array<VLCtab, N> vlc(const Code (&codes)[M], int peek, unsigned lo, unsigned hi,
                                    int shift, int offset) {
  std::array<VLCtab, N> t{};
  for (std::size_t k = 0; k < N; ++k) {
    t[k] = VLCtab{-1, 0};
    unsigned v = unsigned(int(k) + offset) << shift;
    if (v < lo || v > hi) continue;
    int c = find(codes, peek, v);
    if (c >= 0) t[k] = VLCtab{int8_t(codes[c].val), int8_t(code_length(codes[c].bits))};
  }
  return t;
}

template <std::size_t N, std::size_t M>
constexpr std::array<DCTtab, N> dct(const Code (&codes)[M], unsigned lo, unsigned hi, int shift,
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

// Macroblock type flag values.
enum : int { I_ = 1, PAT = 2, BWD = 4, FWD = 8, Q = 16, STW = 32, CMP = 64 };

// Table B-3: macroblock_type in P pictures.
inline constexpr Code P_codes[] = {
    {"1", FWD | PAT, 0},          {"01", PAT, 0},         {"001", FWD, 0},        {"0001 1", I_, 0},
    {"0001 0", Q | FWD | PAT, 0}, {"0000 1", Q | PAT, 0}, {"0000 01", Q | I_, 0},
};

// Table B-4: macroblock_type in B pictures.
inline constexpr Code B_codes[] = {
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

// Table B-5: macroblock_type in I pictures of a spatially scalable layer.
inline constexpr Code spI_codes[] = {
    {"1", I_, 0},     {"01", Q | I_, 0}, {"0011", PAT | CMP, 0}, {"0010", Q | PAT | CMP, 0},
    {"0001", CMP, 0},
};

// Table B-6: macroblock_type in P pictures of a spatially scalable layer.
inline constexpr Code spP_codes[] = {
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

// Table B-7: macroblock_type in B pictures of a spatially scalable layer.
inline constexpr Code spB_codes[] = {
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

// Table B-8: macroblock_type in the SNR enhancement layer.
inline constexpr Code SNR_codes[] = {
    {"1", PAT, 0},
    {"01", Q | PAT, 0},
    {"001", 0, 0},
};

// Table B-1: macroblock_address_increment (escape and stuffing are handled
// by the decoder before the tables).
inline constexpr Code MBA_codes[] = {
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

// Table B-9: coded_block_pattern.
inline constexpr Code CBP_codes[] = {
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

// Table B-10: motion_code magnitudes, written without their leading 0 bit
// (read before the lookup) and without the trailing sign bit.
inline constexpr Code MV_codes[] = {
    {"1", 1, 0},
    {"01", 2, 0},
    {"001", 3, 0},
    {"0001 1", 4, 0},
    {"0001 01", 5, 0},
    {"0001 00", 6, 0},
    {"0000 11", 7, 0},
    {"0000 1011", 8, 0},
    {"0000 1010", 9, 0},
    {"0000 1001", 10, 0},
    {"0000 1000 1", 11, 0},
    {"0000 1000 0", 12, 0},
    {"0000 0111 1", 13, 0},
    {"0000 0111 0", 14, 0},
    {"0000 0110 1", 15, 0},
    {"0000 0110 0", 16, 0},
};

// Table B-12: dct_dc_size_luminance.
inline constexpr Code DClum_codes[] = {
    {"100", 0, 0},      {"00", 1, 0},        {"01", 2, 0},           {"101", 3, 0},
    {"110", 4, 0},      {"1110", 5, 0},      {"1111 0", 6, 0},       {"1111 10", 7, 0},
    {"1111 110", 8, 0}, {"1111 1110", 9, 0}, {"1111 1111 0", 10, 0}, {"1111 1111 1", 11, 0},
};

// Table B-13: dct_dc_size_chrominance.
inline constexpr Code DCchrom_codes[] = {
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

// Table B-14 (DCT coefficients, table zero) without its codes beginning with
// a 1 bit, which depend on the coefficient position (DCT_first/DCT_next).
inline constexpr Code DCT0_codes[] = {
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

// First coefficient of a non-intra block: 1s is run 0, level 1.
inline constexpr Code DCTfirst_codes[] = {
    {"1", 0, 1}, {"011", 1, 1}, {"0100", 0, 2}, {"0101", 2, 1}};
// Any other coefficient: 10 is end_of_block, 11s run 0, level 1.
inline constexpr Code DCTnext_codes[] = {
    {"10", DCT_EOB, 0}, {"11", 0, 1}, {"011", 1, 1}, {"0100", 0, 2}, {"0101", 2, 1}};

// Table B-15 (table one, intra blocks with intra_vlc_format 1), the codes of
// up to ten bits; the longer ones are those of table zero.
inline constexpr Code DCT1_codes[] = {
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
// P pictures, peek 6.
inline constexpr auto PMBtab0 = vlc_build::vlc<8>(vlc_build::P_codes, 6, 8, 63, 3, 0);
inline constexpr auto PMBtab1 = vlc_build::vlc<8>(vlc_build::P_codes, 6, 1, 7, 0, 0);
// B pictures, peek 6.
inline constexpr auto BMBtab0 = vlc_build::vlc<16>(vlc_build::B_codes, 6, 8, 63, 2, 0);
inline constexpr auto BMBtab1 = vlc_build::vlc<8>(vlc_build::B_codes, 6, 1, 7, 0, 0);
// Spatially scalable I pictures, peek 4.
inline constexpr auto spIMBtab = vlc_build::vlc<16>(vlc_build::spI_codes, 4, 1, 15, 0, 0);
// Spatially scalable P pictures, peek 7.
inline constexpr auto spPMBtab0 = vlc_build::vlc<16>(vlc_build::spP_codes, 7, 16, 127, 3, 0);
inline constexpr auto spPMBtab1 = vlc_build::vlc<16>(vlc_build::spP_codes, 7, 2, 15, 0, 0);
// Spatially scalable B pictures, peek 9.
inline constexpr auto spBMBtab0 = vlc_build::vlc<14>(vlc_build::spB_codes, 9, 64, 511, 5, 2);
inline constexpr auto spBMBtab1 = vlc_build::vlc<12>(vlc_build::spB_codes, 9, 16, 63, 2, 4);
inline constexpr auto spBMBtab2 = vlc_build::vlc<8>(vlc_build::spB_codes, 9, 8, 15, 0, 8);
// SNR enhancement layer, peek 3.
inline constexpr auto SNRMBtab = vlc_build::vlc<8>(vlc_build::SNR_codes, 3, 1, 7, 0, 0);

// ---- macroblock_address_increment, peek 11 ----
inline constexpr auto MBAtab1 = vlc_build::vlc<16>(vlc_build::MBA_codes, 11, 128, 1023, 6, 0);
inline constexpr auto MBAtab2 = vlc_build::vlc<104>(vlc_build::MBA_codes, 11, 24, 127, 0, 24);

// ---- coded_block_pattern, peek 9 ----
inline constexpr auto CBPtab0 = vlc_build::vlc<32>(vlc_build::CBP_codes, 9, 128, 511, 4, 0);
inline constexpr auto CBPtab1 = vlc_build::vlc<64>(vlc_build::CBP_codes, 9, 8, 127, 1, 0);
inline constexpr auto CBPtab2 = vlc_build::vlc<8>(vlc_build::CBP_codes, 9, 1, 7, 0, 0);

// ---- motion_code magnitude after the leading 0, peek 9 ----
inline constexpr auto MVtab0 = vlc_build::vlc<8>(vlc_build::MV_codes, 9, 64, 511, 6, 0);
inline constexpr auto MVtab1 = vlc_build::vlc<8>(vlc_build::MV_codes, 9, 24, 63, 3, 0);
inline constexpr auto MVtab2 = vlc_build::vlc<12>(vlc_build::MV_codes, 9, 12, 23, 0, 12);

// ---- dct_dc_size ----
inline constexpr auto DClumtab0 = vlc_build::vlc<32>(vlc_build::DClum_codes, 5, 0, 30, 0, 0);
inline constexpr auto DClumtab1 = vlc_build::vlc<16>(vlc_build::DClum_codes, 9, 496, 511, 0, 496);
inline constexpr auto DCchromtab0 = vlc_build::vlc<32>(vlc_build::DCchrom_codes, 5, 0, 30, 0, 0);
inline constexpr auto DCchromtab1 =
    vlc_build::vlc<32>(vlc_build::DCchrom_codes, 10, 992, 1023, 0, 992);

// ---- DCT coefficients, peek 16 ----
inline constexpr auto DCTtabfirst =
    vlc_build::dct<12>(vlc_build::DCTfirst_codes, 16384, 65535, 12, 4);
inline constexpr auto DCTtabnext =
    vlc_build::dct<12>(vlc_build::DCTnext_codes, 16384, 65535, 12, 4);
inline constexpr auto DCTtab0 = vlc_build::dct<60>(vlc_build::DCT0_codes, 1024, 16383, 8, 4);
inline constexpr auto DCTtab0a = vlc_build::dct<252>(vlc_build::DCT1_codes, 1024, 65535, 8, 4);
inline constexpr auto DCTtab1 = vlc_build::dct<8>(vlc_build::DCT0_codes, 512, 1023, 6, 8);
inline constexpr auto DCTtab1a = vlc_build::dct<8>(vlc_build::DCT1_codes, 512, 1023, 6, 8);
inline constexpr auto DCTtab2 = vlc_build::dct<16>(vlc_build::DCT0_codes, 256, 511, 4, 16);
inline constexpr auto DCTtab3 = vlc_build::dct<16>(vlc_build::DCT0_codes, 128, 255, 3, 16);
inline constexpr auto DCTtab4 = vlc_build::dct<16>(vlc_build::DCT0_codes, 64, 127, 2, 16);
inline constexpr auto DCTtab5 = vlc_build::dct<16>(vlc_build::DCT0_codes, 32, 63, 1, 16);
inline constexpr auto DCTtab6 = vlc_build::dct<16>(vlc_build::DCT0_codes, 16, 31, 0, 16);

// Every peeked value inside a range selects a valid code.
namespace vlc_build {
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
