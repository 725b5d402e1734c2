// The shared code lists: the helpers that read them, and properties every
// list must have for both the writer's and the reader's tables to be right.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "common/vlc_tables.h"

namespace {

using namespace quell::vlc;

TEST(VlcLists, CodeWordsReadAsWritten) {
  struct Case {
    const char *bits;
    unsigned value;
    int length;
  };
  const Case cases[] = {{"1", 1, 1},
                        {"0", 0, 1},
                        {"0000 01", 1, 6},
                        {"0000 0001 000", 8, 11},
                        {"1111 1111 11", 1023, 10},
                        {"0110", 6, 4}};
  for (const Case &c : cases) {
    EXPECT_EQ(code_value(c.bits), c.value) << c.bits;
    EXPECT_EQ(code_length(c.bits), c.length) << c.bits;
    EXPECT_EQ(word(c.bits).code, c.value) << c.bits;
    EXPECT_EQ(word(c.bits).len, c.length) << c.bits;
  }
  EXPECT_TRUE(begins_with_seven_zeros("0000 0001 1100"));
  EXPECT_TRUE(begins_with_seven_zeros("0000 000"));
  EXPECT_FALSE(begins_with_seven_zeros("0000 0010 0"));
  EXPECT_FALSE(begins_with_seven_zeros("0000 00"));
}

TEST(VlcLists, PrefixCheckRejectsOverlaps) {
  const Code good[] = {{"1", 0, 0}, {"01", 1, 0}, {"00", 2, 0}};
  const Code prefix[] = {{"1", 0, 0}, {"10", 1, 0}};
  const Code twice[] = {{"01", 0, 0}, {"01", 1, 0}};
  EXPECT_TRUE(prefix_free(good));
  EXPECT_FALSE(prefix_free(prefix));
  EXPECT_FALSE(prefix_free(twice));
}

// Each value has one code in a list (run and level together for DCT codes).
template <class List>
void expect_values_unique(const List &codes, const char *name) {
  std::set<std::pair<int, int>> seen;
  for (const Code &c : codes)
    EXPECT_TRUE(seen.insert({c.val, c.level}).second) << name << " " << c.bits;
}

TEST(VlcLists, EveryValueHasOneCode) {
  expect_values_unique(macroblock_address_increment_codes, "address increment");
  expect_values_unique(macroblock_type_I_codes, "I types");
  expect_values_unique(macroblock_type_P_codes, "P types");
  expect_values_unique(macroblock_type_B_codes, "B types");
  expect_values_unique(macroblock_type_spatial_I_codes, "spatial I types");
  expect_values_unique(macroblock_type_spatial_P_codes, "spatial P types");
  expect_values_unique(macroblock_type_spatial_B_codes, "spatial B types");
  expect_values_unique(macroblock_type_snr_codes, "SNR types");
  expect_values_unique(coded_block_pattern_codes, "coded_block_pattern");
  expect_values_unique(motion_code_codes, "motion_code");
  expect_values_unique(dmvector_codes, "dmvector");
  expect_values_unique(dct_dc_size_luminance_codes, "DC luminance");
  expect_values_unique(dct_dc_size_chrominance_codes, "DC chrominance");
  expect_values_unique(dct_coefficient_zero_codes, "table zero");
  expect_values_unique(dct_coefficient_one_codes, "table one");
}

// Both coefficient tables code the same run/level pairs, end_of_block and
// the escape. Every long code of table one is table zero's for the same
// pair; a long code of table zero that table one lacks belongs to a pair
// table one codes in fewer bits.
TEST(VlcLists, TableOneCodesTheSamePairsAsTableZero) {
  std::set<std::pair<int, int>> zero, one;
  for (const Code &c : dct_coefficient_zero_codes) zero.insert({c.val, c.level});
  for (const Code &c : dct_coefficient_one_codes) one.insert({c.val, c.level});
  EXPECT_EQ(zero, one);
  EXPECT_TRUE(zero.count({DCT_EOB, 0}) && zero.count({DCT_ESCAPE, 0}));

  auto code_in = [](const auto &codes, int run, int level) -> const Code * {
    for (const Code &c : codes)
      if (c.val == run && c.level == level) return &c;
    return nullptr;
  };
  int shared = 0;
  for (const Code &z : dct_coefficient_zero_codes) {
    if (!begins_with_seven_zeros(z.bits)) continue;
    const Code *o = code_in(dct_coefficient_one_codes, z.val, z.level);
    ASSERT_NE(o, nullptr) << z.bits;
    if (std::string(o->bits) == z.bits) {
      shared++;
    } else {
      EXPECT_LT(code_length(o->bits), code_length(z.bits)) << z.bits;
    }
  }
  for (const Code &o : dct_coefficient_one_codes)
    if (begins_with_seven_zeros(o.bits)) {
      const Code *z = code_in(dct_coefficient_zero_codes, o.val, o.level);
      ASSERT_NE(z, nullptr) << o.bits;
      EXPECT_STREQ(z->bits, o.bits);
    }
  EXPECT_GT(shared, 0);
}

// Every value of each range has a code: increments 1 .. 33, patterns
// 0 .. 63, motion magnitudes 0 .. 16, dmvector -1 .. 1, DC sizes 0 .. 11.
TEST(VlcLists, ListsCoverTheirValueRanges) {
  struct Range {
    const Code *first;
    std::size_t size;
    int lo, hi;
    const char *name;
  };
  const Range ranges[] = {
      {macroblock_address_increment_codes, std::size(macroblock_address_increment_codes), 1, 33,
       "address increment"},
      {coded_block_pattern_codes, std::size(coded_block_pattern_codes), 0, 63, "pattern"},
      {motion_code_codes, std::size(motion_code_codes), 0, 16, "motion_code"},
      {dmvector_codes, std::size(dmvector_codes), -1, 1, "dmvector"},
      {dct_dc_size_luminance_codes, std::size(dct_dc_size_luminance_codes), 0, 11, "DC lum"},
      {dct_dc_size_chrominance_codes, std::size(dct_dc_size_chrominance_codes), 0, 11, "DC chrom"}};
  for (const Range &r : ranges) {
    std::set<int> values;
    for (std::size_t k = 0; k < r.size; k++) values.insert(r.first[k].val);
    EXPECT_EQ(values.size(), std::size_t(r.hi - r.lo + 1)) << r.name;
    EXPECT_EQ(*values.begin(), r.lo) << r.name;
    EXPECT_EQ(*values.rbegin(), r.hi) << r.name;
  }
}

}  // namespace
