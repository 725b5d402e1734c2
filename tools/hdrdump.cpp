// hdrdump: walks an MPEG video stream (elementary, MPEG-1 system or MPEG-2
// PES) with quellunpack's own bit reader and header parser, decoding no
// picture data, and prints one line per sequence and per picture header:
//
//   stream system=<0|1>
//   sequence <width>x<height> aspect=<code> frame_rate_code=<code> mpeg2=<0|1>
//            progressive_sequence=<0|1> chroma_format=<1..3> bit_rate_value=<n>
//   picture <n> type=<I|P|B|D> tref=<t> framenum=<True_Framenum>
//           structure=<1..3> progressive_frame=<0|1> top_field_first=<0|1>
//           repeat_first_field=<0|1> q_scale_type=<0|1> alternate_scan=<0|1>
//           size=<width>x<height>
//   end
//
// Tests compare these values with what independent tools report.
#include <cstdio>
#include <memory>

#include "common/fatal.h"
#include "decoder/decode.h"
#include "decoder/gethdr.h"
#include "decoder/global.h"

using namespace quell::dec;

namespace {

void Print_Sequence(const Decoder &d) {
  std::printf(
      "sequence %dx%d aspect=%d frame_rate_code=%d mpeg2=%d progressive_sequence=%d "
      "chroma_format=%d bit_rate_value=%d\n",
      d.seq.horizontal_size, d.seq.vertical_size, d.seq.aspect_ratio_information,
      d.seq.frame_rate_code, d.base.mpeg2_flag, d.base.mpeg2_flag ? d.seq.progressive_sequence : 1,
      d.base.mpeg2_flag ? d.seq.chroma_format : 1, d.seq.bit_rate_value);
}

void Print_Picture(const Decoder &d, int n) {
  static const char types[] = "?IPBD???";
  const bool mpeg2 = d.base.mpeg2_flag != 0;
  std::printf(
      "picture %d type=%c tref=%d framenum=%d structure=%d progressive_frame=%d "
      "top_field_first=%d repeat_first_field=%d q_scale_type=%d alternate_scan=%d size=%dx%d\n",
      n, types[d.pic.picture_coding_type & 7], d.pic.temporal_reference, d.numbering.True_Framenum,
      mpeg2 ? d.pic.picture_structure : 3, mpeg2 ? d.pic.progressive_frame : 1,
      mpeg2 ? d.pic.top_field_first : 0, mpeg2 ? d.pic.repeat_first_field : 0, d.base.q_scale_type,
      d.base.alternate_scan, d.seq.horizontal_size, d.seq.vertical_size);
}

int Run(const char *name) {
  auto d = std::make_unique<Decoder>();
  d->opt.Main_Bitstream_Filename = name;
  d->opt.Main_Bitstream_Flag = 1;
  d->opt.Quiet_Flag = 1;  // slice start codes are skipped without comment
  Open_Bitstreams(*d);
  std::printf("stream system=%d\n", d->System_Stream_Flag);
  int pictures = 0;
  while (Headers(*d) == 1) {
    Print_Sequence(*d);
    do {
      Print_Picture(*d, pictures++);
    } while (Headers(*d) == 1);
    std::printf("end\n");
    d->base.mpeg2_flag = 0;
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: hdrdump stream\n");
    return 2;
  }
  try {
    return Run(argv[1]);
  } catch (const quell::FatalError &e) {
    std::fflush(stdout);
    std::fputs(e.what(), stderr);
    return e.status;
  }
}
