// Encoder start-up: derived sizes, stores and the run from parameter file
// to closed streams.
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "common/fatal.h"
#include "enc_param_fixture.h"
#include "encoder/init.h"

namespace {

using quell::enc::Encoder;
using quell::test::TempFiles;

// The first five fields are inputs and the rest are the expected geometry. The fields ending in 2
// change in field mode, where one coded picture is a single field. A chroma value of 1, 2 or 3
// goes with 6, 8 or 12 blocks per macroblock.
struct SizeCase {
  int hsize, vsize, prog_seq, fieldpic, chroma;
  int mb_width, mb_height, mb_height2, width, height, chrom_width, chrom_height, width2, height2,
      chrom_width2, block_count;
};

// Sizes round up to whole macroblocks of 16. A width of 350 gives 22 macroblocks, so 352. A height
// of 100 gives 7 rows (112) when progressive, but (100 + 31) / 32 x 2 = 8 rows (128) when
// interlaced. Field mode doubles width2 and halves height2, so 720x576 becomes 1440x288: stepping
// two lines at a time visits one field.
const SizeCase size_cases[] = {
    // 576 + 31 = 607, / 32 = 18, x 2 = 36 rows.
    {720, 576, 0, 0, 1, 45, 36, 36, 720, 576, 360, 288, 720, 576, 360, 6},
    {720, 576, 0, 1, 1, 45, 36, 18, 720, 576, 360, 288, 1440, 288, 720, 6},
    // An interlaced frame keeps an even number of macroblock rows.
    {720, 100, 0, 0, 1, 45, 8, 8, 720, 128, 360, 64, 720, 128, 360, 6},
    {720, 100, 1, 0, 1, 45, 7, 7, 720, 112, 360, 56, 720, 112, 360, 6},
    {352, 288, 1, 0, 2, 22, 18, 18, 352, 288, 176, 288, 352, 288, 176, 8},
    {352, 288, 1, 0, 3, 22, 18, 18, 352, 288, 352, 288, 352, 288, 352, 12},
    {350, 240, 0, 1, 2, 22, 16, 8, 352, 256, 176, 256, 704, 128, 352, 8},
    {1, 1, 1, 0, 1, 1, 1, 1, 16, 16, 8, 8, 16, 16, 8, 6},
};

// Sets just the five inputs under test; the other parameters stay as Params constructs them.
quell::enc::Params params_of(const SizeCase &c) {
  quell::enc::Params p;
  p.horizontal_size = c.hsize;
  p.vertical_size = c.vsize;
  p.prog_seq = c.prog_seq;
  p.fieldpic = c.fieldpic;
  p.chroma_format = c.chroma;
  return p;
}

testing::Message describe(const SizeCase &c) {
  return testing::Message() << c.hsize << "x" << c.vsize << " prog " << c.prog_seq << " field "
                            << c.fieldpic << " chroma " << c.chroma;
}

TEST(ConfigInit, DerivedSizes) {
  for (const SizeCase &c : size_cases) {
    SCOPED_TRACE(describe(c));
    const quell::enc::Geometry g = quell::enc::make_geometry(params_of(c));
    EXPECT_EQ(g.mb_width, c.mb_width);
    EXPECT_EQ(g.mb_height, c.mb_height);
    EXPECT_EQ(g.mb_height2, c.mb_height2);
    EXPECT_EQ(g.width, c.width);
    EXPECT_EQ(g.height, c.height);
    EXPECT_EQ(g.chrom_width, c.chrom_width);
    EXPECT_EQ(g.chrom_height, c.chrom_height);
    EXPECT_EQ(g.width2, c.width2);
    EXPECT_EQ(g.height2, c.height2);
    EXPECT_EQ(g.chrom_width2, c.chrom_width2);
    EXPECT_EQ(g.block_count, c.block_count);
  }
}

// Goes through init_encoder without a parameter file, so the sizes must come from the five values
// set here.
TEST(ConfigInit, StoresFollowTheDerivedSizes) {
  for (const SizeCase &c : size_cases) {
    SCOPED_TRACE(describe(c));
    auto e = std::make_unique<Encoder>();
    e->param = params_of(c);
    quell::enc::init_encoder(*e);
    EXPECT_EQ(e->geom.mb_height2, c.mb_height2);
    EXPECT_EQ(e->geom.block_count, c.block_count);
    // Work areas are sized for one coded picture (one field in field mode).
    EXPECT_EQ(e->stores.mbinfo.size(), static_cast<size_t>(c.mb_width * c.mb_height2));
    // The 720x576 field case needs 45 x 18 x 6 = 4860 blocks, half of what the frame case needs.
    EXPECT_EQ(e->stores.blocks_storage.size(),
              static_cast<size_t>(c.mb_width * c.mb_height2 * c.block_count));
    EXPECT_EQ(e->stores.blocks, e->stores.blocks_storage.data());

    // Seven distinct stores of the coded size, all zero, all writable to
    // their last byte (the sanitizer build catches a short plane).
    const quell::enc::FrameStore *stores[7] = {
        &e->stores.newrefframe, &e->stores.oldrefframe, &e->stores.auxframe, &e->stores.neworgframe,
        &e->stores.oldorgframe, &e->stores.auxorgframe, &e->stores.predframe};
    // Collects the 21 plane pointers (7 stores of 3 planes), so that a plane shared between two
    // stores is caught.
    std::vector<const uint8_t *> seen;
    for (const auto *fs : stores)
      for (int cc = 0; cc < 3; cc++) {
        uint8_t *p = (*fs)[cc];
        ASSERT_NE(p, nullptr);
        for (const uint8_t *q : seen) ASSERT_NE(p, q);
        seen.push_back(p);
        // Planes hold the whole frame even in field mode, hence width and height here and not
        // width2 and height2.
        const size_t n = cc == 0 ? static_cast<size_t>(e->geom.width) * e->geom.height
                                 : static_cast<size_t>(e->geom.chrom_width) * e->geom.chrom_height;
        size_t nonzero = 0;
        // Counting before the fill matters: earlier planes already hold 0xAA, so one that ran into
        // this plane would show up as nonzero bytes.
        for (size_t i = 0; i < n; i++) nonzero += p[i] != 0;
        EXPECT_EQ(nonzero, 0u);
        std::memset(p, 0xAA, n);
      }
    // The blocks are checked after the planes were filled, so they must also have survived those
    // writes.
    size_t nonzero = 0;
    for (size_t b = 0; b < e->stores.blocks_storage.size(); b++)
      for (int i = 0; i < 64; i++) nonzero += e->stores.blocks[b][i] != 0;
    EXPECT_EQ(nonzero, 0u);
  }
}

// Binary mode keeps the byte count exact for the comparison with the bit counter. A file that
// cannot be opened yields an empty string.
std::string slurp(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

bool exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Returns the fatal message, or an empty string when the run succeeds. Captured stderr is dropped,
// so warnings play no part in these tests.
std::string run(Encoder &e, const std::string &par, const std::string &out) {
  testing::internal::CaptureStderr();
  std::string err;
  try {
    quell::enc::run_encoder(e, par, out);
  } catch (const quell::FatalError &f) {
    err = f.what();
  }
  testing::internal::GetCapturedStderr();
  return err;
}

TEST(ConfigRun, HeaderOnlyRunCreatesBothStreams) {
  TempFiles tmp;
  const std::string stat = tmp.path("stats.txt");
  const std::string out = tmp.path("out.m2v");
  const std::string par = tmp.param_file({{6, stat}, {8, "0"}});
  auto e = std::make_unique<Encoder>();
  EXPECT_EQ(run(*e, par, out), "");
  EXPECT_TRUE(exists(out));
  EXPECT_TRUE(exists(stat));
  EXPECT_EQ(e->io.outfile, nullptr);
  EXPECT_EQ(e->io.statfile, nullptr);
  // The bit writer wrote to the file: what it counted is what is there.
  EXPECT_EQ(static_cast<int64_t>(slurp(out).size()) * 8, e->bits.bitcount() & ~int64_t{7});
}

TEST(ConfigRun, FailuresInOrder) {
  TempFiles tmp;
  const std::string out = tmp.path("out.m2v");
  const std::string stat = tmp.path("stats.txt");
  struct {
    quell::test::Overrides ov;
    std::string outname, error;
    bool out_left;
  } cases[] = {
      // Parameters and matrices are read and checked before the output exists.
      {{{6, stat}, {15, "0"}},
       "/nonexistent-dir/out.m2v",
       "horizontal_size must be between 1 and 16383",
       false},
      {{{6, stat}, {2, "%s"}}, out, "invalid source picture name template \"%s\": ", false},
      {{{6, stat}, {4, "/nonexistent-dir/q.mat"}},
       out,
       "Couldn't open quant matrix file /nonexistent-dir/q.mat",
       false},
      {{{6, stat}},
       "/nonexistent-dir/out.m2v",
       "Couldn't create output file /nonexistent-dir/out.m2v",
       false},
      // The output opens first; a failure after it removes the stream again.
      {{{6, "/nonexistent-dir/stat.out"}, {8, "0"}},
       out,
       "Couldn't create statistics output file /nonexistent-dir/stat.out",
       false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.error);
    // Clears what an earlier case may have left, so the existence check below speaks for this run
    // alone.
    std::remove(out.c_str());
    auto e = std::make_unique<Encoder>();
    const std::string err = run(*e, tmp.param_file(c.ov), c.outname);
    // Compares just the start of the message, because the template error goes on with a reason
    // after the quoted name.
    EXPECT_EQ(err.substr(0, c.error.size()), c.error);
    EXPECT_FALSE(err.empty());
    EXPECT_EQ(exists(out), c.out_left);
  }
}

}  // namespace
