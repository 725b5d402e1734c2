// corrupt: damages a video stream deterministically, for robustness tests.
//   corrupt SEED IN OUT
// Depending on SEED the copy either ends at a random byte (truncation) or
// has 1 to 24 random bits inverted inside slice data (the bytes after a
// slice start code, never a start code prefix itself), so that the headers
// stay readable and the damage reaches the macroblock layer.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

struct Rng {
  uint64_t s;
  uint32_t next() {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return uint32_t(s >> 33);
  }
  size_t below(size_t n) { return n ? size_t(next()) % n : 0; }
};

}  // namespace

int main(int argc, char **argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: corrupt SEED IN OUT\n");
    return 2;
  }
  std::ifstream in(argv[2], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "corrupt: cannot read %s\n", argv[2]);
    return 2;
  }
  std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Rng rng{uint64_t(std::strtoull(argv[1], nullptr, 10)) * 2654435761ull + 1};
  rng.next();

  // Byte positions inside slice data.
  std::vector<size_t> slice_bytes;
  bool in_slice = false;
  for (size_t i = 0; i + 3 < data.size(); ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      in_slice = data[i + 3] >= 0x01 && data[i + 3] <= 0xAF;
      i += 3;
      continue;
    }
    if (in_slice) slice_bytes.push_back(i);
  }

  if (rng.below(4) == 0 || slice_bytes.empty()) {
    data.resize(rng.below(data.size()));
  } else {
    int flips = 1 + int(rng.below(24));
    for (int k = 0; k < flips; ++k) {
      size_t pos = slice_bytes[rng.below(slice_bytes.size())];
      data[pos] ^= uint8_t(1u << rng.below(8));
    }
  }
  std::ofstream out(argv[3], std::ios::binary);
  out.write(reinterpret_cast<const char *>(data.data()), std::streamsize(data.size()));
  return out ? 0 : 2;
}
