// libFuzzer entry for quellpack's parameter file: the reader, its checks and
// the quantiser-matrix files, then, for a file that passes and describes
// small pictures, the encoding of up to two frames. Fatal errors are
// ordinary outcomes.
//
// Input: the parameter file, optionally followed by a NUL and the intra
// matrix file, a NUL and the non-intra matrix file, a NUL and one byte of
// settings (bit 0 --mode quality, bit 1 two threads, bit 2 a YUV4MPEG2
// source cut short inside its last frame). A matrix name other than "-" in
// the parameter file reads the matching part.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/chroma.h"
#include "common/fatal.h"
#include "encoder/global.h"
#include "encoder/init.h"
#include "encoder/putseq.h"
#include "encoder/readparm.h"
#include "encoder/ready4m.h"
#include "tests/fuzz/fuzz_util.h"

namespace {

using quell::fuzz::MemoryFile;
using quell::fuzz::scratch_dir;

// Pictures up to this many samples are encoded; larger ones only parsed.
constexpr long kMaxEncodedPixels = 64 * 64;
constexpr int kMaxEncodedFrames = 2;

struct Parts {
  std::vector<std::pair<const uint8_t *, size_t>> parts;
  explicit Parts(const uint8_t *data, size_t size) {
    while (parts.size() < 3) {
      const void *nul = std::memchr(data, 0, size);
      if (!nul) break;
      const size_t n = static_cast<size_t>(static_cast<const uint8_t *>(nul) - data);
      parts.push_back({data, n});
      data += n + 1;
      size -= n + 1;
    }
    parts.push_back({data, size});
  }
  std::pair<const uint8_t *, size_t> operator[](size_t i) const {
    return i < parts.size() ? parts[i] : std::pair<const uint8_t *, size_t>{nullptr, 0};
  }
};

void Write_File(const std::string &name, const std::string &bytes) {
  std::FILE *f = std::fopen(name.c_str(), "wb");
  if (!f) std::abort();
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// Frame rates of frame_rate_code 1 .. 8 as YUV4MPEG2 writes them, and the
// film rates that 2:3 pulldown to codes 4 and 5 reads.
std::string Y4m_Rate(const quell::enc::Params &p) {
  static const char *const rates[8] = {"24000:1001", "24:1", "25:1",       "30000:1001",
                                       "30:1",       "50:1", "60000:1001", "60:1"};
  if (p.pulldown) return p.frame_rate_code == 4 ? "24000:1001" : "24:1";
  return rates[(p.frame_rate_code - 1) & 7];
}

// Source pictures of exactly the configured size in every input layout,
// under one name for all frames; a YUV4MPEG2 stream of three frames whose
// header fits the parameters, and the same cut inside its last frame.
void Write_Sources(const quell::enc::Params &p) {
  const size_t luma = static_cast<size_t>(p.horizontal_size) * p.vertical_size;
  const size_t chroma =
      static_cast<size_t>(quell::chroma_width(p.horizontal_size, p.chroma_format)) *
      quell::chroma_height(p.vertical_size, p.chroma_format);
  std::string texture(3 * luma, '\0');
  for (size_t i = 0; i < texture.size(); ++i)
    texture[i] = static_cast<char>((i * 7 + (i >> 5) * 13) & 255);
  const std::string base = scratch_dir() + "/src";
  Write_File(base + ".Y", texture.substr(0, luma));
  Write_File(base + ".U", texture.substr(0, chroma));
  Write_File(base + ".V", texture.substr(luma, chroma));
  Write_File(base + ".yuv", texture.substr(0, luma + 2 * chroma));
  const std::string head = "P6\n" + std::to_string(p.horizontal_size) + " " +
                           std::to_string(p.vertical_size) + "\n255\n";
  Write_File(base + ".ppm", head + texture);
  const char *tag = p.chroma_format == quell::CHROMA444   ? "444"
                    : p.chroma_format == quell::CHROMA422 ? "422"
                                                          : "420jpeg";
  std::string y4m = "YUV4MPEG2 W" + std::to_string(p.horizontal_size) + " H" +
                    std::to_string(p.vertical_size) + " F" + Y4m_Rate(p) + " C" + tag + "\n";
  for (int f = 0; f < 3; f++) y4m += "FRAME\n" + texture.substr(f, luma + 2 * chroma);
  Write_File(base + ".y4m", y4m);
  Write_File(base + "-cut.y4m", y4m.substr(0, y4m.size() - 1));
}

void Close(std::FILE *&f) {
  if (f && f != stdout) std::fclose(f);
  f = nullptr;
}

// The steps of quellpack's run after the parameter file, with every file
// name in the scratch directory.
void Encode(quell::enc::Encoder &e, bool cut) {
  const std::string dir = scratch_dir();
  Write_Sources(e.param);
  e.param.tplorg = dir + (e.param.inputtype != 3 ? "/src" : cut ? "/src-cut.y4m" : "/src.y4m");
  e.param.tplref = dir + "/rec";
  e.param.statname = dir + "/stat";
  if (e.param.nframes > kMaxEncodedFrames) e.param.nframes = kMaxEncodedFrames;
  if (e.param.inputtype == 3)
    e.y4m = std::make_shared<quell::enc::Y4mSource>(e.param, e.param.tplorg);
  try {
    e.io.outfile = std::fopen((dir + "/out.m2v").c_str(), "wb");
    e.io.statfile = std::fopen(e.param.statname.c_str(), "w");
    if (!e.io.outfile || !e.io.statfile) std::abort();
    quell::enc::init_encoder(e);
    quell::enc::putseq(e);
  } catch (...) {
    Close(e.io.outfile);
    Close(e.io.statfile);
    throw;
  }
  Close(e.io.outfile);
  Close(e.io.statfile);
  if (e.y4m && !e.y4m->shortfall().empty()) quell::enc::error(e.y4m->shortfall());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const Parts parts(data, size);
  MemoryFile parfile(parts[0].first, parts[0].second);
  MemoryFile intra(parts[1].first, parts[1].second);
  MemoryFile non_intra(parts[2].first, parts[2].second);
  const unsigned settings = parts[3].second ? parts[3].first[0] : 0;

  auto e = std::make_unique<quell::enc::Encoder>();
  e->param.quality = settings & 1;
  e->param.threads = settings & 2 ? 2 : 1;
  try {
    quell::enc::readparmfile(e->param, parfile.name());
    if (e->param.iqname.empty() || e->param.iqname[0] != '-') e->param.iqname = intra.name();
    if (e->param.niqname.empty() || e->param.niqname[0] != '-') e->param.niqname = non_intra.name();
    quell::enc::read_quant_matrices(e->param);
    if (long{e->param.horizontal_size} * e->param.vertical_size <= kMaxEncodedPixels)
      Encode(*e, settings & 4);
  } catch (const quell::FatalError &e) {
    quell::fuzz::report_outcome(e);
    // a refused file: an ordinary outcome
  }
  return 0;
}
