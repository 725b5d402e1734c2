// The parameter file and the two quantiser-matrix files.
#pragma once

#include <cstdint>
#include <string>

#include "encoder/global.h"

namespace quell::enc {

// Reads the parameter file line by line, checks it (range_checks,
// profile_and_level_checks), derives frame_rate and tc0, forces settings the
// stream type cannot carry and limits the search ranges. Warnings go to
// stderr; every failure throws FatalError through error().
void readparmfile(Encoder &e, const std::string &fname);

// Sets intra_q / inter_q and load_iquant / load_niquant from e.iqname and
// e.niqname ("-" selects the default matrix).
void read_quant_matrices(Encoder &e);

// Pictures per second for frame_rate_code 1 .. 8.
inline constexpr double ratetab[8] = {24000.0 / 1001.0, 24.0, 25.0, 30000.0 / 1001.0, 30.0, 50.0,
                                      60000.0 / 1001.0, 60.0};

// Default intra matrix of ISO/IEC 11172-2 and 13818-2, raster order.
inline constexpr uint8_t default_intra_quantizer_matrix[64] = {8,  16, 19, 22, 26, 27, 29, 34,  //
                                                               16, 16, 22, 24, 27, 29, 34, 37,  //
                                                               19, 22, 26, 27, 29, 34, 34, 38,  //
                                                               22, 22, 26, 27, 29, 34, 37, 40,  //
                                                               22, 26, 27, 29, 32, 35, 40, 48,  //
                                                               26, 27, 29, 32, 35, 40, 48, 58,  //
                                                               26, 27, 29, 34, 38, 46, 56, 69,  //
                                                               27, 29, 35, 38, 46, 56, 69, 83};

}  // namespace quell::enc
