// Demultiplexer for MPEG-1 system streams and MPEG-2 PES streams: walks pack
// and packet headers and hands only the payload of video stream 0 to the bit
// reader. Skipping only moves read_ptr; the byte reader catches up later.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/fatal.h"
#include "common/strprintf.h"
#include "decoder/getbits.h"

namespace quell::dec {

namespace {

constexpr long kBufferSize = 2048;

// Next raw byte, or -1 once the file has no more bytes: either a refill
// delivered nothing or the position lies past the end of a short last block.
int Next_Byte(layer_state *ld) {
  while (ld->read_ptr >= kBufferSize) {
    if (ld->data_end < kBufferSize) return -1;  // the file ended earlier
    int n = Load_Block(*ld);
    ld->read_ptr -= kBufferSize;
    ld->packet_end -= kBufferSize;
    if (n == 0) return -1;
  }
  if (ld->read_ptr >= ld->data_end) return -1;
  return ld->read_buffer[ld->read_ptr++];
}

// The end of the stream reads as an endless run of sequence_end_codes, as if
// the system end code had been met.
void End_Of_Stream(layer_state *ld) {
  static constexpr uint8_t kEnd[4] = {0x00, 0x00, 0x01, 0xB7};
  for (long i = 0; i < kBufferSize; i += 4) std::memcpy(ld->read_buffer + i, kEnd, 4);
  ld->read_ptr = 0;
  ld->packet_end = kBufferSize;
  ld->data_end = kBufferSize;
}

// Thrown inside Next_Packet when the file ends in the middle of the system
// layer; never leaves this file.
struct StreamEnded {};

int Byte(layer_state *ld) {
  int c = Next_Byte(ld);
  if (c < 0) throw StreamEnded{};
  return c;
}

unsigned Word(layer_state *ld) {
  unsigned hi = static_cast<unsigned>(Byte(ld));
  return (hi << 8) | static_cast<unsigned>(Byte(ld));
}

void Next_Packet_Or_Throw(Decoder &d) {
  layer_state *ld = d.ld;
  for (;;) {
    // Byte-wise search for a start code prefix.
    uint32_t code = Word(ld);
    code = (code << 16) | Word(ld);
    while ((code & 0xffffff00u) != 0x00000100u)
      code = (code << 8) | static_cast<uint32_t>(Byte(ld));

    if (code == 0x000001BA) {  // pack header: the byte search resyncs after it
      ld->read_ptr += 8;
      continue;
    }
    if (code == 0x000001E0) {  // video stream 0
      long length = static_cast<long>(Word(ld));
      ld->packet_end = ld->read_ptr + length;
      int b = Byte(ld);
      if ((b >> 6) == 0x02) {  // MPEG-2 PES header
        ld->read_ptr++;        // second flag byte
        int header_length = Byte(ld);
        ld->read_ptr += header_length;
        if (!Pictures_To_Stdout(d.opt)) Message(d, stdout, "MPEG-2 PES packet\n");
        return;
      }
      while (b == 0xFF) b = Byte(ld);  // stuffing
      if (b >= 0x40 && b < 0x80) {     // STD buffer scale and size
        ld->read_ptr++;
        b = Byte(ld);
      }
      if (b >= 0x30 && b < 0x40) {  // PTS and DTS
        ld->read_ptr += 9;
        return;
      }
      if (b >= 0x20 && b < 0x30) {  // PTS
        ld->read_ptr += 4;
        return;
      }
      if (b == 0x0F) return;
      Error("Error in packet header\n");
    }
    if (code == 0x000001B9) {  // end code
      End_Of_Stream(ld);
      return;
    }
    if (code > 0x000001BA) {  // system header and every other stream
      long length = static_cast<long>(Word(ld));
      ld->read_ptr += length;
      continue;
    }
    Error(strprintf("Unexpected startcode %08x in system layer\n", code));
  }
}

}  // namespace

int Get_Byte(Decoder &d) {
  int c = Next_Byte(d.ld);
  if (c >= 0) return c;
  End_Of_Stream(d.ld);
  return d.ld->read_buffer[d.ld->read_ptr++];
}

int Get_Word(Decoder &d) {
  int hi = Get_Byte(d);
  return (hi << 8) | Get_Byte(d);
}

unsigned int Get_Long(Decoder &d) {
  unsigned hi = static_cast<unsigned>(Get_Word(d));
  return (hi << 16) | static_cast<unsigned>(Get_Word(d));
}

void Next_Packet(Decoder &d) {
  try {
    Next_Packet_Or_Throw(d);
  } catch (const StreamEnded &) {
    End_Of_Stream(d.ld);
  }
}

long Take_Video_Bytes(Decoder &d, const uint8_t **bytes) {
  layer_state *ld = d.ld;
  while (ld->read_ptr >= ld->packet_end) Next_Packet(d);
  while (ld->read_ptr >= kBufferSize) {
    if (ld->data_end < kBufferSize) return 0;
    Load_Block(*ld);
    ld->read_ptr -= kBufferSize;
    ld->packet_end -= kBufferSize;
  }
  const long end = std::min({kBufferSize, ld->packet_end, ld->data_end});
  if (ld->read_ptr >= end) return 0;
  *bytes = ld->read_buffer + ld->read_ptr;
  const long n = end - ld->read_ptr;
  ld->read_ptr = end;
  return n;
}

}  // namespace quell::dec
