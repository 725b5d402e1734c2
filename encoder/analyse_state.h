// What the quality mode's analysis keeps from one picture to the next.
#pragma once

namespace quell::enc {

struct AnalyseState {};

}  // namespace quell::enc
