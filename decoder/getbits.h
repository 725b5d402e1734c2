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

}  // namespace quell::dec
