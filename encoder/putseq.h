// The sequence coding loop: headers, every picture in coding order, end code.
#pragma once

#include "encoder/global.h"

namespace quell::enc {

void putseq(Encoder &e);

}  // namespace quell::enc
