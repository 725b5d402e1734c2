// The parameter file and the two quantiser-matrix files.
#pragma once

#include <cstdint>
#include <string>

#include "common/tables.h"
#include "encoder/global.h"

namespace quell::enc {

// Reads the parameter file line by line, checks it (every number as its
// field needs it, every needed line present, N and M, range_checks,
// profile_and_level_checks), derives frame_rate and tc0, forces settings the
// stream type cannot carry and limits the search ranges. Warnings go to
// stderr unless p.quiet; every failure throws FatalError through error(),
// a fault in a line naming the file, the line, its field and its text.
void readparmfile(Params &p, const std::string &fname);

// Sets intra_q / inter_q and load_iquant / load_niquant from iqname and
// niqname ("-" selects the default matrix).
void read_quant_matrices(Params &p);

}  // namespace quell::enc
