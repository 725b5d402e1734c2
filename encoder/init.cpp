#include "encoder/init.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "common/cpu.h"
#include "encoder/putseq.h"
#include "encoder/readparm.h"
#include "encoder/ready4m.h"

namespace quell::enc {

namespace {

// Planes are zeroed on allocation (a deliberate choice): a short or missing
// source file then leaves defined samples, and every run gives the same
// stream.
uint8_t *new_plane(Stores &st, size_t size) {
  st.store_memory.push_back(std::make_unique<uint8_t[]>(size));
  return st.store_memory.back().get();
}

void allocate_stores(Stores &st, const Geometry &g) {
  st.store_memory.clear();
  FrameStore *frames[7] = {&st.newrefframe, &st.oldrefframe, &st.auxframe, &st.neworgframe,
                           &st.oldorgframe, &st.auxorgframe, &st.predframe};
  for (int cc = 0; cc < 3; cc++) {
    const size_t size = cc == 0 ? static_cast<size_t>(g.width) * g.height
                                : static_cast<size_t>(g.chrom_width) * g.chrom_height;
    for (FrameStore *fs : frames) (*fs)[cc] = new_plane(st, size);
  }
  const size_t mbs = static_cast<size_t>(g.mb_width) * g.mb_height2;
  st.mbinfo.assign(mbs, macroblock_info{});
  st.blocks_storage = std::vector<Block>(mbs * g.block_count);
  st.blocks = st.blocks_storage.data();
}

void close_stream(std::FILE *&f) {
  if (f && f != stdout) std::fclose(f);
  f = nullptr;
}

}  // namespace

std::string write_failure(const std::string &outname) {
  const int err = errno;
  return "Couldn't write output file " + outname +
         (err ? std::string(": ") + std::strerror(err) : "");
}

void check_stream_written(const Encoder &e) {
  if (std::ferror(e.io.outfile)) error(write_failure(e.io.outname));
}

Geometry make_geometry(const Params &p) {
  Geometry g;
  g.mb_width = (p.horizontal_size + 15) / 16;
  // An interlaced frame always has an even number of macroblock rows.
  g.mb_height = p.prog_seq ? (p.vertical_size + 15) / 16 : 2 * ((p.vertical_size + 31) / 32);
  g.mb_height2 = p.fieldpic ? g.mb_height / 2 : g.mb_height;
  g.width = 16 * g.mb_width;
  g.height = 16 * g.mb_height;
  g.chrom_width = chroma_width(g.width, p.chroma_format);
  g.chrom_height = chroma_height(g.height, p.chroma_format);
  const int rows_apart = p.fieldpic ? 2 : 1;
  g.height2 = g.height / rows_apart;
  g.width2 = rows_apart * g.width;
  g.chrom_width2 = rows_apart * g.chrom_width;
  g.block_count = chroma_block_count(p.chroma_format);
  return g;
}

void init_encoder(Encoder &e) {
  e.bits.initbits(e.io.outfile);
  encoder_dsp_init(e.dsp, quell::cpu_flags());

  e.geom = make_geometry(e.param);

  try {
    allocate_stores(e.stores, e.geom);
  } catch (const std::bad_alloc &) {
    error("malloc failed\n");
  }
}

void run_encoder(Encoder &e, const std::string &parfile, const std::string &outname) {
  readparmfile(e.param, parfile);
  read_quant_matrices(e.param);
  // A YUV4MPEG2 source is opened and its header checked before the output
  // exists: a source that does not fit leaves no stream.
  if (e.param.inputtype == 3) e.y4m = std::make_shared<Y4mSource>(e.param, e.param.tplorg);

  // A stream named "-" goes to the standard output, for a pipe; nothing
  // else may go there then, and a terminal is no place for it.
  const bool to_stdout = outname == "-";
  const bool stat_to_stdout = !e.param.statname.empty() && e.param.statname[0] == '-';
  if (to_stdout && stat_to_stdout)
    error(
        "the statistics report (statistics file -) and the stream (-) cannot both go to the "
        "standard output");
  if (to_stdout && isatty(STDOUT_FILENO))
    error(
        "the stream would go to a terminal: give a file name, or send the standard output to a "
        "file or pipe");
  e.io.outname = outname;

  try {
    e.io.outfile = to_stdout ? stdout : std::fopen(outname.c_str(), "wb");
    if (!e.io.outfile) error("Couldn't create output file " + outname);
    init_encoder(e);

    if (stat_to_stdout) {
      e.io.statfile = stdout;
      if (isatty(STDOUT_FILENO)) e.io.progress.stop();  // the report would run through it
    } else {
      e.io.statfile = std::fopen(e.param.statname.c_str(), "w");
      if (!e.io.statfile) error("Couldn't create statistics output file " + e.param.statname);
    }

    putseq(e);
  } catch (...) {
    // A stream cut short by an error is not a stream: it goes, so that it
    // cannot pass for a result (on the standard output the failing status
    // says so). The statistics and reconstructions written so far stay for
    // the diagnosis.
    if (e.io.outfile) {
      if (to_stdout) std::fflush(stdout);
      close_stream(e.io.outfile);
      if (!to_stdout) std::remove(outname.c_str());
    }
    close_stream(e.io.statfile);
    throw;
  }

  // A full disk must not pass for a complete run.
  const bool out_ok = !std::ferror(e.io.outfile);
  const bool out_closed = std::fclose(e.io.outfile) == 0;
  e.io.outfile = nullptr;
  if (!out_ok || !out_closed) error(write_failure(outname));
  const bool stat_ok = !std::ferror(e.io.statfile);
  const bool stat_closed = std::fclose(e.io.statfile) == 0;
  e.io.statfile = nullptr;
  if (!stat_ok || !stat_closed)
    error(e.param.statname[0] == '-'
              ? std::string("Couldn't write statistics to the standard output")
              : "Couldn't write statistics output file " + e.param.statname);
  // A source that ended early gave a complete stream of the frames it
  // held, as their count would have; the run still fails, so that no
  // script takes it for the whole sequence.
  if (e.y4m && !e.y4m->shortfall().empty()) error(e.y4m->shortfall());
}

}  // namespace quell::enc
