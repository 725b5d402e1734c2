// The motion-search kernels against C: every half-sample flag combination,
// the row distances of frame and field searches, every height the searches
// use (and odd ones), all start alignments, the early stop of dist1 and
// sample extremes. Sources hold exactly the bytes an entry may read, so a
// memory checker sees any read beyond; outputs sit between guard areas.
#include <cstring>
#include <iterator>
#include <vector>

#include "encoder/dist.h"
#include "tests/checkasm/checkasm.h"
#include "tests/checkasm/checkasm_samples.h"

using quell::enc::MotionDsp;

namespace {

// Row distances: a 16-wide block alone, a frame of 48 samples, and one
// field of that frame.
constexpr int kStrides[] = {16, 48, 96};
constexpr int kHeights[] = {1, 2, 7, 8, 15, 16};
constexpr int kMisaligns[] = {0, 1, 7, 15};

// A block of h rows of `width` samples at stride lx, starting `misalign`
// bytes into its buffer, which ends right after the last sample.
struct Source {
  std::vector<uint8_t> mem;
  const uint8_t *p;
  Source(int lx, int rows, int width, int misalign, int kind)
      : mem(size_t(misalign + (rows - 1) * lx + width)), p(mem.data() + misalign) {
    checkasm::fill_samples(mem.data(), mem.size(), kind);
  }
};

bool same(int want, int got, const char *what) {
  if (want == got) return true;
  checkasm::fail("%s: %d, C gives %d", what, got, want);
  return false;
}

void check_dist(const MotionDsp &ref, const MotionDsp &dsp, bool first) {
  constexpr int kLimits[] = {quell::enc::DIST_UNLIMITED, 0, 1, 500, 4000};
  for (int kind = 0; kind < checkasm::kSampleKinds; kind++)
    for (int lx : kStrides)
      for (int h : kHeights)
        for (int hxy = 0; hxy < 4 && !checkasm::failed(); hxy++) {
          const int hx = hxy & 1, hy = hxy >> 1;
          const int mis = kMisaligns[(kind + h) % 4];
          const Source a(lx, h + hy, 16 + hx, mis, kind), c(lx, h, 16, 0, (kind + 2) % 5);
          if (first) {
            std::vector<int> limits(std::begin(kLimits), std::end(kLimits));
            // The early stop: limits at, just below and just above the sum
            // after each row.
            for (int rows = 1; rows <= h; rows++) {
              const int sum = ref.dist1(a.p, c.p, lx, 0, 0, rows, quell::enc::DIST_UNLIMITED);
              limits.insert(limits.end(), {sum - 1, sum, sum + 1});
            }
            for (int lim : limits)
              same(ref.dist1(a.p, c.p, lx, hx, hy, h, lim), dsp.dist1(a.p, c.p, lx, hx, hy, h, lim),
                   "dist1");
          } else {
            same(ref.dist2(a.p, c.p, lx, hx, hy, h), dsp.dist2(a.p, c.p, lx, hx, hy, h), "dist2");
          }
        }
}

// Both bidirectional sums over all sixteen flag combinations.
void check_bdist(quell::enc::bdist_fn ref, quell::enc::bdist_fn fn, const char *what) {
  for (int kind = 0; kind < checkasm::kSampleKinds; kind++)
    for (int lx : kStrides)
      for (int h : {1, 8, 16})
        for (int flags = 0; flags < 16 && !checkasm::failed(); flags++) {
          const int hxf = flags & 1, hyf = flags >> 1 & 1, hxb = flags >> 2 & 1, hyb = flags >> 3;
          const Source f(lx, h + hyf, 16 + hxf, kMisaligns[flags % 4], kind);
          const Source b(lx, h + hyb, 16 + hxb, kMisaligns[(flags + 1) % 4], (kind + 1) % 5);
          const Source c(lx, h, 16, 0, (kind + 3) % 5);
          same(ref(f.p, b.p, c.p, lx, hxf, hyf, hxb, hyb, h),
               fn(f.p, b.p, c.p, lx, hxf, hyf, hxb, hyb, h), what);
        }
}

void check_variance(const MotionDsp &ref, const MotionDsp &dsp) {
  for (int kind = 0; kind < checkasm::kSampleKinds; kind++)
    for (int lx : kStrides)
      for (int mis : kMisaligns) {
        const Source a(lx, 16, 16, mis, kind);
        if (!same(ref.variance(a.p, lx), dsp.variance(a.p, lx), "variance")) return;
      }
}

void check_sblk_sums(const MotionDsp &ref, const MotionDsp &dsp) {
  for (int kind = 0; kind < checkasm::kSampleKinds; kind++)
    for (int lx : kStrides)
      for (int mis : kMisaligns) {
        if (checkasm::failed()) return;
        const Source a(lx, 8, 16, mis, kind);
        checkasm::Guarded<unsigned> ws(2), ws2(2), gs(2), gs2(2);
        ref.sblk_sums(a.p, lx, ws.data(), ws2.data());
        dsp.sblk_sums(a.p, lx, gs.data(), gs2.data());
        checkasm::check_equal(ws.data(), gs.data(), 2, "sblk_sums s") &&
            checkasm::check_equal(ws2.data(), gs2.data(), 2, "sblk_sums s2") &&
            checkasm::check_guards(gs, "sblk_sums s") &&
            checkasm::check_guards(gs2, "sblk_sums s2");
      }
}

// The nine positions read rows -1 .. h and columns -1 .. 16 around p.
void check_half_sad9(const MotionDsp &ref, const MotionDsp &dsp) {
  for (int kind = 0; kind < checkasm::kSampleKinds; kind++)
    for (int lx : {24, 48, 96})
      for (int h : {8, 16})
        for (int mis : kMisaligns) {
          if (checkasm::failed()) return;
          const Source pic(lx, h + 2, 18, mis, kind), c(lx, h, 16, 0, (kind + 2) % 5);
          const uint8_t *p = pic.p + lx + 1;
          checkasm::Guarded<int> want(9), got(9);
          ref.half_sad9(p, c.p, lx, h, want.data());
          dsp.half_sad9(p, c.p, lx, h, got.data());
          checkasm::check_equal(want.data(), got.data(), 9, "half_sad9") &&
              checkasm::check_guards(got, "half_sad9");
        }
}

// Every row length across the groups of eight and sixteen positions.
void check_sad_row(const MotionDsp &ref, const MotionDsp &dsp) {
  for (int kind = 0; kind < checkasm::kSampleKinds; kind++)
    for (int h : kHeights)
      for (int n = 1; n <= 41; n++) {
        if (checkasm::failed()) return;
        const int lx = n + 15 + (n + kind) % 3 * 16;
        const Source r(lx, h, n + 15, kMisaligns[n % 4], kind), c(lx, h, 16, 0, (kind + 2) % 5);
        checkasm::Guarded<uint16_t> want(static_cast<size_t>(n)), got(static_cast<size_t>(n));
        const int wmin = ref.sad_row(r.p, c.p, lx, h, n, want.data());
        const int gmin = dsp.sad_row(r.p, c.p, lx, h, n, got.data());
        same(wmin, gmin, "sad_row minimum") &&
            checkasm::check_equal(want.data(), got.data(), size_t(n), "sad_row") &&
            checkasm::check_guards(got, "sad_row");
      }
}

void check_add_rows(const MotionDsp &ref, const MotionDsp &dsp) {
  for (int n = 0; n <= 80; n++)
    for (int kind = 0; kind < 3; kind++) {
      if (checkasm::failed()) return;
      // Sums up to 65535 must not wrap: halves of at most 32767 and 32768.
      std::vector<uint16_t> a(static_cast<size_t>(n)), b(static_cast<size_t>(n));
      for (int k = 0; k < n; k++) {
        a[k] = uint16_t(kind == 0 ? checkasm::rnd_range(0, 32767) : kind == 1 ? 32767 : k);
        b[k] = uint16_t(kind == 0 ? checkasm::rnd_range(0, 32768) : kind == 1 ? 32768 : n - k);
      }
      const size_t len = static_cast<size_t>(n), mis = len % 4;
      checkasm::Guarded<uint16_t> want(len, mis), got(len, mis);
      const int wmin = ref.add_rows(a.data(), b.data(), want.data(), n);
      const int gmin = dsp.add_rows(a.data(), b.data(), got.data(), n);
      same(wmin, gmin, "add_rows minimum") &&
          checkasm::check_equal(want.data(), got.data(), size_t(n), "add_rows") &&
          checkasm::check_guards(got, "add_rows");
    }
}

// Rows of every length across the groups of eight and sixteen and the
// words of the bit set, held in exactly their own memory: few distinct
// values (many equal), all equal, none equal, at the ends of the range.
void check_equal_mask(const MotionDsp &ref, const MotionDsp &dsp) {
  for (int n = 1; n <= 140; n++)
    for (int kind = 0; kind < 4; kind++) {
      if (checkasm::failed()) return;
      const auto len = static_cast<size_t>(n), words = static_cast<size_t>((n + 63) / 64);
      const uint16_t v = kind < 2 ? uint16_t(checkasm::rnd_range(0, 2)) : kind == 2 ? 0 : 65535;
      std::vector<uint16_t> row(len);
      for (auto &d : row)
        d = kind == 0   ? uint16_t(checkasm::rnd_range(0, 2))
            : kind == 1 ? v
            : kind == 2 ? uint16_t(checkasm::rnd_range(0, 1) ? 65535 : 1)
                        : uint16_t(checkasm::rnd_range(0, 1) ? 65535 : 0);
      checkasm::Guarded<uint64_t> want(words), got(words);
      ref.equal_mask(row.data(), n, v, want.data());
      dsp.equal_mask(row.data(), n, v, got.data());
      checkasm::check_equal(want.data(), got.data(), words, "equal_mask") &&
          checkasm::check_guards(got, "equal_mask");
    }
}

// Random blocks and sample extremes (sums up to the largest a block can
// give) at every stride, misalignment and the heights of frame and field
// blocks.
void check_satd(const MotionDsp &ref, const MotionDsp &dsp) {
  for (int kind = 0; kind < checkasm::kSampleKinds; kind++)
    for (int lx : kStrides)
      for (int h : {8, 16})
        for (int mis : kMisaligns) {
          const Source a(lx, h, 16, mis, kind), b(lx, h, 16, (mis + 1) % 16, (kind + 2) % 5);
          if (!same(ref.satd(a.p, b.p, lx, h), dsp.satd(a.p, b.p, lx, h), "satd")) return;
        }
  std::vector<uint8_t> hi(16 * 16, 255), lo(16 * 16, 0);
  for (int k = 0; k < 256; k += 3) hi[k] = 0, lo[k] = 255;
  same(ref.satd(hi.data(), lo.data(), 16, 16), dsp.satd(hi.data(), lo.data(), 16, 16), "satd");
}

// Typical calls of the searches: 16 rows of a 720-wide frame.
struct BenchInputs {
  static constexpr int lx = 720;
  std::vector<uint8_t> ref = std::vector<uint8_t>(size_t(lx * 18)),
                       cur = std::vector<uint8_t>(size_t(lx * 16));
  std::vector<uint16_t> sads = std::vector<uint16_t>(64), rows = std::vector<uint16_t>(64);
  BenchInputs() {
    checkasm::fill_samples(ref.data(), ref.size(), 0);
    checkasm::fill_samples(cur.data(), cur.size(), 0);
    checkasm::fill_random(rows.data(), rows.size(), 0, 30000);
  }
  const uint8_t *r() const { return ref.data() + lx + 1; }
  const uint8_t *c() const { return cur.data(); }
};

}  // namespace

CHECKASM_FAMILY(motion) {
  MotionDsp ref, dsp;
  quell::enc::motion_dsp_init(ref, 0);
  quell::enc::motion_dsp_init(dsp, checkasm::cpu_flags());
  BenchInputs in;
  const int lx = BenchInputs::lx;
  if (checkasm::check_func(dsp.dist1, "dist1")) {
    check_dist(ref, dsp, true);
    checkasm::bench([&] { ref.dist1(in.r(), in.c(), lx, 1, 1, 16, 65536); },
                    [&] { dsp.dist1(in.r(), in.c(), lx, 1, 1, 16, 65536); });
  }
  if (checkasm::check_func(dsp.dist2, "dist2")) {
    check_dist(ref, dsp, false);
    checkasm::bench([&] { ref.dist2(in.r(), in.c(), lx, 1, 0, 16); },
                    [&] { dsp.dist2(in.r(), in.c(), lx, 1, 0, 16); });
  }
  if (checkasm::check_func(dsp.bdist1, "bdist1")) {
    check_bdist(ref.bdist1, dsp.bdist1, "bdist1");
    checkasm::bench([&] { ref.bdist1(in.r(), in.r() + 3, in.c(), lx, 1, 0, 0, 1, 16); },
                    [&] { dsp.bdist1(in.r(), in.r() + 3, in.c(), lx, 1, 0, 0, 1, 16); });
  }
  if (checkasm::check_func(dsp.bdist2, "bdist2")) {
    check_bdist(ref.bdist2, dsp.bdist2, "bdist2");
    checkasm::bench([&] { ref.bdist2(in.r(), in.r() + 3, in.c(), lx, 1, 0, 0, 1, 16); },
                    [&] { dsp.bdist2(in.r(), in.r() + 3, in.c(), lx, 1, 0, 0, 1, 16); });
  }
  if (checkasm::check_func(dsp.variance, "variance")) {
    check_variance(ref, dsp);
    checkasm::bench([&] { ref.variance(in.c(), lx); }, [&] { dsp.variance(in.c(), lx); });
  }
  unsigned s[2], s2[2];
  if (checkasm::check_func(dsp.sblk_sums, "sblk_sums")) {
    check_sblk_sums(ref, dsp);
    checkasm::bench([&] { ref.sblk_sums(in.c(), lx, s, s2); },
                    [&] { dsp.sblk_sums(in.c(), lx, s, s2); });
  }
  int d9[9];
  if (checkasm::check_func(dsp.half_sad9, "half_sad9")) {
    check_half_sad9(ref, dsp);
    checkasm::bench([&] { ref.half_sad9(in.r(), in.c(), lx, 16, d9); },
                    [&] { dsp.half_sad9(in.r(), in.c(), lx, 16, d9); });
  }
  if (checkasm::check_func(dsp.sad_row, "sad_row")) {
    check_sad_row(ref, dsp);
    checkasm::bench([&] { ref.sad_row(in.r(), in.c(), lx, 16, 33, in.sads.data()); },
                    [&] { dsp.sad_row(in.r(), in.c(), lx, 16, 33, in.sads.data()); });
  }
  if (checkasm::check_func(dsp.satd, "satd")) {
    check_satd(ref, dsp);
    checkasm::bench([&] { ref.satd(in.r(), in.c(), lx, 16); },
                    [&] { dsp.satd(in.r(), in.c(), lx, 16); });
  }
  if (checkasm::check_func(dsp.equal_mask, "equal_mask")) {
    check_equal_mask(ref, dsp);
    uint64_t bits[1];
    checkasm::bench([&] { ref.equal_mask(in.rows.data(), 23, in.rows[5], bits); },
                    [&] { dsp.equal_mask(in.rows.data(), 23, in.rows[5], bits); });
  }
  if (checkasm::check_func(dsp.add_rows, "add_rows")) {
    check_add_rows(ref, dsp);
    checkasm::bench([&] { ref.add_rows(in.rows.data(), in.rows.data(), in.sads.data(), 33); },
                    [&] { dsp.add_rows(in.rows.data(), in.rows.data(), in.sads.data(), 33); });
  }
}
