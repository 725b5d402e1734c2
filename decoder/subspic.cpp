// Picture substitution: which reference is replaced before which picture,
// and the readers of the substitute picture files.
#include "decoder/subspic.h"

#include <sys/types.h>

#include <climits>
#include <cstdio>
#include <cstring>

#include "decoder/global.h"

namespace quell::dec {

namespace {

// The substitution name pattern, parsed once; a pattern we cannot expand
// safely ends the run before any picture is read or written.
const NamePattern &substitute_pattern(Decoder &d, const std::string &filename) {
  SubstitutionState &s = d.substitution;
  if (!s.pattern || s.pattern_text != filename) {
    try {
      s.pattern = std::make_unique<NamePattern>(filename, false);
    } catch (const FatalError &e) {
      Error(std::string(e.what()) + "\n");
    }
    s.pattern_text = filename;
  }
  return *s.pattern;
}

// Picture numbers come from stream values; keep the arithmetic in range.
int picture_number(long long n) {
  return n < INT_MIN ? INT_MIN : n > INT_MAX ? INT_MAX : static_cast<int>(n);
}

// Reads one picture of the concatenated file into substitute_frame. False
// when the file cannot be opened or positioned at the picture.
bool Read_Big_Picture(Decoder &d, const std::string &filename, int framenum) {
  std::FILE *fd = std::fopen(filename.c_str(), "rb");
  if (!fd) return false;
  const long long w = d.geom.Coded_Picture_Width, h = d.geom.Coded_Picture_Height;
  long long size;
  switch (d.seq.chroma_format) {
    case CHROMA420:
      size = (3 * w * h) / 2;
      break;
    case CHROMA422:
      size = 2 * w * h;
      break;
    case CHROMA444:
      size = 3 * w * h;
      break;
    default:
      std::fprintf(Notice_Stream(d.opt), "ERROR: chroma_format (%d) not recognized\n",
                   d.seq.chroma_format);
      size = w * h;
      break;
  }
  // A negative picture number has no place in the file; reading from
  // wherever the failed positioning left us would substitute a wrong picture.
  if (::fseeko(fd, static_cast<off_t>(framenum * size), SEEK_SET) != 0) {
    std::fclose(fd);
    return false;
  }
  // Past the end of the file the planes keep what they held before.
  std::fread(d.frames.substitute_frame[0], 1, static_cast<size_t>(w * h), fd);
  const size_t chroma = static_cast<size_t>(d.geom.Chroma_Width) * d.geom.Chroma_Height;
  std::fread(d.frames.substitute_frame[1], 1, chroma, fd);
  std::fread(d.frames.substitute_frame[2], 1, chroma, fd);
  std::fclose(fd);
  return true;
}

}  // namespace

void Copy_Frame(const uint8_t *src, uint8_t *dst, int line_length, int line_count, int parity,
                int field_mode) {
  const size_t ll = static_cast<size_t>(line_length);
  if (!field_mode) {
    std::memcpy(dst, src, ll * static_cast<size_t>(line_count));
    return;
  }
  const uint8_t *s = src + (parity == 0 ? ll : 0);
  for (int i = 0; i < line_count / 2; ++i, s += 2 * ll, dst += 2 * ll) std::memcpy(dst, s, ll);
}

int Read_Component(const std::string &name, uint8_t *plane, int line_length, int line_count,
                   std::FILE *notices) {
  const size_t want = static_cast<size_t>(line_length) * static_cast<size_t>(line_count);
  long long got = -1;
  if (std::FILE *fd = std::fopen(name.c_str(), "rb")) {
    got = static_cast<long long>(std::fread(plane, 1, want, fd));
    std::fclose(fd);
  }
  if (got == static_cast<long long>(want)) return 0;
  std::fprintf(notices, "was able to read only %lld bytes of %lld of file %s\n", got,
               static_cast<long long>(want), name.c_str());
  return 1;
}

int Read_Components(Decoder &d, const std::string &filename, int framenum) {
  const std::string stem = substitute_pattern(d, filename).expand(framenum);
  int bad = Read_Component(stem + ".Y", d.frames.substitute_frame[0], d.geom.Coded_Picture_Width,
                           d.geom.Coded_Picture_Height, Notice_Stream(d.opt));
  bad += Read_Component(stem + ".U", d.frames.substitute_frame[1], d.geom.Chroma_Width,
                        d.geom.Chroma_Height, Notice_Stream(d.opt));
  bad += Read_Component(stem + ".V", d.frames.substitute_frame[2], d.geom.Chroma_Width,
                        d.geom.Chroma_Height, Notice_Stream(d.opt));
  return bad;
}

void Read_Frame(Decoder &d, const std::string &filename, uint8_t *target[], int framenum) {
  if (framenum < 0)
    std::fprintf(Notice_Stream(d.opt), "ERROR: framenum (%d) is less than zero\n", framenum);

  const bool read = d.opt.Big_Picture_Flag ? Read_Big_Picture(d, filename, framenum)
                                           : Read_Components(d, filename, framenum) == 0;
  if (!read) {
    std::fprintf(Notice_Stream(d.opt), "was unable to substitute frame\n");
    return;
  }

  // The second field of a P field pair is about to be decoded into the lines
  // `target` points at, predicted from the first field of the same frame in
  // the lines of the other parity: only that first field is replaced.
  const bool field = d.output.Second_Field && d.pic.picture_coding_type == P_TYPE;
  for (int cc = 0; cc < 3; ++cc) {
    const int w = cc == 0 ? d.geom.Coded_Picture_Width : d.geom.Chroma_Width;
    const int h = cc == 0 ? d.geom.Coded_Picture_Height : d.geom.Chroma_Height;
    if (!field) {
      Copy_Frame(d.frames.substitute_frame[cc], target[cc], w, h, 0, 0);
    } else if (d.pic.picture_structure == BOTTOM_FIELD) {
      // The first field is the top field, one line above `target`.
      Copy_Frame(d.frames.substitute_frame[cc], target[cc] - w, w, h, 1, 1);
    } else {
      // The first field is the bottom field, one line below `target`.
      Copy_Frame(d.frames.substitute_frame[cc], target[cc] + w, w, h, 0, 1);
    }
  }
}

void Substitute_Frame_Buffer(Decoder &d, int bitstream_framenum, int sequence_framenum) {
  SubstitutionState &s = d.substitution;
  const long long b = bitstream_framenum;
  const int pct = d.pic.picture_coding_type, tr = d.pic.temporal_reference;
  const std::string &name = d.opt.Substitute_Picture_Filename;
  if (!d.opt.Big_Picture_Flag) substitute_pattern(d, name);

  if (sequence_framenum != 0 || d.output.Second_Field) {
    if (!d.output.Second_Field) {
      if (pct == P_TYPE) {
        Read_Frame(d, name, d.frames.forward_reference_frame, picture_number(b - 1));
      } else if (pct == B_TYPE && !s.last_was_B_picture) {
        // The first B picture after an anchor: the anchor is displayed after
        // the B pictures that follow it in coding order.
        Read_Frame(d, name, d.frames.backward_reference_frame,
                   picture_number(b + s.previous_temporal_reference - tr - 1));
      }
    } else if (pct == P_TYPE) {
      // The frame being decoded is displayed after the B pictures that lie
      // between it and the previous anchor. For the P second field of an I
      // frame this counts across a group boundary, where temporal_reference
      // restarts, so the run-wide frame numbers are used.
      const long long between =
          s.previous_picture_coding_type == I_TYPE
              ? static_cast<long long>(d.numbering.True_Framenum) - s.previous_anchor_framenum - 1
              : static_cast<long long>(tr) - s.previous_anchor_temporal_reference - 1;
      Read_Frame(d, name, d.frames.current_frame, picture_number(b + between));
    }
  }

  s.last_was_B_picture = pct == B_TYPE;
  if (!d.output.Second_Field) s.previous_temporal_reference = tr;
  if ((d.pic.picture_structure == FRAME_PICTURE || d.output.Second_Field) && pct != B_TYPE) {
    s.previous_anchor_temporal_reference = tr;
    s.previous_anchor_framenum = d.numbering.True_Framenum;
  }
  s.previous_picture_coding_type = pct;
}

}  // namespace quell::dec
