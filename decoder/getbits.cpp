// Bit reader: a 32-bit look-ahead word refilled bytewise from a 2048-byte
// block buffer. For system streams the bytes near a packet end come through
// the demultiplexer, which moves on to the next video packet.
#include "decoder/getbits.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

namespace quell::dec {

namespace {

constexpr long kBufferSize = 2048;

// The most bytes kept of a stream's start (a start code never met).
constexpr size_t kKeptLimit = size_t(64) << 20;

}  // namespace

void Refill_Bit_Word(Decoder &d, int incnt) {
  layer_state *ld = d.ld;
  uint32_t word = ld->bit_word;
  if (d.System_Stream_Flag && ld->read_ptr >= ld->packet_end - 4) {
    do {
      // A packet may carry no payload at all; keep going until one does.
      while (ld->read_ptr >= ld->packet_end) Next_Packet(d);
      // A first byte shifted by up to 31 loses leading bits that were
      // already consumed (Flush_Buffer32); the shift itself stays defined.
      word |= static_cast<uint32_t>(Get_Byte(d)) << (24 - incnt);
      incnt += 8;
    } while (incnt <= 24);
  } else {
    do {
      if (ld->read_ptr >= kBufferSize) Fill_Buffer(d);
      word |= static_cast<uint32_t>(ld->read_buffer[ld->read_ptr++]) << (24 - incnt);
      incnt += 8;
    } while (incnt <= 24);
  }
  ld->bit_word = word;
  ld->bit_count = incnt;
}

int Load_Block(layer_state &ld) {
  long n = 0;
  if (ld.memory) {
    // Blocks follow each other 2048 bytes apart, the completed end ones too.
    n = std::clamp(ld.memory_size - ld.memory_next, 0L, kBufferSize);
    if (n > 0) std::memcpy(ld.read_buffer, ld.memory + ld.memory_next, static_cast<size_t>(n));
    ld.memory_block = ld.memory_next;
    ld.memory_next += kBufferSize;
  }
  // The kept bytes are given back only once the keeping has ended: while
  // it goes on, every block is new.
  if (!ld.memory && !ld.keep_read && ld.kept_next < ld.kept.size()) {
    n = std::min(long(ld.kept.size() - ld.kept_next), kBufferSize);
    std::memcpy(ld.read_buffer, ld.kept.data() + ld.kept_next, size_t(n));
    ld.kept_next += size_t(n);
    if (ld.kept_next == ld.kept.size()) {
      std::vector<uint8_t>().swap(ld.kept);
      ld.kept_next = 0;
    }
  }
  while (!ld.memory && n < kBufferSize) {
    ssize_t r = ::read(ld.infile, ld.read_buffer + n, static_cast<size_t>(kBufferSize - n));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    n += r;
  }
  if (ld.keep_read) {
    if (ld.kept.size() + size_t(n) > kKeptLimit) {
      std::vector<uint8_t>().swap(ld.kept);
      ld.keep_read = false;
      ld.kept_overflow = true;
    } else {
      ld.kept.insert(ld.kept.end(), ld.read_buffer, ld.read_buffer + n);
    }
  }
  ld.data_end = n;
  if (n < kBufferSize) {
    // Zero bytes up to 4-byte alignment, then sequence_end_codes, so the
    // video layer meets an aligned end code after the last real byte.
    long i = n;
    while (i & 3) ld.read_buffer[i++] = 0;
    static constexpr uint8_t kEnd[4] = {0x00, 0x00, 0x01, 0xB7};
    for (; i < kBufferSize; i += 4) std::memcpy(ld.read_buffer + i, kEnd, 4);
  }
  return static_cast<int>(n);
}

void Initialize_Buffer(Decoder &d) {
  layer_state *ld = d.ld;
  ld->bit_count = 0;
  ld->read_ptr = kBufferSize;
  ld->packet_end = kBufferSize;
  ld->data_end = kBufferSize;
  ld->bit_word = 0;
  ld->block_base = -kBufferSize;
  ld->code_limit = LONG_MAX;
  ld->code_search = ld->have_previous = ld->replay = false;
  Flush_Buffer(d, 0);
}

namespace {

// Looks for the first start code prefix in n bytes at stream offset `at`,
// continuing the search of the bytes before them (whose last zero bytes
// code_zeros counts). Slice data are long runs without a byte 1: memchr
// finds the candidates.
void Search_Start_Code(layer_state &ld, const uint8_t *p, long n, long at) {
  auto found = [&](long i) {  // p[i] is the 1 of a prefix
    ld.code_limit = 8 * (at + i - 2);
    ld.code_search = false;
  };
  int zeros = ld.code_zeros;
  for (long i = 0; i < n && i < 2; ++i) {
    if (p[i] == 1 && zeros == 2) return found(i);
    zeros = p[i] == 0 ? std::min(zeros + 1, 2) : 0;
  }
  for (long i = 2; i < n;) {
    const void *one = std::memchr(p + i, 1, size_t(n - i));
    if (!one) break;
    i = static_cast<const uint8_t *>(one) - p;
    if (p[i - 1] == 0 && p[i - 2] == 0) return found(i);
    ++i;
  }
  if (n >= 2) zeros = p[n - 1] != 0 ? 0 : p[n - 2] != 0 ? 1 : 2;
  ld.code_zeros = zeros;
}

}  // namespace

void Fill_Buffer(Decoder &d) {
  layer_state *ld = d.ld;
  if (d.System_Stream_Flag) {
    Load_Block(*ld);
  } else if (ld->replay) {
    std::swap(ld->read_buffer, ld->prev_block);
    std::swap(ld->data_end, ld->prev_data_end);
    ld->replay = false;
    ld->have_previous = true;
  } else {
    // The reader may have to come back to the start code ending the slice
    // it reads when that begins in the block it leaves (perhaps with the
    // zeros that end it).
    ld->have_previous = (ld->code_limit != LONG_MAX && ld->code_limit / 8 >= ld->block_base) ||
                        (ld->code_search && ld->code_zeros > 0);
    if (ld->have_previous) {
      std::memcpy(ld->prev_block, ld->read_buffer, kBufferSize);
      ld->prev_data_end = ld->data_end;
    }
    Load_Block(*ld);
  }
  ld->read_ptr = 0;
  ld->block_base += kBufferSize;
  if (d.System_Stream_Flag) ld->packet_end -= kBufferSize;
  if (ld->code_search) Search_Start_Code(*ld, ld->read_buffer, kBufferSize, ld->block_base);
}

void Start_Code_Search(Decoder &d) {
  layer_state &ld = d.base;
  ld.crossed = false;
  ld.code_limit = LONG_MAX;
  ld.code_zeros = 0;
  ld.code_search = !d.System_Stream_Flag;
  if (!ld.code_search) return;
  // The whole bytes in the bit word come first, then the rest of the block.
  const long at = ld.block_base + ld.read_ptr - ld.bit_count / 8;
  uint8_t held[4];
  const int n = ld.bit_count / 8;
  for (int k = 0; k < n; ++k) held[k] = uint8_t(ld.bit_word >> (24 - 8 * k));
  Search_Start_Code(ld, held, n, at);
  if (ld.code_search)
    Search_Start_Code(ld, ld.read_buffer + ld.read_ptr, kBufferSize - ld.read_ptr,
                      ld.block_base + ld.read_ptr);
}

void Resume_At_Start_Code(Decoder &d) {
  layer_state &ld = d.base;
  const long at = ld.code_limit / 8;
  if (at < ld.block_base) {
    // In the block before: that one is read again, then this one.
    if (!ld.have_previous || at < ld.block_base - kBufferSize) return;
    std::swap(ld.read_buffer, ld.prev_block);
    std::swap(ld.data_end, ld.prev_data_end);
    ld.block_base -= kBufferSize;
    ld.replay = true;
    ld.have_previous = false;
  }
  ld.read_ptr = at - ld.block_base;
  ld.bit_word = 0;
  layer_state *const was = d.ld;
  d.ld = &ld;
  Refill_Bit_Word(d, 0);
  d.ld = was;
  ld.crossed = true;
}

void Flush_Buffer32(Decoder &d) {
  layer_state *ld = d.ld;
  ld->bit_word = 0;
  Refill_Bit_Word(d, ld->bit_count - 32);
}

unsigned int Get_Bits32(Decoder &d) {
  // Only bit_count (25..32) bits of bit_word are valid, so the 32 bits are
  // taken as two halves; bit_count ends where it started.
  unsigned int l = Get_Bits(d, 16);
  return (l << 16) | Get_Bits(d, 16);
}

long Memory_Bit_Position(const layer_state &ld) {
  return 8 * (ld.block_base + ld.read_ptr) - ld.bit_count;
}

void Message(const Decoder &d, std::FILE *stream, std::string_view text) {
  if (!d.held_messages) {
    std::fwrite(text.data(), 1, text.size(), stream);
    return;
  }
  d.held_messages->push_back({stream == stderr, Memory_Bit_Position(d.base), std::string(text)});
}

}  // namespace quell::dec
