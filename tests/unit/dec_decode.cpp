// The decoder driver: what the options set, the start-up tables and the
// per-sequence sizes and stores.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/fatal.h"
#include "decoder/decode.h"

namespace quell::dec {
namespace {

// Checks the decoder's option parsing and its per-sequence set-up, mostly through tables of inputs
// and expected results. The option tests hand an argument list to Process_Options and read back
// the option fields, the captured standard output or the FatalError thrown. The driver tests read
// no bitstream: they fill the header fields of a fresh Decoder or SequenceHeader by hand and call
// the sizing functions on it. Where stores are involved the order is Initialize_Sequence, then
// Allocate_Frame_Stores, then Deinitialize_Sequence, which gives the memory back.
struct Parsed {
  std::unique_ptr<Decoder> d = std::make_unique<Decoder>();
  // Process_Options' result: true when decoding should go on, false when it only printed the
  // usage, help or version text.
  bool ran = false;
  std::string out;
};

// Runs Process_Options on args with a program name put in front, and returns the filled decoder
// along with what was printed. A FatalError passes through to the caller, so this serves argument
// lists that are expected to parse; ErrorsEndWithMinusOne builds its own argv to catch the
// exception.
Parsed Parse(std::vector<std::string> args) {
  args.insert(args.begin(), "quellunpack");
  std::vector<char *> argv;
  // The pointers lead into the strings' own buffers, so args must not grow or move from here until
  // Process_Options returns. That is why the program name goes in first.
  for (auto &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  Parsed p;
  testing::internal::CaptureStdout();
  // The count comes from args, not argv, so the closing null pointer is not counted as an
  // argument.
  p.ran = Process_Options(*p.d, static_cast<int>(args.size()), argv.data());
  // Pushes out text still held in stdio's buffer, so that it belongs to this capture.
  std::fflush(stdout);
  p.out = testing::internal::GetCapturedStdout();
  return p;
}

TEST(Options, DefaultsAfterAnyArgument) {
  Parsed p = Parse({"-b", "in.m2v"});
  const Decoder &d = *p.d;
  EXPECT_TRUE(p.ran);
  EXPECT_EQ(p.out, "");
  EXPECT_EQ(d.opt.Main_Bitstream_Flag, 1);
  EXPECT_EQ(d.opt.Main_Bitstream_Filename, "in.m2v");
  EXPECT_EQ(d.opt.Output_Type, 9);  // no -o: write nothing
  EXPECT_EQ(d.opt.Output_Picture_Filename, "");
  EXPECT_EQ(d.opt.Two_Streams, 0);
  // These three names hold a single space when their option is absent, while the output name above
  // is empty. Code that tests for "not given" has to respect the difference.
  EXPECT_EQ(d.opt.Enhancement_Layer_Bitstream_Filename, " ");
  EXPECT_EQ(d.opt.Substitute_Picture_Filename, " ");
  EXPECT_EQ(d.opt.Lower_Layer_Picture_Filename, " ");
  // One sum covers eight flags: it is 0 when all of them are 0, and a single flag set to 1 makes
  // it fail.
  EXPECT_EQ(d.opt.Quiet_Flag + d.opt.Reference_IDCT_Flag + d.opt.Frame_Store_Flag +
                d.opt.Big_Picture_Flag + d.opt.Ersatz_Flag + d.opt.Spatial_Flag +
                d.opt.User_Data_Flag + d.opt.Display_Progressive_Flag,
            0);
}

TEST(Options, NoArgumentsPrintsUsageOnly) {
  Parsed p = Parse({});
  EXPECT_FALSE(p.ran);
  // rfind with start position 0 can match only at the very beginning, so this is a prefix test.
  EXPECT_EQ(p.out.rfind("\nquellunpack ", 0), 0u);
  EXPECT_NE(p.out.find("e.g. rec%d\n                 or rec%d%c for fieldwise storage\n"),
            std::string::npos);
  // With no arguments the function returns without putting the "write nothing" type 9 in place;
  // compare DefaultsAfterAnyArgument.
  EXPECT_EQ(p.d->opt.Output_Type, 0);
}

// Gives the options in one list to show that they don't disturb each other. Options with a file
// name set two fields: -e also sets Two_Streams, -l Spatial_Flag and -x Ersatz_Flag. The word
// after -u raises no error.
TEST(Options, EveryFlagAndName) {
  Parsed p = Parse({"-B", "main.m2v", "-e", "enh.m2v", "-f", "-g", "-l", "low%d", "-o3", "pic%d",
                    "-q", "-r", "-u", "ud.txt", "-x", "sub%d"});
  const Decoder &d = *p.d;
  EXPECT_EQ(p.out, "");
  EXPECT_EQ(d.opt.Main_Bitstream_Filename, "main.m2v");
  EXPECT_EQ(d.opt.Two_Streams, 1);
  EXPECT_EQ(d.opt.Enhancement_Layer_Bitstream_Filename, "enh.m2v");
  EXPECT_EQ(d.opt.Frame_Store_Flag, 1);
  EXPECT_EQ(d.opt.Big_Picture_Flag, 1);
  EXPECT_EQ(d.opt.Spatial_Flag, 1);
  EXPECT_EQ(d.opt.Lower_Layer_Picture_Filename, "low%d");
  EXPECT_EQ(d.opt.Output_Type, 3);
  EXPECT_EQ(d.opt.Output_Picture_Filename, "pic%d");
  EXPECT_EQ(d.opt.Quiet_Flag, 1);
  EXPECT_EQ(d.opt.Reference_IDCT_Flag, 1);
  EXPECT_EQ(d.opt.User_Data_Flag, 1);
  EXPECT_EQ(d.opt.Ersatz_Flag, 1);
  EXPECT_EQ(d.opt.Substitute_Picture_Filename, "sub%d");
  // -f alone doesn't set this flag: here it comes with -o3. The -f and -o5 pair in
  // OutputFormatNumber does set it.
  EXPECT_EQ(d.opt.Display_Progressive_Flag, 0);
}

// The format number is glued to -o and the file name is the next argument. No digits give 0, and a
// number too large for an int is held at 2147483647 instead of wrapping. Types 4 and 5 take no
// file name, so the word after them must leave the name empty.
TEST(Options, OutputFormatNumber) {
  struct Case {
    std::vector<std::string> args;
    int type;
    const char *name;
    int display_progressive;
  };
  const Case cases[] = {
      {{"-o", "a%d"}, 0, "a%d", 0},
      {{"-o1", "a%d"}, 1, "a%d", 0},
      {{"-o2x", "a%d"}, 2, "a%d", 0},  // digits end at the first non-digit
      {{"-o12", "a%d"}, 12, "a%d", 0},
      {{"-o4", "word"}, 4, "", 0},  // no file name: "word" is skipped
      {{"-f", "-o5", "word"}, 5, "", 1},
      {{"-o99999999999999999999", "a"}, 2147483647, "a", 0},
      {{"-O0", "A"}, 0, "A", 0},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args = c.args;
    // A main bitstream is required, so every case gets one in front. Checking it for "x" at the
    // end also shows that a skipped "word" did not replace it.
    args.insert(args.begin(), {"-b", "x"});
    Parsed p = Parse(args);
    // The next-to-last argument is the -o option in each case, so it labels a failure. A new case
    // needs at least two arguments, with -o in that place.
    SCOPED_TRACE(c.args[c.args.size() - 2]);
    EXPECT_EQ(p.d->opt.Output_Type, c.type);
    EXPECT_EQ(p.d->opt.Output_Picture_Filename, c.name);
    EXPECT_EQ(p.d->opt.Display_Progressive_Flag, c.display_progressive);
    EXPECT_EQ(p.d->opt.Main_Bitstream_Filename, "x");
  }
}

TEST(Options, ErrorsEndWithMinusOne) {
  struct Case {
    std::vector<std::string> args;
    // What was printed on standard output before the error; empty unless a notice came out first,
    // as with -v ahead of -w.
    std::string out;
    std::string err;  // the exception's text, for main to print on stderr
  };
  // Closes the messages about missing or conflicting arguments. The "undefined option" messages
  // end without it.
  const std::string hint = "Try 'quellunpack --help' for the options.\n";
  const std::string e = "ERROR: -e must be followed by filename\n" + hint;
  const std::string l = "ERROR: -l must be followed by filename\n" + hint;
  const std::string x = "ERROR: -x must be followed by filename\n" + hint;
  const std::string o = "ERROR: -o must be followed by filename\n" + hint;
  const std::string b = "ERROR: -b must be followed the main bitstream filename\n" + hint;
  // Builds the refusal for -o6 combined with options that print. The offending options are listed
  // as typed, in command-line order, with one space between them.
  const auto mixed = [&hint](const std::string &options) {
    return "ERROR: -o6 - writes the pictures to standard output, which " + options +
           " would print to as well\n" + hint;
  };
  const std::string size =
      "ERROR: --max-size must be followed by a size WxH, each from 1 to 16383\n" + hint;
  // A word starting with a dash is not taken as a file name, so "-b -q in.m2v" fails at -b. A lone
  // "-" is a name after -o6 but not after -o0, and standing by itself it is an undefined option.
  // Long options must match in full: --max-sizes is not read as --max-size. In the -k case the
  // undefined option is reported rather than the clash of -v with -o6.
  const Case cases[] = {
      {{"-e"}, "", e},
      {{"-l", "-q"}, "", l},
      {{"-x"}, "", x},
      {{"-o2"}, "", o},
      {{"-b"}, "", b},
      {{"-b", "-q", "in.m2v"}, "", b},
      // Standard output carries the pictures: the options printing there
      // are refused, their notices unprinted, wherever they stand.
      {{"-t", "-o6", "-", "-b", "-"}, "", mixed("-t")},
      {{"-b", "in.m2v", "-o6", "-", "-u", "-c2", "-I3", "-v1"}, "", mixed("-u -c2 -I3 -v1")},
      {{"-v", "-o6", "-", "-k"}, "", "undefined option -k ignored. Exiting program\n"},
      {{"-b", "in.m2v", "-o6"}, "", o},
      {{"-b", "in.m2v", "-o0", "-"}, "", o},
      {{"-b", "in.m2v", "-"}, "", "undefined option - ignored. Exiting program\n"},
      {{"-b", "in.m2v", "--frobnicate"},
       "",
       "undefined option --frobnicate ignored. Exiting program\n"},
      {{"-b", "in.m2v", "--max-sizes", "1x1"},
       "",
       "undefined option --max-sizes ignored. Exiting program\n"},
      {{"-b", "in.m2v", "--max-size"}, "", size},
      {{"-b", "in.m2v", "--max-size", "640"}, "", size},
      {{"-b", "in.m2v", "--max-size", "0x480"}, "", size},
      {{"-b", "in.m2v", "--max-size", "640x16384"}, "", size},
      {{"-b", "in.m2v", "--max-size=640x480x"}, "", size},
      {{"-q"}, "", ("There must be a main bitstream specified (-b filename)\n" + hint)},
      {{"-v", "-w"},
       "This program not compiled for -v option\n",
       "undefined option -w ignored. Exiting program\n"},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "quellunpack");
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    auto d = std::make_unique<Decoder>();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // Starts at a value no case expects, so a call that returns without throwing fails the status
    // check below.
    int status = 0;
    std::string text;
    try {
      Process_Options(*d, static_cast<int>(argv.size()), argv.data());
    } catch (const FatalError &e) {
      status = e.status;
      text = e.what();
    }
    std::fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, -1) << c.err;
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(text, c.err);
    // Nothing may reach standard error from here: the text travels in the exception, and printing
    // it as well would show it twice.
    EXPECT_EQ(err, "");
  }
}

TEST(Options, HelpVersionAndMaxSize) {
  for (const char *help : {"-h", "-H", "--help"}) {
    Parsed p = Parse({"-b", "in.m2v", help, "-e"});  // ends before the faulty -e
    EXPECT_FALSE(p.ran) << help;
    EXPECT_NE(p.out.find("\nUsage:  quellunpack {options}\n"), std::string::npos) << help;
  }
  Parsed v = Parse({"--version"});
  EXPECT_FALSE(v.ran);
  EXPECT_EQ(v.out.rfind("quellunpack V", 0), 0u);
  EXPECT_EQ(v.out.find('\n'), v.out.size() - 1) << "one line";

  struct Case {
    std::vector<std::string> args;
    int w, h;
  };
  // The size may follow as its own argument or after "=", with a small or capital X. 16383 and 1
  // are the ends of the accepted range, a repeated option overrides the earlier one, and 0 by 0
  // means that no size was given.
  const Case cases[] = {
      {{"--max-size", "640x480"}, 640, 480},
      {{"--max-size=16383X1"}, 16383, 1},
      {{"--max-size", "1x1", "--max-size", "720x576"}, 720, 576},
      {{}, 0, 0},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), {"-b", "in.m2v"});
    Parsed p = Parse(args);
    EXPECT_TRUE(p.ran);
    EXPECT_EQ(p.d->opt.Max_Width, c.w);
    EXPECT_EQ(p.d->opt.Max_Height, c.h);
  }
}

// The limit follows the profile and not the level: 0x48 and 0x44 differ only in level and both
// give 1920x1152. A size given by option takes the place of the profile's.
TEST(Driver, PictureSizeLimitOfTheProfile) {
  struct Case {
    int mpeg2, profile_and_level, w, h;
  };
  const Case cases[] = {
      {0, 0, 1920, 1152},     // MPEG-1: the High level's size
      {1, 0x48, 1920, 1152},  // Main profile, Main level: the profile goes up to High
      {1, 0x44, 1920, 1152}, {1, 0x58, 720, 576},  // Simple profile: Main level only
      {1, 0x3A, 720, 576},                         // SNR profile: up to Main level
      {1, 0x14, 1920, 1152},                       // High profile
      {1, 0x85, 1920, 1088},  // 4:2:2 profile, Main level: the profile goes up to High
      {1, 0x82, 1920, 1088}, {1, 0x8D, 1920, 1152},  // multiview
      {1, 0x00, 1920, 1152},                         // reserved
      {1, 0xFF, 1920, 1152},
  };
  for (const Case &c : cases) {
    SequenceHeader seq;
    seq.profile_and_level_indication = c.profile_and_level;
    const SizeLimit l = Picture_Size_Limit(seq, c.mpeg2, Options{});
    EXPECT_EQ(l.width, c.w) << std::hex << c.profile_and_level;
    EXPECT_EQ(l.height, c.h) << std::hex << c.profile_and_level;
  }
  // The option's pair applies as it stands, even where it is lower: the height of 100 is below
  // every height in the table above.
  Options raised;
  raised.Max_Width = 16383;
  raised.Max_Height = 100;
  const SizeLimit l = Picture_Size_Limit(SequenceHeader{}, 1, raised);
  EXPECT_EQ(l.width, 16383);
  EXPECT_EQ(l.height, 100);

  // One more than the limit in either direction is refused, with a message
  // that names both sizes.
  for (int over = 0; over < 2; ++over) {
    // Each pass keeps one side exactly at the limit and puts the other one above it: first
    // 720x577, then 721x576. The untouched side shows that the limit itself is still allowed.
    auto d = std::make_unique<Decoder>();
    d->base.mpeg2_flag = 1;
    d->seq.chroma_format = 1;
    d->seq.progressive_sequence = 1;
    d->seq.profile_and_level_indication = 0x58;
    d->seq.horizontal_size = over ? 721 : 720;
    d->seq.vertical_size = over ? 576 : 577;
    try {
      Initialize_Sequence(*d);
      // Without this, a call that returned normally would skip the catch block and the test would
      // pass unnoticed.
      ADD_FAILURE() << "accepted";
    } catch (const FatalError &e) {
      EXPECT_EQ(e.status, 1);
      EXPECT_EQ(
          std::string(e.what()),
          std::string("picture size ") + (over ? "721x576" : "720x577") +
              " exceeds the limit 720x576 of the Simple profile (--max-size WxH raises it)\n");
    }
  }
}

// The arguments are the value, its width in bits and how many bits to print from the top. 0x2D in
// six bits is 101101, of which 101 is printed. The two results join up because no separator or
// newline is added.
TEST(Driver, PrintBits) {
  testing::internal::CaptureStdout();
  Print_Bits(0x5, 4, 4);   // 0101
  Print_Bits(0x2D, 6, 3);  // first three of 101101
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "0101101");
}

struct GeometryCase {
  const char *name;
  int mpeg2, progressive_sequence, chroma_format, h, v;
  Geometry want;  // mb_width, mb_height, coded w, h, chroma w, h, block_count
};

// Sequence_Geometry needs only the header and the MPEG-2 flag, no Decoder. Progressive heights
// round up to 16 rows, interlaced ones to 32: 33 rows become 2 * ((33 + 31) / 32) = 4 macroblock
// rows, or 64 lines, where progressive rounding would give 3. The block count is four luma blocks
// plus 2, 4 or 8 chroma blocks for formats 1, 2 and 3.
TEST(Driver, SequenceGeometryFromHeaderValues) {
  const GeometryCase cases[] = {
      {"4:2:2 interlaced 576", 1, 0, 2, 720, 576, {45, 36, 720, 576, 360, 576, 8}},
      // Without MPEG-2 syntax the rows are frame rows whatever the field says.
      {"MPEG-1 rows", 0, 0, 1, 352, 250, {22, 16, 352, 256, 176, 128, 6}},
      // Interlaced heights round up to a macroblock row in each field.
      {"4:4:4 interlaced 33", 1, 0, 3, 33, 33, {3, 4, 48, 64, 48, 64, 12}},
      {"4:2:0 progressive 1088", 1, 1, 1, 1920, 1088, {120, 68, 1920, 1088, 960, 544, 6}},
  };
  for (const GeometryCase &c : cases) {
    SCOPED_TRACE(c.name);
    SequenceHeader seq;
    seq.horizontal_size = c.h;
    seq.vertical_size = c.v;
    seq.progressive_sequence = c.progressive_sequence;
    seq.chroma_format = c.chroma_format;
    const Geometry g = Sequence_Geometry(seq, c.mpeg2);
    EXPECT_EQ(g.mb_width, c.want.mb_width);
    EXPECT_EQ(g.mb_height, c.want.mb_height);
    EXPECT_EQ(g.Coded_Picture_Width, c.want.Coded_Picture_Width);
    EXPECT_EQ(g.Coded_Picture_Height, c.want.Coded_Picture_Height);
    EXPECT_EQ(g.Chroma_Width, c.want.Chroma_Width);
    EXPECT_EQ(g.Chroma_Height, c.want.Chroma_Height);
    EXPECT_EQ(g.block_count, c.want.block_count);
  }
  // A reserved chroma_format has no block layout.
  for (int reserved : {0, 4}) {
    // 0 and 4 lie just outside the valid formats 1 to 3. The geometry reports them with a block
    // count of 0 and does not throw; Initialize_Sequence is what turns a reserved format into an
    // error, as SequenceErrors shows.
    SequenceHeader seq;
    seq.horizontal_size = seq.vertical_size = 16;
    seq.chroma_format = reserved;
    EXPECT_EQ(Sequence_Geometry(seq, 1).block_count, 0) << reserved;
  }
}

// The coded width and height are left out, since the test derives them as 16 times the macroblock
// counts.
struct SizeCase {
  const char *name;
  int mpeg2, progressive_sequence, chroma_format, h, v;
  int mb_width, mb_height, chroma_width, chroma_height, block_count;
};

// Takes each sequence through the whole cycle of set-up, allocation and release. The two 1090-line
// cases show the rounding apart: interlaced gives 2 * ((1090 + 31) / 32) = 70 macroblock rows,
// progressive (1090 + 15) / 16 = 69. For 1080 lines both ways give 68.
TEST(Driver, SequenceSizes) {
  const SizeCase cases[] = {
      // MPEG-1 forces 4:2:0 whatever an earlier sequence left behind.
      {"MPEG-1", 0, 0, 2, 176, 144, 11, 9, 88, 72, 6},
      {"MPEG-1 odd", 0, 0, 1, 100, 70, 7, 5, 56, 40, 6},
      {"progressive 1080", 1, 1, 1, 1920, 1080, 120, 68, 960, 544, 6},
      {"interlaced 1080", 1, 0, 1, 1920, 1080, 120, 68, 960, 544, 6},
      {"interlaced 1090", 1, 0, 1, 720, 1090, 45, 70, 360, 560, 6},
      {"progressive 1090", 1, 1, 1, 720, 1090, 45, 69, 360, 552, 6},
      {"interlaced 480", 1, 0, 2, 720, 480, 45, 30, 360, 480, 8},
      {"4:4:4", 1, 1, 3, 64, 48, 4, 3, 64, 48, 12},
  };
  for (const SizeCase &c : cases) {
    SCOPED_TRACE(c.name);
    auto d = std::make_unique<Decoder>();
    d->base.mpeg2_flag = c.mpeg2;
    d->seq.progressive_sequence = c.progressive_sequence;
    d->seq.chroma_format = c.chroma_format;
    d->seq.horizontal_size = c.h;
    d->seq.vertical_size = c.v;
    // Set to something other than 3 beforehand, so the check below proves that Initialize_Sequence
    // itself writes the 3 for MPEG-1.
    d->pic.picture_structure = 1;
    Initialize_Sequence(*d);
    // A sequence header alone commits no memory.
    EXPECT_EQ(d->frames.backward_reference_frame[0], nullptr);
    EXPECT_TRUE(d->frames.store_memory.empty());
    Allocate_Frame_Stores(*d);
    EXPECT_EQ(d->geom.mb_width, c.mb_width);
    EXPECT_EQ(d->geom.mb_height, c.mb_height);
    EXPECT_EQ(d->geom.Coded_Picture_Width, 16 * c.mb_width);
    EXPECT_EQ(d->geom.Coded_Picture_Height, 16 * c.mb_height);
    EXPECT_EQ(d->geom.Chroma_Width, c.chroma_width);
    EXPECT_EQ(d->geom.Chroma_Height, c.chroma_height);
    EXPECT_EQ(d->geom.block_count, c.block_count);
    // Without MPEG-2 syntax these fields are overwritten with fixed values, even if the caller had
    // set others: the first case starts with chroma_format 2 and must end with 1.
    if (!c.mpeg2) {
      EXPECT_EQ(d->seq.progressive_sequence, 1);
      EXPECT_EQ(d->pic.progressive_frame, 1);
      EXPECT_EQ(d->pic.picture_structure, 3);
      EXPECT_EQ(d->pic.frame_pred_frame_dct, 1);
      EXPECT_EQ(d->seq.chroma_format, 1);
      EXPECT_EQ(d->seq.matrix_coefficients, 5);
    }
    // Every plane is there and writable to its last byte.
    for (int cc = 0; cc < 3; cc++) {
      size_t n = cc == 0 ? size_t(d->geom.Coded_Picture_Width) * d->geom.Coded_Picture_Height
                         : size_t(d->geom.Chroma_Width) * d->geom.Chroma_Height;
      for (uint8_t *p : {d->frames.backward_reference_frame[cc],
                         d->frames.forward_reference_frame[cc], d->frames.auxframe[cc]}) {
        ASSERT_NE(p, nullptr);
        p[0] = 1;
        p[n - 1] = 2;
      }
      // Substitute and lower-layer stores exist only when asked for; SubstitutionAndSpatialStores
      // covers the settings that bring them in.
      EXPECT_EQ(d->frames.substitute_frame[cc], nullptr);
      EXPECT_EQ(d->frames.llframe0[cc], nullptr);
    }
    EXPECT_EQ(d->frames.lltmp, nullptr);
    Deinitialize_Sequence(*d);
    // Release also clears the MPEG-2 flag, so it has to be set again before the same decoder
    // starts another MPEG-2 sequence.
    EXPECT_EQ(d->base.mpeg2_flag, 0);
    EXPECT_EQ(d->frames.backward_reference_frame[0], nullptr);
    EXPECT_TRUE(d->frames.store_memory.empty());
  }
}

// Ersatz_Flag brings in the substitute frame, and spatial scalability the two lower-layer frames
// and lltmp. Both settings must be in place before the stores are allocated.
TEST(Driver, SubstitutionAndSpatialStores) {
  auto d = std::make_unique<Decoder>();
  d->base.mpeg2_flag = 1;
  d->seq.progressive_sequence = 1;
  d->seq.chroma_format = 1;
  d->seq.horizontal_size = 96;
  d->seq.vertical_size = 64;
  d->opt.Ersatz_Flag = 1;
  d->base.scalable_mode = SC_SPAT;
  d->seq.lower_layer_prediction_horizontal_size = 48;
  d->seq.lower_layer_prediction_vertical_size = 32;
  d->seq.vertical_subsampling_factor_m = 1;
  d->seq.vertical_subsampling_factor_n = 2;
  Initialize_Sequence(*d);
  Allocate_Frame_Stores(*d);
  for (int cc = 0; cc < 3; cc++) {
    ASSERT_NE(d->frames.substitute_frame[cc], nullptr);
    ASSERT_NE(d->frames.llframe0[cc], nullptr);
    ASSERT_NE(d->frames.llframe1[cc], nullptr);
    // The lower layer is 48x32 in 4:2:0, so luma has 1536 samples and each chroma plane a quarter
    // of that, 384. Writing the last one tests the size of the allocation.
    size_t ll = cc == 0 ? 48 * 32 : 48 * 32 / 4;
    d->frames.llframe0[cc][ll - 1] = 1;
    d->frames.llframe1[cc][ll - 1] = 1;
    d->frames.substitute_frame[cc][cc == 0 ? 96 * 64 - 1 : 48 * 32 - 1] = 1;
  }
  ASSERT_NE(d->frames.lltmp, nullptr);
  // lltmp keeps the lower layer's width but has its height scaled by n / m: 32 * 2 / 1 = 64 rows
  // of 48, so the last index is 3071.
  d->frames.lltmp[48 * (32 * 2 / 1) - 1] = -1;
  Deinitialize_Sequence(*d);
  EXPECT_EQ(d->frames.lltmp, nullptr);
  EXPECT_EQ(d->frames.substitute_frame[0], nullptr);
  EXPECT_EQ(d->frames.llframe1[2], nullptr);
}

// Each case must stop Initialize_Sequence with its own message and status 1, where option errors
// carry -1. Two streams are accepted only with a matching scalable mode, which the loop at the end
// checks.
TEST(Driver, SequenceErrors) {
  struct Case {
    const char *name;
    int two_streams, base_mode, enhan_mode, chroma_format, spatial_m;
    const char *message;
  };
  const Case cases[] = {
      {"two streams, no scalability", 1, 0, 0, 1, 1, "unsupported scalability mode\n"},
      {"two streams, spatial", 1, 2, 2, 1, 1, "unsupported scalability mode\n"},
      {"reserved chroma format", 0, 0, 0, 0, 1, "reserved chroma_format 0\n"},
      {"spatial with a zero factor", 0, 2, 0, 1, 0, "vertical_subsampling_factor_m is 0\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto d = std::make_unique<Decoder>();
    d->opt.Two_Streams = c.two_streams;
    d->base.mpeg2_flag = 1;
    d->base.scalable_mode = c.base_mode;
    d->enhan.scalable_mode = c.enhan_mode;
    d->seq.chroma_format = c.chroma_format;
    d->seq.horizontal_size = 32;
    d->seq.vertical_size = 32;
    d->seq.progressive_sequence = 1;
    // Valid lower-layer sizes are set for every case, so in the spatial one the zero factor is the
    // only fault. That factor divides the height of lltmp and has to be caught before it is used.
    d->seq.lower_layer_prediction_horizontal_size = 16;
    d->seq.lower_layer_prediction_vertical_size = 16;
    d->seq.vertical_subsampling_factor_m = c.spatial_m;
    d->seq.vertical_subsampling_factor_n = 2;
    try {
      Initialize_Sequence(*d);
      ADD_FAILURE() << "no error";
    } catch (const FatalError &e) {
      EXPECT_STREQ(e.what(), c.message);
      EXPECT_EQ(e.status, 1);
    }
  }
  // The two accepted pairs.
  for (int dp = 0; dp < 2; dp++) {
    auto d = std::make_unique<Decoder>();
    d->opt.Two_Streams = 1;
    d->base.mpeg2_flag = 1;
    d->seq.progressive_sequence = 1;
    d->seq.chroma_format = 1;
    d->seq.horizontal_size = d->seq.vertical_size = 32;
    // The mode is looked for in a different layer for each pair: SC_DP in base, SC_SNR in enhan.
    // The other layer keeps its initial mode.
    if (dp)
      d->base.scalable_mode = SC_DP;
    else
      d->enhan.scalable_mode = SC_SNR;
    // No release follows, because Initialize_Sequence alone takes no frame memory.
    EXPECT_NO_THROW(Initialize_Sequence(*d));
  }
}

}  // namespace
}  // namespace quell::dec
