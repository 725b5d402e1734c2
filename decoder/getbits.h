// Buffered bit reader over the layer record selected by d.ld, with the
// system-stream demultiplexer feeding it video payload.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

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

// System streams: moves the reader past the video bytes it would take next
// from its block and packet (through the packet headers first where one
// ends), pointing *bytes at them, and returns how many. Returns 0 once the
// file has ended inside the packet: the bytes would then depend on how the
// bit reader takes them.
long Take_Video_Bytes(Decoder &d, const uint8_t **bytes);

// Reads the next 2048-byte block of ld.infile into ld.read_buffer (short
// reads are retried; a read error counts as end of file). A short last block
// is completed with zero bytes to a multiple of 4 and then sequence_end_codes.
// Bytes kept of the stream's start (ld.kept) come before the file's.
// Sets ld.data_end and returns the number of bytes that came from the file.
int Load_Block(layer_state &ld);

// With ld.memory set, Load_Block takes the next block from memory instead
// (the end completed as for a file), and this is the bit position of the
// reader within those bytes.
long Memory_Bit_Position(const layer_state &ld);

// Slice data end at the first start code after the slice's own: from the
// reader's position (just after a slice start code of the base layer) on,
// looks for it, in the bytes at hand and then in each block loaded.
void Start_Code_Search(Decoder &d);

// Whether the base layer's reader has consumed bits of the start code that
// ends the current slice's data (what a damaged slice can do: its codes may
// run on through the zeros of the prefix).
inline bool Crossed_Start_Code(const Decoder &d) {
  const layer_state &b = d.base;
  return 8 * (b.block_base + b.read_ptr) - b.bit_count > b.code_limit;
}

// Takes the base layer's reader back to that start code, where it can;
// sets base.crossed.
void Resume_At_Start_Code(Decoder &d);

// A message of the decoding (text complete with its line feed) to `stream`,
// or held in d.held_messages at the position of the base layer's reader.
void Message(const Decoder &d, std::FILE *stream, std::string_view text);

// Appends whole bytes to bit_word until more than 24 bits are valid, from
// incnt valid bits, on every path (packet ends, buffer ends): the refill
// for whatever Flush_Word cannot take from the buffer in one word.
void Refill_Bit_Word(Decoder &d, int incnt);

// ---- the per-field hot path, inline ----

// A zero-width field reads as 0 (a shift by 32 would be undefined).
inline unsigned int Show_Bits(Decoder &d, int n) { return n > 0 ? d.ld->bit_word >> (32 - n) : 0u; }

// Bytes may be taken four at a time while read_ptr is below this: four bytes
// then lie ahead in the buffer, and in the packet of a system stream.
inline long Word_Refill_Limit(const Decoder &d, const layer_state &ld) {
  long limit = 2048 - 4;
  if (d.System_Stream_Flag && ld.packet_end - 4 < limit) limit = ld.packet_end - 4;
  return limit;
}

// The flush step of every bit reader, over state held in the layer record
// or, in a hot loop, in locals: drops n of the count valid bits of word, and
// when word_ahead() says four bytes lie ahead, takes the four bytes at
// buffer + ptr as one word, as many whole bytes of them as fit. Whole bytes
// are counted; the bits of a partly taken byte below count are the stream's
// own, so a later refill ORs the same bits in again. The bytes are taken on
// every flush, without testing whether they are needed (a branch on the code
// lengths that no predictor learns): with more than 24 bits left no whole
// byte is taken, and what is ORed in are the stream's own bits. Returns
// false, leaving the valid bits in incnt, when the caller must complete the
// refill with Refill_Bit_Word.
template <class WordAhead>
inline bool Flush_Word(uint32_t &word, int &count, long &ptr, const uint8_t *buffer,
                       WordAhead word_ahead, int n, int &incnt) {
  word <<= n;
  incnt = count - n;
  if (incnt >= 0 && word_ahead()) {
    uint32_t v;
    std::memcpy(&v, buffer + ptr, 4);
    const int k = (32 - incnt) >> 3;
    word |= uint32_t(uint64_t(__builtin_bswap32(v)) >> incnt);  // incnt may be 32
    ptr += k;
    count = incnt + 8 * k;
    return true;
  }
  if (incnt > 24) {
    count = incnt;
    return true;
  }
  return false;
}

inline void Flush_Buffer(Decoder &d, int n) {
  layer_state *ld = d.ld;
  // read_ptr < Word_Refill_Limit, tested without computing the limit: an
  // elementary stream needs no look at packet_end.
  auto word_ahead = [&] {
    return ld->read_ptr < 2048 - 4 && (!d.System_Stream_Flag || ld->read_ptr < ld->packet_end - 4);
  };
  int incnt;
  if (!Flush_Word(ld->bit_word, ld->bit_count, ld->read_ptr, ld->read_buffer, word_ahead, n, incnt))
    Refill_Bit_Word(d, incnt);
}

inline unsigned int Get_Bits(Decoder &d, int n) {
  unsigned int val = Show_Bits(d, n);
  Flush_Buffer(d, n);
  return val;
}

inline unsigned int Get_Bits1(Decoder &d) { return Get_Bits(d, 1); }

}  // namespace quell::dec
