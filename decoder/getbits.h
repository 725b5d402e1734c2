// Buffered bit reader over the layer record selected by d.ld, with the
// system-stream demultiplexer feeding it video payload.
#pragma once

#include "decoder/global.h"

namespace quell::dec {

void Initialize_Buffer(Decoder &d);
void Fill_Buffer(Decoder &d);
unsigned int Show_Bits(Decoder &d, int n);
unsigned int Get_Bits1(Decoder &d);
void Flush_Buffer(Decoder &d, int n);
unsigned int Get_Bits(Decoder &d, int n);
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

}  // namespace quell::dec
