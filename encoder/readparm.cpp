#include "encoder/readparm.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>

#include "common/pattern.h"
#include "common/strprintf.h"
#include "common/tables.h"
#include "encoder/conform.h"
#include "encoder/progress.h"

namespace quell::enc {

namespace {

struct FileCloser {
  void operator()(std::FILE *f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Hands out the parameter file one whole line at a time, with its line end,
// counting lines; the text ends at an embedded NUL like C text. Of a line
// longer than any value needs only the start is kept (the rest can only be
// remark), so a hostile file cannot make it hold more.
class LineReader {
 public:
  explicit LineReader(std::FILE *f) : f_(f) {}

  // False when the file has no further line.
  bool next(std::string &line) {
    constexpr size_t kKept = 65536;
    line.clear();
    int c;
    bool any = false;
    while ((c = std::getc(f_)) != EOF) {
      any = true;
      if (line.size() < kKept) line += static_cast<char>(c);
      if (c == '\n') break;
    }
    if (!any) return false;
    line.resize(std::strlen(line.c_str()));
    number_++;
    return true;
  }
  int number() const { return number_; }

 private:
  std::FILE *f_;
  int number_ = 0;
};

bool is_blank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
const char *skip_blanks(const char *p) {
  while (is_blank(*p)) p++;
  return p;
}
// A value ends at the end of the line or at a blank, after which a remark
// may follow.
bool value_ends(const char *p) { return *p == '\0' || is_blank(*p); }

// One whole number with an optional sign, no blanks inside; values beyond
// int saturate (the range checks then name the field). Leaves `p` after it.
bool scan_int(const char *&p, int &out) {
  const char *q = p;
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

// `count` whole numbers separated by blanks (sep ' ') or by `sep` alone
// (the time code's ':'), the last followed by the end of the line or a
// remark. Assigns nothing unless the whole value is right.
bool scan_ints(const char *p, char sep, std::initializer_list<int *> outs) {
  int values[4];
  size_t n = 0;
  p = skip_blanks(p);
  for (size_t k = 0; k < outs.size(); k++) {
    if (k > 0) {
      if (sep == ' ') {
        if (!is_blank(*p)) return false;
        p = skip_blanks(p);
      } else if (*p++ != sep) {
        return false;
      }
    }
    if (!scan_int(p, values[n++])) return false;
  }
  if (!value_ends(p)) return false;
  n = 0;
  for (int *out : outs) *out = values[n++];
  return true;
}

// A decimal number: digits with an optional fraction and exponent, as
// written by people (no hexadecimal, infinity or NaN), followed by the end
// of the line or a remark.
bool scan_double(const char *p, double &out) {
  p = skip_blanks(p);
  const char *q = p;
  if (*q == '+' || *q == '-') q++;
  auto digits = [&q] {
    const char *s = q;
    while (*q >= '0' && *q <= '9') q++;
    return q != s;
  };
  bool any = digits();
  if (*q == '.') {
    q++;
    any = digits() || any;
  }
  if (!any) return false;
  if (*q == 'e' || *q == 'E') {
    q++;
    if (*q == '+' || *q == '-') q++;
    if (!digits()) return false;
  }
  if (!value_ends(q)) return false;
  const double d = std::strtod(std::string(p, q).c_str(), nullptr);
  if (!std::isfinite(d)) return false;
  out = d;
  return true;
}

// The values of the parameter file line by line; every fault names the
// file, the line, the field and the text found there.
class FieldReader {
 public:
  FieldReader(std::FILE *f, const std::string &fname) : in_(f), fname_(fname) {}

  // The next line of `field`; a file that ends before it is an error.
  const char *line(const char *field) {
    field_ = field;
    if (!in_.next(line_))
      error(strprintf("parameter file %s line %d (%s): missing, the file ends before it",
                      fname_.c_str(), in_.number() + 1, field));
    return line_.c_str();
  }
  // The next line if there is one (the optional lines at the end).
  const char *optional_line(const char *field) {
    field_ = field;
    return in_.next(line_) ? line_.c_str() : nullptr;
  }

  void whole(const char *field, int &v) {
    if (!scan_ints(line(field), ' ', {&v})) bad(1, "is not a whole number");
  }
  void decimal(const char *field, double &v) {
    if (!scan_double(line(field), v)) bad(1, "is not a decimal number");
  }
  void three(const char *field, int (&tab)[3]) {
    if (!scan_ints(line(field), ' ', {&tab[0], &tab[1], &tab[2]}))
      bad(3, "is not three whole numbers");
  }
  // The first word of the line; a line of blanks keeps the old name.
  void name(const char *field, std::string &name) {
    const char *p = skip_blanks(line(field));
    const char *q = p;
    while (*q && !is_blank(*q)) q++;
    if (q != p) name.assign(p, q);
  }

  // The current line is wrong: its first `words` words are shown.
  [[noreturn]] void bad(int words, const char *why) const {
    error(strprintf("parameter file %s line %d (%s): \"%s\" %s", fname_.c_str(), in_.number(),
                    field_, shown(words).c_str(), why));
  }

 private:
  std::string shown(int words) const {
    const char *p = skip_blanks(line_.c_str()), *q = p;
    for (int w = 0; w < words && *q; w++) {
      q = skip_blanks(q);
      while (*q && !is_blank(*q)) q++;
    }
    while (q > p && is_blank(q[-1])) q--;
    std::string text(p, q);
    if (text.size() > 60) text = text.substr(0, 57) + "...";
    return text;
  }

  LineReader in_;
  const std::string &fname_;
  std::string line_;
  const char *field_ = "";
};

// A group may be longer than a short sequence (its rate budget then counts
// pictures that never come), but not by more than this many pictures.
constexpr int kLongestGroup = 1024;

// The source layout and the picture count, then N and M as the sequence
// can use them; checked before anything is sized by them.
void check_counts(const Params &p) {
  if (p.inputtype < 0 || p.inputtype > 3)
    error("input type must be 0 (component files), 1 (planar file), 2 (PPM) or 3 (YUV4MPEG2)");
  if (p.nframes < 0) error("number of frames must not be negative");
  // Every frame's number, frame0 + i, must be a number the names can show.
  if (p.nframes > 0 && p.frame0 > INT_MAX - (p.nframes - 1))
    error("number of the first frame leaves no number for the last frame");
  if (p.N <= 0) error("N must be positive");
  if (p.M <= 0) error("M must be positive");
  if (p.M > p.N) error("M must not be larger than N");
  if (p.N % p.M != 0) error("N must be an integer multiple of M");
  if (p.N > std::max(p.nframes, kLongestGroup))
    error(strprintf("N must not be larger than the number of frames or %d, whichever is larger",
                    kLongestGroup));
}

void read_motion_line(FieldReader &in, const char *field, int &f_hor, int &f_vert, int &s_hor,
                      int &s_vert) {
  if (!scan_ints(in.line(field), ' ', {&f_hor, &f_vert, &s_hor, &s_vert}))
    in.bad(4, "is not four whole numbers");
}

// One line for P pictures, then a forward and a backward line for the B
// picture at each distance 1 .. M-1; the table grows with the lines read.
void read_motion_lines(Params &p, FieldReader &in) {
  try {
    p.motion_data.clear();
    p.motion_data.reserve(static_cast<size_t>(std::min(p.M, 64)));
    for (int k = 0; k < p.M; k++) {
      motion_range m;
      const std::string fw = k ? strprintf("B pictures at distance %d, forward motion", k)
                               : std::string("P pictures, forward motion");
      read_motion_line(in, fw.c_str(), m.forw_hor_f_code, m.forw_vert_f_code, m.forw_hor_search,
                       m.forw_vert_search);
      if (k) {
        const std::string bw = strprintf("B pictures at distance %d, backward motion", k);
        read_motion_line(in, bw.c_str(), m.back_hor_f_code, m.back_vert_f_code, m.back_hor_search,
                         m.back_vert_search);
      }
      p.motion_data.push_back(m);
    }
  } catch (const std::bad_alloc &) {
    error("malloc failed\n");
  }
}

// The optional lines after the motion lines, in order. Lines of four numbers
// right after the motion lines are motion lines left over from a file
// written for a larger M and are passed over. A file that ends before an
// optional line, or a line of blanks, leaves its value 0.
void read_optional_lines(Params &p, FieldReader &in) {
  struct Optional {
    const char *field;
    int *value;
  };
  const Optional lines[] = {{"repeat_sequence_header", &p.seqhdr_every_gop},
                            {"closed_gop", &p.closed_gops},
                            {"pulldown", &p.pulldown},
                            {"vbr_quantiser", &p.vbr_quantiser}};
  const char *line = in.optional_line(lines[0].field);
  int m[4];
  while (line && scan_ints(line, ' ', {&m[0], &m[1], &m[2], &m[3]}))
    line = in.optional_line(lines[0].field);
  for (size_t i = 0; i < std::size(lines) && line; i++) {
    if (i > 0) line = in.optional_line(lines[i].field);
    if (!line) return;
    if (*skip_blanks(line) == '\0') continue;
    if (!scan_ints(line, ' ', {lines[i].value})) in.bad(1, "is not a whole number");
  }
}

void check_template(const std::string &tpl, const char *what) {
  std::string why = NamePattern::check(tpl, false);
  if (!why.empty())
    error(strprintf("invalid %s name template \"%s\": %s", what, tpl.c_str(), why.c_str()));
}

// Warnings about the settings; --quiet silences them.
[[gnu::format(printf, 2, 3)]] void warn(const Params &p, const char *fmt, ...) {
  if (p.quiet) return;
  progress_break();
  std::va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
}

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

void force_tab_zero(const Params &p, int (&tab)[3], const char *fmt) {
  for (int i = 0; i < 3; i++)
    if (tab[i]) {
      warn(p, fmt, i);
      tab[i] = 0;
    }
}

// A vector with f_code f reaches -4*2^f .. 4*2^f - 0.5 samples: keep the
// full-sample range one below that for the half-sample refinement.
void limit_search(const Params &p, int &range, int f_code, const char *fmt) {
  const int lim = 4 << f_code;
  if (range >= lim) {
    range = lim - 1;
    warn(p, fmt, range);
  }
}

// Hours, minutes, seconds and pictures of the first picture's time code.
struct TimeCode {
  int h = 0, m = 0, s = 0, f = 0;
};

// The first line travels as user data: at most its first 253 characters,
// with the line end when it fits.
std::string title(const char *line) {
  constexpr size_t kMaxTitle = 253;
  std::string t(line);
  if (t.size() > kMaxTitle) t.resize(kMaxTitle);
  return t;
}

// Lines 1 .. 10: title, names, input type, picture count and time code.
void read_names_and_counts(FieldReader &in, Params &p, TimeCode &tc) {
  p.id_string = title(in.line("title"));
  in.name("source picture name template", p.tplorg);
  in.name("reconstructed picture name template", p.tplref);
  in.name("intra quant matrix file", p.iqname);
  in.name("non-intra quant matrix file", p.niqname);
  in.name("statistics file", p.statname);
  in.whole("input type", p.inputtype);
  in.whole("number of frames", p.nframes);
  in.whole("number of the first frame", p.frame0);
  if (!scan_ints(in.line("time code of the first frame"), ':', {&tc.h, &tc.m, &tc.s, &tc.f}))
    in.bad(1, "is not a time code hh:mm:ss:ff");
}

// Lines 11 .. 34: group structure and sequence values.
void read_sequence_lines(FieldReader &in, Params &p) {
  in.whole("N, pictures per group", p.N);
  in.whole("M, distance between I/P pictures", p.M);
  in.whole("stream type", p.mpeg1);
  in.whole("field pictures", p.fieldpic);
  in.whole("horizontal_size", p.horizontal_size);
  in.whole("vertical_size", p.vertical_size);
  in.whole("aspect_ratio_information", p.aspectratio);
  in.whole("frame_rate_code", p.frame_rate_code);
  in.decimal("bit_rate", p.bit_rate);
  in.whole("vbv_buffer_size", p.vbv_buffer_size);
  in.whole("low_delay", p.low_delay);
  in.whole("constrained_parameters_flag", p.constrparms);
  in.whole("profile", p.profile);
  in.whole("level", p.level);
  in.whole("progressive_sequence", p.prog_seq);
  in.whole("chroma_format", p.chroma_format);
  in.whole("video_format", p.video_format);
  in.whole("color_primaries", p.color_primaries);
  in.whole("transfer_characteristics", p.transfer_characteristics);
  in.whole("matrix_coefficients", p.matrix_coefficients);
  in.whole("display_horizontal_size", p.display_horizontal_size);
  in.whole("display_vertical_size", p.display_vertical_size);
  in.whole("intra_dc_precision", p.dc_prec);
  in.whole("top_field_first", p.topfirst);
}

// Lines 35 .. 50: per-type coding tools, picture flags and rate control.
void read_coding_lines(FieldReader &in, Params &p) {
  in.three("frame_pred_frame_dct (I P B)", p.frame_pred_dct_tab);
  in.three("concealment_motion_vectors (I P B)", p.conceal_tab);
  in.three("q_scale_type (I P B)", p.qscale_tab);
  in.three("intra_vlc_format (I P B)", p.intravlc_tab);
  in.three("alternate_scan (I P B)", p.altscan_tab);
  in.whole("repeat_first_field", p.repeatfirst);
  in.whole("progressive_frame", p.prog_frame);
  in.whole("P", p.P);
  in.whole("rate control r", p.r);
  in.decimal("rate control avg_act", p.avg_act);
  in.whole("rate control Xi", p.Xi);
  in.whole("rate control Xp", p.Xp);
  in.whole("rate control Xb", p.Xb);
  in.whole("rate control d0i", p.d0i);
  in.whole("rate control d0p", p.d0p);
  in.whole("rate control d0b", p.d0b);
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
      warn(p, "Warning: setting constrained_parameters_flag = 0\n");
      p.constrparms = 0;
    }
  } else {
    profile_and_level_checks(p);
    if (p.constrparms) {
      warn(p, "Warning: setting constrained_parameters_flag = 0\n");
      p.constrparms = 0;
    }
  }
}

void force_mpeg1_settings(Params &p) {
  if (!p.prog_seq) {
    warn(p, "Warning: setting progressive_sequence = 1\n");
    p.prog_seq = 1;
  }
  if (p.chroma_format != CHROMA420) {
    warn(p, "Warning: setting chroma_format = 1 (4:2:0)\n");
    p.chroma_format = CHROMA420;
  }
  if (p.dc_prec != 0) {
    warn(p, "Warning: setting intra_dc_precision = 0\n");
    p.dc_prec = 0;
  }
  force_tab_zero(p, p.qscale_tab, "Warning: setting qscale_tab[%d] = 0\n");
  force_tab_zero(p, p.intravlc_tab, "Warning: setting intravlc_tab[%d] = 0\n");
  force_tab_zero(p, p.altscan_tab, "Warning: setting altscan_tab[%d] = 0\n");
}

// Picture flags that contradict the sequence or each other.
void force_picture_flags(Params &p) {
  if (p.prog_seq && !p.prog_frame) {
    warn(p, "Warning: setting progressive_frame = 1\n");
    p.prog_frame = 1;
  }
  if (p.prog_frame && p.fieldpic) {
    warn(p, "Warning: setting field_pictures = 0\n");
    p.fieldpic = 0;
  }
  if (!p.prog_frame && p.repeatfirst) {
    warn(p, "Warning: setting repeat_first_field = 0\n");
    p.repeatfirst = 0;
  }
  if (p.prog_frame)
    for (int i = 0; i < 3; i++)
      if (!p.frame_pred_dct_tab[i]) {
        warn(p, "Warning: setting frame_pred_frame_dct[%d] = 1\n", i);
        p.frame_pred_dct_tab[i] = 1;
      }
  if (p.prog_seq && !p.repeatfirst && p.topfirst) {
    warn(p, "Warning: setting top_field_first = 0\n");
    p.topfirst = 0;
  }
}

void limit_search_ranges(Params &p) {
  std::vector<motion_range> &motion_data = p.motion_data;
  for (size_t i = 0; i < motion_data.size(); i++) {
    motion_range &md = motion_data[i];
    limit_search(p, md.forw_hor_search, md.forw_hor_f_code,
                 "Warning: reducing forward horizontal search width to %d\n");
    limit_search(p, md.forw_vert_search, md.forw_vert_f_code,
                 "Warning: reducing forward vertical search width to %d\n");
    if (i >= 1) {
      limit_search(p, md.back_hor_search, md.back_hor_f_code,
                   "Warning: reducing backward horizontal search width to %d\n");
      limit_search(p, md.back_vert_search, md.back_vert_f_code,
                   "Warning: reducing backward vertical search width to %d\n");
    }
  }
}

}  // namespace

void readparmfile(Params &p, const std::string &fname) {
  File fd(std::fopen(fname.c_str(), "r"));
  if (!fd) error("Couldn't open parameter file " + fname);
  FieldReader in(fd.get(), fname);

  TimeCode tc;
  read_names_and_counts(in, p, tc);
  read_sequence_lines(in, p);
  read_coding_lines(in, p);
  check_counts(p);
  read_motion_lines(p, in);
  read_optional_lines(p, in);
  fd.reset();

  // The templates are expanded with one picture number each; refuse any
  // other conversion before a single output file exists.
  // A YUV4MPEG2 source is named as it is: one file, or - for the
  // standard input.
  if (p.inputtype != 3) check_template(p.tplorg, "source picture");
  check_template(p.tplref, "reconstructed picture");

  normalise_flags(p);
  range_checks(p);
  const FrameRate rate = frame_rate_ratio[p.frame_rate_code];  // 1 .. 8 after range_checks
  p.frame_rate = static_cast<double>(rate.num) / rate.den;
  p.tc0 = time_code_pictures(tc, p.frame_rate);
  check_constraints(p);
  if (p.mpeg1) force_mpeg1_settings(p);
  force_picture_flags(p);
  limit_search_ranges(p);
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
