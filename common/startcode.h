// The start codes of the video stream (0x000001 followed by one byte), as the
// 32-bit values the encoder writes and the decoder and quellprobe look for.
#pragma once

namespace quell {

enum : unsigned {
  PICTURE_START_CODE = 0x100,
  SLICE_START_CODE_MIN = 0x101,
  SLICE_START_CODE_MAX = 0x1AF,
  USER_DATA_START_CODE = 0x1B2,
  SEQUENCE_HEADER_CODE = 0x1B3,
  EXTENSION_START_CODE = 0x1B5,
  SEQUENCE_END_CODE = 0x1B7,
  GROUP_START_CODE = 0x1B8,
};

inline bool is_slice_start_code(unsigned code) {
  return code >= SLICE_START_CODE_MIN && code <= SLICE_START_CODE_MAX;
}

}  // namespace quell
