// Quality-mode analysis of one picture: motion search and the macroblock
// decisions (intra, forward / backward / interpolated, frame / field /
// dual-prime prediction), stored in mbinfo as motion_estimation does.
#pragma once

#include "encoder/global.h"
#include "encoder/motion.h"

namespace quell::enc {

struct PictureFCodes {
  int forw_hor = 15, forw_vert = 15, back_hor = 15, back_vert = 15;
};

// Fills every mbinfo record of the current picture (pict_struct, pict_type
// as motion_estimation does) using e.quality.mb_qscale for the multipliers.
// Returns the smallest f_codes that code the chosen vectors. The search
// ranges of the parameter file are not used: the analysis bounds its search
// by the level's f_codes and the motion of earlier pictures.
PictureFCodes analyse_picture(Encoder &e, const MotionPlanes &planes, const SearchRanges &range,
                              macroblock_info *mbi, int secondfield, int ipflag);

}  // namespace quell::enc
