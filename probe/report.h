// The line-oriented text quellprobe prints; docs/quellprobe.1 describes it.
#pragma once

#include <string>

#include "probe/stream.h"
#include "probe/vbv.h"

namespace quell::probe {

// Sequence, GOP and picture lines in stream order, then one "end" line.
std::string format_dump(const StreamInfo &stream);

// One "vbv" line, one line per picture with its violations after it, and
// the summary line.
std::string format_vbv(const StreamInfo &stream, const VbvParams &params, const VbvResult &result);

// The whole program: returns its exit status (0 complies or dumped, 1 VBV
// violations, 2 bad options or unreadable input).
int probe_main(int argc, char **argv);

}  // namespace quell::probe
