// Parameter files for encoder tests: a default MPEG-2 MP@ML file (720 x 576
// interlaced, 25 Hz, N 12, M 3) in which single lines are replaced, so that
// every case is one row of a table.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace quell::test {

// The 55 lines of the default file, with trailing remarks as users write
// them. Index 0 is line 1.
inline std::vector<std::string> default_param_lines() {
  return {
      "Quell test sequence, MP@ML",
      "src%d            /* source picture name template */",
      "rec%d            /* reconstructed picture name template */",
      "-                /* intra quant matrix */",
      "-                /* non-intra quant matrix */",
      "stat.out         /* statistics file */",
      "0                /* inputtype */",
      "12               /* nframes */",
      "0                /* frame0 */",
      "00:00:00:00      /* time code */",
      "12               /* N */",
      "3                /* M */",
      "0                /* mpeg1 */",
      "0                /* fieldpic */",
      "720              /* horizontal_size */",
      "576              /* vertical_size */",
      "2                /* aspectratio */",
      "3                /* frame_rate_code */",
      "5000000.0        /* bit_rate */",
      "112              /* vbv_buffer_size */",
      "0                /* low_delay */",
      "0                /* constrparms */",
      "4                /* profile */",
      "8                /* level */",
      "0                /* prog_seq */",
      "1                /* chroma_format */",
      "1                /* video_format */",
      "5                /* color_primaries */",
      "5                /* transfer_characteristics */",
      "5                /* matrix_coefficients */",
      "720              /* display_horizontal_size */",
      "576              /* display_vertical_size */",
      "0                /* dc_prec */",
      "1                /* topfirst */",
      "0 0 0            /* frame_pred_dct_tab */",
      "0 0 0            /* conceal_tab */",
      "1 1 1            /* qscale_tab */",
      "1 0 0            /* intravlc_tab */",
      "0 0 0            /* altscan_tab */",
      "0                /* repeatfirst */",
      "0                /* prog_frame */",
      "0                /* P */",
      "0                /* r */",
      "0.0              /* avg_act */",
      "0                /* Xi */",
      "0                /* Xp */",
      "0                /* Xb */",
      "0                /* d0i */",
      "0                /* d0p */",
      "0                /* d0b */",
      "2 2 11 11        /* P forward */",
      "1 1 3 3          /* B1 forward */",
      "1 1 7 7          /* B1 backward */",
      "1 1 7 7          /* B2 forward */",
      "1 1 3 3          /* B2 backward */",
  };
}

// Line number (1-based) -> replacement text. Lines past the default's end
// extend the file (missing ones in between are written empty).
using Overrides = std::map<int, std::string>;

// Overrides that turn the default into a clean MPEG-1 SIF file (352 x 288,
// 25 Hz, constrained parameters) that needs no forcing.
inline Overrides mpeg1_sif() {
  return {{13, "1"},  {15, "352"},   {16, "288"},   {17, "8"},     {19, "1150000"},
          {20, "20"}, {22, "1"},     {25, "1"},     {31, "352"},   {32, "288"},
          {34, "0"},  {35, "1 1 1"}, {37, "0 0 0"}, {38, "0 0 0"}, {41, "1"}};
}

inline Overrides merged(Overrides base, const Overrides &more) {
  for (const auto &[line, text] : more) base[line] = text;
  return base;
}

// Files written by one test, removed when it ends.
class TempFiles {
 public:
  TempFiles() {
    static int serial = 0;
    dir_ = testing::TempDir() + "quell_cfg_" + std::to_string(getpid()) + "_" +
           std::to_string(serial++) + "_";
  }
  ~TempFiles() {
    for (const std::string &p : paths_) std::remove(p.c_str());
  }
  TempFiles(const TempFiles &) = delete;
  TempFiles &operator=(const TempFiles &) = delete;

  // A fresh path (nothing is created).
  std::string path(const std::string &leaf) {
    paths_.push_back(dir_ + leaf);
    return paths_.back();
  }
  // Writes `text` verbatim.
  std::string write(const std::string &leaf, const std::string &text) {
    std::string p = path(leaf);
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  // The default parameter file with `ov` applied; `nlines` >= 0 cuts it.
  std::string param_file(const Overrides &ov = {}, int nlines = -1) {
    std::vector<std::string> lines = default_param_lines();
    for (const auto &[line, text] : ov) {
      if (line > static_cast<int>(lines.size())) lines.resize(line);
      lines[line - 1] = text;
    }
    if (nlines >= 0) lines.resize(nlines);
    std::string text;
    for (const std::string &l : lines) text += l + "\n";
    return write("param" + std::to_string(files_++) + ".par", text);
  }

 private:
  std::string dir_;
  std::vector<std::string> paths_;
  int files_ = 0;
};

}  // namespace quell::test
