// The kernel tables of the encoder. A new table holds the C kernels, so no
// entry is ever unset; init_encoder refills it once from the processor's
// features (QUELL_CPUMASK applied), and the stages call through it.
#pragma once

#include "common/idct.h"
#include "common/mc.h"
#include "common/recon.h"
#include "encoder/dist.h"
#include "encoder/fdctref.h"
#include "encoder/quant_dsp.h"

namespace quell::enc {

struct EncoderDsp {
  MotionDsp motion;
  FdctDsp fdct;
  QuantDsp quant;
  IdctDsp idct;
  McDsp mc;
  ReconDsp recon;

  EncoderDsp();
};

// Fills every table for the given flags (0: C kernels only).
void encoder_dsp_init(EncoderDsp &dsp, unsigned cpu_flags);

}  // namespace quell::enc
