// Picture substitution state kept for the whole run: what the last pictures
// were, so that each substitution knows which reference to replace and which
// picture number holds it, and the parsed substitution name pattern.
#pragma once

#include <memory>
#include <string>

#include "common/pattern.h"

namespace quell::dec {

struct SubsState {
  int previous_temporal_reference = 0;         // last frame picture or first field
  int previous_anchor_temporal_reference = 0;  // last I/P frame picture or second field
  int previous_picture_coding_type = 0;
  int bgate = 0;  // the last picture was a B picture
  // True_Framenum of the last I/P frame picture or second field; -1 before
  // the first, so that the first frame counts as directly following it.
  int previous_anchor_framenum = -1;

  std::string pattern_text;  // the text `pattern` was built from
  std::unique_ptr<quell::NamePattern> pattern;
};

}  // namespace quell::dec
