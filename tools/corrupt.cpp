// corrupt: damages a video stream deterministically, for robustness tests.
//   corrupt SEED IN OUT
// Depending on SEED the copy either ends at a random byte (truncation) or
// has 1 to 24 random bits inverted inside slice data (the bytes after a
// slice start code, never a start code prefix itself), so that the headers
// stay readable and the damage reaches the macroblock layer.
//   corrupt cut|drop|dup|swap SEED IN OUT
// Moves whole slices of an elementary stream instead (a slice runs from its
// start code to the next start code), one to three of them: `cut` ends a
// slice early, right before the next start code; `drop` removes it; `dup`
// repeats it; `swap` exchanges it with the slice that follows.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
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

struct Slice {
  size_t begin, end;
};

std::vector<Slice> find_slices(const std::vector<uint8_t> &data) {
  std::vector<size_t> codes;
  for (size_t i = 0; i + 3 < data.size(); ++i)
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) codes.push_back(i), i += 3;
  std::vector<Slice> slices;
  for (size_t k = 0; k < codes.size(); ++k) {
    const uint8_t c = data[codes[k] + 3];
    if (c >= 0x01 && c <= 0xAF)
      slices.push_back({codes[k], k + 1 < codes.size() ? codes[k + 1] : data.size()});
  }
  return slices;
}

// Applies `mode` to one to three slices, the last first so that the
// positions of the others stay valid.
bool move_slices(const std::string &mode, std::vector<uint8_t> &data, Rng &rng) {
  const std::vector<Slice> slices = find_slices(data);
  if (slices.size() < 2) return false;
  std::vector<size_t> picked(1 + rng.below(3));
  for (size_t &k : picked) k = rng.below(slices.size() - 1);
  std::sort(picked.begin(), picked.end(), std::greater<>());
  picked.erase(std::unique(picked.begin(), picked.end()), picked.end());
  using diff = std::vector<uint8_t>::difference_type;
  for (size_t k : picked) {
    const Slice s = slices[k], next = slices[k + 1];
    const auto at = [&](size_t i) { return data.begin() + diff(i); };
    if (mode == "cut") {
      if (s.end - s.begin > 6)
        data.erase(at(s.begin + 5 + rng.below(s.end - s.begin - 5)), at(s.end));
    } else if (mode == "drop") {
      data.erase(at(s.begin), at(s.end));
    } else if (mode == "dup") {
      const std::vector<uint8_t> copy(at(s.begin), at(s.end));
      data.insert(at(s.end), copy.begin(), copy.end());
    } else if (mode == "swap") {
      if (next.begin != s.end) continue;
      std::vector<uint8_t> both(at(next.begin), at(next.end));
      both.insert(both.end(), at(s.begin), at(s.end));
      std::copy(both.begin(), both.end(), at(s.begin));
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  std::string mode;
  if (argc == 5) {
    mode = argv[1];
    ++argv;
    --argc;
  }
  if (argc != 4) {
    std::fprintf(stderr, "usage: corrupt [cut|drop|dup|swap] SEED IN OUT\n");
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

  if (!mode.empty()) {
    if (!move_slices(mode, data, rng)) {
      std::fprintf(stderr, "corrupt: cannot %s slices of %s\n", mode.c_str(), argv[2]);
      return 2;
    }
  } else if (rng.below(4) == 0 || slice_bytes.empty()) {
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
