// Buffered bit reader over the layer record selected by d.ld, with the
// system-stream demultiplexer feeding it video payload.
#pragma once

#include <cstdint>
#include <cstring>

#include "decoder/global.h"

namespace quell::dec {

void Initialize_Buffer(Decoder &d);
void Fill_Buffer(Decoder &d);
inline unsigned int Show_Bits(Decoder &d, int n);
inline unsigned int Get_Bits1(Decoder &d);
inline void Flush_Buffer(Decoder &d, int n);
inline unsigned int Get_Bits(Decoder &d, int n);
unsigned int Get_Bits32(Decoder &d);
void Flush_Buffer32(Decoder &d);
int Get_Byte(Decoder &d);
int Get_Word(Decoder &d);
unsigned int Get_Long(Decoder &d);
void Next_Packet(Decoder &d);

// Reads the next 2048-byte block of ld.infile into ld.read_buffer (short
// reads are retried; a read error counts as end of file). A short last block
// is completed with zero bytes to a multiple of 4 and then sequence_end_codes.
// Sets ld.data_end and returns the number of bytes that came from the file.
int Load_Block(layer_state &ld);

// Appends whole bytes to bit_word until more than 24 bits are valid, from
// incnt valid bits, on every path (packet ends, buffer ends).
void Refill_Bit_Word(Decoder &d, int incnt, bool allow_fast);

// ---- the per-field hot path, inline ----

// A zero-width field reads as 0 (a shift by 32 would be undefined).
inline unsigned int Show_Bits(Decoder &d, int n) { return n > 0 ? d.ld->bit_word >> (32 - n) : 0u; }

inline void Flush_Buffer(Decoder &d, int n) {
  layer_state *ld = d.ld;
  ld->bit_word <<= n;
  const int incnt = ld->bit_count - n;
  if (incnt > 24) {
    ld->bit_count = incnt;
  } else if (incnt >= 0 && ld->read_ptr < 2048 - 4 &&
             (!d.System_Stream_Flag || ld->read_ptr < ld->packet_end - 4)) {
    // Four bytes lie ahead in the buffer (and in the packet): take them as
    // one word. Whole bytes are counted; the bits of a partly taken byte
    // below bit_count are the stream's own, so a later refill ORs the same
    // bits in again.
    uint32_t v;
    std::memcpy(&v, ld->read_buffer + ld->read_ptr, 4);
    v = __builtin_bswap32(v);
    const int k = (32 - incnt) >> 3;
    ld->bit_word |= v >> incnt;
    ld->read_ptr += k;
    ld->bit_count = incnt + 8 * k;
  } else {
    Refill_Bit_Word(d, incnt, true);
  }
}

inline unsigned int Get_Bits(Decoder &d, int n) {
  unsigned int val = Show_Bits(d, n);
  Flush_Buffer(d, n);
  return val;
}

inline unsigned int Get_Bits1(Decoder &d) { return Get_Bits(d, 1); }

}  // namespace quell::dec
