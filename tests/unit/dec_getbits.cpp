// Bit reader and system-stream demultiplexer on crafted files.
#include <gtest/gtest.h>

#include <random>

#include "common/fatal.h"
#include "dec_testutil.h"
#include "decoder/getbits.h"

namespace quell::dec {
namespace {

using test::Bytes;
using test::Stream;

// The n bits starting at bit position pos of data (MSB first), read
// independently of the decoder; bytes past the end read as end codes.
uint32_t Reference_Bits(const Bytes &data, uint64_t pos, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i, ++pos) {
    uint64_t byte = pos / 8;
    uint8_t b;
    if (byte < data.size()) {
      b = data[byte];
    } else {
      static const uint8_t kEnd[4] = {0x00, 0x00, 0x01, 0xB7};
      b = kEnd[byte % 4];  // valid when data.size() is a multiple of 4
    }
    v = (v << 1) | ((b >> (7 - pos % 8)) & 1);
  }
  return v;
}

// Reads `expected` (then some of the end codes that must follow it) with a
// mix of field widths and compares every field with the reference.
void Expect_Bit_Exact(Decoder &d, const Bytes &expected, unsigned seed) {
  Bytes data = expected;
  while (data.size() % 4) data.push_back(0);
  std::mt19937 rng(seed);
  uint64_t pos = 0;
  const uint64_t stop = 8 * (data.size() + 64);
  while (pos < stop) {
    int kind = static_cast<int>(rng() % 8);
    if (kind == 0) {
      int bc = d.ld->bit_count;
      ASSERT_EQ(Get_Bits32(d), Reference_Bits(data, pos, 32)) << "at bit " << pos;
      ASSERT_EQ(d.ld->bit_count, bc);
      pos += 32;
    } else if (kind == 1 && d.ld->bit_count == 32) {
      ASSERT_EQ(Show_Bits(d, 32), Reference_Bits(data, pos, 32)) << "at bit " << pos;
      Flush_Buffer32(d);
      pos += 32;
    } else {
      int n = 1 + static_cast<int>(rng() % 25);
      ASSERT_EQ(Show_Bits(d, n), Reference_Bits(data, pos, n)) << "at bit " << pos;
      ASSERT_EQ(Get_Bits(d, n), Reference_Bits(data, pos, n)) << "at bit " << pos;
      pos += static_cast<uint64_t>(n);
    }
    ASSERT_GE(d.ld->bit_count, 25);
    ASSERT_LE(d.ld->bit_count, 32);
  }
}

Bytes Random_Bytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto &x : b) x = static_cast<uint8_t>(rng());
  return b;
}

TEST(BitReader, EmptyFileReadsSequenceEndCodes) {
  Stream s({});
  EXPECT_EQ(Show_Bits(*s, 32), 0x000001B7u);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(Get_Bits32(*s), 0x000001B7u);
}

TEST(BitReader, ShortFileIsPaddedToAlignedEndCodes) {
  // Five bytes: three zero bytes complete the word, then end codes follow.
  Stream s({0x12, 0x34, 0x56, 0x78, 0x9A});
  EXPECT_EQ(Get_Bits(*s, 4), 0x1u);
  EXPECT_EQ(Get_Bits32(*s), 0x23456789u);
  EXPECT_EQ(Get_Bits(*s, 4), 0xAu);
  EXPECT_EQ(Get_Bits(*s, 24), 0u);
  EXPECT_EQ(Get_Bits32(*s), 0x000001B7u);
  EXPECT_EQ(Get_Bits32(*s), 0x000001B7u);
}

TEST(BitReader, UnalignedGet_Bits32StraddlesBytes) {
  Stream s({0xAB, 0xCD, 0xEF, 0x12, 0x34, 0x56, 0x78, 0x9A});
  EXPECT_EQ(Get_Bits(*s, 3), 0x5u);  // 101
  int bc = (*s).ld->bit_count;
  // bits 3..34 of AB CD EF 12 34: 0101 1110 0110 1111 0111 1000 1001 0001 1
  EXPECT_EQ(Get_Bits32(*s), 0x5E6F7891u);
  EXPECT_EQ((*s).ld->bit_count, bc);
  EXPECT_EQ(Get_Bits(*s, 5), 0x14u);  // bits 35..39: 10100
}

TEST(BitReader, ZeroWidthFieldReadsNothing) {
  Stream s({0xF0, 0x0F, 0xAA, 0x55});
  EXPECT_EQ(Get_Bits(*s, 0), 0u);
  EXPECT_EQ(Get_Bits(*s, 4), 0xFu);
  EXPECT_EQ(Get_Bits(*s, 0), 0u);
  EXPECT_EQ(Get_Bits(*s, 8), 0x00u);
}

// The flush step shared by the layer reader and the coefficient loop, on
// a four-byte window 11 22 33 44.
TEST(BitReader, FlushWordTakesWholeBytesOfOneWord) {
  const uint8_t buffer[4] = {0x11, 0x22, 0x33, 0x44};
  const struct {
    const char *name;
    uint32_t word;
    int count, n;
    bool ahead;
    bool done;
    uint32_t want_word;
    int want_count;  // (when not done: the valid bits handed to the refill)
    long want_ptr;
  } cases[] = {
      // More than 24 bits stay valid: no byte is taken, but the top bits of
      // the next one come along below them, uncounted.
      {"no refill", 0xF0000000u, 28, 2, true, true, 0xC0000004u, 26, 0},
      // All 32 valid (a zero-width flush): nothing changes.
      {"full word", 0x12345678u, 32, 0, true, true, 0x12345678u, 32, 0},
      // 16 valid bits take two whole bytes.
      {"two bytes", 0xFFFF0000u, 16, 0, true, true, 0xFFFF1122u, 32, 2},
      // 21 valid bits take one byte; the top bit of 22 comes along but is
      // not counted.
      {"partial byte", 0xFFFFF800u, 25, 4, true, true, 0xFFFF8089u, 29, 1},
      {"no word ahead", 0x80000000u, 24, 1, false, false, 0x00000000u, 23, 0},
      {"more than valid", 0xFFFFFFFFu, 25, 26, true, false, 0xFC000000u, -1, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t word = c.word;
    int count = c.count, incnt = 99;
    long ptr = 0;
    bool done = Flush_Word(
        word, count, ptr, buffer, [&] { return c.ahead; }, c.n, incnt);
    EXPECT_EQ(done, c.done);
    EXPECT_EQ(word, c.want_word);
    EXPECT_EQ(ptr, c.want_ptr);
    if (c.done)
      EXPECT_EQ(count, c.want_count);
    else
      EXPECT_EQ(incnt, c.want_count);
  }
}

TEST(BitReader, MixedWidthsAcrossManyBlocks) {
  for (size_t size : {size_t{2047}, size_t{2048}, size_t{2049}, size_t{6150}}) {
    Bytes data = Random_Bytes(size, static_cast<unsigned>(size));
    Stream s(data);
    Expect_Bit_Exact(*s, data, static_cast<unsigned>(size) + 7);
  }
}

// A reader over bytes in memory reads them as a reader over a file of the
// same bytes does, and names its bit position after every field.
TEST(BitReader, MemorySourceReadsLikeAFileAndKnowsItsPosition) {
  for (size_t size : {size_t{4}, size_t{2047}, size_t{2048}, size_t{2049}, size_t{6150}}) {
    SCOPED_TRACE(size);
    const Bytes data = Random_Bytes(size, static_cast<unsigned>(size) + 1);
    auto memory_reader = [&] {
      auto d = std::make_unique<Decoder>();
      d->ld = &d->base;
      d->base.memory = data.data();
      d->base.memory_size = static_cast<long>(size);
      Initialize_Buffer(*d);
      return d;
    };
    auto d = memory_reader();
    Expect_Bit_Exact(*d, data, 17);
    d = memory_reader();
    Bytes padded = data;
    while (padded.size() % 4) padded.push_back(0);
    std::mt19937 rng(3);
    for (uint64_t pos = 0; pos < 8 * size;) {
      const int n = 1 + static_cast<int>(rng() % 24);
      ASSERT_EQ(Get_Bits(*d, n), Reference_Bits(padded, pos, n)) << "at bit " << pos;
      pos += static_cast<uint64_t>(n);
      ASSERT_EQ(Memory_Bit_Position(d->base), static_cast<long>(pos));
    }
  }
}

// A slice's data end at the first start code after its own: a reader that
// has taken bits of that code knows it, and goes back to it, also into the
// block before the one it reads, and reads on from there as the file has it.
TEST(BitReader, SliceDataEndAtTheNextStartCode) {
  struct Case {
    const char *name;
    long slice, code;  // offsets of the slice start code and of the next start code
    long past;         // bits the reader takes beyond the next code's first bit
    bool memory;
  };
  const Case cases[] = {
      {"stops right before the code", 10, 100, 0, false},
      {"one bit of the code", 10, 100, 1, false},
      {"the whole code and more", 10, 100, 70, false},
      {"code in a later block", 100, 5000, 9, false},
      {"prefix split over two blocks", 100, 2047, 5, false},
      {"both zeros in one block, the 1 in the next", 100, 2046, 20, false},
      {"code in the block before the reader's", 1500, 2030, 300, false},
      {"zeros of stuffing ahead of the prefix", 10, 700, 2, false},
      {"stuffing taken, the prefix not", 10, 700, 0, false},
      {"memory reader, block before", 1500, 2030, 300, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Bytes data(6000, 0xFF);
    const Bytes slice = {0x00, 0x00, 0x01, 0x05}, next = {0x00, 0x00, 0x01, 0xB3, 0xAB, 0xCD};
    std::copy(slice.begin(), slice.end(), data.begin() + c.slice);
    std::copy(next.begin(), next.end(), data.begin() + c.code);
    // Zero bytes ahead of a prefix may be taken: they are slice data's stuffing.
    if (c.code == 700) data[698] = data[699] = 0;
    const long prefix = c.code;
    std::unique_ptr<Stream> file;
    std::unique_ptr<Decoder> mem;
    if (c.memory) {
      mem = std::make_unique<Decoder>();
      mem->ld = &mem->base;
      mem->base.memory = data.data();
      mem->base.memory_size = static_cast<long>(data.size());
      Initialize_Buffer(*mem);
    } else {
      file = std::make_unique<Stream>(data);
    }
    Decoder &d = c.memory ? *mem : **file;
    for (long bits = 8 * (c.slice + 4); bits > 0; bits -= std::min(bits, 24L))
      Get_Bits(d, int(std::min(bits, 24L)));
    Start_Code_Search(d);
    for (long at = 8 * (c.slice + 4), end = 8 * prefix + c.past; at < end;) {
      ASSERT_EQ(Crossed_Start_Code(d), at > 8 * prefix) << at;
      const int n = int(std::min(end - at, 24L));
      Get_Bits(d, n);
      at += n;
    }
    EXPECT_EQ(Crossed_Start_Code(d), c.past > 0);
    if (c.past == 0) continue;
    Resume_At_Start_Code(d);
    EXPECT_TRUE(d.base.crossed);
    EXPECT_EQ(Get_Bits32(d), 0x000001B3u);
    EXPECT_EQ(Get_Bits(d, 16), 0xABCDu);
    // And on through the blocks after it, as the file has them.
    for (long k = c.code + 6; k < 6000; ++k) ASSERT_EQ(Get_Bits(d, 8), 0xFFu) << k;
    EXPECT_EQ(Get_Bits32(d), 0x000001B7u);
  }
}

// ---- system streams ----

Bytes Pack_Header() {
  // MPEG-1 pack: start code, SCR and mux rate (8 bytes).
  return {0x00, 0x00, 0x01, 0xBA, 0x21, 0x00, 0x01, 0x00, 0x01, 0x80, 0x1B, 0x91};
}

Bytes Packet(uint8_t stream_id, const Bytes &header, const Bytes &payload) {
  size_t length = header.size() + payload.size();
  Bytes p = {0x00,
             0x00,
             0x01,
             stream_id,
             static_cast<uint8_t>(length >> 8),
             static_cast<uint8_t>(length & 0xff)};
  p.insert(p.end(), header.begin(), header.end());
  p.insert(p.end(), payload.begin(), payload.end());
  return p;
}

void Append(Bytes &a, const Bytes &b) { a.insert(a.end(), b.begin(), b.end()); }

const Bytes kEndCode = {0x00, 0x00, 0x01, 0xB9};

struct HeaderCase {
  const char *name;
  Bytes header;
};

TEST(Demultiplexer, EveryMpeg1PacketHeaderForm) {
  const HeaderCase cases[] = {
      {"no time stamps", {0x0F}},
      {"stuffing", {0xFF, 0xFF, 0xFF, 0x0F}},
      {"STD buffer", {0x60, 0x2E, 0x0F}},
      {"PTS", {0x21, 0x00, 0x01, 0x00, 0x01}},
      {"PTS and DTS", {0x31, 0x00, 0x01, 0x00, 0x01, 0x11, 0x00, 0x01, 0x00, 0x01}},
      {"stuffing, STD and PTS", {0xFF, 0xFF, 0x40, 0x20, 0x21, 0x00, 0x05, 0x00, 0x07}},
      {"STD, PTS and DTS",
       {0x7F, 0xFF, 0x31, 0x00, 0x01, 0x00, 0x01, 0x11, 0x00, 0x01, 0x00, 0x01}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Bytes a = Random_Bytes(37, 1), b = Random_Bytes(51, 2);
    Bytes file = Pack_Header();
    Append(file, Packet(0xE0, c.header, a));
    Append(file, Packet(0xC0, c.header, Random_Bytes(20, 3)));  // audio: skipped
    Append(file, Pack_Header());
    Append(file, Packet(0xE0, c.header, b));
    Append(file, kEndCode);
    Bytes video = a;
    Append(video, b);
    Stream s(file, true);
    for (size_t i = 0; i < video.size(); ++i) ASSERT_EQ(Get_Bits(*s, 8), video[i]) << i;
    // The end code of the system layer turns into sequence_end_codes; the
    // partial word left by an unaligned payload end is zero-free here since
    // 88 bytes is a multiple of 4.
    for (int i = 0; i < 600; ++i) ASSERT_EQ(Get_Bits32(*s), 0x000001B7u);
  }
}

TEST(Demultiplexer, PayloadAcrossBlocksAndLongSkippedPackets) {
  // A system header, a 3000-byte audio packet and a padding packet around
  // video packets whose payloads cross several 2048-byte blocks.
  Bytes file = Pack_Header();
  Append(file, Packet(0xBB, {}, Random_Bytes(12, 4)));
  Bytes video;
  for (int i = 0; i < 4; ++i) {
    Bytes payload = Random_Bytes(static_cast<size_t>(1500 + 998 * i), 10 + i);
    Append(file, Packet(0xE0, {0xFF, 0x21, 0, 1, 0, 1}, payload));
    Append(video, payload);
    Append(file, Packet(0xC0, {0x0F}, Random_Bytes(3000, 20 + i)));
    Append(file, Packet(0xE1, {0x0F}, Random_Bytes(100, 30 + i)));  // other video stream
    Append(file, Packet(0xBE, {}, Bytes(2500, 0xFF)));
    Append(file, Pack_Header());
  }
  Append(file, kEndCode);
  ASSERT_EQ(video.size() % 4, 0u);
  Stream s(file, true);
  Expect_Bit_Exact(*s, video, 99);
}

TEST(Demultiplexer, EmptyVideoPacketsCarryNoPayload) {
  Bytes a = {0x11, 0x22, 0x33}, b = {0x44, 0x55, 0x66, 0x77, 0x88};
  Bytes file = Pack_Header();
  Append(file, Packet(0xE0, {0x0F}, a));
  Append(file, Packet(0xE0, {0x0F}, {}));              // header only
  Append(file, Packet(0xE0, {0x80, 0x00, 0x00}, {}));  // MPEG-2 header only
  Append(file, Packet(0xE0, {0x0F}, b));
  Append(file, kEndCode);
  testing::internal::CaptureStdout();
  Stream s(file, true);
  Bytes got;
  for (int i = 0; i < 8; ++i) got.push_back(static_cast<uint8_t>(Get_Bits(*s, 8)));
  std::fflush(stdout);
  testing::internal::GetCapturedStdout();
  Bytes want = a;
  Append(want, b);
  EXPECT_EQ(got, want);
  EXPECT_EQ(Get_Bits32(*s), 0x000001B7u);
}

TEST(Demultiplexer, Mpeg2PesHeaderAndPackExtension) {
  // MPEG-2 pack header (10 bytes after the code, 2 stuffing bytes): the 8
  // skipped bytes are followed by a byte search for the next start code.
  Bytes pack2 = {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x00,
                 0x04, 0x01, 0x01, 0x89, 0xC3, 0xFA, 0xFF, 0xFF};
  Bytes a = Random_Bytes(64, 5), b = Random_Bytes(100, 6);
  Bytes file = pack2;
  Append(file, Packet(0xE0, {0x80, 0x00, 0x00}, a));  // header-data length 0
  Append(file, pack2);
  Append(file, Packet(0xE0, {0x81, 0xC0, 0x0A, 0x31, 0, 1, 0, 1, 0x11, 0, 1, 0, 1}, b));
  Append(file, Packet(0xBD, {0x81, 0x80, 0x05, 0x21, 0, 1, 0, 1}, Random_Bytes(40, 7)));
  Append(file, kEndCode);
  testing::internal::CaptureStdout();
  Stream s(file, true);
  Bytes video = a;
  Append(video, b);
  Expect_Bit_Exact(*s, video, 5);
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "MPEG-2 PES packet\nMPEG-2 PES packet\n");
}

TEST(Demultiplexer, StreamWithoutEndCodeEndsInSequenceEndCodes) {
  const size_t sizes[] = {40, 3000};  // payload within one block / across blocks
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    Bytes payload = Random_Bytes(size, 8);
    Bytes file = Pack_Header();
    Append(file, Packet(0xE0, {0x0F}, payload));
    // An audio packet cut short: its declared length runs past the end.
    Bytes audio = Packet(0xC0, {0x0F}, Random_Bytes(500, 9));
    audio.resize(30);
    Append(file, audio);
    Stream s(file, true);
    Expect_Bit_Exact(*s, payload, 3);
  }
}

TEST(Demultiplexer, TruncatedVideoPacketEndsInSequenceEndCodes) {
  Bytes payload = Random_Bytes(200, 11);
  Bytes file = Pack_Header();
  Append(file, Packet(0xE0, {0x0F}, payload));
  file.erase(file.end() - 100, file.end());  // the last 100 payload bytes are missing
  payload.erase(payload.begin() + 100, payload.end());
  Stream s(file, true);
  for (size_t i = 0; i < payload.size(); ++i) ASSERT_EQ(Get_Bits(*s, 8), payload[i]);
  // Whatever fills the rest of the declared payload, an aligned end code
  // follows before the reader can run away.
  bool found = false;
  for (int i = 0; i < 4096 && !found; ++i) {
    if (Show_Bits(*s, 32) == 0x000001B7u)
      found = true;
    else
      Flush_Buffer(*s, 8);
  }
  EXPECT_TRUE(found);
}

// The bytes Take_Video_Bytes hands out, one run of a block and packet at a
// time, are the video payload in order, then the end codes; where the file
// ends inside a video packet it hands out 0 bytes once the file's run out.
TEST(Demultiplexer, TakeVideoBytesGivesThePayloadInRuns) {
  for (bool truncated : {false, true}) {
    SCOPED_TRACE(truncated);
    Bytes file = Pack_Header(), video;
    for (int i = 0; i < 4; ++i) {
      Bytes payload = Random_Bytes(static_cast<size_t>(700 + 900 * i), 40 + i);
      Append(file, Packet(0xE0, {0x80, 0x00, 0x00}, payload));
      Append(video, payload);
      Append(file, Packet(0xC0, {0x0F}, Random_Bytes(1000, 50 + i)));
    }
    Append(file, kEndCode);
    if (truncated) {
      file.resize(file.size() - 4 - 1007 - 300);  // inside the last video packet
      video.resize(video.size() - 300);
    }
    testing::internal::CaptureStdout();
    Stream s(file, true);
    const uint32_t word = Show_Bits(*s, 32);  // the reader holds the first four
    Bytes got = {uint8_t(word >> 24), uint8_t(word >> 16), uint8_t(word >> 8), uint8_t(word)};
    long n = 1;
    for (int runs = 0; got.size() < video.size() + 8 && runs < 100 && n > 0; ++runs) {
      const uint8_t *bytes = nullptr;
      n = Take_Video_Bytes(*s, &bytes);
      got.insert(got.end(), bytes, bytes + n);
    }
    std::fflush(stdout);
    const std::string messages = testing::internal::GetCapturedStdout();
    std::string four;
    for (int i = 0; i < 4; ++i) four += "MPEG-2 PES packet\n";
    EXPECT_EQ(messages, four);
    if (truncated) {
      EXPECT_EQ(n, 0);
      EXPECT_EQ(got, video);
    } else {
      ASSERT_GE(got.size(), video.size() + 8);
      EXPECT_TRUE(std::equal(video.begin(), video.end(), got.begin()));
      const Bytes end = {0x00, 0x00, 0x01, 0xB7, 0x00, 0x00, 0x01, 0xB7};
      EXPECT_TRUE(std::equal(end.begin(), end.end(), got.begin() + long(video.size())));
    }
  }
}

struct FatalCase {
  const char *name;
  Bytes file;
  const char *message;
};

TEST(Demultiplexer, FatalErrors) {
  Bytes bad_after_std = Pack_Header();
  Append(bad_after_std, Packet(0xE0, {0x40, 0x00, 0x80}, {1, 2, 3}));
  Bytes bad_marker = Pack_Header();
  Append(bad_marker, Packet(0xE0, {0x10}, {1, 2, 3}));
  Bytes sequence_header = Pack_Header();
  Append(sequence_header, {0x00, 0x00, 0x01, 0xB3, 0x0B, 0x00, 0x90, 0x13});
  Bytes slice = {0x00, 0x00, 0x01, 0x01, 0x0B, 0x00, 0x90, 0x13};
  const FatalCase cases[] = {
      {"0x80 after STD fields", bad_after_std, "Error in packet header\n"},
      {"0x10 marker", bad_marker, "Error in packet header\n"},
      {"sequence header", sequence_header, "Unexpected startcode 000001b3 in system layer\n"},
      {"slice", slice, "Unexpected startcode 00000101 in system layer\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = test::Temp_File(c.file);
    auto d = std::make_unique<Decoder>();
    d->base.infile = open(path.c_str(), O_RDONLY);
    d->System_Stream_Flag = 1;
    try {
      Initialize_Buffer(*d);
      ADD_FAILURE() << "no error";
    } catch (const FatalError &e) {
      EXPECT_STREQ(e.what(), c.message);
      EXPECT_EQ(e.status, 1);
    }
    close(d->base.infile);
    std::remove(path.c_str());
  }
}

}  // namespace
}  // namespace quell::dec
