#include "encoder/analyse.h"

namespace quell::enc {

PictureFCodes analyse_picture(Encoder &e, const MotionPlanes &planes, const SearchRanges &range,
                              macroblock_info *mbi, int secondfield, int ipflag) {
  motion_estimation(e, planes, range, mbi, secondfield, ipflag);
  return {e.pic.forw_hor_f_code, e.pic.forw_vert_f_code, e.pic.back_hor_f_code,
          e.pic.back_vert_f_code};
}

}  // namespace quell::enc
