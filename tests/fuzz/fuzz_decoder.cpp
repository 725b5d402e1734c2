// libFuzzer entry for quellunpack: one input drives the whole decoder, from
// the command line through stream typing, the demultiplexer, both layers and
// the output writers. Fatal errors are ordinary outcomes.
//
// Input: four bytes of settings, then the stream.
//   byte 0  bits 0-1  layers: 0 the main stream only, 1 main + enhancement
//                     stream (-e, SNR or data partitioning), 2 a spatial
//                     enhancement stream over lower-layer files (-l), 3 both
//           bits 2-4  output: 0 component files, 1 SIF, 2 TGA, 3 PPM,
//                     4-7 none
//           bit 5     -u (user data)
//           bit 6     -x, picture substitution from files
//           bit 7     -g, the substitution file as one concatenated file
//   byte 1  bit 0 -f, bit 1 -r, bit 2 -j2 (else -j1), bit 3 warnings shown
//           (no -q)
//   bytes 2-3  with an enhancement stream: the length of the main stream
//              (big-endian, at most what there is); the rest is the
//              enhancement stream.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/fatal.h"
#include "decoder/decode.h"
#include "tests/fuzz/fuzz_util.h"

namespace {

using quell::fuzz::MemoryFile;
using quell::fuzz::scratch_dir;

// Stores for huge pictures take gigabytes and the time to clear them; that
// is a limit of its own, not a fault the fuzzer should report again and
// again. Inputs whose headers may declare more are skipped.
constexpr uint64_t kMaxPixels = uint64_t{2} << 20;

struct Bits {
  const uint8_t *p;
  size_t size, pos = 0;  // in bits
  unsigned get(int n) {
    unsigned v = 0;
    for (int i = 0; i < n; ++i, ++pos)
      v = v << 1 | (pos / 8 < size ? (p[pos / 8] >> (7 - pos % 8)) & 1u : 0u);
    return v;
  }
};

// The largest sizes any sequence header and extension in the bytes might
// declare, combined as if they belonged together (start codes may hide in
// any packet, so this looks at every byte position).
bool Declares_Huge_Pictures(const uint8_t *data, size_t size) {
  uint64_t w = 0, h = 0, wext = 0, hext = 0, lower = 0;
  for (size_t i = 0; i + 4 <= size; ++i) {
    if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
    Bits b{data + i + 4, size - i - 4};
    if (data[i + 3] == 0xB3) {
      w = std::max<uint64_t>(w, b.get(12));
      h = std::max<uint64_t>(h, b.get(12));
    } else if (data[i + 3] == 0xB5) {
      const unsigned id = b.get(4);
      if (id == 1) {  // sequence extension: the size's upper bits
        b.get(8 + 1 + 2);
        wext = std::max<uint64_t>(wext, b.get(2));
        hext = std::max<uint64_t>(hext, b.get(2));
      } else if (id == 5 && b.get(2) == 1) {  // sequence scalable extension, spatial
        b.get(4);
        const uint64_t lw = b.get(14);
        b.get(1);
        const uint64_t lh = b.get(14);
        b.get(10);
        const uint64_t vm = b.get(5), vn = b.get(5);
        lower = std::max(lower, lw * lh * (1 + vn / (vm ? vm : 1)));
      }
    }
  }
  const uint64_t width = w + (wext << 12), height = h + (hext << 12);
  // The lower layer is read, deinterlaced and up-sampled for every picture:
  // a smaller cap keeps the harness fast.
  return width * height > kMaxPixels || lower > kMaxPixels / 8;
}

// The files the optional features read: lower-layer pictures and
// substitute pictures (short files; what is missing reads as a fill).
void Make_Side_Files() {
  static const bool made = [] {
    std::vector<uint8_t> bytes(4096);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 37 + (i >> 6));
    for (const char *name : {"ll.Y", "ll.U", "ll.V", "sub", "sub.Y", "sub.U", "sub.V"}) {
      std::FILE *f = std::fopen((scratch_dir() + "/" + name).c_str(), "wb");
      if (!f) std::abort();
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
    return true;
  }();
  (void)made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 4) return 0;
  const unsigned mode = data[0], flags = data[1];
  const size_t split = static_cast<size_t>(data[2]) << 8 | data[3];
  data += 4;
  size -= 4;
  if (Declares_Huge_Pictures(data, size)) return 0;
  Make_Side_Files();

  const bool two_streams = mode & 1;
  const size_t main_size = two_streams ? std::min(split, size) : size;
  MemoryFile main_stream(data, main_size);
  MemoryFile enhancement(data + main_size, size - main_size);
  const std::string dir = scratch_dir();

  std::vector<std::string> args = {"quellunpack", "-b", main_stream.name()};
  if (two_streams) args.insert(args.end(), {"-e", enhancement.name()});
  if (mode & 2) args.insert(args.end(), {"-l", dir + "/ll"});
  const unsigned output = mode >> 2 & 7;
  if (output < 4) args.insert(args.end(), {"-o" + std::to_string(output), dir + "/o"});
  if (output == 4) args.insert(args.end(), {"-o6", dir + "/o.y4m"});
  if (mode & 32) args.push_back("-u");
  if (mode & 64) args.insert(args.end(), {"-x", dir + "/sub"});
  if (mode & 128) args.push_back("-g");
  if (flags & 1) args.push_back("-f");
  if (flags & 2) args.push_back("-r");
  args.push_back(flags & 4 ? "-j2" : "-j1");
  if (!(flags & 8)) args.push_back("-q");

  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  try {
    quell::dec::Decoder_Main(static_cast<int>(args.size()), argv.data());
  } catch (const quell::FatalError &e) {
    quell::fuzz::report_outcome(e);
    // a refused stream: an ordinary outcome
  }
  return 0;
}
