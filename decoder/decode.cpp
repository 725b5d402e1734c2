// quellunpack's driver: options, bitstream opening and type detection,
// start-up tables, and the loop that decodes one video sequence after another.
#include "decoder/decode.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "common/cpu.h"
#include "common/fatal.h"
#include "common/parallel.h"
#include "common/pattern.h"
#include "common/startcode.h"
#include "common/strprintf.h"
#include "common/version.h"
#include "decoder/getbits.h"
#include "decoder/gethdr.h"
#include "decoder/getpic.h"
#include "decoder/idctref.h"

namespace quell::dec {

namespace {

const char *const Version = "quellunpack V" QUELL_VERSION " (22 Dec 2026)";
const char *const Author = "the Quell authors";

// The usage text, after a blank line and the banner; `help` (-h, --help)
// adds the output formats beyond the classic ones.
void Print_Usage(bool help = false) {
  std::printf("\n%s, %s\n", Version, Author);
  std::printf(
      "Usage:  quellunpack {options}\n"
      "Options: -b  file  main bitstream (base or spatial enhancement layer)\n"
      "         -cn file  conformance report (n: level)\n"
      "         -e  file  enhancement layer bitstream (SNR or Data Partitioning)\n"
      "         -f        store/display interlaced video in frame format\n"
      "         -g        concatenated file format for substitution method (-x)\n"
      "         -h        print this text (also --help)\n"
      "         -in file  information & statistics report  (n: level)\n"
      "         -jn       decode slices on n threads (1..256, default: all cores)\n"
      "         -l  file  file name pattern for lower layer sequence\n"
      "                   (for spatial scalability)\n"
      "         -on file  output format (0:YUV 1:SIF 2:TGA 3:PPM 4:X11 5:X11HiQ)\n"
      "%s"
      "         -q        disable warnings to stderr\n"
      "         -r        use double precision reference IDCT\n"
      "         -t        enable low level tracing to stdout\n"
      "         -u  file  print user_data to stdio or file\n"
      "         -vn       verbose output (n: level)\n"
      "         -x  file  filename pattern of picture substitution sequence\n"
      "         --max-size WxH  accept pictures up to W by H (default: the\n"
      "                   largest size of the stream profile)\n"
      "         --version print the version and exit\n"
      "\n"
      "File patterns:  for sequential filenames, \"printf\" style, e.g. rec%%d\n"
      "                 or rec%%d%%c for fieldwise storage\n"
      "Levels:        0:none 1:sequence 2:picture 3:slice 4:macroblock 5:block\n"
      "\n"
      "Example:       quellunpack -b bitstream.mpg -f -r -o0 rec%%d\n"
      "         \n",
      help ? "                   6:YUV4MPEG2, one file or - for stdout\n" : "");
}

// Option errors end the run with exit code -1: their line and a hint, on
// stderr.
[[noreturn]] void Option_Error(const std::string &line) {
  throw FatalError(line + "\nTry 'quellunpack --help' for the options.\n", -1);
}

// The leading decimal digits of s (0 when there are none), saturated.
int Leading_Number(const char *s) {
  long long v = 0;
  for (; std::isdigit(static_cast<unsigned char>(*s)); ++s) {
    v = v * 10 + (*s - '0');
    if (v > INT_MAX) v = INT_MAX;
  }
  return static_cast<int>(v);
}

// The thread count of -jN: whole digits 1 to 256, else 0.
int Thread_Count_Argument(const char *s) {
  int v = 0;
  if (!*s) return 0;
  for (; *s; ++s) {
    if (!std::isdigit(static_cast<unsigned char>(*s))) return 0;
    v = v * 10 + (*s - '0');
    if (v > 256) return 0;
  }
  return v;
}

// "-" is the standard input.
int Open_Stream(const std::string &name) {
  return name == "-" ? STDIN_FILENO : ::open(name.c_str(), O_RDONLY);
}

// Takes the zero-initialised plane of n bytes, or ends the run with `what`.
uint8_t *Allocate_Plane(Decoder &d, int64_t n, const char *what) {
  try {
    if (n < 0 || static_cast<uint64_t>(n) > SIZE_MAX) throw std::bad_alloc();
    d.frames.store_memory.emplace_back(new uint8_t[static_cast<size_t>(n)]());
  } catch (const std::bad_alloc &) {
    Error(what);
  }
  return d.frames.store_memory.back().get();
}

// The arguments, walked one at a time.
struct ArgumentCursor {
  int argc;
  char **argv;
  int i = 1;
  // What the options read so far print on stdout, held until it is known
  // whether stdout carries the pictures (-o6 -), and the options that
  // print there as they decode.
  std::string notes;
  std::string stdout_options;
  const char *current() const { return argv[i]; }
  void note(const char *text) {
    notes += text;
    stdout_options += std::string(stdout_options.empty() ? "" : " ") + current();
  }
  void print_notes() {
    std::fputs(notes.c_str(), stdout);
    notes.clear();
  }
  // The file name of an option: the next argument, present and not an
  // option; without one, error_line ends the run.
  const char *file_argument(const char *error_line) {
    if (i + 1 < argc && argv[i + 1][0] != '-') return argv[++i];
    Option_Error(error_line);
  }
  // The same, where a lone "-" names a standard stream.
  const char *file_or_dash(const char *error_line) {
    if (i + 1 < argc && std::string_view(argv[i + 1]) == "-") return argv[++i];
    return file_argument(error_line);
  }
};

// "WxH" with both numbers from 1 to 16383 (the largest a header can
// declare); false for anything else.
bool Parse_Size(const char *s, int &w, int &h) {
  auto number = [&s](int &v) {
    if (!std::isdigit(static_cast<unsigned char>(*s))) return false;
    v = 0;
    for (; std::isdigit(static_cast<unsigned char>(*s)); ++s) {
      v = v * 10 + (*s - '0');
      if (v > 16383) return false;
    }
    return v > 0;
  };
  if (!number(w) || (*s != 'x' && *s != 'X')) return false;
  ++s;
  return number(h) && *s == 0;
}

// The options without a file name (option letter in upper case); false
// for any other letter.
bool Read_Flag(Options &o, ArgumentCursor &args, int letter) {
  switch (letter) {
    case 'C':
      args.note("This program not compiled for Verify_Flag option\n");
      return true;
    case 'F':
      o.Frame_Store_Flag = 1;
      return true;
    case 'G':
      o.Big_Picture_Flag = 1;
      return true;
    case 'I':
      args.note("WARNING: This program not compiled for -i option\n");
      return true;
    case 'Q':
      o.Quiet_Flag = 1;
      return true;
    case 'R':
      o.Reference_IDCT_Flag = 1;
      return true;
    case 'T':
      args.note("WARNING: This program not compiled for -t option\n");
      return true;
    case 'U':
      o.User_Data_Flag = 1;
      args.note("");
      return true;
    case 'V':
      args.note("This program not compiled for -v option\n");
      return true;
    default:
      return false;
  }
}

[[noreturn]] void Undefined_Option(const std::string &as_typed) {
  throw FatalError("undefined option " + as_typed + " ignored. Exiting program\n", -1);
}

// An option of a word ("--help", "--version", "--max-size WxH" or
// "--max-size=WxH"). False when the run is to end here, successfully.
bool Read_Long_Option(Options &o, ArgumentCursor &args) {
  const std::string arg = args.current();
  if (arg == "--help") {
    args.print_notes();
    Print_Usage(true);
    return false;
  }
  if (arg == "--version") {
    args.print_notes();
    std::printf("%s\n", Version);
    return false;
  }
  const std::string max_size = "--max-size";
  if (arg.compare(0, max_size.size(), max_size) == 0 &&
      (arg.size() == max_size.size() || arg[max_size.size()] == '=')) {
    const char *value = arg.size() > max_size.size() ? args.current() + max_size.size() + 1
                        : args.i + 1 < args.argc     ? args.argv[++args.i]
                                                     : "";
    if (!Parse_Size(value, o.Max_Width, o.Max_Height))
      Option_Error("ERROR: --max-size must be followed by a size WxH, each from 1 to 16383");
    return true;
  }
  Undefined_Option(arg);
}

// One option argument ("-" and its letter), with the file name that follows
// it where it takes one. False when the run is to end here, successfully.
bool Read_Option(Options &o, ArgumentCursor &args) {
  const char *arg = args.current();
  if (arg[1] == '-') return Read_Long_Option(o, args);
  const char typed = arg[1];
  const int letter = std::toupper(static_cast<unsigned char>(typed));
  if (Read_Flag(o, args, letter)) return true;
  switch (letter) {
    case 'B':
      o.Main_Bitstream_Filename =
          args.file_or_dash("ERROR: -b must be followed the main bitstream filename");
      o.Main_Bitstream_Flag = 1;
      break;
    case 'E':
      o.Two_Streams = 1;
      o.Enhancement_Layer_Bitstream_Filename =
          args.file_argument("ERROR: -e must be followed by filename");
      break;
    case 'H':
      args.print_notes();
      Print_Usage(true);
      return false;
    case 'J':
      o.Thread_Count = Thread_Count_Argument(arg + 2);
      if (o.Thread_Count == 0)
        Option_Error("ERROR: -j must be followed by a number of threads from 1 to 256");
      break;
    case 'L':
      o.Spatial_Flag = 1;
      o.Lower_Layer_Picture_Filename = args.file_argument("ERROR: -l must be followed by filename");
      break;
    case 'O':
      o.Output_Type = Leading_Number(arg + 2);
      if (o.Output_Type == 4 || o.Output_Type == 5)
        o.Output_Picture_Filename = "";
      else if (o.Output_Type == kOutputY4M)
        o.Output_Picture_Filename = args.file_or_dash("ERROR: -o must be followed by filename");
      else
        o.Output_Picture_Filename = args.file_argument("ERROR: -o must be followed by filename");
      break;
    case 'X':
      o.Ersatz_Flag = 1;
      o.Substitute_Picture_Filename = args.file_argument("ERROR: -x must be followed by filename");
      break;
    default:
      // A lone "-" names no letter.
      Undefined_Option(typed ? std::string{'-', typed} : std::string("-"));
  }
  return true;
}

// What follows from the options together, once all are read.
void Complete_Options(Options &o, ArgumentCursor &args) {
  if (o.Main_Bitstream_Flag != 1)
    Option_Error("There must be a main bitstream specified (-b filename)");
  if (Pictures_To_Stdout(o) && !args.stdout_options.empty()) {
    args.notes.clear();
    Option_Error("ERROR: -o6 - writes the pictures to standard output, which " +
                 args.stdout_options + " would print to as well");
  }
  args.print_notes();

  if (o.Output_Type == 4 || o.Output_Type == 5) {
    o.Display_Progressive_Flag = o.Frame_Store_Flag != 0;
  } else {
    o.Display_Progressive_Flag = 0;
    if (o.Output_Type == -1) {  // no -o: no output at all
      o.Output_Type = 9;
      o.Output_Picture_Filename = "";
    }
  }
  if (o.Thread_Count == 0) o.Thread_Count = quell::hardware_threads();
}

}  // namespace

bool Process_Options(Decoder &d, int argc, char **argv) {
  d.opt = Options{};
  if (argc < 2) {
    Print_Usage();
    return false;
  }
  d.opt.Output_Type = -1;
  ArgumentCursor args{argc, argv, 1, "", ""};
  try {
    for (; args.i < argc; ++args.i)
      if (args.current()[0] == '-' && !Read_Option(d.opt, args)) return false;
    Complete_Options(d.opt, args);
  } catch (const FatalError &) {
    if (!Pictures_To_Stdout(d.opt)) args.print_notes();
    throw;
  }
  return true;
}

void Check_Patterns(const Options &o) {
  auto check = [](const std::string &pattern, bool allow_char) {
    std::string why = NamePattern::check(pattern, allow_char);
    if (!why.empty()) Error("invalid file name pattern \"" + pattern + "\": " + why + "\n");
  };
  if (o.Output_Type >= 0 && o.Output_Type <= 3) check(o.Output_Picture_Filename, true);
  if (o.Ersatz_Flag && !o.Big_Picture_Flag) check(o.Substitute_Picture_Filename, false);
  if (o.Spatial_Flag) check(o.Lower_Layer_Picture_Filename, true);
}

void Open_Bitstreams(Decoder &d) {
  d.ld = &d.base;
  d.base.infile = Open_Stream(d.opt.Main_Bitstream_Filename);
  if (d.base.infile < 0)
    Error(strprintf("Base layer input file %s not found\n", d.opt.Main_Bitstream_Filename.c_str()));

  const bool from_stdin = d.opt.Main_Bitstream_Filename == "-";
  if (d.base.infile != 0 || from_stdin) {
    d.System_Stream_Flag = 0;
    d.base.keep_read = true;
    Initialize_Buffer(d);
    if (Show_Bits(d, 8) == 0x47) Error("Decoder currently does not parse transport streams\n");
    next_start_code(d);
    unsigned code = Show_Bits(d, 32);
    switch (code) {
      case 0x000001BA:  // pack start
      case 0x000001E0:  // packet of video stream 0
        d.System_Stream_Flag = 1;
        break;
      case 0x000001B3:  // sequence header: elementary stream
        break;
      default:
        Error("Unable to recognize stream type\n");
    }
    // The detection consumed the start of the stream: decoding begins
    // again with the bytes it kept.
    d.base.keep_read = false;
    if (d.base.kept_overflow) {
      if (::lseek(d.base.infile, 0, SEEK_SET) != 0)
        Error(strprintf("Base layer input file %s cannot be read again from its start\n",
                        d.opt.Main_Bitstream_Filename.c_str()));
    }
  }
  Initialize_Buffer(d);

  if (d.opt.Two_Streams) {
    d.ld = &d.enhan;
    d.enhan.infile = Open_Stream(d.opt.Enhancement_Layer_Bitstream_Filename);
    if (d.enhan.infile < 0) {
      d.ld = &d.base;
      Error(strprintf("enhancment layer bitstream file %s not found\n",
                      d.opt.Enhancement_Layer_Bitstream_Filename.c_str()));
    }
    Initialize_Buffer(d);
    d.ld = &d.base;
  }
}

void Initialize_Decoder(Decoder &d) {
  if (d.opt.Reference_IDCT_Flag) Initialize_Reference_IDCT();
  decoder_dsp_init(d.dsp, quell::cpu_flags(), d.opt.Reference_IDCT_Flag);
}

int Headers(Decoder &d) {
  d.ld = &d.base;
  int ret = Get_Hdr(d);
  if (d.opt.Two_Streams) {
    d.ld = &d.enhan;
    if (Get_Hdr(d) != ret && !d.opt.Quiet_Flag) std::fprintf(stderr, "streams out of sync\n");
    d.ld = &d.base;
  }
  return ret;
}

Geometry Sequence_Geometry(const SequenceHeader &seq, int mpeg2_flag) {
  Geometry g;
  g.mb_width = (seq.horizontal_size + 15) / 16;
  // An interlaced sequence is coded in field macroblock rows: the height
  // rounds up to a whole number of macroblock rows in each field.
  g.mb_height = (mpeg2_flag && !seq.progressive_sequence) ? 2 * ((seq.vertical_size + 31) / 32)
                                                          : (seq.vertical_size + 15) / 16;
  g.Coded_Picture_Width = 16 * g.mb_width;
  g.Coded_Picture_Height = 16 * g.mb_height;
  g.Chroma_Width = chroma_width(g.Coded_Picture_Width, seq.chroma_format);
  g.Chroma_Height = chroma_height(g.Coded_Picture_Height, seq.chroma_format);
  const bool known_format = seq.chroma_format >= CHROMA420 && seq.chroma_format <= CHROMA444;
  g.block_count = known_format ? chroma_block_count(seq.chroma_format) : 0;
  return g;
}

SizeLimit Picture_Size_Limit(const SequenceHeader &seq, int mpeg2_flag, const Options &o) {
  if (o.Max_Width > 0) return {o.Max_Width, o.Max_Height, "set by --max-size"};
  if (!mpeg2_flag) return {1920, 1152, "of MPEG-1 streams"};
  const int pl = seq.profile_and_level_indication;
  if (pl & 0x80) {
    if (pl == 0x82 || pl == 0x85) return {1920, 1088, "of the 4:2:2 profile"};
    if (pl == 0x8A || pl == 0x8B || pl == 0x8D || pl == 0x8E)
      return {1920, 1152, "of the multiview profile"};
    return {1920, 1152, "of a reserved profile and level"};
  }
  switch ((pl >> 4) & 7) {
    case 1:
      return {1920, 1152, "of the High profile"};
    case 2:
      return {1920, 1152, "of the Spatial profile"};
    case 3:
      return {720, 576, "of the SNR profile"};
    case 4:
      return {1920, 1152, "of the Main profile"};
    case 5:
      return {720, 576, "of the Simple profile"};
    default:
      return {1920, 1152, "of a reserved profile and level"};
  }
}

namespace {

// The lower layer of spatial scalability is held and up-sampled at the size
// its extension declares: it is bound by the pictures' limit.
void Check_Lower_Layer_Size(const Decoder &d) {
  if (d.base.scalable_mode != SC_SPAT) return;
  const SizeLimit limit = Picture_Size_Limit(d.seq, d.base.mpeg2_flag, d.opt);
  const int w = d.seq.lower_layer_prediction_horizontal_size;
  const int h = d.seq.lower_layer_prediction_vertical_size;
  if (w > limit.width || h > limit.height)
    Error(
        strprintf("lower layer size %dx%d exceeds the limit %dx%d %s (--max-size WxH raises it)\n",
                  w, h, limit.width, limit.height, limit.what));
}

}  // namespace

void Initialize_Sequence(Decoder &d) {
  if (d.opt.Two_Streams && d.enhan.scalable_mode != SC_SNR && d.base.scalable_mode != SC_DP)
    Error("unsupported scalability mode\n");

  if (!d.base.mpeg2_flag) {
    d.seq.progressive_sequence = 1;
    d.pic.progressive_frame = 1;
    d.pic.picture_structure = FRAME_PICTURE;
    d.pic.frame_pred_frame_dct = 1;
    d.seq.chroma_format = CHROMA420;
    d.seq.matrix_coefficients = 5;
  }
  // chroma_format 0 is reserved: there is no block layout to decode it with.
  if (d.seq.chroma_format < CHROMA420 || d.seq.chroma_format > CHROMA444)
    Error(strprintf("reserved chroma_format %d\n", d.seq.chroma_format));

  // A header alone can declare pictures of gigabytes: sizes beyond what the
  // stream's profile allows are refused unless the user allows them.
  const SizeLimit limit = Picture_Size_Limit(d.seq, d.base.mpeg2_flag, d.opt);
  if (d.seq.horizontal_size > limit.width || d.seq.vertical_size > limit.height)
    Error(strprintf("picture size %dx%d exceeds the limit %dx%d %s (--max-size WxH raises it)\n",
                    d.seq.horizontal_size, d.seq.vertical_size, limit.width, limit.height,
                    limit.what));

  d.geom = Sequence_Geometry(d.seq, d.base.mpeg2_flag);

  // A zero subsampling denominator cannot describe a lower layer.
  if (d.base.scalable_mode == SC_SPAT && d.seq.vertical_subsampling_factor_m == 0)
    Error("vertical_subsampling_factor_m is 0\n");
  Check_Lower_Layer_Size(d);
}

void Allocate_Frame_Stores(Decoder &d) {
  const int64_t luma = int64_t{d.geom.Coded_Picture_Width} * d.geom.Coded_Picture_Height;
  const int64_t chroma = int64_t{d.geom.Chroma_Width} * d.geom.Chroma_Height;
  const bool spatial = d.base.scalable_mode == SC_SPAT;
  const int64_t ll_luma = int64_t{d.seq.lower_layer_prediction_horizontal_size} *
                          d.seq.lower_layer_prediction_vertical_size;
  // Checked again: a sequence header repeated since Initialize_Sequence
  // may have set it.
  if (spatial && d.seq.vertical_subsampling_factor_m == 0)
    Error("vertical_subsampling_factor_m is 0\n");
  Check_Lower_Layer_Size(d);

  for (int cc = 0; cc < 3; cc++) {
    const int64_t size = cc == 0 ? luma : chroma;
    d.frames.backward_reference_frame[cc] =
        Allocate_Plane(d, size, "backward_reference_frame[] malloc failed\n");
    d.frames.forward_reference_frame[cc] =
        Allocate_Plane(d, size, "forward_reference_frame[] malloc failed\n");
    d.frames.auxframe[cc] = Allocate_Plane(d, size, "auxframe[] malloc failed\n");
    if (d.opt.Thread_Count > 1 && !d.opt.Two_Streams)
      d.frames.spare_frame[cc] = Allocate_Plane(d, size, "spare_frame[] malloc failed\n");
    if (d.opt.Ersatz_Flag)
      d.frames.substitute_frame[cc] = Allocate_Plane(d, size, "substitute_frame[] malloc failed\n");
    if (spatial) {
      const int64_t ll_size = cc == 0 ? ll_luma : ll_luma / 4;
      d.frames.llframe0[cc] = Allocate_Plane(d, ll_size, "llframe0 malloc failed\n");
      d.frames.llframe1[cc] = Allocate_Plane(d, ll_size, "llframe1 malloc failed\n");
    }
  }

  if (spatial) {
    const int64_t n = int64_t{d.seq.lower_layer_prediction_horizontal_size} *
                      (int64_t{d.seq.lower_layer_prediction_vertical_size} *
                       d.seq.vertical_subsampling_factor_n / d.seq.vertical_subsampling_factor_m);
    try {
      if (n < 0 || static_cast<uint64_t>(n) > SIZE_MAX / sizeof(int16_t)) throw std::bad_alloc();
      d.frames.lltmp_memory.reset(new int16_t[static_cast<size_t>(n)]());
    } catch (const std::bad_alloc &) {
      Error("lltmp malloc failed\n");
    }
    d.frames.lltmp = d.frames.lltmp_memory.get();
    d.frames.ll_width = d.seq.lower_layer_prediction_horizontal_size;
    d.frames.ll_height = d.seq.lower_layer_prediction_vertical_size;
    d.frames.lltmp_size = n;
  }
}

void Deinitialize_Sequence(Decoder &d) {
  d.base.mpeg2_flag = 0;
  for (int cc = 0; cc < 3; cc++) {
    d.frames.backward_reference_frame[cc] = d.frames.forward_reference_frame[cc] =
        d.frames.auxframe[cc] = nullptr;
    d.frames.substitute_frame[cc] = d.frames.llframe0[cc] = d.frames.llframe1[cc] = nullptr;
    d.frames.current_frame[cc] = d.frames.spare_frame[cc] = nullptr;
  }
  d.frames.lltmp = nullptr;
  d.frames.lltmp_memory.reset();
  d.frames.ll_width = d.frames.ll_height = 0;
  d.frames.lltmp_size = 0;
  d.frames.store_memory.clear();
}

namespace {

// The header values the frame stores of a sequence are sized by. A sequence
// header that changes them starts a new sequence even without a
// sequence_end_code before it: its pictures would not fit the stores.
struct SequenceShape {
  int horizontal_size, vertical_size, chroma_format, progressive_sequence, mpeg2_flag;
  static SequenceShape of(const Decoder &d) {
    return {d.seq.horizontal_size, d.seq.vertical_size, d.seq.chroma_format,
            d.seq.progressive_sequence, d.base.mpeg2_flag};
  }
  void apply(Decoder &d) const {
    d.seq.horizontal_size = horizontal_size;
    d.seq.vertical_size = vertical_size;
    d.seq.chroma_format = chroma_format;
    d.seq.progressive_sequence = progressive_sequence;
    d.base.mpeg2_flag = mpeg2_flag;
  }
  bool operator==(const SequenceShape &) const = default;
};

// Writes the last frame and releases the stores, with the sequence's own
// geometry in force; the values parsed since are kept for what follows
// (MPEG-2 syntax only when the next sequence has already begun).
void End_Sequence(Decoder &d, const SequenceShape &sequence, bool next_begun) {
  const SequenceShape parsed = SequenceShape::of(d);
  const bool changed = !(parsed == sequence);
  sequence.apply(d);
  if (d.output.sequence_frame_count != 0)
    Output_Last_Frame_of_Sequence(d, d.output.decoded_frame_count);
  Deinitialize_Sequence(d);
  if (changed) {
    parsed.apply(d);
    if (!next_begun) d.base.mpeg2_flag = 0;
  }
}

}  // namespace

namespace {

// Whether the picture whose headers were just read can be decoded: the
// sequence's stores are there, or its first slice has arrived and they are
// allocated now. A picture without slices before them is skipped.
bool Stores_For_Picture(Decoder &d) {
  if (d.frames.backward_reference_frame[0]) return true;
  d.ld = &d.base;
  next_start_code(d);
  if (is_slice_start_code(Show_Bits(d, 32))) {
    Allocate_Frame_Stores(d);
    return true;
  }
  if (!d.opt.Quiet_Flag) std::fprintf(stderr, "picture without slices skipped\n");
  return false;
}

}  // namespace

void Decode_Bitstream(Decoder &d) {
  int picture_read = Headers(d);  // 1: a picture header, 0: the stream end
  while (picture_read == 1) {
    Initialize_Sequence(d);
    const SequenceShape sequence = SequenceShape::of(d);
    d.output.sequence_frame_count = 0;
    bool restart = false;
    do {
      if (!(SequenceShape::of(d) == sequence)) {
        restart = true;  // the picture just read opens the next sequence
        break;
      }
      if (!Stores_For_Picture(d)) continue;
      Decode_Picture(d, d.output.decoded_frame_count, d.output.sequence_frame_count);
      if (!d.output.Second_Field) {
        d.output.decoded_frame_count++;
        d.output.sequence_frame_count++;
      }
    } while ((picture_read = Headers(d)) != 0);
    End_Sequence(d, sequence, restart);
    if (!restart) picture_read = Headers(d);
  }
  Close_Output(d);

  ::close(d.base.infile);
  if (d.opt.Two_Streams) ::close(d.enhan.infile);
}

void Print_Bits(int code, int bits, int count) {
  for (int i = 0; i < count; i++) {
    int shift = bits - 1 - i;
    unsigned bit = (shift >= 0 && shift < 32) ? (static_cast<unsigned>(code) >> shift) & 1u : 0u;
    std::printf("%d", static_cast<int>(bit));
  }
}

int Decoder_Main(int argc, char **argv) {
  auto d = std::make_unique<Decoder>();
  if (!Process_Options(*d, argc, argv)) return 0;
  Check_Patterns(d->opt);
  Open_Bitstreams(*d);
  Initialize_Decoder(*d);
  Decode_Bitstream(*d);
  return 0;
}

}  // namespace quell::dec
