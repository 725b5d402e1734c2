// Output of decoded frames: component, SIF, TGA and PPM files.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/pattern.h"

namespace quell::dec {

struct Decoder;
class OutFile;

// -o6: every frame into one YUV4MPEG2 stream (a file, or "-" for stdout).
inline constexpr int kOutputY4M = 6;

// Frame writer state kept for the whole run: the parsed output name pattern,
// the one output buffer every file is written through, and the chrominance
// lines of the up-conversion. The lines are re-made whenever a sequence
// brings a different coded width, so a later sequence never writes through
// lines sized for an earlier one; the buffer only ever grows.
struct WriterState {
  std::string pattern_text;  // the pattern `pattern` was built from
  std::unique_ptr<quell::NamePattern> pattern;
  std::vector<uint8_t> buffer;      // file bytes on their way to the system
  std::vector<uint8_t> u422, v422;  // one 4:2:2 line made from 4:2:0
  std::vector<uint8_t> u444, v444;  // one 4:4:4 line made from 4:2:0 or 4:2:2
  // -o6: the stream, open from the first frame on, and what its header
  // fixed for every frame after it.
  std::shared_ptr<OutFile> y4m;
  int y4m_width = 0, y4m_height = 0;
  std::string y4m_chroma;
  char y4m_interlace = 'p';
  bool fields_warned = false;  // that a pattern names both fields alike
};

// crv, cbu, cgu, cgv for matrix_coefficients 0 .. 7, scaled by 65536 * 255/224.
// Reserved values above 7 use row 5 (ITU-R BT.470-2 System B, G).
inline constexpr int32_t rgb_conversion_coefficients[8][4] = {
    {117504, 138453, 13954, 34903},  // no sequence_display_extension
    {117504, 138453, 13954, 34903},  // ITU-R BT.709
    {104597, 132201, 25675, 53279},  // unspecified
    {104597, 132201, 25675, 53279},  // reserved
    {104448, 132798, 24759, 53109},  // FCC
    {104597, 132201, 25675, 53279},  // ITU-R BT.470-2 System B, G
    {104597, 132201, 25675, 53279},  // SMPTE 170M
    {117579, 136230, 16907, 35559},  // SMPTE 240M
};

// Writes one frame in display order as one picture (name char 'f') or as two
// fields ('a' top, 'b' bottom), in the format chosen by d.opt.Output_Type, with
// names from the pattern d.opt.Output_Picture_Filename; with -o6 as the next
// frame of the one stream, its structure from d.output.Write_*.
void Write_Frame(Decoder &d, uint8_t *src[], int frame);

// Completes the output that outlasts a frame (the -o6 stream).
void Close_Output(Decoder &d);

// The YUV4MPEG2 stream header for the sequence in d, with interlacing
// `interlace` ('p', 't' or 'b'), and the parts of it.
std::string Y4M_Stream_Header(const Decoder &d, char interlace);
struct Ratio {
  int num = 0, den = 0;  // 0:0 where unknown
};
Ratio Y4M_Frame_Rate(const Decoder &d);
Ratio Y4M_Sample_Aspect(const Decoder &d);

// Writes one picture named from `outname`, dispatching on d.opt.Output_Type:
// `height` lines of the frame, from line `first` on, every `step`-th (a
// frame: 0, 1; a field: 0 or 1, 2).
void store_one(Decoder &d, const std::string &outname, uint8_t *src[], int first, int step,
               int height);

// Chroma up-conversion. conv422to444: (Coded_Picture_Width/2) x
// Coded_Picture_Height -> Coded_Picture_Width x Coded_Picture_Height.
// conv420to422: (Coded_Picture_Width/2) x (Coded_Picture_Height/2) ->
// (Coded_Picture_Width/2) x Coded_Picture_Height. The writers make the same
// lines one at a time: line `k` of conv420to422's output from the plane
// `src`, and conv422to444's line from one 4:2:2 line.
void conv422to444(const Decoder &d, const uint8_t *src, uint8_t *dst);
void conv420to422(const Decoder &d, const uint8_t *src, uint8_t *dst);
void conv420to422_line(const Decoder &d, const uint8_t *src, int k, uint8_t *dst);
void conv422to444_line(const Decoder &d, const uint8_t *src, uint8_t *dst);

}  // namespace quell::dec
