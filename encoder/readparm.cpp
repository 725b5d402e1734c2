#include "encoder/readparm.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

#include "common/pattern.h"
#include "common/strprintf.h"
#include "encoder/conform.h"

namespace quell::enc {

namespace {

struct FileCloser {
  void operator()(std::FILE *f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Hands out the parameter file one line at a time, in units of at most 253
// characters (a longer line is cut and its rest comes as the next line).
// Once the file is exhausted every further request gets the last line again.
class LineReader {
 public:
  explicit LineReader(std::FILE *f) : f_(f) {}

  // Text of the next line; parsing stops at an embedded NUL like C text.
  const char *next() {
    if (!eof_) {
      std::string s;
      int c;
      while (s.size() < kMaxLine && (c = std::getc(f_)) != EOF) {
        s += static_cast<char>(c);
        if (c == '\n') break;
      }
      if (s.empty())
        eof_ = true;
      else
        line_ = std::move(s);
    }
    return line_.c_str();
  }
  bool exhausted() const { return eof_; }

 private:
  static constexpr size_t kMaxLine = 253;
  std::FILE *f_;
  std::string line_;
  bool eof_ = false;
};

bool is_blank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// One decimal integer after optional white space and sign, as "%d" takes
// it; values beyond int saturate instead of overflowing. Leaves `out` and
// `p` untouched when no digit follows.
bool scan_int(const char *&p, int &out) {
  const char *q = p;
  while (is_blank(*q)) q++;
  bool neg = false;
  if (*q == '+' || *q == '-') neg = *q++ == '-';
  if (*q < '0' || *q > '9') return false;
  long long v = 0;
  for (; *q >= '0' && *q <= '9'; q++)
    if (v <= INT_MAX) v = v * 10 + (*q - '0');
  if (neg) v = -v;
  out = static_cast<int>(v < INT_MIN ? INT_MIN : v > INT_MAX ? INT_MAX : v);
  p = q;
  return true;
}

// Integers as "%d %d ..." (sep ' ') or "%d:%d:..." (sep ':', which must
// follow the previous number directly). Stops at the first mismatch; the
// values already read stay assigned.
void scan_ints(const char *p, char sep, std::initializer_list<int *> outs) {
  bool first = true;
  for (int *out : outs) {
    if (!first && sep != ' ') {
      if (*p != sep) return;
      p++;
    }
    first = false;
    if (!scan_int(p, *out)) return;
  }
}

void scan_int_line(LineReader &in, int &v) { scan_ints(in.next(), ' ', {&v}); }

void scan_double_line(LineReader &in, double &v) {
  const char *p = in.next();
  while (is_blank(*p)) p++;
  char *end = nullptr;
  double d = std::strtod(p, &end);
  if (end != p) v = d;
}

// The first word of the line; a line of blanks keeps the old name.
void scan_name_line(LineReader &in, std::string &name) {
  const char *p = in.next();
  while (is_blank(*p)) p++;
  const char *q = p;
  while (*q && !is_blank(*q)) q++;
  if (q != p) name.assign(p, q);
}

void scan_tab_line(LineReader &in, int (&tab)[3]) {
  scan_ints(in.next(), ' ', {&tab[0], &tab[1], &tab[2]});
}

void scan_forward(const char *p, motion_range &m) {
  scan_ints(p, ' ',
            {&m.forw_hor_f_code, &m.forw_vert_f_code, &m.forw_hor_search, &m.forw_vert_search});
}
void scan_backward(const char *p, motion_range &m) {
  scan_ints(p, ' ',
            {&m.back_hor_f_code, &m.back_vert_f_code, &m.back_hor_search, &m.back_vert_search});
}

void read_motion_lines(Params &p, LineReader &in) {
  try {
    p.motion_data.assign(static_cast<size_t>(p.M), motion_range{});
  } catch (const std::bad_alloc &) {
    error("malloc failed\n");
  } catch (const std::length_error &) {
    error("malloc failed\n");
  }
  scan_forward(in.next(), p.motion_data[0]);
  for (size_t k = 1; k < p.motion_data.size(); k++) {
    if (in.exhausted()) {
      // Every remaining line repeats the last one: parse it once.
      const char *last = in.next();
      scan_forward(last, p.motion_data[k]);
      scan_backward(last, p.motion_data[k]);
      for (size_t j = k + 1; j < p.motion_data.size(); j++) p.motion_data[j] = p.motion_data[k];
      return;
    }
    scan_forward(in.next(), p.motion_data[k]);
    scan_backward(in.next(), p.motion_data[k]);
  }
}

// How many integers the line starts with, separated by blanks.
int count_numbers(const char *p) {
  int n = 0, v = 0;
  while (scan_int(p, v)) n++;
  return n;
}

// The optional lines after the motion lines, in order. Lines of four numbers
// right after the motion lines are motion lines left over from a file
// written for a larger M and are passed over. A file that ends before an
// optional line leaves its value 0.
void read_optional_lines(Params &p, LineReader &in) {
  const char *line = in.next();
  while (!in.exhausted() && count_numbers(line) == 4) line = in.next();
  for (int *value : {&p.seqhdr_every_gop, &p.closed_gops, &p.pulldown, &p.vbr_quantiser}) {
    if (in.exhausted()) return;
    scan_ints(line, ' ', {value});
    line = in.next();
  }
}

void check_template(const std::string &tpl, const char *what) {
  std::string why = NamePattern::check(tpl, false);
  if (!why.empty())
    error(strprintf("invalid %s name template \"%s\": %s", what, tpl.c_str(), why.c_str()));
}

void warn(const char *text) { std::fputs(text, stderr); }

void normalise(int &flag) { flag = flag != 0; }

// MPEG-1 constrained parameters; the first failing condition clears the flag.
bool meets_constrained_parameters(const Params &p) {
  if (p.horizontal_size > 768 || p.vertical_size > 576) return false;
  const int C = ((p.horizontal_size + 15) / 16) * ((p.vertical_size + 15) / 16);
  if (C > 396) return false;
  if (C * p.frame_rate > 9900.0) return false;
  if (p.frame_rate > 30.0) return false;
  for (size_t i = 0; i < p.motion_data.size(); i++) {
    const motion_range &m = p.motion_data[i];
    if (m.forw_hor_f_code > 4 || m.forw_vert_f_code > 4) return false;
    if (i >= 1 && (m.back_hor_f_code > 4 || m.back_vert_f_code > 4)) return false;
  }
  return true;
}

void force_tab_zero(int (&tab)[3], const char *fmt) {
  for (int i = 0; i < 3; i++)
    if (tab[i]) {
      std::fprintf(stderr, fmt, i);
      tab[i] = 0;
    }
}

// A vector with f_code f reaches -4*2^f .. 4*2^f - 0.5 samples: keep the
// full-sample range one below that for the half-sample refinement.
void limit_search(int &range, int f_code, const char *fmt) {
  const int lim = 4 << f_code;
  if (range >= lim) {
    range = lim - 1;
    std::fprintf(stderr, fmt, range);
  }
}

// Hours, minutes, seconds and pictures of the first picture's time code.
struct TimeCode {
  int h = 0, m = 0, s = 0, f = 0;
};

// Lines 1 .. 10: title, names, input type, picture count and time code.
void read_names_and_counts(LineReader &in, Params &p, TimeCode &tc) {
  p.id_string = in.next();
  scan_name_line(in, p.tplorg);
  scan_name_line(in, p.tplref);
  scan_name_line(in, p.iqname);
  scan_name_line(in, p.niqname);
  scan_name_line(in, p.statname);
  scan_int_line(in, p.inputtype);
  scan_int_line(in, p.nframes);
  scan_int_line(in, p.frame0);
  scan_ints(in.next(), ':', {&tc.h, &tc.m, &tc.s, &tc.f});
}

// Lines 11 .. 34: group structure and sequence values.
void read_sequence_lines(LineReader &in, Params &p) {
  scan_int_line(in, p.N);
  scan_int_line(in, p.M);
  scan_int_line(in, p.mpeg1);
  scan_int_line(in, p.fieldpic);
  scan_int_line(in, p.horizontal_size);
  scan_int_line(in, p.vertical_size);
  scan_int_line(in, p.aspectratio);
  scan_int_line(in, p.frame_rate_code);
  scan_double_line(in, p.bit_rate);
  scan_int_line(in, p.vbv_buffer_size);
  scan_int_line(in, p.low_delay);
  scan_int_line(in, p.constrparms);
  scan_int_line(in, p.profile);
  scan_int_line(in, p.level);
  scan_int_line(in, p.prog_seq);
  scan_int_line(in, p.chroma_format);
  scan_int_line(in, p.video_format);
  scan_int_line(in, p.color_primaries);
  scan_int_line(in, p.transfer_characteristics);
  scan_int_line(in, p.matrix_coefficients);
  scan_int_line(in, p.display_horizontal_size);
  scan_int_line(in, p.display_vertical_size);
  scan_int_line(in, p.dc_prec);
  scan_int_line(in, p.topfirst);
}

// Lines 35 .. 50: per-type coding tools, picture flags and rate control.
void read_coding_lines(LineReader &in, Params &p) {
  scan_tab_line(in, p.frame_pred_dct_tab);
  scan_tab_line(in, p.conceal_tab);
  scan_tab_line(in, p.qscale_tab);
  scan_tab_line(in, p.intravlc_tab);
  scan_tab_line(in, p.altscan_tab);
  scan_int_line(in, p.repeatfirst);
  scan_int_line(in, p.prog_frame);
  scan_int_line(in, p.P);
  scan_int_line(in, p.r);
  scan_double_line(in, p.avg_act);
  scan_int_line(in, p.Xi);
  scan_int_line(in, p.Xp);
  scan_int_line(in, p.Xb);
  scan_int_line(in, p.d0i);
  scan_int_line(in, p.d0p);
  scan_int_line(in, p.d0b);
}

void normalise_flags(Params &p) {
  for (int *flag : {&p.mpeg1, &p.fieldpic, &p.low_delay, &p.constrparms, &p.prog_seq, &p.topfirst,
                    &p.repeatfirst, &p.prog_frame})
    normalise(*flag);
  for (int i = 0; i < 3; i++) {
    normalise(p.frame_pred_dct_tab[i]);
    normalise(p.conceal_tab[i]);
    normalise(p.qscale_tab[i]);
    normalise(p.intravlc_tab[i]);
    normalise(p.altscan_tab[i]);
  }
}

// Counted in pictures, the time code must stay a non-negative int.
int time_code_pictures(const TimeCode &tc, double frame_rate) {
  const long long R = static_cast<long long>(frame_rate + 0.5);
  const long long t = (3600LL * tc.h + 60LL * tc.m + tc.s) * R + tc.f;
  if (t < 0 || t > INT_MAX) error("time code of the first picture is out of range");
  return static_cast<int>(t);
}

// MPEG-2 checks its profile and level instead of constrained parameters.
void check_constraints(Params &p) {
  if (p.mpeg1) {
    if (p.constrparms && !meets_constrained_parameters(p)) {
      warn("Warning: setting constrained_parameters_flag = 0\n");
      p.constrparms = 0;
    }
  } else {
    profile_and_level_checks(p);
    if (p.constrparms) {
      warn("Warning: setting constrained_parameters_flag = 0\n");
      p.constrparms = 0;
    }
  }
}

void force_mpeg1_settings(Params &p) {
  if (!p.prog_seq) {
    warn("Warning: setting progressive_sequence = 1\n");
    p.prog_seq = 1;
  }
  if (p.chroma_format != CHROMA420) {
    warn("Warning: setting chroma_format = 1 (4:2:0)\n");
    p.chroma_format = CHROMA420;
  }
  if (p.dc_prec != 0) {
    warn("Warning: setting intra_dc_precision = 0\n");
    p.dc_prec = 0;
  }
  force_tab_zero(p.qscale_tab, "Warning: setting qscale_tab[%d] = 0\n");
  force_tab_zero(p.intravlc_tab, "Warning: setting intravlc_tab[%d] = 0\n");
  force_tab_zero(p.altscan_tab, "Warning: setting altscan_tab[%d] = 0\n");
}

// Picture flags that contradict the sequence or each other.
void force_picture_flags(Params &p) {
  if (p.prog_seq && !p.prog_frame) {
    warn("Warning: setting progressive_frame = 1\n");
    p.prog_frame = 1;
  }
  if (p.prog_frame && p.fieldpic) {
    warn("Warning: setting field_pictures = 0\n");
    p.fieldpic = 0;
  }
  if (!p.prog_frame && p.repeatfirst) {
    warn("Warning: setting repeat_first_field = 0\n");
    p.repeatfirst = 0;
  }
  if (p.prog_frame)
    for (int i = 0; i < 3; i++)
      if (!p.frame_pred_dct_tab[i]) {
        std::fprintf(stderr, "Warning: setting frame_pred_frame_dct[%d] = 1\n", i);
        p.frame_pred_dct_tab[i] = 1;
      }
  if (p.prog_seq && !p.repeatfirst && p.topfirst) {
    warn("Warning: setting top_field_first = 0\n");
    p.topfirst = 0;
  }
}

void limit_search_ranges(std::vector<motion_range> &motion_data) {
  for (size_t i = 0; i < motion_data.size(); i++) {
    motion_range &md = motion_data[i];
    limit_search(md.forw_hor_search, md.forw_hor_f_code,
                 "Warning: reducing forward horizontal search width to %d\n");
    limit_search(md.forw_vert_search, md.forw_vert_f_code,
                 "Warning: reducing forward vertical search width to %d\n");
    if (i >= 1) {
      limit_search(md.back_hor_search, md.back_hor_f_code,
                   "Warning: reducing backward horizontal search width to %d\n");
      limit_search(md.back_vert_search, md.back_vert_f_code,
                   "Warning: reducing backward vertical search width to %d\n");
    }
  }
}

}  // namespace

void readparmfile(Params &p, const std::string &fname) {
  File fd(std::fopen(fname.c_str(), "r"));
  if (!fd) error("Couldn't open parameter file " + fname);
  LineReader in(fd.get());

  TimeCode tc;
  read_names_and_counts(in, p, tc);
  read_sequence_lines(in, p);
  read_coding_lines(in, p);

  if (p.N <= 0) error("N must be positive");
  if (p.M <= 0) error("M must be positive");
  if (p.N % p.M != 0) error("N must be an integer multiple of M");

  read_motion_lines(p, in);
  read_optional_lines(p, in);
  fd.reset();

  // The templates are expanded with one picture number each; refuse any
  // other conversion before a single output file exists.
  check_template(p.tplorg, "source picture");
  check_template(p.tplref, "reconstructed picture");

  normalise_flags(p);
  range_checks(p);
  p.frame_rate = ratetab[p.frame_rate_code - 1];
  p.tc0 = time_code_pictures(tc, p.frame_rate);
  check_constraints(p);
  if (p.mpeg1) force_mpeg1_settings(p);
  force_picture_flags(p);
  limit_search_ranges(p.motion_data);
}

namespace {

// One decimal integer from the stream after any white space, as "%d" reads
// it (saturating beyond int); false when none follows.
bool read_int(std::FILE *f, int &out) {
  int c;
  do c = std::getc(f);
  while (c != EOF && is_blank(static_cast<char>(c)));
  bool neg = false;
  if (c == '+' || c == '-') {
    neg = c == '-';
    c = std::getc(f);
  }
  bool any = false;
  long long v = 0;
  for (; c >= '0' && c <= '9'; c = std::getc(f)) {
    any = true;
    if (v <= INT_MAX) v = v * 10 + (c - '0');
  }
  if (c != EOF) std::ungetc(c, f);
  if (!any) return false;
  if (neg) v = -v;
  out = static_cast<int>(v < INT_MIN ? INT_MIN : v > INT_MAX ? INT_MAX : v);
  return true;
}

// One matrix from `name` into q (raster order); false when `name` selects
// the default.
bool load_matrix(const std::string &name, uint8_t (&q)[64]) {
  if (!name.empty() && name[0] == '-') return false;
  File fd(std::fopen(name.c_str(), "r"));
  if (!fd) error("Couldn't open quant matrix file " + name);
  for (int i = 0; i < 64; i++) {
    int v = 0;
    if (!read_int(fd.get(), v))
      error(strprintf("quant matrix file %s holds fewer than 64 values", name.c_str()));
    if (v < 1 || v > 255) error("invalid value in quant matrix");
    q[i] = static_cast<uint8_t>(v);
  }
  return true;
}

}  // namespace

void read_quant_matrices(Params &p) {
  p.load_iquant = load_matrix(p.iqname, p.intra_q);
  if (!p.load_iquant)
    for (int i = 0; i < 64; i++) p.intra_q[i] = default_intra_quantizer_matrix[i];
  p.load_niquant = load_matrix(p.niqname, p.inter_q);
  if (!p.load_niquant)
    for (int i = 0; i < 64; i++) p.inter_q[i] = 16;
}

}  // namespace quell::enc
