#include "encoder/lookahead.h"

#include <algorithm>
#include <cstdlib>

#include "common/pattern.h"
#include "encoder/global.h"

namespace quell::enc {

namespace {

constexpr int kBlock = 16;  // block size in the quarter pictures
constexpr int kRange = 4;   // search range, quarter samples (8 full samples)

// The quarter picture of frame f, read from its source on first use.
const std::vector<uint8_t> &quarter(Encoder &e, int f) {
  LookaheadState &la = e.quality.lookahead;
  auto it = la.quarter.find(f);
  if (it != la.quarter.end()) return it->second;
  const Geometry &g = e.geom;
  if (la.scratch.empty()) {
    la.w = g.width / 2 / kBlock * kBlock;
    la.h = g.height / 2 / kBlock * kBlock;
    const size_t luma = static_cast<size_t>(g.width) * g.height;
    const size_t chroma = static_cast<size_t>(g.chrom_width) * g.chrom_height;
    for (size_t size : {luma, chroma, chroma}) la.scratch.emplace_back(new uint8_t[size]);
  }
  FrameStore store;
  for (int c = 0; c < 3; c++) store[c] = la.scratch[c].get();
  // A YUV4MPEG2 source has no name pattern: its name is a file's.
  const NamePattern names(e.y4m ? std::string() : e.param.tplorg, false);
  read_source(e, names, f, store, la.read);
  // Frames behind the last planned reference are no longer needed: the
  // oldest one's entry, buffer and all, takes the new frame.
  std::map<int, std::vector<uint8_t>>::node_type node;
  if (!la.quarter.empty() && la.quarter.begin()->first < la.last_ref - 1)
    node = la.quarter.extract(la.quarter.begin());
  std::vector<uint8_t> q = node ? std::move(node.mapped()) : std::vector<uint8_t>();
  q.resize(static_cast<size_t>(la.w) * la.h);
  for (int y = 0; y < la.h; y++) {
    const uint8_t *r0 = store[0] + static_cast<size_t>(2 * y) * g.width, *r1 = r0 + g.width;
    for (int x = 0; x < la.w; x++)
      q[static_cast<size_t>(y) * la.w + x] =
          static_cast<uint8_t>((r0[2 * x] + r0[2 * x + 1] + r1[2 * x] + r1[2 * x + 1] + 2) / 4);
  }
  if (!node) return la.quarter.emplace(f, std::move(q)).first->second;
  node.key() = f;
  node.mapped() = std::move(q);
  return la.quarter.insert(std::move(node)).position->second;
}

int block_detail(const uint8_t *p, int lx) {
  int sum = 0;
  for (int y = 0; y < kBlock; y++)
    for (int x = 0; x < kBlock; x++) sum += p[y * lx + x];
  const int mean = (sum + kBlock * kBlock / 2) / (kBlock * kBlock);
  int dev = 0;
  for (int y = 0; y < kBlock; y++)
    for (int x = 0; x < kBlock; x++) dev += std::abs(p[y * lx + x] - mean);
  return dev;
}

// Smallest distance of the block at (x, y) of cur over the positions of
// prev within the search range, stopping early at limit.
int block_match(const Encoder &e, const uint8_t *cur, const uint8_t *prev, int x, int y,
                int limit) {
  const LookaheadState &la = e.quality.lookahead;
  const uint8_t *blk = cur + static_cast<size_t>(y) * la.w + x;
  int best = limit;
  for (int dy = -kRange; dy <= kRange; dy++) {
    if (y + dy < 0 || y + dy + kBlock > la.h) continue;
    for (int dx = -kRange; dx <= kRange; dx++) {
      if (x + dx < 0 || x + dx + kBlock > la.w) continue;
      const uint8_t *ref = prev + static_cast<ptrdiff_t>(y + dy) * la.w + x + dx;
      best = std::min(best, e.dsp.motion.dist1(ref, blk, la.w, 0, 0, kBlock, best));
    }
  }
  return best;
}

void measure(Encoder &e, int f) {
  LookaheadState &la = e.quality.lookahead;
  if (la.detail.count(f)) return;
  const std::vector<uint8_t> &cur = quarter(e, f);
  const std::vector<uint8_t> *prev = f > 0 ? &quarter(e, f - 1) : nullptr;
  double detail = 0, inter = 0;
  for (int y = 0; y < la.h; y += kBlock)
    for (int x = 0; x < la.w; x += kBlock) {
      const int d = block_detail(cur.data() + static_cast<size_t>(y) * la.w + x, la.w);
      detail += d;
      inter += prev ? block_match(e, cur.data(), prev->data(), x, y, d) : d;
    }
  la.detail[f] = detail;
  la.inter[f] = inter;
}

}  // namespace

double lookahead_difficulty(Encoder &e, int f) {
  measure(e, f);
  const LookaheadState &la = e.quality.lookahead;
  const double detail = la.detail.at(f);
  return detail > 0 ? la.inter.at(f) / detail : (f > 0 && la.inter.at(f) == 0 ? 0.0 : 1.0);
}

int run_length(const std::vector<double> &d, bool *scene_cut) {
  const int n = static_cast<int>(d.size());
  int r = n;
  for (int k = 0; k < n; k++)
    if (d[k] >= kHardToPredict) {
      r = k + 1;
      break;
    }
  *scene_cut = d[r - 1] >= kSceneCut;
  return r;
}

GroupPlan plan_group(Encoder &e, int f_intra) { return plan_group(e, f_intra, e.param.nframes); }

GroupPlan plan_group(Encoder &e, int f_intra, int nframes) {
  const Params &p = e.param;
  LookaheadState &la = e.quality.lookahead;
  GroupPlan plan;
  const int last = nframes - 1;
  const int next_intra = f_intra + p.N;  // the next group's I picture
  // The I picture, then its leading B pictures (open groups).
  plan.f0 = p.closed_gops || la.last_ref < 0 ? f_intra : la.last_ref + 1;
  plan.pictures.push_back({f_intra, true, true, 0});
  for (int f = plan.f0; f < f_intra; f++)
    plan.pictures.push_back({f, false, false, f - plan.f0 + 1});
  int ref = f_intra;
  // Runs up to the last reference before the next group: in closed groups
  // the group's last frame; in open ones within M of the next I picture.
  const int end = std::min(last, next_intra - 1);
  while (ref < end && (p.closed_gops || next_intra > last || next_intra - ref > p.M)) {
    const int n = std::min(p.M, end - ref);
    std::vector<double> d;
    for (int k = 1; k <= n; k++) d.push_back(lookahead_difficulty(e, ref + k));
    bool cut = false;
    const int r = run_length(d, &cut);
    plan.pictures.push_back({ref + r, true, cut, 0});
    for (int f = ref + 1; f < ref + r; f++) plan.pictures.push_back({f, false, false, f - ref});
    ref += r;
  }
  la.last_ref = ref;
  // Costs of frames the next plans never look at again.
  la.detail.erase(la.detail.begin(), la.detail.lower_bound(ref));
  la.inter.erase(la.inter.begin(), la.inter.lower_bound(ref));
  for (const PlannedPicture &pp : plan.pictures) {
    if (!pp.reference)
      plan.nb++;
    else if (&pp != &plan.pictures.front())
      plan.np++;
  }
  return plan;
}

}  // namespace quell::enc
