#include "encoder/putseq.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "common/parallel.h"
#include "common/pattern.h"
#include "common/strprintf.h"
#include "encoder/analyse.h"
#include "encoder/init.h"
#include "encoder/lookahead.h"
#include "encoder/motion.h"
#include "encoder/predict.h"
#include "encoder/puthdr.h"
#include "encoder/putpic.h"
#include "encoder/qratectl.h"
#include "encoder/quantize.h"
#include "encoder/ratectl.h"
#include "encoder/readpic.h"
#include "encoder/ready4m.h"
#include "encoder/stats.h"
#include "encoder/transfrm.h"
#include "encoder/writepic.h"

namespace quell::enc {

namespace {

void progress(const Encoder &e, const std::string &text) {
  if (e.io.progress.on()) return;  // the progress line stands for the notes
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

void forward_from(CurrentPicture &pic, const motion_range &m, SearchRanges &s) {
  pic.forw_hor_f_code = m.forw_hor_f_code;
  pic.forw_vert_f_code = m.forw_vert_f_code;
  s.sxf = m.forw_hor_search;
  s.syf = m.forw_vert_search;
}

// An MPEG-1 picture header carries one f_code per direction, which the
// decoder applies to both vector components; code both with the larger of
// the two so that every vector the search can return stays codable.
void single_f_code_per_direction(Encoder &e) {
  if (!e.param.mpeg1) return;
  e.pic.forw_hor_f_code = e.pic.forw_vert_f_code =
      std::max(e.pic.forw_hor_f_code, e.pic.forw_vert_f_code);
  e.pic.back_hor_f_code = e.pic.back_vert_f_code =
      std::max(e.pic.back_hor_f_code, e.pic.back_vert_f_code);
}

// A P frame picture whose analysis found most macroblocks new is the first
// of a new scene: coding it as an I picture costs little more and spares
// the pictures after it a reference full of intra macroblocks.
bool scene_cut(const Encoder &e, const macroblock_info *mbi) {
  if (e.pic.pict_type != P_TYPE || e.pic.pict_struct != FRAME_PICTURE) return false;
  const int n = e.geom.mb_width * e.geom.mb_height2;
  int intra = 0;
  for (int k = 0; k < n; k++) intra += (mbi[k].macroblock_type & MB_INTRA) != 0;
  return 10 * intra > 7 * n;
}

// The quality mode's planning and analysis of the current picture.
void quality_analysis(Encoder &e, const MotionPlanes &planes, const SearchRanges &s,
                      macroblock_info *mbi, int secondfield, int ipflag, const uint8_t *luma) {
  qrc_plan_picture(e, luma);
  PictureFCodes f = analyse_picture(e, planes, s, mbi, secondfield, ipflag);
  const bool cut = scene_cut(e, mbi);
  if (cut) {
    e.pic.pict_type = I_TYPE;
    e.rc.Np--;  // the P picture the group counted on
    const int n = e.geom.mb_width * e.geom.mb_height2;
    for (int k = 0; k < n; k++) {
      mbi[k].macroblock_type = MB_INTRA;
      mbi[k].motion_type = MC_FRAME;
    }
    f = PictureFCodes{};
    qrc_plan_picture(e, luma);
  }
  e.pic.forw_hor_f_code = f.forw_hor;
  e.pic.forw_vert_f_code = f.forw_vert;
  e.pic.back_hor_f_code = f.back_hor;
  e.pic.back_vert_f_code = f.back_vert;
  report_quality_choices(e, e.quality.mb_qscale.empty() ? 0 : e.quality.mb_qscale[0],
                         cut || e.quality.scene_cut);
  e.quality.scene_cut = false;
}

// Inverse quantisation and reconstruction of macroblock rows on a thread
// beside the caller, each row once the caller says it is coded.
class RowsBeside {
 public:
  RowsBeside(const Encoder &e, const FrameStore &prediction, const FrameStore &cur,
             const macroblock_info *mbi, Block *blocks)
      : rows_(e.geom.mb_height2) {
    task_.start([this, &e, prediction, cur, mbi, blocks] {
      for (int r = 0; r < rows_; r++) {
        quell::wait_at_least(gate_, r + 1);
        if (r >= allowed_.load()) return;
        iquant_rows(e, mbi, blocks, r, r + 1);
        itransform_rows(e, prediction, cur, mbi, blocks, r, r + 1);
        done_ = r + 1;
      }
    });
  }
  ~RowsBeside() { stop(); }  // a fault on the way: the thread must not wait on

  // Rows 0 .. row are coded.
  void coded(int row) { gate_.store(row + 1, std::memory_order_release); }

  // Waits for the rows handed over; returns how many were rebuilt.
  int finish() {
    stop();
    task_.wait();
    return done_;
  }

 private:
  void stop() {
    allowed_.store(gate_.load());
    gate_.store(rows_ + 1, std::memory_order_release);
  }

  const int rows_;
  std::atomic<int> gate_{0}, allowed_{1 << 30};
  int done_ = 0;                // the thread's; read once it has finished
  quell::BackgroundTask task_;  // last, so that it stops before what it uses goes
};

// Everything a decoder needs to start: the sequence header with the loaded
// matrices and, for MPEG-2, its extensions.
void put_sequence_headers(Encoder &e) {
  putseqhdr(e);
  if (!e.param.mpeg1) {
    putseqext(e);
    putseqdispext(e);
  }
}

// The headers at the start of the stream, with the parameter file's first
// line, line end included, as user data; a bare line end carries nothing.
void put_first_sequence_headers(Encoder &e) {
  put_sequence_headers(e);
  if (e.param.id_string.size() > 1) putuserdata(e, e.param.id_string.c_str());
}

// Display index of the first frame of the group holding coding index i.
int group_start(int i, int N, int M) {
  const int f0 = N * ((i + M - 1) / N) - (M - 1);
  return f0 < 0 ? 0 : f0;
}

// Where coding index i goes: display index, reference or B picture, and
// the display index of the first frame of its group.
struct Slot {
  int f = 0;
  bool reference = false;
  int f0 = 0;
  int b_index = 0;     // a B picture's distance from the reference before it
  bool intra = false;  // quality mode: an I picture inside its group (a new scene)
};

// Open groups: the first group has no leading B pictures; each later group
// of N frames starts with B pictures that also predict from the previous
// group's last reference.
Slot open_group_slot(int i, int N, int M, int nframes) {
  Slot s;
  s.f0 = group_start(i, N, M);
  s.reference = i == 0 || (i - 1) % M == 0;
  if (!s.reference) {
    s.f = i - 1;
    s.b_index = (i - 2) % M + 1;
  } else {
    s.f = (i == 0) ? 0 : i + M - 1;
    if (s.f >= nframes) s.f = nframes - 1;  // short final group
  }
  return s;
}

// Closed groups: every group of N frames opens with its I picture and ends
// with a reference (its last run of B pictures is shorter where needed), so
// no picture predicts across a group boundary and no B picture precedes
// its group's I picture in display order.
Slot closed_group_slot(int i, int N, int M, int nframes) {
  Slot s;
  s.f0 = i - i % N;
  const int j = i - s.f0;                            // coding index within the group
  const int last = std::min(N, nframes - s.f0) - 1;  // the group's last frame, from f0
  if (j == 0) {
    s.f = s.f0;
    s.reference = true;
    return s;
  }
  const int run_start = (j - 1) / M * M;  // the reference before this run of B pictures
  const int pos = (j - 1) % M;
  s.reference = pos == 0;
  s.f = s.f0 + (s.reference ? std::min(run_start + M, last) : run_start + pos);
  s.b_index = pos;
  return s;
}

Slot picture_slot(const Params &p, int i) {
  return p.closed_gops ? closed_group_slot(i, p.N, p.M, p.nframes)
                       : open_group_slot(i, p.N, p.M, p.nframes);
}

// A reference picture: the newest reference becomes the older one and the
// new picture takes the stores of the reference before it.
void rotate_references(Stores &st, FrameStore &cur_org, FrameStore &cur_ref) {
  for (int c = 0; c < 3; c++) {
    cur_org[c] = st.oldorgframe[c];
    cur_ref[c] = st.oldrefframe[c];
    st.oldorgframe[c] = st.neworgframe[c];
    st.oldrefframe[c] = st.newrefframe[c];
    st.neworgframe[c] = cur_org[c];
    st.newrefframe[c] = cur_ref[c];
  }
}

void no_backward(CurrentPicture &pic) { pic.back_hor_f_code = pic.back_vert_f_code = 15; }

void intra_picture(CurrentPicture &pic) {
  pic.pict_type = I_TYPE;
  pic.forw_hor_f_code = pic.forw_vert_f_code = 15;
  no_backward(pic);
}

// The quality mode's groups, planned one at a time from the frames ahead.
// The plans read only source pictures: with threads, the next group's is
// made beside the coding of the current one and taken up where it would
// otherwise have been made, a fault it met raised then.
struct Planner {
  GroupPlan plan;
  size_t next = 0;     // the plan's next picture
  int next_intra = 0;  // display index of the next group's I picture
  GroupPlan ahead_plan;
  quell::BackgroundTask ahead;  // last, so that it stops before what it uses goes

  GroupPlan next_plan(Encoder &e) {
    if (!ahead.started()) return plan_group(e, next_intra);
    ahead.wait();
    return std::move(ahead_plan);
  }

  void plan_ahead(Encoder &e) {
    if (e.param.threads <= 1 || next_intra >= e.param.nframes) return;
    ahead.start(
        [this, &e, f = next_intra, n = e.param.nframes] { ahead_plan = plan_group(e, f, n); });
  }

  // Display index of the picture after the one slot() gave last.
  int peek() const { return next < plan.pictures.size() ? plan.pictures[next].f : next_intra; }

  Slot slot(Encoder &e) {
    if (next == plan.pictures.size()) {
      plan = next_plan(e);
      next = 0;
      next_intra += e.param.N;
      plan_ahead(e);
    }
    const PlannedPicture &pp = plan.pictures[next++];
    Slot s;
    s.f = pp.f;
    s.reference = pp.reference;
    s.f0 = plan.f0;
    s.b_index = std::min(pp.b_index, static_cast<int>(e.param.motion_data.size()) - 1);
    s.intra = pp.intra && next > 1;
    return s;
  }
};

// The I picture at coding index i opens a group whose first frame in
// display order is f0: budget for the group and its header. A planned
// group (quality mode) gives its own counts of P and B pictures.
void start_group(Encoder &e, int i, int f0, const GroupPlan *plan) {
  const int N = e.param.N, M = e.param.M;
  intra_picture(e.pic);

  int n, np;
  if (plan) {
    n = 1 + plan->np + plan->nb;
    np = plan->np;
  } else if (e.param.closed_gops) {
    n = std::min(e.param.nframes - f0, N);
    np = (n + 2 * (M - 1)) / M - 1;  // no leading B pictures, a reference last
  } else if (i == 0) {
    n = std::min(e.param.nframes, N - M + 1);  // the first group has no leading B pictures
    np = (n + 2 * (M - 1)) / M - 1;
  } else {
    n = std::min(e.param.nframes - i, N);
    np = (n + M - 1) / M - 1;
  }
  rc_init_GOP(e, np, n - np - 1);

  if (i > 0 && e.param.seqhdr_every_gop) put_sequence_headers(e);
  // Open groups: only the first is closed.
  putgophdr(e, f0, i == 0 || e.param.closed_gops ? 1 : 0);
}

// What putseq decided for one coding index.
struct PictureChoice {
  int f = 0;      // display index
  int table = 0;  // row of the per-type tables: 0 I, 1 P, 2 B
  SearchRanges s;
  FrameStore cur_org, cur_ref;  // where the source and reconstruction go
};

// Type, f_codes, search ranges and stores of the picture at coding index i;
// an I picture also starts its group.
PictureChoice choose_picture(Encoder &e, int i, const Slot &slot, const GroupPlan *plan) {
  PictureChoice c;
  c.f = slot.f;
  if (slot.reference) {
    rotate_references(e.stores, c.cur_org, c.cur_ref);
    if (i == slot.f0) {
      start_group(e, i, slot.f0, plan);
      c.table = 0;
    } else if (slot.intra) {
      intra_picture(e.pic);
      e.rc.Np--;  // the group counted it among its P pictures
      e.quality.scene_cut = true;
      c.table = 0;
    } else {
      e.pic.pict_type = P_TYPE;
      forward_from(e.pic, e.param.motion_data[0], c.s);
      no_backward(e.pic);
      c.table = 1;
    }
  } else {
    c.cur_org = e.stores.auxorgframe;
    c.cur_ref = e.stores.auxframe;
    e.pic.pict_type = B_TYPE;
    const motion_range &m = e.param.motion_data[slot.b_index];
    forward_from(e.pic, m, c.s);
    e.pic.back_hor_f_code = m.back_hor_f_code;
    e.pic.back_vert_f_code = m.back_vert_f_code;
    c.s.sxb = m.back_hor_search;
    c.s.syb = m.back_vert_search;
    c.table = 2;
  }
  single_f_code_per_direction(e);
  return c;
}

// 2:3 pulldown: over each four film frames (top_field_first,
// repeat_first_field) run (1,1) (0,0) (0,1) (1,0) from a top first field,
// the mirror image from a bottom one: fields T B T, B T, B T B, T B; ten
// fields of alternating parity for four frames. f is the display index.
void set_field_flags(CurrentPicture &pic, const Params &p, int f) {
  if (!p.pulldown) {
    pic.topfirst = p.topfirst;
    pic.repeatfirst = p.repeatfirst;
    return;
  }
  const int phase = f % 4;
  pic.repeatfirst = phase == 0 || phase == 2;
  pic.topfirst = p.topfirst ^ (phase == 1 || phase == 2);
}

void set_coding_tools(CurrentPicture &pic, const Params &p, int table) {
  pic.frame_pred_dct = p.frame_pred_dct_tab[table];
  pic.q_scale_type = p.qscale_tab[table];
  pic.intravlc = p.intravlc_tab[table];
  pic.altscan = p.altscan_tab[table];
}

// With threads, the source of the next picture is read into a store of
// its own beside the coding of the current one and copied over when its
// turn comes; a fault that stopped it is raised then. A
// reconstruction written meanwhile under the same name makes it read again.
// Each read ahead has a ticket (counting from 1), by which others beside
// the caller may wait for it and read its store until the next one starts.
class SourceAhead {
 public:
  SourceAhead(const Encoder &e, const NamePattern &names) : names_(names) {
    // Every layout read fills the whole store (edges extended).
    if (e.param.threads <= 1 || e.param.inputtype < 0 || e.param.inputtype > 3) return;
    const Geometry &g = e.geom;
    sizes_[0] = static_cast<size_t>(g.width) * g.height;
    sizes_[1] = sizes_[2] = static_cast<size_t>(g.chrom_width) * g.chrom_height;
    for (int c = 0; c < 3; c++) {
      planes_[c].resize(sizes_[c]);
      store_[c] = planes_[c].data();
    }
    enabled_ = true;
  }

  // Frame f into frame; returns the ticket of the read ahead it came from,
  // 0 when it was read here.
  int take(Encoder &e, int f, const FrameStore &frame) {
    const std::string name = name_of(e, f);
    if (!task_.started() || f != f_ || name != name_ || stale_) {
      task_.wait_dropping();
      read_source(e, names_, f, frame, e.readpic);
      return 0;
    }
    task_.wait();
    for (int c = 0; c < 3; c++) std::memcpy(frame[c], store_[c], sizes_[c]);
    return ticket_;
  }

  void start(const Encoder &e, int f) {
    if (!enabled_ || f >= e.param.nframes) return;
    task_.wait_dropping();
    f_ = f;
    name_ = name_of(e, f);
    stale_ = false;
    read_ok_ = false;
    const int ticket = ++ticket_;
    task_.start([this, &e, ticket, f] {
      struct Finished {
        std::atomic<int> &counter;
        int ticket;
        ~Finished() { counter.store(ticket, std::memory_order_release); }
      } finished{finished_, ticket};
      read_source(e, names_, f, store_, work_);
      read_ok_ = true;
    });
  }

  // The luminance plane frame f is being read into, with the read's ticket;
  // nullptr when it is not read ahead.
  const uint8_t *luma_ahead(int f, int &ticket) const {
    if (!task_.started() || f != f_ || stale_) return nullptr;
    ticket = ticket_;
    return store_[0];
  }

  // Beside the caller: waits for the read of that ticket, true when it
  // succeeded.
  bool ready(int ticket) const {
    quell::wait_at_least(finished_, ticket);
    return read_ok_;
  }

  // A file of that name was written since the read began.
  void written(const std::string &name) {
    if (name == name_) stale_ = true;
  }

 private:
  // The frames of a YUV4MPEG2 source share one file and are never written.
  std::string name_of(const Encoder &e, int f) const {
    return e.y4m ? std::string() : names_.expand(f + e.param.frame0);
  }

  const NamePattern &names_;
  bool enabled_ = false;
  std::vector<uint8_t> planes_[3];
  size_t sizes_[3] = {};
  FrameStore store_;
  ReadPicState work_;
  std::string name_;
  int f_ = -1;
  bool stale_ = false;
  int ticket_ = 0;
  bool read_ok_ = false;  // the reading thread's until finished_ reaches the ticket
  std::atomic<int> finished_{0};
  quell::BackgroundTask task_;  // last, so that it stops before what it uses goes
};

// One picture's (frame picture or field) motion estimation: what it reads.
struct MotionJob {
  int i = -1, field = 0;  // coding index; 1 for a second field
  CurrentPicture pic;     // pict_type, pict_struct, frame_pred_dct
  SearchRanges s;
  MotionPlanes planes{};
  int ipflag = 0;
  int ticket = 0;  // the read ahead that planes.cur is the store of, or 0
};

// A record field the estimation did not write.
constexpr int kUnwritten = std::numeric_limits<int>::min();

void mark_unwritten(macroblock_info &m) {
  for (int *v : {&m.macroblock_type, &m.motion_type, &m.dct_type, &m.mquant, &m.cbp, &m.skipped,
                 &m.distortion})
    *v = kUnwritten;
  for (auto &a : m.vectors)
    for (auto &b : a)
      for (int &v : b) v = kUnwritten;
  for (auto &a : m.field_select)
    for (int &v : a) v = kUnwritten;
  for (int &v : m.dmvector) v = kUnwritten;
  m.activity = std::numeric_limits<double>::quiet_NaN();
}

// What the estimation wrote into from, written into to: to ends as the
// estimation would have left it.
void lay_over(const macroblock_info &from, macroblock_info &to) {
  auto take = [](int src, int &dst) {
    if (src != kUnwritten) dst = src;
  };
  take(from.macroblock_type, to.macroblock_type);
  take(from.motion_type, to.motion_type);
  take(from.dct_type, to.dct_type);
  take(from.mquant, to.mquant);
  take(from.cbp, to.cbp);
  take(from.skipped, to.skipped);
  take(from.distortion, to.distortion);
  for (int a = 0; a < 2; a++)
    for (int b = 0; b < 2; b++) {
      take(from.vectors[a][b][0], to.vectors[a][b][0]);
      take(from.vectors[a][b][1], to.vectors[a][b][1]);
      take(from.field_select[a][b], to.field_select[a][b]);
    }
  take(from.dmvector[0], to.dmvector[0]);
  take(from.dmvector[1], to.dmvector[1]);
  if (!std::isnan(from.activity)) to.activity = from.activity;
}

bool same_inputs(const MotionJob &a, const MotionJob &b) {
  const MotionPlanes &p = a.planes, &q = b.planes;
  return a.i == b.i && a.field == b.field && a.pic.pict_type == b.pic.pict_type &&
         a.pic.pict_struct == b.pic.pict_struct && a.pic.frame_pred_dct == b.pic.frame_pred_dct &&
         a.s.sxf == b.s.sxf && a.s.syf == b.s.syf && a.s.sxb == b.s.sxb && a.s.syb == b.s.syb &&
         a.ipflag == b.ipflag && p.oldorg == q.oldorg && p.neworg == q.neworg &&
         p.oldref == q.oldref && p.newref == q.newref && p.curref == q.curref;
}

// The reference mode with threads: the motion estimation of the next
// picture (frame picture or field) beside the writing of the current one,
// on the pool's other threads, when nothing the current picture has still
// to make is read by it. The records are laid over the picture's when its
// turn comes and it is the picture foreseen with the same inputs (else it
// is estimated again there); the progress it writes shows then.
class MotionAhead {
 public:
  MotionAhead(const Encoder &e, SourceAhead &source)
      : source_(source), records_(e.stores.mbinfo.size()) {}

  // The picture coded now, the read its source came from.
  int i = -1;
  Slot slot;
  int source_ticket = 0;

  void start(const Encoder &e, const MotionJob &job) {
    settle();
    job_ = job;
    done_ = false;
    task_.start(
        [this, &e] {
          if (job_.ticket && !source_.ready(job_.ticket)) return;
          for (macroblock_info &m : records_) mark_unwritten(m);
          estimate_motion(e, job_.pic, job_.planes, job_.s, records_.data(), job_.field,
                          job_.ipflag, std::max(1, e.param.threads - 1));
          done_ = true;
        },
        true);
  }

  // Waits for the estimation beside, if any; its faults go with it (the
  // picture is then estimated in its turn).
  void settle() { task_.wait_dropping(); }

  // Lays the records of the estimation done beside over mbi when it is the
  // one asked for: job, whose source came from the read ahead source_ticket.
  bool take(const MotionJob &job, int ticket, macroblock_info *mbi) {
    settle();
    if (!done_ || !same_inputs(job_, job)) return false;
    if (job_.ticket ? job_.ticket != ticket : job_.planes.cur != job.planes.cur) return false;
    done_ = false;
    for (size_t k = 0; k < records_.size(); k++) lay_over(records_[k], mbi[k]);
    return true;
  }

  SourceAhead &source() { return source_; }

 private:
  SourceAhead &source_;
  std::vector<macroblock_info> records_;
  MotionJob job_;
  bool done_ = false;           // the task's until settled
  quell::BackgroundTask task_;  // last, so that it stops before what it uses goes
};

// The picture (frame picture or field) after the current one, job, when its
// motion estimation reads nothing the current one has still to make: the
// second field of a B frame, the picture after a B frame, an I picture.
bool next_motion_job(const Encoder &e, MotionAhead &ahead, const MotionJob &now, MotionJob &job) {
  const Params &p = e.param;
  const Stores &st = e.stores;
  if (p.fieldpic && now.field == 0) {
    if (ahead.slot.reference) return false;  // the second field refers to the first
    job = now;
    job.field = 1;
    job.pic.pict_struct = p.topfirst ? BOTTOM_FIELD : TOP_FIELD;
    return true;
  }
  if (ahead.i + 1 >= p.nframes) return false;
  const Slot next = picture_slot(p, ahead.i + 1);
  const bool intra = next.reference && ahead.i + 1 == next.f0;
  if (ahead.slot.reference && !intra) return false;
  job = MotionJob{};
  job.planes.cur = ahead.source().luma_ahead(next.f, job.ticket);
  if (!job.planes.cur) return false;
  job.i = ahead.i + 1;
  job.pic.pict_struct = !p.fieldpic ? FRAME_PICTURE : p.topfirst ? TOP_FIELD : BOTTOM_FIELD;
  int table;
  if (intra) {
    job.pic.pict_type = I_TYPE;
    table = 0;
  } else if (next.reference) {
    job.pic.pict_type = P_TYPE;
    job.s.sxf = p.motion_data[0].forw_hor_search;
    job.s.syf = p.motion_data[0].forw_vert_search;
    table = 1;
  } else {
    const motion_range &m = p.motion_data[next.b_index];
    job.pic.pict_type = B_TYPE;
    job.s =
        SearchRanges{m.forw_hor_search, m.forw_vert_search, m.back_hor_search, m.back_vert_search};
    table = 2;
  }
  job.pic.frame_pred_dct = p.frame_pred_dct_tab[table];
  if (next.reference) {  // the stores as rotate_references leaves them
    job.planes.oldorg = st.neworgframe[0];
    job.planes.neworg = st.oldorgframe[0];
    job.planes.oldref = st.newrefframe[0];
    job.planes.newref = st.oldrefframe[0];
    job.planes.curref = st.oldrefframe[0];
  } else {
    job.planes.oldorg = st.oldorgframe[0];
    job.planes.neworg = st.neworgframe[0];
    job.planes.oldref = st.oldrefframe[0];
    job.planes.newref = st.newrefframe[0];
    job.planes.curref = st.auxframe[0];
  }
  return true;
}

// One frame picture or one field, from motion estimation to statistics.
// ahead: the reference mode with threads.
void code_picture(Encoder &e, const FrameStore &cur_org, const FrameStore &cur_ref,
                  const SearchRanges &s, int secondfield, int ipflag, MotionAhead *ahead) {
  Stores &st = e.stores;
  macroblock_info *mbi = st.mbinfo.data();
  const MotionPlanes planes{st.oldorgframe[0], st.neworgframe[0], st.oldrefframe[0],
                            st.newrefframe[0], cur_org[0],        cur_ref[0]};
  MotionJob job;
  if (ahead) {
    job.i = ahead->i;
    job.field = secondfield;
    job.pic = e.pic;
    job.s = s;
    job.planes = planes;
    job.ipflag = ipflag;
  }
  if (e.param.quality)
    quality_analysis(e, planes, s, mbi, secondfield, ipflag, cur_org[0]);
  else if (ahead && ahead->take(job, ahead->source_ticket, mbi))
    report_motion_rows(e);
  else
    motion_estimation(e, planes, s, mbi, secondfield, ipflag);
  // Prediction, transform and (quality mode) quantisation ahead, row by
  // row: each row needs only its own macroblocks.
  if (e.param.quality) prequantise_start(e);
  // The reference mode's activities (rate control) likewise.
  quell::parallel_for(e.geom.mb_height2, e.param.threads, [&](int row, int) {
    predict_row(e, st.oldrefframe, st.newrefframe, st.predframe, secondfield, mbi, row);
    dct_type_and_transform_row(e, st.predframe, cur_org, mbi, st.blocks, row);
    if (e.param.quality)
      prequantise_row(e, row);
    else
      rc_activities_rows(e, cur_org[0], row, row + 1);
  });
  if (!e.param.quality) e.rc.activities_measured = true;
  // The reference mode writes macroblock after macroblock: with threads,
  // each row finished is reconstructed beside the coding of the next, up
  // to a row in which the underflow guard gave macroblocks the prediction
  // of skipped ones (the prediction is formed again then).
  int rebuilt = 0;
  if (e.param.quality || e.param.threads <= 1) {
    putpict(e, cur_org[0]);
  } else {
    MotionJob next;
    if (ahead && next_motion_job(e, *ahead, job, next)) ahead->start(e, next);
    RowsBeside beside(e, st.predframe, cur_ref, mbi, st.blocks);
    putpict(e, cur_org[0], [&](int row) {
      if (!e.rc.prediction_changed) beside.coded(row);
    });
    rebuilt = beside.finish();
  }
  if (e.rc.prediction_changed)
    predict(e, st.oldrefframe, st.newrefframe, st.predframe, secondfield, mbi);

  iquant_rows_from(e, mbi, st.blocks, rebuilt);
  itransform_rows_from(e, st.predframe, cur_ref, mbi, st.blocks, rebuilt);
  calcSNR(e, cur_org, cur_ref);
  stats(e);
  if (e.param.quality) qrc_end_picture(e);
}

// The frame as one frame picture or as two field pictures.
void code_frame(Encoder &e, const FrameStore &cur_org, const FrameStore &cur_ref, SearchRanges s,
                MotionAhead *ahead) {
  if (!e.param.fieldpic) {
    e.pic.pict_struct = FRAME_PICTURE;
    code_picture(e, cur_org, cur_ref, s, 0, 0, ahead);
    return;
  }
  const bool top_first = e.param.topfirst;
  progress(e, strprintf("\nfirst field  (%s) ", top_first ? "top" : "bot"));
  e.pic.pict_struct = top_first ? TOP_FIELD : BOTTOM_FIELD;
  code_picture(e, cur_org, cur_ref, s, 0, 0, ahead);

  progress(e, strprintf("second field (%s) ", top_first ? "bot" : "top"));
  e.pic.pict_struct = top_first ? BOTTOM_FIELD : TOP_FIELD;
  int ipflag = 0;
  if (e.pic.pict_type == I_TYPE) {
    // The second field of an I frame is a P field predicted from the first.
    ipflag = 1;
    e.pic.pict_type = P_TYPE;
    forward_from(e.pic, e.param.motion_data[0], s);
    no_backward(e.pic);
  }
  code_picture(e, cur_org, cur_ref, s, 1, ipflag, ahead);
}

}  // namespace

void putseq(Encoder &e) {
  // The templates are checked before anything is written. A YUV4MPEG2
  // source's name is a file's, not a template.
  const NamePattern org_names(e.y4m ? std::string() : e.param.tplorg, false);
  const NamePattern ref_names(e.param.tplref, false);

  rc_init_seq(e);
  put_first_sequence_headers(e);

  Planner planner;
  SourceAhead source(e, org_names);
  MotionAhead motion_ahead(e, source);  // after source: it reads source's store
  MotionAhead *ahead = !e.param.quality && e.param.threads > 1 ? &motion_ahead : nullptr;
  for (int i = 0;; i++) {
    // A source read as it comes must be read as far as any decision taken
    // at coding index i looks (the group's count of pictures, the slot of
    // the next picture, in the quality mode the plan of the next group),
    // so that every decision is the one its exact frame count would give.
    if (e.y4m) {
      const int N = e.param.N, M = e.param.M;
      e.y4m->advance(e.param, i - M - 1, i + (e.param.quality ? 2 * N : N) + M + 1);
    }
    if (i >= e.param.nframes) break;
    progress(e, strprintf("Encoding frame %d ", i));

    const Slot slot = e.param.quality ? planner.slot(e) : picture_slot(e.param, i);
    const PictureChoice c = choose_picture(e, i, slot, e.param.quality ? &planner.plan : nullptr);
    e.pic.temp_ref = c.f - slot.f0;
    set_coding_tools(e.pic, e.param, c.table);
    if (e.param.quality) qrc_coding_tools(e);
    set_field_flags(e.pic, e.param, c.f);

    report_picture(e, i, c.f, c.s);
    motion_ahead.settle();  // before the store it may read is read into again
    const int ticket = source.take(e, c.f, c.cur_org);
    if (i + 1 < e.param.nframes)
      source.start(e, e.param.quality ? planner.peek() : picture_slot(e.param, i + 1).f);
    motion_ahead.i = i;
    motion_ahead.slot = slot;
    motion_ahead.source_ticket = ticket;
    code_frame(e, c.cur_org, c.cur_ref, c.s, ahead);
    const std::string ref_name = ref_names.expand(c.f + e.param.frame0);
    writeframe(e, ref_name, c.cur_ref);
    source.written(ref_name);
    check_stream_written(e);
    // A source read to its end has no count until it ends.
    progress_frame(e, i + 1, e.param.nframes == kUntilTheEnd ? kFramesUnknown : e.param.nframes);
  }

  putseqend(e);
  vbv_end_of_sequence(e);
}

}  // namespace quell::enc
