/*
 * Turns a YUV4MPEG2 stream into display-ordered frames in memory. The constructor reads the header
 * line, has it parsed and then compared with the parameters, and keeps the resulting siting
 * conversion for the frames. From then on advance pulls frames through read_frame into frames_ and
 * drops old ones, while copy_frame hands held frames to the frame stores. The two meet only at
 * frames_, under lock_; the file position, read_ and spare_ belong to advance. A frame must
 * therefore have been read by advance, and not yet dropped, before it is copied.
 */
#include "encoder/ready4m.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <new>
#include <utility>

#include "common/chroma.h"
#include "common/strprintf.h"
#include "common/tables.h"
#include "encoder/global.h"
#include "encoder/readparm.h"
#include "encoder/readpic.h"

namespace quell::enc {

namespace {

// Header lines longer than this are not a stream header: the source is
// refused rather than read without bound.
constexpr size_t kLongestHeader = 4096;

// A whole non-negative number at the start of s, saturating; false when s
// does not start with a digit. Leaves pos after it.
bool number_at(const std::string &s, size_t &pos, long long &out) {
  // The cast matters: isdigit is undefined for negative char values, which bytes above 127 can be.
  if (pos >= s.size() || !std::isdigit(static_cast<unsigned char>(s[pos]))) return false;
  long long v = 0;
  // Digits past the limit are consumed but not added, so pos still ends after the number. The
  // largest result is 9999999999, which leaves same_rate room for 64-bit products with factors up
  // to about 900 million.
  for (; pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos])); pos++)
    if (v < 1000000000LL) v = v * 10 + (s[pos] - '0');
  out = v;
  return true;
}

// The value of a tag of one number, all of the tag's text.
bool whole_tag(const std::string &v, long long &out) {
  // Text left after the digits makes the tag invalid: "720x" stops at pos 3 of 4 and fails, as
  // does an empty value.
  size_t pos = 0;
  return number_at(v, pos, out) && pos == v.size();
}

// n:d, both whole numbers.
bool ratio_tag(const std::string &v, long long &n, long long &d) {
  // For "30000:1001" the first number ends at pos 5, the colon is stepped over and the second must
  // reach the end. n may already be overwritten when this returns false.
  size_t pos = 0;
  if (!number_at(v, pos, n) || pos >= v.size() || v[pos] != ':') return false;
  pos++;
  return number_at(v, pos, d) && pos == v.size();
}

// Makes input text fit for a message: at most 40 characters, unprintable bytes as '?', because a
// wrong file can put arbitrary binary data here.
std::string shown(const std::string &s) {
  std::string t;
  for (char c : s.substr(0, 40)) t += std::isprint(static_cast<unsigned char>(c)) ? c : '?';
  return s.size() > 40 ? t + "..." : t;
}

std::string rate_text(long long n, long long d) { return strprintf("%lld:%lld", n, d); }

// Cross-multiplying compares without rounding or reduction: 60:2 equals 30:1, while 30000:1001 and
// 30:1 give 30000 against 30030 and differ.
bool same_rate(long long n1, long long d1, long long n2, long long d2) {
  return n1 * d2 == n2 * d1;
}

const char *chroma_name(int chroma_format) {
  return chroma_format == CHROMA444 ? "4:4:4" : chroma_format == CHROMA422 ? "4:2:2" : "4:2:0";
}

const char *interlace_name(char c) {
  return c == 't' ? "It (top field first)" : "Ib (bottom field first)";
}

}  // namespace

// Walks the line tag by tag, one letter followed by its value up to the next space. Only the form
// is judged here; whether the values suit the encoder is left to check_y4m_header. A repeated tag
// overwrites the earlier value.
Y4mHeader parse_y4m_header(const std::string &line, const std::string &name) {
  Y4mHeader hd;
  auto fault = [&name](const std::string &why) -> void { error(name + ": " + why); };
  const std::string magic = "YUV4MPEG2";
  // The magic must be the whole first word, so "YUV4MPEG2" followed directly by another character
  // is refused. A line shorter than the magic compares unequal.
  if (line.compare(0, magic.size(), magic) != 0 ||
      (line.size() > magic.size() && line[magic.size()] != ' '))
    fault(strprintf("not a YUV4MPEG2 stream (it starts \"%s\")", shown(line).c_str()));
  size_t pos = magic.size();
  while (pos < line.size()) {
    if (line[pos] == ' ') {
      pos++;
      continue;
    }
    // The last tag has no space after it; find then returns npos and min turns that into the
    // line's end.
    const size_t end = std::min(line.find(' ', pos), line.size());
    const char tag = line[pos];
    // A lone letter at the end of the line gives substr a start equal to the size, which is valid
    // and yields an empty value.
    const std::string v = line.substr(pos + 1, end - pos - 1);
    pos = end;
    bool ok = true;
    switch (tag) {
      case 'W':
        ok = whole_tag(v, hd.w) && hd.w > 0;
        break;
      case 'H':
        ok = whole_tag(v, hd.h) && hd.h > 0;
        break;
      case 'F':
        ok = ratio_tag(v, hd.rate_n, hd.rate_d) && hd.rate_n > 0 && hd.rate_d > 0;
        break;
      case 'I':
        // The size test comes first so that v[0] is read only when it exists.
        ok = v.size() == 1 && std::strchr("ptbm?", v[0]);
        if (ok) hd.interlace = v[0];
        break;
      case 'C':
        ok = !v.empty();
        hd.chroma = v;
        break;
      default:
        break;  // A (pixel aspect), X (extensions) and tags of later writers
    }
    if (!ok) fault(strprintf("YUV4MPEG2 header tag \"%c%s\" is malformed", tag, shown(v).c_str()));
  }
  // Accepted sizes are positive and a malformed tag has already been fatal, so a negative value
  // can only be the initial -1 of an absent tag.
  if (hd.w < 0 || hd.h < 0) fault("YUV4MPEG2 header has no picture size (W and H)");
  if (hd.rate_d == 0) fault("YUV4MPEG2 header has no frame rate (F)");
  return hd;
}

// The siting is decided last, once size, rate, field order and chroma format are known to agree,
// so the returned value needs no further checks.
Siting check_y4m_header(const Y4mHeader &hd, const Params &p, const std::string &name) {
  auto fault = [&name](const std::string &why) -> void { error(name + ": YUV4MPEG2 " + why); };
  if (hd.w != p.horizontal_size || hd.h != p.vertical_size)
    fault(strprintf("size %lldx%lld differs from the parameter file's %dx%d", hd.w, hd.h,
                    p.horizontal_size, p.vertical_size));

  // Indexes the table directly, so frame_rate_code must already be a valid code.
  const FrameRate coded = frame_rate_ratio[p.frame_rate_code];
  // With pulldown the source must run at 4/5 of the coded rate. For a coded 30000:1001, a source
  // of 24000:1001 gives 24000 * 5005 = 120000 * 1001, so it passes.
  if (p.pulldown) {
    // Four film frames fill five coded frames.
    const bool ok = same_rate(hd.rate_n, hd.rate_d, coded.num * 4LL, coded.den * 5LL);
    const std::string want = coded.den == 1001 ? rate_text(24000, 1001) : rate_text(24, 1);
    if (!ok)
      fault(
          strprintf("frame rate %s differs from %s, the film rate that 2:3 pulldown to the "
                    "parameter file's frame_rate_code %d (%s) needs",
                    rate_text(hd.rate_n, hd.rate_d).c_str(), want.c_str(), p.frame_rate_code,
                    rate_text(coded.num, coded.den).c_str()));
  } else if (!same_rate(hd.rate_n, hd.rate_d, coded.num, coded.den)) {
    fault(strprintf("frame rate %s differs from the parameter file's %s (frame_rate_code %d)",
                    rate_text(hd.rate_n, hd.rate_d).c_str(),
                    rate_text(coded.num, coded.den).c_str(), p.frame_rate_code));
  }

  // Progressive frames may be coded as interlaced ones; field order must
  // agree with what the stream says.
  if (hd.interlace == 't' || hd.interlace == 'b') {
    // Only t and b state a field order to compare; p, m and ? pass without a check.
    if (p.prog_seq)
      fault(strprintf("interlacing %s differs from the parameter file's progressive sequence",
                      interlace_name(hd.interlace)));
    if ((hd.interlace == 't') != (p.topfirst != 0))
      fault(strprintf("interlacing %s differs from the parameter file's top_field_first %d (%s)",
                      interlace_name(hd.interlace), p.topfirst,
                      p.topfirst ? "top field first" : "bottom field first"));
  }

  const std::string &c = hd.chroma;
  // Deeper samples are written as 420p10, 444p16, mono16 and the like.
  bool deep = c.compare(0, 4, "mono") == 0 && c.size() > 4;
  // Looks for a 'p' directly followed by a digit: 420p10 matches, but 420jpeg, 420mpeg2 and
  // 420paldv do not. Plain mono is not deep either and is refused further down as an unread
  // chroma.
  for (size_t k = 0; k + 1 < c.size(); k++)
    deep |= c[k] == 'p' && std::isdigit(static_cast<unsigned char>(c[k + 1]));
  if (deep)
    fault(strprintf("chroma C%s has samples of more than 8 bits; only 8-bit samples are read",
                    shown(c).c_str()));
  int format;
  // 420paldv counts as 4:2:0 here so that a chroma_format mismatch is reported before its siting
  // is refused.
  if (c == "420jpeg" || c == "420mpeg2" || c == "420paldv" || c == "420")
    format = CHROMA420;
  else if (c == "422")
    format = CHROMA422;
  else if (c == "444")
    format = CHROMA444;
  else
    fault(strprintf("chroma C%s is not read (C420jpeg, C420mpeg2, C420, C422 and C444 are)",
                    shown(c).c_str()));
  if (format != p.chroma_format)
    fault(strprintf("chroma C%s (%s) differs from the parameter file's chroma_format %d (%s)",
                    c.c_str(), chroma_name(format), p.chroma_format, chroma_name(p.chroma_format)));
  if (c == "420paldv")
    fault(
        "chroma C420paldv (DV siting) is not read; have ffmpeg resample the chrominance: "
        "-vf scale=out_h_chr_pos=128:out_v_chr_pos=128 -chroma_sample_location center "
        "writes C420jpeg");
  // Only 4:2:0 sources are ever shifted; 4:2:2 and 4:4:4 are taken as they are.
  if (format != CHROMA420) return Siting::keep;
  // Chooses by source and target: 420jpeg is kept for MPEG-1 and moved to cosited for MPEG-2,
  // while 420mpeg2 is moved to centred for MPEG-1 and kept for MPEG-2.
  const bool centred = c != "420mpeg2";  // 420jpeg and plain 420
  if (p.mpeg1) return centred ? Siting::keep : Siting::to_centred;
  return centred ? Siting::to_cosited : Siting::keep;
}

// src and dst must be separate rows: the cosited filter reads src[k - 1] after dst[k - 1] is
// written, so working in place would feed filtered samples back in.
void siting_shift_row(Siting how, const uint8_t *src, uint8_t *dst, int n) {
  // An empty row has no first or last sample for the edge assignments below.
  if (n <= 0) return;
  if (how == Siting::keep) {
    std::memcpy(dst, src, static_cast<size_t>(n));
  } else if (how == Siting::to_cosited) {
    // Each sample moves half a luminance column to the left.
    dst[0] = src[0];
    // For samples 100, 200 the second becomes (100 + 600 + 2) >> 2 = 175. The weights add up to 4,
    // so the result stays within 0 to 255.
    for (int k = 1; k < n; k++) dst[k] = static_cast<uint8_t>((src[k - 1] + 3 * src[k] + 2) >> 2);
  } else {
    // The mirrored filter: for 100, 200 the first becomes (300 + 200 + 2) >> 2 = 125.
    for (int k = 0; k + 1 < n; k++)
      dst[k] = static_cast<uint8_t>((3 * src[k] + src[k + 1] + 2) >> 2);
    // The last sample has no right neighbour; clamping it to itself gives back the same value.
    dst[n - 1] = src[n - 1];
  }
}

Y4mSource::Y4mSource(Params &p, const std::string &name) {
  const bool stdin_source = name == "-";
  name_ = stdin_source ? std::string("standard input") : name;
  if (stdin_source) {
    f_ = stdin;
  } else {
    f_ = std::fopen(name.c_str(), "rb");
    if (!f_) error(strprintf("Couldn't open %s", name.c_str()));
    own_ = true;
  }
  // A constructor that throws never gets its destructor run, so the file has to be closed in the
  // handler below.
  try {
    std::string line;
    int c;
    while ((c = std::getc(f_)) != EOF && c != '\n' && line.size() < kLongestHeader)
      line += static_cast<char>(c);
    if (c == EOF && line.empty()) bad("the input is empty, expected a YUV4MPEG2 stream header");
    // Only a line that starts like a stream header gets these messages; other input goes on to
    // parse_y4m_header, which reports it as not YUV4MPEG2.
    if (c != '\n' && line.compare(0, 9, "YUV4MPEG2") == 0)
      bad(c == EOF ? "the YUV4MPEG2 stream header has no line end"
                   : "the YUV4MPEG2 stream header is too long");
    const Y4mHeader hd = parse_y4m_header(line, name_);
    siting_ = check_y4m_header(hd, p, name_);
    w_ = p.horizontal_size;
    h_ = p.vertical_size;
    cw_ = chroma_width(w_, p.chroma_format);
    ch_ = chroma_height(h_, p.chroma_format);
    asked_ = p.nframes;
    frame0_ = p.frame0;
    // A count of 0 becomes a very large one, so the limit in advance does not stop reading before
    // the input ends.
    if (asked_ == 0) p.nframes = kUntilTheEnd;
    try {
      // One frame is luminance plus two chrominance planes. read_frame sizes its buffers by
      // raw_.size(), so this is needed even when no conversion uses raw_ itself.
      raw_.resize(static_cast<size_t>(w_) * h_ + 2 * static_cast<size_t>(cw_) * ch_);
    } catch (const std::bad_alloc &) {
      error("malloc failed");
    }
    // Reading frame 0 right away lets an input without frames fail here and not in the middle of
    // coding.
    advance(p, 0, 0);
    if (read_ == 0)
      bad(cut_ ? "the input ends inside its first frame; no frame to code"
               : "the input holds no frame after its YUV4MPEG2 stream header");
  } catch (...) {
    if (own_) std::fclose(f_);
    throw;
  }
}

Y4mSource::~Y4mSource() {
  if (own_) std::fclose(f_);
}

void Y4mSource::bad(const std::string &what) const { error(name_ + ": " + what); }

// A frame header, then its planes into buf (converted); false at the end
// of the input, before or inside the frame.
bool Y4mSource::read_frame(std::vector<uint8_t> &buf) {
  std::string line;
  int c;
  while ((c = std::getc(f_)) != EOF && c != '\n' && line.size() < kLongestHeader)
    line += static_cast<char>(c);
  // End of input before any header byte is a regular end; after some bytes the frame was cut
  // short.
  if (c == EOF) {
    cut_ = !line.empty();
    return false;
  }
  // Parameters after "FRAME " are accepted and ignored. A c other than a line end means that the
  // line hit the length limit.
  if (line.compare(0, 5, "FRAME") != 0 || (line.size() > 5 && line[5] != ' ') || c != '\n')
    bad(strprintf("frame %d has the header \"%s\", expected FRAME", read_, shown(line).c_str()));
  const bool direct = siting_ == Siting::keep;
  std::vector<uint8_t> &dst = direct ? buf : raw_;
  // Must precede the fread: without conversion dst is buf itself, and its size decides how much is
  // read.
  buf.resize(raw_.size());
  if (std::fread(dst.data(), 1, dst.size(), f_) != dst.size()) {
    cut_ = true;
    return false;
  }
  if (!direct) {
    const size_t luma = static_cast<size_t>(w_) * h_;
    std::memcpy(buf.data(), raw_.data(), luma);
    // U and V lie back to back with equal row lengths, so both are handled as one run of 2 * ch_
    // rows.
    for (size_t row = 0; row < 2 * static_cast<size_t>(ch_); row++) {
      const size_t at = luma + row * cw_;
      siting_shift_row(siting_, raw_.data() + at, buf.data() + at, cw_);
    }
  }
  return true;
}

void Y4mSource::advance(Params &p, int first, int last) {
  {
    // The lock covers only the dropping and is released before any reading, so a slow pipe does
    // not hold up copy_frame.
    std::lock_guard<std::mutex> hold(lock_);
    while (!frames_.empty() && frames_.begin()->first < first) {
      // Extracting the node lets the buffer move to spare_ for a later frame instead of being
      // freed.
      auto node = frames_.extract(frames_.begin());
      spare_.push_back(std::move(node.mapped()));
    }
  }
  last = std::min(last, p.nframes - 1);
  while (!ended_ && read_ <= last) {
    // Tests that frame0_ + read_ still fits an int, written as a subtraction so that the test
    // itself cannot overflow.
    if (frame0_ > INT_MAX - read_)
      bad(strprintf("frame %d has no number: the first frame's number %d leaves none", read_,
                    frame0_));
    std::vector<uint8_t> buf;
    if (!spare_.empty()) {
      buf = std::move(spare_.back());
      spare_.pop_back();
    }
    try {
      if (!read_frame(buf)) {
        ended_ = true;
        // read_ counts complete frames only, so a frame cut short is left out of the final count.
        p.nframes = read_;
        break;
      }
    } catch (const std::bad_alloc &) {
      error("malloc failed");
    }
    // The frame enters the map only when completely read and converted, so other threads cannot
    // find a partial one.
    std::lock_guard<std::mutex> hold(lock_);
    frames_.emplace(read_++, std::move(buf));
  }
  if (asked_ > 0 && read_ == asked_) ended_ = true;  // what follows is never read
}

void Y4mSource::copy_frame(int f, const FrameStore &store, int width, int height, int chrom_width,
                           int chrom_height) const {
  // Held during the whole copy, so advance cannot drop this frame and reuse its buffer meanwhile.
  std::lock_guard<std::mutex> hold(lock_);
  auto it = frames_.find(f);
  if (it == frames_.end())
    error(strprintf("%s: frame %d is not held (not read yet, or dropped)", name_.c_str(), f));
  const uint8_t *src = it->second.data();
  // Held planes are packed without padding while the store's rows are stride bytes apart, hence
  // the copy row by row; border_extend then fills the rest of each plane.
  for (int c = 0; c < 3; c++) {
    const int w = c ? cw_ : w_, h = c ? ch_ : h_;
    const int stride = c ? chrom_width : width;
    for (int r = 0; r < h; r++)
      std::memcpy(store[c] + static_cast<size_t>(r) * stride, src + static_cast<size_t>(r) * w,
                  static_cast<size_t>(w));
    border_extend(store[c], w, h, stride, c ? chrom_height : height);
    src += static_cast<size_t>(w) * h;
  }
}

// Meaningful only once reading is finished; before that, read_ below asked_ merely means that more
// frames are to come.
std::string Y4mSource::shortfall() const {
  if (asked_ > 0 && read_ < asked_)
    return strprintf("%s: the input ended after %d of %d frames%s; the stream holds those %d",
                     name_.c_str(), read_, asked_,
                     cut_ ? strprintf(" (frame %d is cut short)", read_).c_str() : "", read_);
  // Reached with cut_ set only for a count of 0, since a source that delivered its full count is
  // not read further.
  if (cut_)
    return strprintf("%s: the input ended inside frame %d; the stream holds the %d complete frames",
                     name_.c_str(), read_, read_);
  return std::string();
}

}  // namespace quell::enc
