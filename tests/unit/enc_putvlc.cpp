// The code tables, scans and VLC writers, checked against the code words of
// ISO/IEC 13818-2 Annex B written out below as strings, in the order of the
// code words rather than of the elements, and against worked bit patterns.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <utility>

#include "encoder/putmpg.h"
#include "encoder/putvlc.h"
#include "encoder/vlctab.h"
#include "writer_bits.h"

using namespace quell::enc;
using quell::alternate_scan;
using quell::zig_zag_scan;
using quell::test::BitReader;
using quell::test::bits;
using quell::test::code_string;
using quell::test::make_encoder;
using quell::test::PrefixCode;
using quell::test::written;

namespace {

using RunLevel = std::pair<int, int>;
// The negative runs keep both markers apart from real pairs, whose runs go from 0 to 63, so end of
// block and escape can sit in the same reference tables as ordinary run/level elements.
constexpr RunLevel kEOB{-1, 0};
constexpr RunLevel kESC{-2, 0};

// dct_dc_size_luminance (B-12) and dct_dc_size_chrominance (B-13).
const PrefixCode<int> ref_dc_lum{{"100", 0},       {"00", 1},           {"01", 2},
                                 {"101", 3},       {"110", 4},          {"1110", 5},
                                 {"1111 0", 6},    {"1111 10", 7},      {"1111 110", 8},
                                 {"1111 1110", 9}, {"1111 1111 0", 10}, {"1111 1111 1", 11}};
const PrefixCode<int> ref_dc_chrom{{"00", 0},
                                   {"01", 1},
                                   {"10", 2},
                                   {"110", 3},
                                   {"1110", 4},
                                   {"1111 0", 5},
                                   {"1111 10", 6},
                                   {"1111 110", 7},
                                   {"1111 1110", 8},
                                   {"1111 1111 0", 9},
                                   {"1111 1111 10", 10},
                                   {"1111 1111 11", 11}};

// Code words shared by both coefficient tables (all begin with seven zeros).
#define SHARED_LONG_CODES                                                                          \
  {"0000 0001 1100", {3, 3}}, {"0000 0001 0010", {4, 3}}, {"0000 0001 1110", {6, 2}},              \
      {"0000 0001 0101", {7, 2}}, {"0000 0001 0001", {8, 2}}, {"0000 0001 1111", {17, 1}},         \
      {"0000 0001 1010", {18, 1}}, {"0000 0001 1001", {19, 1}}, {"0000 0001 0111", {20, 1}},       \
      {"0000 0001 0110", {21, 1}}, {"0000 0000 1011 0", {1, 6}}, {"0000 0000 1010 1", {1, 7}},     \
      {"0000 0000 1010 0", {2, 5}}, {"0000 0000 1001 1", {3, 4}}, {"0000 0000 1001 0", {5, 3}},    \
      {"0000 0000 1000 1", {9, 2}}, {"0000 0000 1000 0", {10, 2}}, {"0000 0000 1111 1", {22, 1}},  \
      {"0000 0000 1111 0", {23, 1}}, {"0000 0000 1110 1", {24, 1}}, {"0000 0000 1110 0", {25, 1}}, \
      {"0000 0000 1101 1", {26, 1}}, {"0000 0000 0111 11", {0, 16}},                               \
      {"0000 0000 0111 10", {0, 17}}, {"0000 0000 0111 01", {0, 18}},                              \
      {"0000 0000 0111 00", {0, 19}}, {"0000 0000 0110 11", {0, 20}},                              \
      {"0000 0000 0110 10", {0, 21}}, {"0000 0000 0110 01", {0, 22}},                              \
      {"0000 0000 0110 00", {0, 23}}, {"0000 0000 0101 11", {0, 24}},                              \
      {"0000 0000 0101 10", {0, 25}}, {"0000 0000 0101 01", {0, 26}},                              \
      {"0000 0000 0101 00", {0, 27}}, {"0000 0000 0100 11", {0, 28}},                              \
      {"0000 0000 0100 10", {0, 29}}, {"0000 0000 0100 01", {0, 30}},                              \
      {"0000 0000 0100 00", {0, 31}}, {"0000 0000 0011 000", {0, 32}},                             \
      {"0000 0000 0010 111", {0, 33}}, {"0000 0000 0010 110", {0, 34}},                            \
      {"0000 0000 0010 101", {0, 35}}, {"0000 0000 0010 100", {0, 36}},                            \
      {"0000 0000 0010 011", {0, 37}}, {"0000 0000 0010 010", {0, 38}},                            \
      {"0000 0000 0010 001", {0, 39}}, {"0000 0000 0010 000", {0, 40}},                            \
      {"0000 0000 0011 111", {1, 8}}, {"0000 0000 0011 110", {1, 9}},                              \
      {"0000 0000 0011 101", {1, 10}}, {"0000 0000 0011 100", {1, 11}},                            \
      {"0000 0000 0011 011", {1, 12}}, {"0000 0000 0011 010", {1, 13}},                            \
      {"0000 0000 0011 001", {1, 14}}, {"0000 0000 0001 0011", {1, 15}},                           \
      {"0000 0000 0001 0010", {1, 16}}, {"0000 0000 0001 0001", {1, 17}},                          \
      {"0000 0000 0001 0000", {1, 18}}, {"0000 0000 0001 0100", {6, 3}},                           \
      {"0000 0000 0001 1010", {11, 2}}, {"0000 0000 0001 1001", {12, 2}},                          \
      {"0000 0000 0001 1000", {13, 2}}, {"0000 0000 0001 0111", {14, 2}},                          \
      {"0000 0000 0001 0110", {15, 2}}, {"0000 0000 0001 0101", {16, 2}},                          \
      {"0000 0000 0001 1111", {27, 1}}, {"0000 0000 0001 1110", {28, 1}},                          \
      {"0000 0000 0001 1101", {29, 1}}, {"0000 0000 0001 1100", {30, 1}}, {                        \
    "0000 0000 0001 1011", { 31, 1 }                                                               \
  }

// Table B-14 (run 0 level 1 in its "not first coefficient" form 11).
const PrefixCode<RunLevel> ref_b14{{"10", kEOB},
                                   {"11", {0, 1}},
                                   {"011", {1, 1}},
                                   {"0100", {0, 2}},
                                   {"0101", {2, 1}},
                                   {"0010 1", {0, 3}},
                                   {"0011 1", {3, 1}},
                                   {"0011 0", {4, 1}},
                                   {"0001 10", {1, 2}},
                                   {"0001 11", {5, 1}},
                                   {"0001 01", {6, 1}},
                                   {"0001 00", {7, 1}},
                                   {"0000 110", {0, 4}},
                                   {"0000 100", {2, 2}},
                                   {"0000 111", {8, 1}},
                                   {"0000 101", {9, 1}},
                                   {"0000 01", kESC},
                                   {"0010 0110", {0, 5}},
                                   {"0010 0001", {0, 6}},
                                   {"0010 0101", {1, 3}},
                                   {"0010 0100", {3, 2}},
                                   {"0010 0111", {10, 1}},
                                   {"0010 0011", {11, 1}},
                                   {"0010 0010", {12, 1}},
                                   {"0010 0000", {13, 1}},
                                   {"0000 0010 10", {0, 7}},
                                   {"0000 0011 00", {1, 4}},
                                   {"0000 0010 11", {2, 3}},
                                   {"0000 0011 11", {4, 2}},
                                   {"0000 0010 01", {5, 2}},
                                   {"0000 0011 10", {14, 1}},
                                   {"0000 0011 01", {15, 1}},
                                   {"0000 0010 00", {16, 1}},
                                   {"0000 0001 1101", {0, 8}},
                                   {"0000 0001 1000", {0, 9}},
                                   {"0000 0001 0011", {0, 10}},
                                   {"0000 0001 0000", {0, 11}},
                                   {"0000 0001 1011", {1, 5}},
                                   {"0000 0001 0100", {2, 4}},
                                   {"0000 0000 1101 0", {0, 12}},
                                   {"0000 0000 1100 1", {0, 13}},
                                   {"0000 0000 1100 0", {0, 14}},
                                   {"0000 0000 1011 1", {0, 15}},
                                   SHARED_LONG_CODES};

// Table B-15 (intra_vlc_format 1).
const PrefixCode<RunLevel> ref_b15{
    {"0110", kEOB},           {"10", {0, 1}},           {"010", {1, 1}},
    {"110", {0, 2}},          {"0010 1", {2, 1}},       {"0111", {0, 3}},
    {"0011 1", {3, 1}},       {"0001 10", {4, 1}},      {"0011 0", {1, 2}},
    {"0001 11", {5, 1}},      {"0000 110", {6, 1}},     {"0000 100", {7, 1}},
    {"1110 0", {0, 4}},       {"0000 111", {2, 2}},     {"0000 101", {8, 1}},
    {"1111 000", {9, 1}},     {"0000 01", kESC},        {"1110 1", {0, 5}},
    {"0001 01", {0, 6}},      {"1111 001", {1, 3}},     {"0010 0110", {3, 2}},
    {"1111 010", {10, 1}},    {"0010 0001", {11, 1}},   {"0010 0101", {12, 1}},
    {"0010 0100", {13, 1}},   {"0001 00", {0, 7}},      {"0010 0111", {1, 4}},
    {"1111 1100", {2, 3}},    {"1111 1101", {4, 2}},    {"0000 0010 0", {5, 2}},
    {"0000 0010 1", {14, 1}}, {"0000 0011 1", {15, 1}}, {"0000 0011 01", {16, 1}},
    {"1111 011", {0, 8}},     {"1111 100", {0, 9}},     {"0010 0011", {0, 10}},
    {"0010 0010", {0, 11}},   {"0010 0000", {1, 5}},    {"0000 0011 00", {2, 4}},
    {"1111 1010", {0, 12}},   {"1111 1011", {0, 13}},   {"1111 1110", {0, 14}},
    {"1111 1111", {0, 15}},   SHARED_LONG_CODES};

// macroblock_address_increment (B-1); 0 stands for macroblock_escape.
const PrefixCode<int> ref_addrinc{{"1", 1},
                                  {"011", 2},
                                  {"010", 3},
                                  {"0011", 4},
                                  {"0010", 5},
                                  {"0001 1", 6},
                                  {"0001 0", 7},
                                  {"0000 111", 8},
                                  {"0000 110", 9},
                                  {"0000 1011", 10},
                                  {"0000 1010", 11},
                                  {"0000 1001", 12},
                                  {"0000 1000", 13},
                                  {"0000 0111", 14},
                                  {"0000 0110", 15},
                                  {"0000 0101 11", 16},
                                  {"0000 0101 10", 17},
                                  {"0000 0101 01", 18},
                                  {"0000 0101 00", 19},
                                  {"0000 0100 11", 20},
                                  {"0000 0100 10", 21},
                                  {"0000 0100 011", 22},
                                  {"0000 0100 010", 23},
                                  {"0000 0100 001", 24},
                                  {"0000 0100 000", 25},
                                  {"0000 0011 111", 26},
                                  {"0000 0011 110", 27},
                                  {"0000 0011 101", 28},
                                  {"0000 0011 100", 29},
                                  {"0000 0011 011", 30},
                                  {"0000 0011 010", 31},
                                  {"0000 0011 001", 32},
                                  {"0000 0011 000", 33},
                                  {"0000 0001 000", 0}};

// macroblock_type for I (B-2), P (B-3) and B (B-4) pictures, as flag values
// (1 intra, 2 pattern, 4 backward, 8 forward, 16 quant).
const PrefixCode<int> ref_mbtype_i{{"1", 1}, {"01", 1 + 16}};
// Each value is a sum of the flags listed above: 8 + 2 = 10 is forward with pattern and gets the
// one-bit word, while 16 + 8 + 2 = 26 is the same type with quant added.
const PrefixCode<int> ref_mbtype_p{
    {"1", 8 + 2},           {"01", 2},          {"001", 8},         {"0001 1", 1},
    {"0001 0", 16 + 8 + 2}, {"0000 1", 16 + 2}, {"0000 01", 16 + 1}};
// B pictures add the backward flag, so 8 + 4 = 12 means prediction from both directions. The
// longest words here have six bits and belong to the types with quant that lack one of the two
// directions.
const PrefixCode<int> ref_mbtype_b{{"10", 8 + 4},
                                   {"11", 8 + 4 + 2},
                                   {"010", 4},
                                   {"011", 4 + 2},
                                   {"0010", 8},
                                   {"0011", 8 + 2},
                                   {"0001 1", 1},
                                   {"0001 0", 16 + 8 + 4 + 2},
                                   {"0000 11", 16 + 8 + 2},
                                   {"0000 10", 16 + 4 + 2},
                                   {"0000 01", 16 + 1}};

// motion_code magnitude (B-10), sign bit not included.
const PrefixCode<int> ref_motion{{"1", 0},
                                 {"01", 1},
                                 {"001", 2},
                                 {"0001", 3},
                                 {"0000 11", 4},
                                 {"0000 101", 5},
                                 {"0000 100", 6},
                                 {"0000 011", 7},
                                 {"0000 0101 1", 8},
                                 {"0000 0101 0", 9},
                                 {"0000 0100 1", 10},
                                 {"0000 0100 01", 11},
                                 {"0000 0100 00", 12},
                                 {"0000 0011 11", 13},
                                 {"0000 0011 10", 14},
                                 {"0000 0011 01", 15},
                                 {"0000 0011 00", 16}};

// coded_block_pattern_420 (B-9).
const PrefixCode<int> ref_cbp{
    {"111", 60},         {"1101", 4},         {"1100", 8},         {"1011", 16},
    {"1010", 32},        {"1001 1", 12},      {"1001 0", 48},      {"1000 1", 20},
    {"1000 0", 40},      {"0111 1", 28},      {"0111 0", 44},      {"0110 1", 52},
    {"0110 0", 56},      {"0101 1", 1},       {"0101 0", 61},      {"0100 1", 2},
    {"0100 0", 62},      {"0011 11", 24},     {"0011 10", 36},     {"0011 01", 3},
    {"0011 00", 63},     {"0010 111", 5},     {"0010 110", 9},     {"0010 101", 17},
    {"0010 100", 33},    {"0010 011", 6},     {"0010 010", 10},    {"0010 001", 18},
    {"0010 000", 34},    {"0001 1111", 7},    {"0001 1110", 11},   {"0001 1101", 19},
    {"0001 1100", 35},   {"0001 1011", 13},   {"0001 1010", 49},   {"0001 1001", 21},
    {"0001 1000", 41},   {"0001 0111", 14},   {"0001 0110", 50},   {"0001 0101", 22},
    {"0001 0100", 42},   {"0001 0011", 15},   {"0001 0010", 51},   {"0001 0001", 23},
    {"0001 0000", 43},   {"0000 1111", 25},   {"0000 1110", 37},   {"0000 1101", 26},
    {"0000 1100", 38},   {"0000 1011", 29},   {"0000 1010", 45},   {"0000 1001", 53},
    {"0000 1000", 57},   {"0000 0111", 30},   {"0000 0110", 46},   {"0000 0101", 54},
    {"0000 0100", 58},   {"0000 0011 1", 31}, {"0000 0011 0", 47}, {"0000 0010 1", 55},
    {"0000 0010 0", 59}, {"0000 0001 1", 27}, {"0000 0001 0", 39}, {"0000 0000 1", 0}};

// Compares a table of the encoder with a reference code: every entry that has
// a code word must carry exactly the reference's word for that element, and
// every element of the reference must have its entry. The entries' words,
// together with `extra` (end of block, escapes), must form a prefix-free code.
template <typename Value, typename Entry>
void expect_table_matches(const PrefixCode<Value> &ref,
                          const std::vector<std::pair<Value, Entry>> &entries,
                          const std::vector<std::string> &extra, const char *what) {
  // The reference is keyed by code word because it is built for decoding. Inverting it gives the
  // lookup needed here, from element to the word its table entry must carry.
  std::map<Value, std::string> expected;
  for (const auto &[code, value] : ref.words()) expected[value] = code;
  // The words in `extra` have no table entry of their own. Starting the list with them lets the
  // final prefix check weigh them against all the words collected from the table.
  std::vector<std::string> words = extra;
  size_t coded = 0;
  for (const auto &[value, entry] : entries) {
    auto it = expected.find(value);
    // A length of 0 is how the tables say that an element has no code word. Such an entry passes
    // when the reference has none either, and it is left out of the count and of the prefix check.
    if (entry.len == 0) {
      EXPECT_TRUE(it == expected.end()) << what << ": no code word for an element that has one";
      continue;
    }
    coded++;
    std::string word = code_string(entry.code, entry.len);
    // The longest reference words have 16 bits. ASSERT rather than EXPECT leaves the function at
    // once, since a longer word makes the comparisons after it pointless.
    ASSERT_LT(word.size(), 17u);
    // Bits above the stated length must be zero. A code of 5 with length 2, for example, would
    // leave 1 after the shift and be reported.
    EXPECT_EQ(entry.code >> entry.len, 0) << what << ": value wider than its length";
    // This catches a table entry that claims a word for an element the reference does not know; a
    // wrong word for a known element is caught by the comparison in the other branch.
    if (it == expected.end())
      ADD_FAILURE() << what << ": code word " << word << " for an element without one";
    else
      EXPECT_EQ(word, it->second) << what;
    words.push_back(word);
  }
  // The loop above sees just the elements the caller listed, so a reference element missing from
  // `entries` shows up here. For B-14 the sum is 111 run/level words plus 2 extras, which must
  // equal the 113 words of the reference.
  EXPECT_EQ(coded + extra.size(), ref.words().size()) << what;
  quell::test::expect_prefix_free(words, what);
}

}  // namespace

// The expected order is computed instead of copied from a table, so a mistyped scan entry cannot
// be repeated in the test.
TEST(Scans, ZigZagIsTheDiagonalTraversal) {
  // Walk the anti-diagonals, alternating direction, starting to the right.
  std::vector<int> expect;
  // An 8x8 block has 15 anti-diagonals, numbered by row + column from 0 to 14.
  for (int d = 0; d < 15; d++) {
    for (int k = 0; k <= d; k++) {
      // Odd diagonals run downwards and even ones upwards. Diagonal 1 visits row 0 column 1 and
      // then row 1 column 0, giving indices 1 and 8; diagonal 2 starts at row 2 column 0 and gives
      // 16, 9, 2.
      int row = (d % 2) ? k : d - k;
      int col = d - row;
      // From diagonal 8 on, part of each diagonal lies outside the block, and those cells are
      // skipped without disturbing the order of the rest.
      if (row < 8 && col < 8) expect.push_back(row * 8 + col);
    }
  }
  // This has to be an ASSERT: the loop below indexes `expect` up to 63 and would read past its end
  // if the walk had produced fewer entries.
  ASSERT_EQ(expect.size(), 64u);
  for (int n = 0; n < 64; n++) EXPECT_EQ(zig_zag_scan[n], expect[n]) << "position " << n;
}

// The figure maps a coefficient to its scan position, whereas `alternate_scan` maps a scan
// position to a raster index, so the test checks that one is the inverse of the other.
TEST(Scans, AlternateMatchesItsFigure) {
  // Scan position of each coefficient, laid out as the 8x8 block.
  const int position[8][8] = {{0, 4, 6, 20, 22, 36, 38, 52},    {1, 5, 7, 21, 23, 37, 39, 53},
                              {2, 8, 19, 24, 34, 40, 50, 54},   {3, 9, 18, 25, 35, 41, 51, 55},
                              {10, 17, 26, 30, 42, 46, 56, 60}, {11, 16, 27, 31, 43, 47, 57, 61},
                              {12, 15, 28, 32, 44, 48, 58, 62}, {13, 14, 29, 33, 45, 49, 59, 63}};
  // Row 1 column 0 has position 1 in the figure, for example, so `alternate_scan[1]` must be 1 * 8
  // + 0 = 8. The 64 positions are all different, so the double loop covers the whole scan.
  for (int r = 0; r < 8; r++)
    for (int c = 0; c < 8; c++)
      EXPECT_EQ(alternate_scan[position[r][c]], r * 8 + c) << "row " << r << " column " << c;
  // The first eight entries are also given directly in scan order: four steps down the first
  // column, then two cells each from the second and third columns. This does not depend on reading
  // the figure the right way round.
  const uint8_t start[8] = {0, 8, 16, 24, 1, 9, 2, 10};
  for (int n = 0; n < 8; n++) EXPECT_EQ(alternate_scan[n], start[n]);
}

// Each block pairs the entries of one encoder table with the element they stand for, since the
// tables are indexed by offsets that differ from table to table, and hands the list to
// expect_table_matches.
TEST(CodeTables, MatchTheStandardsCodeWords) {
  {
    // Sizes 0 to 11 cover differences up to 2047 in magnitude, because 2047 needs 11 bits.
    std::vector<std::pair<int, dc_vlc_code>> lum, chrom;
    for (int s = 0; s < 12; s++) {
      lum.push_back({s, DClumtab[s]});
      chrom.push_back({s, DCchromtab[s]});
    }
    expect_table_matches(ref_dc_lum, lum, {}, "DClumtab");
    expect_table_matches(ref_dc_chrom, chrom, {}, "DCchromtab");
  }
  // Format 0 selects the B-14 tables and format 1 the B-15 tables, the same meaning as the format
  // argument of putAC.
  for (int format = 0; format < 2; format++) {
    std::vector<std::pair<RunLevel, vlc_code>> e;
    // Runs 0 and 1 have the long level ranges and live in a table of their own with 40 columns.
    // Level 1 is stored in column 0, hence the `level - 1`.
    for (int run = 0; run < 2; run++)
      for (int level = 1; level <= 40; level++)
        e.push_back({{run, level},
                     format ? dct_code_tab1a[run][level - 1] : dct_code_tab1[run][level - 1]});
    // Runs 2 to 31 share a table with 5 columns whose first row is run 2. Run 16 level 2, for
    // example, is found at row 14, column 1.
    for (int run = 2; run < 32; run++)
      for (int level = 1; level <= 5; level++)
        e.push_back(
            {{run, level},
             format ? dct_code_tab2a[run - 2][level - 1] : dct_code_tab2[run - 2][level - 1]});
    // End of block and escape are not in the run/level tables and are passed as extras. End of
    // block depends on the format, while the escape 000001 is the same in both.
    const std::vector<std::string> extra = {format ? "0110" : "10", "000001"};
    expect_table_matches(format ? ref_b15 : ref_b14, e, extra,
                         format ? "dct_code_tab1a/2a" : "dct_code_tab1/2");
  }
  {
    std::vector<std::pair<int, vlc_code>> e;
    // Entry i holds the word for increment i + 1, because an increment of 0 does not exist. That
    // leaves the value 0 free to stand for the escape in the reference.
    for (int i = 0; i < 33; i++) e.push_back({i + 1, addrinctab[i]});
    // The 33 increments and the escape passed as an extra make up the 34 words of the reference.
    expect_table_matches(ref_addrinc, e, {bits("0000 0001 000")}, "addrinctab");
  }
  // The pointers are ordered I, P, B, matching the first index of `mbtypetab`, which is the
  // picture type minus 1.
  const PrefixCode<int> *mbref[3] = {&ref_mbtype_i, &ref_mbtype_p, &ref_mbtype_b};
  for (int t = 0; t < 3; t++) {
    std::vector<std::pair<int, vlc_code>> e;
    for (int f = 0; f < 32; f++) e.push_back({f, mbtypetab[t][f]});
    expect_table_matches(*mbref[t], e, {}, "mbtypetab");
  }
  {
    std::vector<std::pair<int, vlc_code>> e;
    // The table holds magnitudes 0 to 16 without the sign, which is written as a separate bit.
    for (int m = 0; m < 17; m++) e.push_back({m, motionvectab[m]});
    expect_table_matches(ref_motion, e, {}, "motionvectab");
  }
  {
    std::vector<std::pair<int, vlc_code>> e;
    // All 64 patterns have a word, pattern 0 included, so an entry of length 0 anywhere in this
    // table is an error.
    for (int c = 0; c < 64; c++) e.push_back({c, cbptable[c]});
    expect_table_matches(ref_cbp, e, {}, "cbptable");
  }
}

// Where the standard lists no code word, the tables must say so, at the
// places the layout leaves without one.
TEST(CodeTables, EmptyEntriesWhereTheStandardHasNoCode) {
  // Highest level that has a code word, indexed by run - 2: level 5 for run 2, 4 for run 3, 3 for
  // runs 4 to 6, 2 for runs 7 to 16 and 1 for runs 17 to 31.
  const int last_level[30] = {5, 4, 3, 3, 3, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
                              1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  for (int run = 2; run < 32; run++)
    for (int level = 1; level <= 5; level++) {
      // The levels of a run have words without gaps from 1 up to the limit, so one comparison
      // decides for each cell. Run 7 has words at levels 1 and 2, and its columns for levels 3 to
      // 5 must be empty.
      bool has = level <= last_level[run - 2];
      EXPECT_EQ(dct_code_tab2[run - 2][level - 1].len != 0, has) << run << "/" << level;
      EXPECT_EQ(dct_code_tab2a[run - 2][level - 1].len != 0, has) << run << "/" << level;
    }
  // Run 0 uses the full width of 40 levels, while run 1 stops at level 18 and leaves the other 22
  // entries of its row empty.
  for (int level = 1; level <= 40; level++) {
    EXPECT_NE(dct_code_tab1[0][level - 1].len, 0);
    EXPECT_EQ(dct_code_tab1[1][level - 1].len != 0, level <= 18);
    EXPECT_EQ(dct_code_tab1a[1][level - 1].len != 0, level <= 18);
  }
}

// Decodes one putAC result: a run/level code word plus sign, or an escape.
static RunLevel decode_ac(const std::string &s, int format, int mpeg1) {
  BitReader r{s};
  RunLevel rl{};
  // The run of -9 is outside the range the test writes, so a failed decode makes the caller's
  // comparison fail instead of passing for a real pair.
  if (!(format ? ref_b15 : ref_b14).decode(r, &rl)) return {-9, 0};
  int level;
  if (rl == kESC) {
    // After the escape the run is sent as a plain 6-bit number, which is why runs up to 63 can be
    // written at all.
    rl.first = r.get(6);
    if (mpeg1) {
      // The MPEG-1 level is one byte in two's complement unless that byte is 0 or 128, which
      // announce a second byte. Level 200 is sent as 0, 200; level -200 as 128, 56, because 56 -
      // 256 = -200; level -127 as the single byte 129.
      int v = r.get(8);
      if (v == 0)
        level = r.get(8);
      else if (v == 128)
        level = r.get(8) - 256;
      else
        level = v >= 128 ? v - 256 : v;
    } else {
      // The MPEG-2 level is 12 bits in two's complement: -2047 is sent as 2049, and 2049 - 4096
      // gives it back.
      int v = r.get(12);
      level = v >= 2048 ? v - 4096 : v;
    }
  } else {
    // putAC writes one coefficient, so end of block must not appear here. The word 10 is end of
    // block in B-14 but run 0 level 1 in B-15, and a mix-up of the two formats can surface at this
    // point.
    EXPECT_NE(rl, kEOB);
    // The reference words carry the magnitude alone; the bit after the word is 1 for a negative
    // level.
    level = r.get(1) ? -rl.second : rl.second;
  }
  // Leftover bits would mean that putAC wrote more than the one code, which would shift whatever
  // follows in a real stream.
  EXPECT_TRUE(r.at_end()) << "trailing bits in " << s;
  return {rl.first, level};
}

TEST(PutAC, EveryRunAndLevelDecodesBack) {
  struct Case {
    int mpeg1, format, max_level;
  };
  // The largest level depends on the syntax: the MPEG-1 escape reaches 255 and the MPEG-2 one
  // 2047. Both MPEG-2 table formats are tried.
  for (Case c : {Case{0, 0, 2047}, Case{0, 1, 2047}, Case{1, 0, 255}}) {
    for (int run = 0; run < 64; run++)
      for (int level = 1; level <= c.max_level; level++) {
        // Trying each level for all 64 runs would be slow. Levels up to 60 are all kept, which
        // covers the table limit of 40, then multiples of 97, and the last three, for instance
        // 2045 to 2047.
        if (level > 60 && level % 97 != 0 && level < c.max_level - 2) continue;
        for (int sign : {1, -1}) {
          // A new encoder for each code starts with no earlier bits, so `written` returns just the
          // code under test.
          auto e = make_encoder(c.mpeg1);
          putAC(*e, run, sign * level, c.format);
          std::string s = written(e->bits);
          RunLevel got = decode_ac(s, c.format, c.mpeg1);
          ASSERT_EQ(got, RunLevel(run, sign * level))
              << "mpeg1 " << c.mpeg1 << " format " << c.format << ": " << s;
          // The escape is taken exactly when the table has no code word.
          bool has_code = false;
          // For runs 0 and 1 this branch takes levels up to 40. Higher levels cannot slip into the
          // next branch, which wants a level of at most 5, so `run - 2` is not negative there.
          if (run < 2 && level <= 40)
            has_code = run == 0 || level <= 18;
          else if (run < 32 && level <= 5)
            has_code = (c.format ? dct_code_tab2a : dct_code_tab2)[run - 2][level - 1].len != 0;
          // No other code word begins with 000001, as the tables are prefix-free, so the first six
          // bits tell whether the escape was taken. An escape for a pair that has a word would
          // decode correctly and still fail here.
          EXPECT_EQ(s.compare(0, 6, "000001") == 0, !has_code) << s;
        }
      }
  }
}

// This goes through the whole range from -2047 to 2047 for both components, reading back the size
// word and then that many bits of difference.
TEST(PutDC, EveryDifferenceDecodesBack) {
  for (int chroma = 0; chroma < 2; chroma++)
    for (int val = -2047; val <= 2047; val++) {
      auto e = make_encoder();
      if (chroma)
        putDCchrom(*e, val);
      else
        putDClum(*e, val);
      BitReader r{written(e->bits)};
      int size = -1;
      ASSERT_TRUE((chroma ? ref_dc_chrom : ref_dc_lum).decode(r, &size));
      int got = 0;
      // Size 0 stands for a difference of 0 and has no bits after it. Skipping it also avoids a
      // shift by -1 below.
      if (size > 0) {
        // With size 2 the bits 11 give 3 directly, while 00 gives 0 - 4 + 1 = -3.
        int diff = r.get(size);
        // A leading 0 marks a negative difference sent in one's complement.
        got = (diff >> (size - 1)) ? diff : diff - (1 << size) + 1;
      }
      ASSERT_EQ(got, val) << r.s;
      ASSERT_TRUE(r.at_end()) << r.s;
      // The size must be the smallest that fits, the bit length of the magnitude: 5 needs 3 bits,
      // and 32 minus its 29 leading zeros is 3. Zero is handled apart because `__builtin_clz(0)`
      // is undefined.
      ASSERT_EQ(size, val == 0 ? 0 : 32 - __builtin_clz(std::abs(val)));
    }
}

TEST(PutAddrInc, IncrementsWithEscapesDecodeBack) {
  // Going up to 120 covers zero to three escapes, since 120 = 3 * 33 + 21.
  for (int inc = 1; inc <= 120; inc++) {
    auto e = make_encoder();
    putaddrinc(*e, inc);
    BitReader r{written(e->bits)};
    int total = 0, v = 0;
    // Each escape adds 33 and another word must follow; a word with a value of 1 to 33 ends the
    // loop. An increment of 66 is one escape and then 33, not two escapes, because the final word
    // cannot be 0.
    do {
      ASSERT_TRUE(ref_addrinc.decode(r, &v));
      total += v ? v : 33;
    } while (v == 0);
    EXPECT_EQ(total, inc);
    EXPECT_TRUE(r.at_end());
  }
}

// The written bits are compared with the reference word directly, with no decoding step, because a
// macroblock type has no sign or residual bits after its word.
TEST(PutMbType, EveryAllowedTypeDecodesBack) {
  const PrefixCode<int> *refs[3] = {&ref_mbtype_i, &ref_mbtype_p, &ref_mbtype_b};
  for (int t = 1; t <= 3; t++)
    for (const auto &[code, flags] : refs[t - 1]->words()) {
      auto e = make_encoder();
      putmbtype(*e, t, flags);
      EXPECT_EQ(written(e->bits), code) << "type " << t << " flags " << flags;
    }
}

TEST(PutCbp, EveryPatternDecodesBack) {
  // Pattern 0 is included, although it is the longest word with nine bits.
  for (int cbp = 0; cbp < 64; cbp++) {
    auto e = make_encoder();
    putcbp(*e, cbp);
    BitReader r{written(e->bits)};
    int got = -1;
    ASSERT_TRUE(ref_cbp.decode(r, &got));
    EXPECT_EQ(got, cbp);
    EXPECT_TRUE(r.at_end());
  }
}

// The decoder's reconstruction of a vector difference from motion_code and
// motion_residual.
static int decode_mv(BitReader &r, int f_code) {
  int mag = 0;
  // The value 1 << 30 is far beyond the vector differences tested, so a failed decode cannot be
  // taken for a correct result.
  if (!ref_motion.decode(r, &mag)) return 1 << 30;
  // A zero difference is the single bit 1, with neither sign nor residual after it.
  if (mag == 0) return 0;
  int sign = r.get(1);
  // Each step of `f_code` doubles the range by adding one residual bit. At `f_code` 1 there are
  // none, and nothing may be read.
  int r_size = f_code - 1;
  int residual = r_size ? r.get(r_size) : 0;
  // The magnitude picks a group of 1 << r_size differences and the residual a place in it. With
  // `f_code` 2, magnitude 3 and residual 0 give (2 << 1) + 0 + 1 = 5, and residual 1 gives 6.
  int d = ((mag - 1) << r_size) + residual + 1;
  return sign ? -d : d;
}

TEST(PutMv, EveryDifferenceInRangeDecodesBack) {
  for (int f_code = 1; f_code <= 9; f_code++) {
    // The scale runs from 1 at `f_code` 1 to 256 at `f_code` 9, and the range of differences grows
    // with it.
    const int f = 1 << (f_code - 1);
    // The range is half open, from -16f to 16f - 1. At `f_code` 1 that is -16 to 15, so magnitude
    // 16 is needed for the lowest value alone.
    for (int delta = -16 * f; delta < 16 * f; delta++) {
      auto e = make_encoder();
      putmv(*e, delta, f_code);
      BitReader r{written(e->bits)};
      ASSERT_EQ(decode_mv(r, f_code), delta) << "f_code " << f_code;
      ASSERT_TRUE(r.at_end());
    }
    // Differences of in-range vectors one wrap outside: coded modulo 32f.
    for (int delta : {16 * f, 31 * f, -16 * f - 1, -32 * f + 1}) {
      auto e = make_encoder();
      putmv(*e, delta, f_code);
      BitReader r{written(e->bits)};
      int got = decode_mv(r, f_code);
      // The decoder may get a different number as long as it differs by a multiple of 32f. At
      // `f_code` 1 a delta of 31 comes back as -1, and -17 as 15. Adding 32f before the second
      // remainder keeps the result from being negative.
      EXPECT_EQ(((got - delta) % (32 * f) + 32 * f) % (32 * f), 0) << delta;
      // Being congruent is not enough: the decoded value must also lie in the normal range, which
      // singles out one representative.
      EXPECT_TRUE(got >= -16 * f && got < 16 * f);
    }
  }
}

TEST(PutMv, FarOutOfRangeWarnsAndStaysInTheTable) {
  // At `f_code` 1 one wrap is 32, so even 100 is still out of range after it: 100 - 32 = 68. The
  // values of a million check that the table index stays bounded however large the input is.
  for (int delta : {100, -100, 1000000, -1000000}) {
    auto e = make_encoder();
    // Capturing has to start before the call and end with GetCapturedStderr, which returns the
    // text and restores the stream. The exact match also requires that the warning appears once.
    testing::internal::CaptureStderr();
    putmv(*e, delta, 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "invalid motion vector\n");
    BitReader r{written(e->bits)};
    // With `f_code` 1 there is no residual, so the decoded number equals the magnitude of the code
    // word: (16 - 1) + 0 + 1 = 16.
    int got = decode_mv(r, 1);
    EXPECT_EQ(got, delta > 0 ? 16 : -16);  // the largest code, with its sign
  }
}

// Worked bit patterns.
TEST(VlcWriters, WorkedPatterns) {
  struct Case {
    const char *what;
    // The lambdas in the table capture nothing and so convert to this plain function pointer.
    void (*write)(Encoder &);
    const char *expect;
    // The default lets the MPEG-2 rows leave this field out; the MPEG-1 rows give 1 as their last
    // value.
    int mpeg1 = 0;
  };
  // Some rows show a choice of form. putAC(1,19,0) takes the escape because run 1 ends at level
  // 18. putDCchrom(-1024) has size 11 and sends -1024 + 2047 = 1023. MPEG-1 level -128 needs two
  // bytes because a first byte of 128 is the marker for the long form. putmv(20,1) wraps to 20 -
  // 32 = -12, so magnitude 12 with sign 1.
  const Case cases[] = {
      {"putDClum(0)", [](Encoder &e) { putDClum(e, 0); }, "100"},
      {"putDClum(1)", [](Encoder &e) { putDClum(e, 1); }, "00 1"},
      {"putDClum(-1)", [](Encoder &e) { putDClum(e, -1); }, "00 0"},
      {"putDClum(-3)", [](Encoder &e) { putDClum(e, -3); }, "01 00"},
      {"putDClum(255)", [](Encoder &e) { putDClum(e, 255); }, "1111 110 1111 1111"},
      {"putDCchrom(0)", [](Encoder &e) { putDCchrom(e, 0); }, "00"},
      {"putDClum(2047)", [](Encoder &e) { putDClum(e, 2047); }, "1111 1111 1 111 1111 1111"},
      {"putDCchrom(-1024)", [](Encoder &e) { putDCchrom(e, -1024); }, "1111 1111 11 011 1111 1111"},
      {"putAC(0,1,0)", [](Encoder &e) { putAC(e, 0, 1, 0); }, "11 0"},
      {"putAC(0,1,1)", [](Encoder &e) { putAC(e, 0, 1, 1); }, "10 0"},
      {"putACfirst(0,1)", [](Encoder &e) { putACfirst(e, 0, 1); }, "10"},
      {"putACfirst(0,-1)", [](Encoder &e) { putACfirst(e, 0, -1); }, "11"},
      {"putACfirst(0,2)", [](Encoder &e) { putACfirst(e, 0, 2); }, "0100 0"},
      {"putACfirst(1,-1)", [](Encoder &e) { putACfirst(e, 1, -1); }, "011 1"},
      {"putAC(1,19,0)", [](Encoder &e) { putAC(e, 1, 19, 0); }, "000001 000001 0000 0001 0011"},
      {"putAC(0,-2047,0)", [](Encoder &e) { putAC(e, 0, -2047, 0); },
       "000001 000000 1000 0000 0001"},
      {"MPEG-1 putAC(3,200)", [](Encoder &e) { putAC(e, 3, 200, 0); },
       "000001 000011 0000 0000 1100 1000", 1},
      {"MPEG-1 putAC(3,-200)", [](Encoder &e) { putAC(e, 3, -200, 0); },
       "000001 000011 1000 0000 0011 1000", 1},
      {"MPEG-1 putAC(3,-128)", [](Encoder &e) { putAC(e, 3, -128, 0); },
       "000001 000011 1000 0000 1000 0000", 1},
      {"MPEG-1 putAC(3,-127)", [](Encoder &e) { putAC(e, 3, -127, 0); }, "000001 000011 1000 0001",
       1},
      {"MPEG-1 putAC(40,1)", [](Encoder &e) { putAC(e, 40, 1, 0); }, "000001 101000 0000 0001", 1},
      {"putaddrinc(1)", [](Encoder &e) { putaddrinc(e, 1); }, "1"},
      {"putaddrinc(34)", [](Encoder &e) { putaddrinc(e, 34); }, "0000 0001 000 1"},
      {"putaddrinc(67)", [](Encoder &e) { putaddrinc(e, 67); }, "0000 0001 000 0000 0001 000 1"},
      {"putmv(20,1)", [](Encoder &e) { putmv(e, 20, 1); }, "0000 0100 00 1"},
      {"putmv(5,2)", [](Encoder &e) { putmv(e, 5, 2); }, "0001 0 0"},
      {"putmv(-6,2)", [](Encoder &e) { putmv(e, -6, 2); }, "0001 1 1"},
      {"putmv(0,3)", [](Encoder &e) { putmv(e, 0, 3); }, "1"},
      {"putmotioncode(-16)", [](Encoder &e) { putmotioncode(e, -16); }, "0000 0011 00 1"},
      {"putdmv(0)", [](Encoder &e) { putdmv(e, 0); }, "0"},
      {"putdmv(1)", [](Encoder &e) { putdmv(e, 1); }, "10"},
      {"putdmv(-1)", [](Encoder &e) { putdmv(e, -1); }, "11"},
      {"putcbp(0)", [](Encoder &e) { putcbp(e, 0); }, "0000 0000 1"},
      {"putcbp(60)", [](Encoder &e) { putcbp(e, 60); }, "111"},
      {"putmbtype(P, intra+quant)", [](Encoder &e) { putmbtype(e, 2, 17); }, "0000 01"},
  };
  for (const Case &c : cases) {
    auto e = make_encoder(c.mpeg1);
    c.write(*e);
    EXPECT_EQ(written(e->bits), bits(c.expect)) << c.what;
  }
}

// A value out of range must stop the encoder with an exception of type FatalError rather than
// write a wrong code; the message and the exit status are both checked.
TEST(VlcWriters, RangeErrorsAreFatal) {
  struct Case {
    int mpeg1;
    void (*write)(Encoder &);
    const char *message;
  };
  // The rows sit just past the limits: 256 for MPEG-1, 2048 for MPEG-2, runs 64 and -1, and level
  // 0. Level -2048 would fit into the 12 bits of the escape but is refused all the same.
  const Case cases[] = {
      {1, [](Encoder &e) { putDClum(e, 256); }, "DC value out of range (256)\n"},
      {1, [](Encoder &e) { putDCchrom(e, -256); }, "DC value out of range (-256)\n"},
      {0, [](Encoder &e) { putDClum(e, 2048); }, "DC value out of range (2048)\n"},
      {0, [](Encoder &e) { putAC(e, 64, 1, 0); },
       "AC value out of range (run=64, signed_level=1)\n"},
      {0, [](Encoder &e) { putAC(e, -1, 1, 0); },
       "AC value out of range (run=-1, signed_level=1)\n"},
      {0, [](Encoder &e) { putAC(e, 0, 0, 0); }, "AC value out of range (run=0, signed_level=0)\n"},
      {0, [](Encoder &e) { putAC(e, 0, -2048, 1); },
       "AC value out of range (run=0, signed_level=-2048)\n"},
      {1, [](Encoder &e) { putAC(e, 2, 256, 0); },
       "AC value out of range (run=2, signed_level=256)\n"},
  };
  for (const Case &c : cases) {
    auto e = make_encoder(c.mpeg1);
    // If the call returns normally, the next statement records the failure. An exception of
    // another type is not caught here and makes GoogleTest fail the test.
    try {
      c.write(*e);
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const quell::FatalError &err) {
      EXPECT_STREQ(err.what(), c.message);
      EXPECT_EQ(err.status, 1);
    }
  }
  // Limits themselves are accepted.
  auto e = make_encoder(1);
  // There is nothing to compare in these calls: an exception from one of them would escape and
  // fail the test. The limits used are 255 for MPEG-1 and 2047 for MPEG-2, with the highest run,
  // 63.
  putDClum(*e, -255);
  putAC(*e, 63, -255, 0);
  auto e2 = make_encoder(0);
  putDCchrom(*e2, 2047);
  putAC(*e2, 63, 2047, 1);
}

// The same three coefficients are written with different scan and table settings, so the expected
// strings differ just by coefficient order and code words.
TEST(BlockWriters, IntraBlockFollowsScanAndTable) {
  int16_t blk[64] = {};
  blk[0] = 10;   // DC, predictor 8: difference 2
  blk[1] = 1;    // zigzag position 1, alternate position 4
  blk[16] = -2;  // zigzag position 3, alternate position 2
  struct Case {
    int altscan, intravlc;
    const char *expect;
  };
  // Runs count the zeros since the previous position, with DC at position 0. In zigzag order 1
  // sits at position 1 (run 0) and -2 at 3 (run 1). In alternate order -2 comes first at position
  // 2 (run 1), then 1 at 4 (run 1).
  const Case cases[] = {
      // DC size 2 "01" + "10"; run 0 level 1; run 1 level -2; EOB.
      {0, 0, "01 10  11 0  0001 10 1  10"},
      // Alternate scan: run 1 level -2 first, then run 1 level 1.
      {1, 0, "01 10  0001 10 1  011 0  10"},
      // Table one: 10s for 0/1, 0011 0s for 1/2, EOB 0110.
      {0, 1, "01 10  10 0  0011 0 1  0110"},
  };
  for (const Case &c : cases) {
    auto e = make_encoder();
    e->pic.altscan = c.altscan;
    e->pic.intravlc = c.intravlc;
    // The predictor of 8 makes the coded difference 10 - 8 = 2. The 99 in the next slot is a
    // marker that shows whether a luminance block touches another component's predictor.
    e->pic.dc_dct_pred[0] = 8;
    e->pic.dc_dct_pred[1] = 99;
    putintrablk(*e, blk, 0);
    EXPECT_EQ(written(e->bits), bits(c.expect)) << c.altscan << c.intravlc;
    // The predictor must end up as the DC value itself, 10, and not the difference of 2, because
    // the next block of this component is coded against it.
    EXPECT_EQ(e->pic.dc_dct_pred[0], 10);
    EXPECT_EQ(e->pic.dc_dct_pred[1], 99);
  }
  // Chrominance uses its own predictor and size table; DC alone is DC + EOB.
  int16_t dc_only[64] = {};
  // With the predictor at 4 the difference is -1, which has size 1. That size is 01 in the
  // chrominance table but 00 in the luminance one, so the expected bits show which table was used.
  dc_only[0] = 3;
  auto e = make_encoder();
  e->pic.dc_dct_pred[2] = 4;
  putintrablk(*e, dc_only, 2);
  EXPECT_EQ(written(e->bits), bits("01 0  10"));  // size 1, difference -1, EOB
  EXPECT_EQ(e->pic.dc_dct_pred[2], 3);
}

// The first coefficient may use the one-bit form of run 0 level 1. With a positive sign it reads
// 10, the same bits as end of block, but a coded non-intra block cannot start with end of block,
// so the two are not confused.
TEST(BlockWriters, NonIntraBlockUsesFirstFormAndTableZero) {
  struct Case {
    // The positions are raster indices into the block, and -1 marks a slot that is not used.
    int pos[3], val[3];
    const char *expect;
  };
  // Raster indices at zigzag positions: 0 -> 0, 2 -> 8, 5 -> 2, 63 -> 63.
  const Case cases[] = {
      {{0, 2, -1}, {1, 1, 0}, "10  0011 0 0  10"},  // first 1s, then run 4 level 1
      {{0, 2, -1}, {-1, -1, 0}, "11  0011 0 1  10"},
      {{8, 63, -1}, {-1, 1, 0}, "0101 1  000001 111100 0000 0000 0001  10"},  // run 2, run 60
      {{0, 1, -1}, {1, 1, 0}, "10  11 0  10"},  // second 0/1 is the long form
  };
  for (const Case &c : cases) {
    for (int intravlc : {0, 1}) {  // table one never applies to non-intra blocks
      int16_t blk[64] = {};
      // Negative positions are skipped, so the third slot leaves the block alone in these rows.
      // Raster index 2 is zigzag position 5, which after position 0 gives a run of 4; index 63
      // after position 2 gives a run of 60 and needs the escape.
      for (int k = 0; k < 3; k++)
        if (c.pos[k] >= 0) blk[c.pos[k]] = static_cast<int16_t>(c.val[k]);
      auto e = make_encoder();
      e->pic.intravlc = intravlc;
      putnonintrablk(*e, blk);
      EXPECT_EQ(written(e->bits), bits(c.expect)) << c.expect;
    }
  }
}
