// The quality mode's group planning, from given frame difficulties.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "encoder/global.h"
#include "encoder/lookahead.h"

using namespace quell::enc;

namespace {

// nframes frames, all easy to predict except those in `hard` (difficulty
// 0.5) and `cuts` (0.9): the lookahead takes them as measured.
std::unique_ptr<Encoder> planned(int nframes, int N, int M, bool closed,
                                 const std::vector<int> &hard = {},
                                 const std::vector<int> &cuts = {}) {
  auto e = std::make_unique<Encoder>();
  e->param.nframes = nframes;
  e->param.N = N;
  e->param.M = M;
  e->param.closed_gops = closed;
  for (int f = 0; f < nframes; f++) {
    double d = 0.1;
    if (std::count(hard.begin(), hard.end(), f)) d = 0.5;
    if (std::count(cuts.begin(), cuts.end(), f)) d = 0.9;
    e->quality.lookahead.detail[f] = 1000;
    e->quality.lookahead.inter[f] = 1000 * d;
  }
  return e;
}

// The whole sequence's plan: "I0 P3 B1 B2 ..." (S: a new scene's I picture)
// with each group's first frame.
std::string plan_all(Encoder &e, std::vector<int> *f0s = nullptr) {
  std::string out;
  int frames = 0;
  for (int f_intra = 0; frames < e.param.nframes; f_intra += e.param.N) {
    const GroupPlan g = plan_group(e, f_intra);
    if (f0s) f0s->push_back(g.f0);
    int np = 0, nb = 0;
    for (size_t k = 0; k < g.pictures.size(); k++) {
      const PlannedPicture &p = g.pictures[k];
      const char type = !p.reference ? 'B' : k == 0 ? 'I' : p.intra ? 'S' : 'P';
      np += k > 0 && p.reference;
      nb += !p.reference;
      if (!out.empty()) out += ' ';
      out += type;
      out += std::to_string(p.f);
    }
    EXPECT_EQ(g.np, np);
    EXPECT_EQ(g.nb, nb);
    frames += static_cast<int>(g.pictures.size());
  }
  return out;
}

}  // namespace

TEST(GroupPlan, PlacesReferencesByDifficulty) {
  struct Case {
    const char *what;
    int nframes, N, M;
    bool closed;
    std::vector<int> hard, cuts;
    const char *plan;
  } cases[] = {
      {"easy, open",
       16,
       6,
       3,
       false,
       {},
       {},
       "I0 P3 B1 B2 I6 B4 B5 P9 B7 B8 I12 B10 B11 P15 B13 B14"},
      {"easy, closed", 14, 6, 3, true, {}, {}, "I0 P3 B1 B2 P5 B4 I6 P9 B7 B8 P11 B10 I12 P13"},
      {"a hard frame ends the run", 9, 12, 3, false, {5}, {}, "I0 P3 B1 B2 P5 B4 P8 B6 B7"},
      {"hard right after a reference", 6, 12, 3, false, {1, 2}, {}, "I0 P1 P2 P5 B3 B4"},
      {"a new scene", 10, 12, 3, false, {}, {7}, "I0 P3 B1 B2 P6 B4 B5 S7 P9 B8"},
      {"no B pictures", 5, 12, 1, false, {}, {}, "I0 P1 P2 P3 P4"},
      {"intra only", 3, 1, 1, false, {}, {}, "I0 I1 I2"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    auto e = planned(c.nframes, c.N, c.M, c.closed, c.hard, c.cuts);
    EXPECT_EQ(plan_all(*e), c.plan);
  }
}

TEST(GroupPlan, EveryFrameOnceWithinTheDistance) {
  // A long open sequence with hard frames here and there: every frame is
  // coded once, references at most M apart, each B picture between the two
  // references around it, and groups start at their first frame.
  auto e = planned(100, 12, 3, false, {5, 6, 17, 30, 31, 32, 47}, {60});
  std::vector<int> f0s;
  const std::string plan = plan_all(*e, &f0s);
  std::vector<int> seen(100, 0);
  int last_ref = -1;
  size_t pos = 0;
  while (pos < plan.size()) {
    const size_t end = std::min(plan.find(' ', pos), plan.size());
    const char type = plan[pos];
    const int f = std::stoi(plan.substr(pos + 1, end - pos - 1));
    seen[f]++;
    if (type != 'B') {
      EXPECT_LE(f - last_ref, 3) << f;
      EXPECT_GT(f, last_ref) << f;
      last_ref = f;
    } else {
      EXPECT_LT(f, last_ref) << f;
    }
    pos = end + 1;
  }
  for (int f = 0; f < 100; f++) EXPECT_EQ(seen[f], 1) << f;
  for (size_t g = 1; g < f0s.size(); g++) EXPECT_LE(f0s[g], static_cast<int>(12 * g)) << g;
}

TEST(GroupPlan, RunLength) {
  bool cut = true;
  EXPECT_EQ(run_length({0.1, 0.1, 0.1}, &cut), 3);
  EXPECT_FALSE(cut);
  EXPECT_EQ(run_length({0.1, 0.5, 0.1}, &cut), 2);
  EXPECT_FALSE(cut);
  EXPECT_EQ(run_length({0.9, 0.1}, &cut), 1);
  EXPECT_TRUE(cut);
  EXPECT_EQ(run_length({0.2}, &cut), 1);
  EXPECT_FALSE(cut);
}
