// Encoder start-up: kernel tables, geometry, frame stores, work areas; and
// the whole run from parameter file to closed output streams.
#pragma once

#include <string>

#include "encoder/global.h"

namespace quell::enc {

// Resets the bit writer onto the output stream, fills the kernel tables,
// derives the geometry and allocates the seven frame stores, mbinfo and
// blocks (all zeroed). Needs the parameters already read.
void init_encoder(Encoder &e);

// The whole program after the argument check: read and check the parameters
// and matrices, create the output file, init_encoder, open the statistics
// stream ("-..." is stdout), putseq, close both streams. Throws FatalError.
void run_encoder(Encoder &e, const std::string &parfile, const std::string &outname);

}  // namespace quell::enc
