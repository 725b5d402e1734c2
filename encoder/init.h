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

// "Couldn't write output file NAME: reason", the reason from errno.
std::string write_failure(const std::string &outname);

// Ends the run when a write of the coded stream has failed (a full disk, a
// pipe whose reader has gone), rather than coding on into nothing.
void check_stream_written(const Encoder &e);

// The whole program after the argument check: read and check the parameters
// and matrices, create the output file ("-" is stdout), init_encoder, open
// the statistics stream ("-..." is stdout), putseq, close both streams.
// Throws FatalError.
void run_encoder(Encoder &e, const std::string &parfile, const std::string &outname);

}  // namespace quell::enc
