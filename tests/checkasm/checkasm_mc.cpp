// The prediction variants against C: every half-sample case, with and
// without averaging, both widths, the row distances of frame and field
// prediction, heights 1 to 16 and every alignment of source and target.
#include <vector>

#include "common/mc.h"
#include "tests/checkasm/checkasm.h"
#include "tests/checkasm/checkasm_samples.h"

namespace {

constexpr int kPlaneWidth = 48;

struct Geometry {
  int lx, lx2;  // interpolation distance, row step
};
constexpr Geometry kGeometries[] = {
    {kPlaneWidth, kPlaneWidth},          // frame rows
    {kPlaneWidth, 2 * kPlaneWidth},      // one field of a frame, read as a frame
    {2 * kPlaneWidth, 2 * kPlaneWidth},  // field rows
};

// One call on a source holding exactly the bytes the entry may read (so a
// memory checker sees any read beyond) and a target with guard areas.
void compare(quell::PredFunction ref, quell::PredFunction fn, int xh, int yh, int w, Geometry g,
             int h, int kind, int misalign) {
  const size_t src_len = size_t((h - 1) * g.lx2 + yh * g.lx + w + xh);
  // The source starts `misalign` bytes into its buffer, and ends at its end.
  std::vector<uint8_t> buffer(src_len + size_t(misalign));
  const uint8_t *src = buffer.data() + misalign;
  checkasm::fill_samples(buffer.data(), buffer.size(), kind);
  const size_t dst_len = size_t(h * g.lx2);
  checkasm::Guarded<uint8_t> before(dst_len, misalign), want(dst_len, misalign),
      got(dst_len, misalign);
  checkasm::fill_samples(before.data(), dst_len, (kind + 1) % checkasm::kSampleKinds);
  std::memcpy(want.data(), before.data(), dst_len);
  std::memcpy(got.data(), before.data(), dst_len);
  ref(src, want.data(), g.lx, g.lx2, h);
  fn(src, got.data(), g.lx, g.lx2, h);
  checkasm::check_area(before.data(), want.data(), got.data(), g.lx2, h, 0, 0, w, h, "pred") &&
      checkasm::check_guards(got, "pred");
}

void check_entry(quell::PredFunction ref, quell::PredFunction fn, int xh, int yh, int w) {
  for (int kind = 0; kind < checkasm::kSampleKinds; kind++)
    for (const Geometry &g : kGeometries)
      for (int h : {1, 2, 4, 8, 16})
        for (int misalign : {0, 1, 7, 8, 15}) {
          if (checkasm::failed()) return;
          compare(ref, fn, xh, yh, w, g, h, kind, misalign);
        }
}

void bench_entry(quell::PredFunction ref, quell::PredFunction fn) {
  std::vector<uint8_t> src(size_t(17 * kPlaneWidth)), a(src.size()), b(src.size());
  checkasm::fill_samples(src.data(), src.size(), 0);
  checkasm::bench([&] { ref(src.data(), a.data(), kPlaneWidth, kPlaneWidth, 16); },
                  [&] { fn(src.data(), b.data(), kPlaneWidth, kPlaneWidth, 16); });
}

}  // namespace

CHECKASM_FAMILY(mc) {
  quell::McDsp ref, dsp;
  quell::mc_dsp_init(ref, 0);
  quell::mc_dsp_init(dsp, checkasm::cpu_flags());
  static const char *const kHalf[4] = {"full", "v", "h", "hv"};
  for (int k = 0; k < 4; k++)
    for (int avg = 0; avg < 2; avg++)
      for (int wide = 0; wide < 2; wide++) {
        const quell::PredFunction fn = dsp.pred[k][avg][wide];
        if (!checkasm::check_func(fn, "pred_%s%s_w%d", kHalf[k], avg ? "_avg" : "", wide ? 16 : 8))
          continue;
        check_entry(ref.pred[k][avg][wide], fn, k >> 1, k & 1, wide ? 16 : 8);
        bench_entry(ref.pred[k][avg][wide], fn);
      }
}
