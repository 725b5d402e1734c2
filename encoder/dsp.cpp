/*
 * Hands the same processor flags to each kernel table's own initialiser.
 */
#include "encoder/dsp.h"

namespace quell::enc {

// Members are constructed first, so the DCT basis is already computed here.
EncoderDsp::EncoderDsp() { encoder_dsp_init(*this, 0); }

void encoder_dsp_init(EncoderDsp &dsp, unsigned cpu_flags) {
  motion_dsp_init(dsp.motion, cpu_flags);
  fdct_dsp_init(dsp.fdct, cpu_flags);
  quant_dsp_init(dsp.quant, cpu_flags);
  idct_dsp_init(dsp.idct, cpu_flags);
  mc_dsp_init(dsp.mc, cpu_flags);
  recon_dsp_init(dsp.recon, cpu_flags);
}

}  // namespace quell::enc
