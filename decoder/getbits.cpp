// Bit reader: a 32-bit look-ahead word refilled bytewise from a 2048-byte
// block buffer. For system streams the bytes near a packet end come through
// the demultiplexer, which moves on to the next video packet.
#include "decoder/getbits.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quell::dec {

namespace {

constexpr long kBufferSize = 2048;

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
  while (!ld.memory && n < kBufferSize) {
    ssize_t r = ::read(ld.infile, ld.read_buffer + n, static_cast<size_t>(kBufferSize - n));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    n += r;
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
  Flush_Buffer(d, 0);
}

void Fill_Buffer(Decoder &d) {
  layer_state *ld = d.ld;
  Load_Block(*ld);
  ld->read_ptr = 0;
  if (d.System_Stream_Flag) ld->packet_end -= kBufferSize;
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
  return 8 * (ld.memory_block + ld.read_ptr) - ld.bit_count;
}

void Message(const Decoder &d, std::FILE *stream, std::string_view text) {
  if (!d.held_messages) {
    std::fwrite(text.data(), 1, text.size(), stream);
    return;
  }
  d.held_messages->push_back({stream == stderr, Memory_Bit_Position(d.base), std::string(text)});
}

}  // namespace quell::dec
