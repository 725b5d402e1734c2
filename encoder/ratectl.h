// Rate control and VBV model state (filled in by the rate-control stage).
#pragma once

namespace quell::enc {

struct Encoder;

struct RateControl {
};

}  // namespace quell::enc
