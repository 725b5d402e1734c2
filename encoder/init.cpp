#include "encoder/init.h"

#include <cstdio>
#include <new>

#include "common/cpu.h"
#include "common/idct.h"
#include "encoder/fdctref.h"
#include "encoder/putseq.h"
#include "encoder/readparm.h"

namespace quell::enc {

namespace {

constexpr int block_count_tab[3] = {6, 8, 12};

// Planes are zeroed on allocation (a deliberate choice): a short or missing
// source file then leaves defined samples, and every run gives the same
// stream.
uint8_t *new_plane(Encoder &e, size_t size) {
  e.store_memory.push_back(std::make_unique<uint8_t[]>(size));
  return e.store_memory.back().get();
}

void close_stream(std::FILE *&f) {
  if (f && f != stdout) std::fclose(f);
  f = nullptr;
}

}  // namespace

void init_encoder(Encoder &e) {
  e.bits.initbits(e.outfile);
  init_fdct();
  encoder_dsp_init(e.dsp, quell::cpu_flags());
  quell::Initialize_Fast_IDCT();

  e.mb_width = (e.horizontal_size + 15) / 16;
  // An interlaced frame always has an even number of macroblock rows.
  e.mb_height = e.prog_seq ? (e.vertical_size + 15) / 16 : 2 * ((e.vertical_size + 31) / 32);
  e.mb_height2 = e.fieldpic ? e.mb_height / 2 : e.mb_height;
  e.width = 16 * e.mb_width;
  e.height = 16 * e.mb_height;
  e.chrom_width = e.chroma_format == CHROMA444 ? e.width : e.width / 2;
  e.chrom_height = e.chroma_format == CHROMA420 ? e.height / 2 : e.height;
  if (e.fieldpic) {
    e.height2 = e.height / 2;
    e.width2 = 2 * e.width;
    e.chrom_width2 = 2 * e.chrom_width;
  } else {
    e.height2 = e.height;
    e.width2 = e.width;
    e.chrom_width2 = e.chrom_width;
  }
  e.block_count = block_count_tab[e.chroma_format - 1];

  for (int i = 0; i < 1024; i++) {
    const int v = i - 384;
    e.clp_table[i] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
  }
  e.clp = e.clp_table + 384;

  try {
    e.store_memory.clear();
    FrameStore *stores[7] = {&e.newrefframe, &e.oldrefframe, &e.auxframe, &e.neworgframe,
                             &e.oldorgframe, &e.auxorgframe, &e.predframe};
    for (int cc = 0; cc < 3; cc++) {
      const size_t size = cc == 0 ? static_cast<size_t>(e.width) * e.height
                                  : static_cast<size_t>(e.chrom_width) * e.chrom_height;
      for (FrameStore *fs : stores) (*fs)[cc] = new_plane(e, size);
    }
    const size_t mbs = static_cast<size_t>(e.mb_width) * e.mb_height2;
    e.mbinfo.assign(mbs, macroblock_info{});
    e.blocks_storage = std::vector<Block>(mbs * e.block_count);
    e.blocks = e.blocks_storage.data();
  } catch (const std::bad_alloc &) {
    error("malloc failed\n");
  }
}

void run_encoder(Encoder &e, const std::string &parfile, const std::string &outname) {
  readparmfile(e, parfile);
  read_quant_matrices(e);

  try {
    e.outfile = std::fopen(outname.c_str(), "wb");
    if (!e.outfile) error("Couldn't create output file " + outname);
    init_encoder(e);

    if (!e.statname.empty() && e.statname[0] == '-') {
      e.statfile = stdout;
    } else {
      e.statfile = std::fopen(e.statname.c_str(), "w");
      if (!e.statfile) error("Couldn't create statistics output file " + e.statname);
    }

    putseq(e);
  } catch (...) {
    // Hand over what was written so far, as process exit would.
    close_stream(e.outfile);
    close_stream(e.statfile);
    throw;
  }

  // A full disk must not pass for a complete run.
  const bool out_ok = !std::ferror(e.outfile);
  const bool out_closed = std::fclose(e.outfile) == 0;
  e.outfile = nullptr;
  if (!out_ok || !out_closed) error("Couldn't write output file " + outname);
  const bool stat_ok = !std::ferror(e.statfile);
  const bool stat_closed = std::fclose(e.statfile) == 0;
  e.statfile = nullptr;
  if (!stat_ok || !stat_closed)
    error(e.statname[0] == '-' ? std::string("Couldn't write statistics to the standard output")
                               : "Couldn't write statistics output file " + e.statname);
}

}  // namespace quell::enc
