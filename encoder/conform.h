// Refuses parameter sets that cannot be coded into a valid stream.
#pragma once

#include "encoder/global.h"

namespace quell::enc {

// Every parameter against the range the bitstream syntax can carry (and the
// tighter MPEG-1 ranges). The first failing check throws through error().
void range_checks(const Params &p);

// MPEG-2 only: the limits of the declared profile and level. A reserved
// profile (escape bit set) only warns on stderr and skips the checks.
void profile_and_level_checks(const Params &p);

}  // namespace quell::enc
