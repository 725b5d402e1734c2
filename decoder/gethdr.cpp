// Everything above the slice layer: sequence, GOP and picture headers, the
// MPEG-2 extensions, user data (skipped), and the slice header itself.
#include "decoder/gethdr.h"

#include <cstdio>

#include "common/fatal.h"
#include "common/startcode.h"
#include "decoder/getbits.h"
#include "decoder/getblk.h"

namespace quell::dec {

namespace {

// Matrices travel in zig-zag order: the i-th value sent belongs at raster
// position scan[0][i].
const unsigned char *const kZigZag = scan[0];

// Each call consumes its bits, so the order of the statements below is the order of the fields in
// the stream. The widest read here is 22 bits, which cannot turn the int negative.
int Bits(Decoder &d, int n) { return static_cast<int>(Get_Bits(d, n)); }

// The sizes, bit rate and buffer size read here are complete for MPEG-1 but only the low parts for
// MPEG-2, where sequence_extension() adds the high bits.
void sequence_header(Decoder &d) {
  layer_state *ld = d.ld;
  d.seq.horizontal_size = Bits(d, 12);
  d.seq.vertical_size = Bits(d, 12);
  d.seq.aspect_ratio_information = Bits(d, 4);
  d.seq.frame_rate_code = Bits(d, 4);
  d.seq.bit_rate_value = Bits(d, 18);
  marker_bit(d, "sequence_header()");
  d.seq.vbv_buffer_size = Bits(d, 10);
  d.seq.constrained_parameters_flag = Bits(d, 1);

  // The assignment stores the flag and tests it. Sent values go through kZigZag, so the third one
  // (i = 2) lands at raster index 8, while the default table is already in raster order and is
  // copied index for index.
  if ((ld->load_intra_quantizer_matrix = Bits(d, 1))) {
    for (int i = 0; i < 64; i++) ld->intra_quantizer_matrix[kZigZag[i]] = Bits(d, 8);
  } else {
    for (int i = 0; i < 64; i++) ld->intra_quantizer_matrix[i] = default_intra_quantizer_matrix[i];
  }
  if ((ld->load_non_intra_quantizer_matrix = Bits(d, 1))) {
    for (int i = 0; i < 64; i++) ld->non_intra_quantizer_matrix[kZigZag[i]] = Bits(d, 8);
  } else {
    for (int i = 0; i < 64; i++) ld->non_intra_quantizer_matrix[i] = 16;
  }
  // Every sequence header resets the chroma matrices too.
  for (int i = 0; i < 64; i++) {
    ld->chroma_intra_quantizer_matrix[i] = ld->intra_quantizer_matrix[i];
    ld->chroma_non_intra_quantizer_matrix[i] = ld->non_intra_quantizer_matrix[i];
  }
  // This has to stay last: the extensions widen the sizes read above, and a
  // quant_matrix_extension() may replace matrices that the resets would otherwise overwrite.
  extension_and_user_data(d);
}

// A new group restarts temporal_reference: move the numbering past every
// frame number used so far.
void Restart_Frame_Numbering(FrameNumbering &n) {
  // With 11 as the highest number so far the base becomes 12, so temporal_reference 0 of the new
  // group is frame 12.
  n.Temporal_Reference_Base = n.True_Framenum_max + 1;
  // Lets the next reference picture carry a smaller temporal_reference than the last one without
  // that being taken for a wrap.
  n.Temporal_Reference_GOP_Reset = 1;
  // The new base already lies above any frame numbered after a wrap, so a
  // wrap still pending from the last group must not add 1024 again.
  n.temporal_reference_wrap = 0;
}

void group_of_pictures_header(Decoder &d) {
  // Only the base layer numbers frames; a second bitstream's group header must not move the base
  // again.
  if (d.ld == &d.base) Restart_Frame_Numbering(d.numbering);
  d.gop.drop_flag = Bits(d, 1);
  d.gop.hour = Bits(d, 5);
  d.gop.minute = Bits(d, 6);
  marker_bit(d, "group_of_pictures_header()");
  d.gop.sec = Bits(d, 6);
  d.gop.frame = Bits(d, 6);
  d.gop.closed_gop = Bits(d, 1);
  d.gop.broken_link = Bits(d, 1);
  extension_and_user_data(d);
}

// Frame numbers that keep counting where the 10-bit temporal_reference wraps.
void Update_Temporal_Reference_Tracking_Data(FrameNumbering &n, const PictureHeader &pic) {
  // Example with base 0 and a last reference at 1020: a P picture with t = 1 sets the wrap and
  // becomes 1025. A B picture with t = 1022 is still 1022, and one with t = 0 is 1024. The next P
  // picture with t = 4 moves the base to 1024 and becomes 1028.
  const int t = pic.temporal_reference;
  // B pictures are left out because they are shown before the reference decoded ahead of them, so
  // their smaller t is no wrap. An equal t, as in the second field of a frame, must not settle a
  // pending wrap early.
  if (pic.picture_coding_type != B_TYPE && t != n.temporal_reference_old) {
    // The base moves one reference picture late, since B pictures in between may still belong
    // before the wrap.
    if (n.temporal_reference_wrap) {
      n.Temporal_Reference_Base += 1024;
      n.temporal_reference_wrap = 0;
    }
    if (t < n.temporal_reference_old && !n.Temporal_Reference_GOP_Reset)
      n.temporal_reference_wrap = 1;
    n.temporal_reference_old = t;
    n.Temporal_Reference_GOP_Reset = 0;
  }
  n.True_Framenum = n.Temporal_Reference_Base + t;
  // While a wrap is pending, only values up to the wrapped reference lie after it; larger ones are
  // from before.
  if (n.temporal_reference_wrap && t <= n.temporal_reference_old) n.True_Framenum += 1024;
  if (n.True_Framenum > n.True_Framenum_max) n.True_Framenum_max = n.True_Framenum;
}

void picture_header(Decoder &d) {
  // Cleared before the extensions are read, as picture_spatial_scalable_extension() sets it again
  // when present.
  d.ld->spatial_picture_flag = 0;
  d.pic.temporal_reference = Bits(d, 10);
  d.pic.picture_coding_type = Bits(d, 3);
  d.pic.vbv_delay = Bits(d, 16);
  if (d.pic.picture_coding_type == P_TYPE || d.pic.picture_coding_type == B_TYPE) {
    d.pic.full_pel_forward_vector = Bits(d, 1);
    d.pic.forward_f_code = Bits(d, 3);
  }
  if (d.pic.picture_coding_type == B_TYPE) {
    d.pic.full_pel_backward_vector = Bits(d, 1);
    d.pic.backward_f_code = Bits(d, 3);
  }
  extra_bit_information(d);
  extension_and_user_data(d);
  // Both layers parse into the same d.pic, but a picture counts once, through its base header.
  if (d.ld == &d.base) Update_Temporal_Reference_Tracking_Data(d.numbering, d.pic);
}

void sequence_extension(Decoder &d) {
  layer_state *ld = d.ld;
  ld->mpeg2_flag = 1;
  ld->scalable_mode = SC_NONE;  // unless a sequence scalable extension follows
  d.seq.layer_id = 0;
  d.seq.profile_and_level_indication = Bits(d, 8);
  d.seq.progressive_sequence = Bits(d, 1);
  d.seq.chroma_format = Bits(d, 2);
  int horizontal_size_extension = Bits(d, 2);
  int vertical_size_extension = Bits(d, 2);
  int bit_rate_extension = Bits(d, 12);
  marker_bit(d, "sequence_extension");
  int vbv_buffer_size_extension = Bits(d, 8);
  d.seq.low_delay = Bits(d, 1);
  d.seq.frame_rate_extension_n = Bits(d, 2);
  d.seq.frame_rate_extension_d = Bits(d, 5);

  // The two extension bits go above the 12 already read: extension 1 with low bits 0 gives 4096.
  // The mask drops earlier high bits, whereas the two additions below rely on fields that hold
  // just the 18 and 10 bits from sequence_header().
  d.seq.horizontal_size = (horizontal_size_extension << 12) | (d.seq.horizontal_size & 0x0fff);
  d.seq.vertical_size = (vertical_size_extension << 12) | (d.seq.vertical_size & 0x0fff);
  d.seq.bit_rate_value += bit_rate_extension << 18;
  d.seq.vbv_buffer_size += vbv_buffer_size_extension << 10;
}

void sequence_display_extension(Decoder &d) {
  d.seq.video_format = Bits(d, 3);
  d.seq.color_description = Bits(d, 1);
  if (d.seq.color_description) {
    d.seq.color_primaries = Bits(d, 8);
    d.seq.transfer_characteristics = Bits(d, 8);
    d.seq.matrix_coefficients = Bits(d, 8);
  }
  d.seq.display_horizontal_size = Bits(d, 14);
  marker_bit(d, "sequence_display_extension");
  d.seq.display_vertical_size = Bits(d, 14);
}

// A clear flag leaves the matrix as it was, unlike in sequence_header(), which falls back to
// defaults. Loading a luminance matrix also overwrites its chrominance counterpart, so the
// chrominance loads must come after both.
void quant_matrix_extension(Decoder &d) {
  layer_state *ld = d.ld;
  if ((ld->load_intra_quantizer_matrix = Bits(d, 1))) {
    for (int i = 0; i < 64; i++) {
      int v = Bits(d, 8);
      ld->chroma_intra_quantizer_matrix[kZigZag[i]] = v;
      ld->intra_quantizer_matrix[kZigZag[i]] = v;
    }
  }
  if ((ld->load_non_intra_quantizer_matrix = Bits(d, 1))) {
    for (int i = 0; i < 64; i++) {
      int v = Bits(d, 8);
      ld->chroma_non_intra_quantizer_matrix[kZigZag[i]] = v;
      ld->non_intra_quantizer_matrix[kZigZag[i]] = v;
    }
  }
  if ((ld->load_chroma_intra_quantizer_matrix = Bits(d, 1))) {
    for (int i = 0; i < 64; i++) ld->chroma_intra_quantizer_matrix[kZigZag[i]] = Bits(d, 8);
  }
  if ((ld->load_chroma_non_intra_quantizer_matrix = Bits(d, 1))) {
    for (int i = 0; i < 64; i++) ld->chroma_non_intra_quantizer_matrix[kZigZag[i]] = Bits(d, 8);
  }
}

void sequence_scalable_extension(Decoder &d) {
  layer_state *ld = d.ld;
  // The two coded bits give 1 to 4; a coded 2 is stored as 3. This must follow
  // sequence_extension(), which sets the mode back to SC_NONE.
  ld->scalable_mode = Bits(d, 2) + 1;  // 0 is reserved for "none"
  d.seq.layer_id = Bits(d, 4);
  if (ld->scalable_mode == SC_SPAT) {
    d.seq.lower_layer_prediction_horizontal_size = Bits(d, 14);
    marker_bit(d, "sequence_scalable_extension()");
    d.seq.lower_layer_prediction_vertical_size = Bits(d, 14);
    d.seq.horizontal_subsampling_factor_m = Bits(d, 5);
    d.seq.horizontal_subsampling_factor_n = Bits(d, 5);
    d.seq.vertical_subsampling_factor_m = Bits(d, 5);
    d.seq.vertical_subsampling_factor_n = Bits(d, 5);
  }
  if (ld->scalable_mode == SC_TEMP) Error("temporal scalability not implemented\n");
}

// One offset pair is sent for each field or frame displayed, one to three in all. The count rests
// on flags from picture_coding_extension(), so that extension has to be read first.
void picture_display_extension(Decoder &d) {
  int number_of_frame_center_offsets;
  if (d.seq.progressive_sequence) {
    number_of_frame_center_offsets = d.pic.repeat_first_field ? (d.pic.top_field_first ? 3 : 2) : 1;
  } else if (d.pic.picture_structure != FRAME_PICTURE) {
    number_of_frame_center_offsets = 1;
  } else {
    number_of_frame_center_offsets = d.pic.repeat_first_field ? 3 : 2;
  }
  for (int i = 0; i < number_of_frame_center_offsets; i++) {
    d.pic.frame_center_horizontal_offset[i] = Bits(d, 16);
    marker_bit(d, "picture_display_extension, first marker bit");
    d.pic.frame_center_vertical_offset[i] = Bits(d, 16);
    marker_bit(d, "picture_display_extension, second marker bit");
  }
}

void picture_coding_extension(Decoder &d) {
  layer_state *ld = d.ld;
  // The first index is the direction (0 forward, 1 backward), the second the component (0
  // horizontal, 1 vertical).
  d.pic.f_code[0][0] = Bits(d, 4);
  d.pic.f_code[0][1] = Bits(d, 4);
  d.pic.f_code[1][0] = Bits(d, 4);
  d.pic.f_code[1][1] = Bits(d, 4);
  d.pic.intra_dc_precision = Bits(d, 2);
  d.pic.picture_structure = Bits(d, 2);
  d.pic.top_field_first = Bits(d, 1);
  d.pic.frame_pred_frame_dct = Bits(d, 1);
  d.pic.concealment_motion_vectors = Bits(d, 1);
  // This and alternate_scan are kept per layer, because each layer's blocks are scanned and
  // dequantised with its own settings.
  ld->q_scale_type = Bits(d, 1);
  d.pic.intra_vlc_format = Bits(d, 1);
  ld->alternate_scan = Bits(d, 1);
  d.pic.repeat_first_field = Bits(d, 1);
  d.pic.chroma_420_type = Bits(d, 1);
  d.pic.progressive_frame = Bits(d, 1);
  d.pic.composite_display_flag = Bits(d, 1);
  if (d.pic.composite_display_flag) {
    d.pic.v_axis = Bits(d, 1);
    d.pic.field_sequence = Bits(d, 3);
    d.pic.sub_carrier = Bits(d, 1);
    d.pic.burst_amplitude = Bits(d, 7);
    d.pic.sub_carrier_phase = Bits(d, 8);
  }
}

// 15-bit two's complement.
int Signed15(int v) { return v > 16383 ? v - 32768 : v; }

void picture_spatial_scalable_extension(Decoder &d) {
  // Makes Decode_Picture() form the spatial prediction, and keeps the picture off the slice
  // threads.
  d.ld->spatial_picture_flag = 1;
  d.pic.lower_layer_temporal_reference = Bits(d, 10);
  marker_bit(d, "picture_spatial_scalable_extension(), first marker bit");
  // 16383 stays as it is, 16384 becomes -16384 and 32767 becomes -1.
  d.pic.lower_layer_horizontal_offset = Signed15(Bits(d, 15));
  marker_bit(d, "picture_spatial_scalable_extension(), second marker bit");
  d.pic.lower_layer_vertical_offset = Signed15(Bits(d, 15));
  d.pic.spatial_temporal_weight_code_table_index = Bits(d, 2);
  d.pic.lower_layer_progressive_frame = Bits(d, 1);
  d.pic.lower_layer_deinterlaced_field_select = Bits(d, 1);
}

void copyright_extension(Decoder &d) {
  d.copyright.copyright_flag = Bits(d, 1);
  d.copyright.copyright_identifier = Bits(d, 8);
  d.copyright.original_or_copy = Bits(d, 1);
  Bits(d, 7);  // reserved
  marker_bit(d, "copyright_extension(), first marker bit");
  // The 64-bit number is sent as 20, 22 and 22 bits; the markers between them keep long zero runs
  // from imitating a start code.
  d.copyright.copyright_number_1 = Bits(d, 20);
  marker_bit(d, "copyright_extension(), second marker bit");
  d.copyright.copyright_number_2 = Bits(d, 22);
  marker_bit(d, "copyright_extension(), third marker bit");
  d.copyright.copyright_number_3 = Bits(d, 22);
}

}  // namespace

int Get_Hdr(Decoder &d) {
  for (;;) {
    next_start_code(d);
    // The code is consumed even if it turns out to be unexpected, so the next search starts behind
    // it and the loop moves on. Sequence and group headers are absorbed until a picture header or
    // the sequence end returns.
    unsigned code = Get_Bits32(d);
    switch (code) {
      case SEQUENCE_HEADER_CODE:
        sequence_header(d);
        break;
      case GROUP_START_CODE:
        group_of_pictures_header(d);
        break;
      case PICTURE_START_CODE:
        picture_header(d);
        return 1;
      case SEQUENCE_END_CODE:
        return 0;
      default:
        if (!d.opt.Quiet_Flag)
          std::fprintf(stderr, "Unexpected next_start_code %08x (ignored)\n", code);
        break;
    }
  }
}

void next_start_code(Decoder &d) {
  // Drops the rest of a partly read byte: 13 bits left means 5 are flushed, and none when already
  // aligned. The search below then steps by whole bytes.
  Flush_Buffer(d, d.ld->bit_count & 7);
  while (Show_Bits(d, 24) != 0x01) Flush_Buffer(d, 8);
}

void extension_and_user_data(Decoder &d) {
  next_start_code(d);
  for (;;) {
    // Only peeked at, so that a code which is neither extension nor user data stays unread for the
    // caller.
    unsigned code = Show_Bits(d, 32);
    if (code == EXTENSION_START_CODE) {
      Flush_Buffer32(d);
      int ext_ID = Bits(d, 4);
      switch (ext_ID) {
        case 1:
          sequence_extension(d);
          break;
        case 2:
          sequence_display_extension(d);
          break;
        case 3:
          quant_matrix_extension(d);
          break;
        case 4:
          copyright_extension(d);
          break;
        case 5:
          sequence_scalable_extension(d);
          break;
        case 7:
          picture_display_extension(d);
          break;
        case 8:
          picture_coding_extension(d);
          break;
        case 9:
          picture_spatial_scalable_extension(d);
          break;
        case 10:
          Error("temporal scalability not supported\n");
        default:
          if (!d.opt.Quiet_Flag)
            std::fprintf(stderr, "reserved extension start code ID %d\n", ext_ID);
          break;
      }
      // Also skips what an extension leaves unread, including the whole body of a reserved one.
      next_start_code(d);
    } else if (code == USER_DATA_START_CODE) {
      Flush_Buffer32(d);
      // User data cannot contain a start code prefix, so the search passes over all of it.
      next_start_code(d);
    } else {
      return;
    }
  }
}

int slice_header(Decoder &d) {
  layer_state *ld = d.ld;
  // The callers use the result as the high part of the row: extension 1 with start code value 5
  // gives (1 << 7) + 5 - 1 = 132.
  int slice_vertical_position_extension =
      (ld->mpeg2_flag && d.seq.vertical_size > 2800) ? Bits(d, 3) : 0;
  if (ld->scalable_mode == SC_DP) ld->priority_breakpoint = Bits(d, 7);
  int quantizer_scale_code = Bits(d, 5);
  // Code 10 gives 20 on the linear MPEG-2 scale but 10 in MPEG-1, whose dequantisation expects the
  // halved scale.
  ld->quantizer_scale = ld->mpeg2_flag
                            ? (ld->q_scale_type ? Non_Linear_quantizer_scale[quantizer_scale_code]
                                                : quantizer_scale_code << 1)
                            : quantizer_scale_code;
  // A 0 here is itself the bit that ends the extra information, so extra_bit_information() is
  // called only after a 1.
  if (Bits(d, 1)) {
    ld->intra_slice = Bits(d, 1);
    Bits(d, 1);  // slice_picture_id_enable
    Bits(d, 6);  // slice_picture_id
    extra_bit_information(d);
  } else {
    // Cleared explicitly, or the value of an earlier slice would persist.
    ld->intra_slice = 0;
  }
  return slice_vertical_position_extension;
}

// Each byte is announced by a 1 bit and a 0 ends the list, so two bytes take 19 bits and an empty
// list takes one.
int extra_bit_information(Decoder &d) {
  int Byte_Count = 0;
  while (Get_Bits1(d)) {
    Flush_Buffer(d, 8);
    Byte_Count++;
  }
  return Byte_Count;
}

// The bit must be consumed even though the header readers ignore its value, or every later field
// would shift by one. The text only names the place at the call.
int marker_bit(Decoder &d, const char *) { return static_cast<int>(Get_Bits(d, 1)); }

}  // namespace quell::dec
