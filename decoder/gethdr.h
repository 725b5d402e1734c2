// Start codes, sequence/GOP/picture headers, extensions and slice headers.
#pragma once

#include <cstdint>

#include "common/mquant.h"
#include "common/tables.h"
#include "decoder/global.h"

namespace quell::dec {

// quantiser_scale_code -> quantiser scale for q_scale_type 1.
inline constexpr const uint8_t *Non_Linear_quantizer_scale = non_linear_mquant_table;

// Reads headers up to and including the next picture header: 1 when a
// picture header was read, 0 at a sequence_end_code.
int Get_Hdr(Decoder &d);
// Byte-aligns, then skips bytes up to the next start code prefix (left unread).
void next_start_code(Decoder &d);
// Every extension and user data at the current position.
void extension_and_user_data(Decoder &d);
// Reads a slice header after its start code; returns the slice's vertical
// position extension (0 unless the picture is taller than 2800 lines).
int slice_header(Decoder &d);
// Skips extra_information bytes; returns how many there were.
int extra_bit_information(Decoder &d);
// Reads one marker bit and returns it (never verified).
int marker_bit(Decoder &d, const char *text);

}  // namespace quell::dec
