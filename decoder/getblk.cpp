// Coefficient decoding of one 8x8 block with inverse quantisation.
#include "decoder/getblk.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "common/iquant.h"
#include "decoder/getbits.h"
#include "decoder/getvlc.h"
#include "decoder/vlctab.h"

namespace quell::dec {

namespace {

// The bit reader of one block's coefficient loop, held in locals so that
// it stays in registers (stores into the block cannot alias it). It flushes
// with Flush_Word as Flush_Buffer does, and writes its state back when it
// goes or hands a refill to Refill_Bit_Word.
class BlockBits {
 public:
  explicit BlockBits(Decoder &d) : d_(d), ld_(d.ld) { load(); }
  ~BlockBits() { save(); }
  BlockBits(const BlockBits &) = delete;
  BlockBits &operator=(const BlockBits &) = delete;

  unsigned show(int n) const { return word_ >> (32 - n); }  // 1 <= n <= 24
  void flush(int n) {
    // ptr_ does not move before the test.
    auto word_ahead = [ptr = ptr_, limit = limit_] { return ptr < limit; };
    int incnt;
    if (Flush_Word(word_, count_, ptr_, ld_->read_buffer, word_ahead, n, incnt)) return;
    save();
    Refill_Bit_Word(d_, incnt);
    load();
  }
  unsigned get(int n) {
    unsigned v = show(n);
    flush(n);
    return v;
  }
  // Writes the state back now, for a message that names the position.
  void sync() { save(); }

 private:
  void load() {
    word_ = ld_->bit_word;
    count_ = ld_->bit_count;
    ptr_ = ld_->read_ptr;
    limit_ = Word_Refill_Limit(d_, *ld_);
  }
  void save() {
    ld_->bit_word = word_;
    ld_->bit_count = count_;
    ld_->read_ptr = ptr_;
  }

  Decoder &d_;
  layer_state *const ld_;
  uint32_t word_;
  int count_;
  long ptr_, limit_;
};

// The shared reader itself, for blocks that move between partitions.
class LayerBits {
 public:
  explicit LayerBits(Decoder &d) : d_(d) {}
  unsigned show(int n) const { return Show_Bits(d_, n); }
  void flush(int n) { Flush_Buffer(d_, n); }
  unsigned get(int n) { return Get_Bits(d_, n); }
  void sync() {}

 private:
  Decoder &d_;
};

struct BlockErrorTexts {
  const char *huffman, *escape, *bounds;
};

constexpr BlockErrorTexts block_error_texts[2 /* MPEG-2 */][2 /* intra */] = {
    {{"invalid Huffman code in Decode_MPEG1_Non_Intra_Block()", nullptr,
      "DCT coeff index (i) out of bounds (inter)\n"},
     {"invalid Huffman code in Decode_MPEG1_Intra_Block()", nullptr,
      "DCT coeff index (i) out of bounds (intra)\n"}},
    {{"invalid Huffman code in Decode_MPEG2_Non_Intra_Block()",
      "invalid escape in Decode_MPEG2_Non_Intra_Block()",
      "DCT coeff index (i) out of bounds (inter2)\n"},
     {"invalid Huffman code in Decode_MPEG2_Intra_Block()",
      "invalid escape in Decode_MPEG2_Intra_Block()",
      "DCT coeff index (i) out of bounds (intra2)\n"}}};

// The matrix that weights the block's coefficients: 4:2:2 and 4:4:4
// chrominance has its own in MPEG-2.
template <bool MPEG2, bool INTRA>
inline const int *quantizer_matrix(const Decoder &d, const layer_state *ld, int comp) {
  const bool chroma_matrix = MPEG2 && comp >= 4 && d.seq.chroma_format != CHROMA420;
  if (INTRA) return chroma_matrix ? ld->chroma_intra_quantizer_matrix : ld->intra_quantizer_matrix;
  return chroma_matrix ? ld->chroma_non_intra_quantizer_matrix : ld->non_intra_quantizer_matrix;
}

// The DC coefficient of an intra block into bp[0], through the predictor of
// its colour component.
template <bool MPEG2>
inline void decode_intra_dc(Decoder &d, int comp, int dc_dct_pred[], int16_t *bp) {
  int cc = comp < 4 ? 0 : (comp & 1) + 1;
  int diff = cc == 0 ? Get_Luma_DC_dct_diff(d) : Get_Chroma_DC_dct_diff(d);
  // A valid stream keeps the predictor within 11 bits; a hostile one could
  // drive it past the int range over a long slice.
  int pred = dc_dct_pred[cc] + diff;
  dc_dct_pred[cc] = pred < -65536 ? -65536 : pred > 65536 ? 65536 : pred;
  int dc = iquant_intra_dc(dc_dct_pred[cc], MPEG2 ? d.pic.intra_dc_precision : 0);
  bp[0] = int16_t(dc < -32768 ? -32768 : dc > 32767 ? 32767 : dc);
}

// The signed level of an MPEG-1 escape: eight bits, or sixteen in the long
// forms that the first eight bits 0 and 128 announce.
template <class Bits>
[[gnu::always_inline]] inline int mpeg1_escape_level(Bits &bits) {
  constexpr int n = vlc::escape_level_bits_mpeg1;
  const int level = int(bits.get(n));
  if (level == 0) return int(bits.get(n));
  if (level == 128) return int(bits.get(n)) - 256;
  return level > 128 ? level - 256 : level;
}

// Ends a block at a code error: its message on stderr (unless quiet), then
// Fault_Flag. Texts without a line feed get theirs here.
[[gnu::cold, gnu::noinline]] void block_fault(Decoder &d, const char *text, bool add_line_feed) {
  if (!d.opt.Quiet_Flag) Message(d, stderr, add_line_feed ? std::string(text) + "\n" : text);
  d.Fault_Flag = 1;
}

// One block of either syntax. With data partitioning (DP) the block belongs
// to base, and its codes move to the second partition after the breakpoint's
// number of coefficients (all of them when the breakpoint is below 64).
template <bool MPEG2, bool INTRA, bool DP = false>
void decode_block(Decoder &d, int comp, int dc_dct_pred[]) {
  layer_state *ld = DP ? &d.base : d.ld;
  const int switch_at = DP ? ld->priority_breakpoint - 63 : 0;
  int nc = 0;
  if (DP) d.ld = switch_at <= 0 ? &d.enhan : &d.base;
  int16_t *bp = ld->block[comp];
  const BlockErrorTexts &msg = block_error_texts[MPEG2][INTRA];
  const int *qmat = quantizer_matrix<MPEG2, INTRA>(d, ld, comp);
  const unsigned char *sc = scan[MPEG2 ? ld->alternate_scan : 0];
  const bool table_one = MPEG2 && INTRA && d.pic.intra_vlc_format;
  const int qs = ld->quantizer_scale;  // MPEG-1: half the MPEG-2 scale

  int i = 0;
  if (INTRA) {
    decode_intra_dc<MPEG2>(d, comp, dc_dct_pred, bp);
    if (!MPEG2 && d.pic.picture_coding_type == D_TYPE) {
      ld->dc_only_blocks |= 1 << comp;
      return;
    }
    i = 1;
    if (DP && ++nc == switch_at) d.ld = &d.enhan;
  }

  const DCTentry *const table = DCTtabs[table_one ? DCT_ONE : DCT_ZERO].data();

  using Bits = std::conditional_t<DP, LayerBits, BlockBits>;
  Bits bits(d);
  // One code through the tables given: false at the end of the block or at
  // a fault.
  auto coefficient = [&](const DCTentry *codes) __attribute__((always_inline)) {
    const DCTentry e = codes[dct_slot(bits.show(16))];
    int run = e.run, level, sign;
    if (__builtin_expect(run < DCT_EOB, 1)) {
      // The sign bit follows the code; both go in one step.
      level = e.level;
      sign = int(bits.get(e.bits) & 1);
    } else {
      if (run == DCT_INVALID) return bits.sync(), block_fault(d, msg.huffman, true), false;
      bits.flush(e.bits);
      if (run == DCT_EOB) {
        if (i == 1)
          ld->dc_only_blocks |= 1 << comp;
        else
          ld->dc_only_blocks &= ~(1 << comp);
        return false;
      }
      if (MPEG2) {
        // Run and level, taken at once; the level is two's complement,
        // and 0 and -2048 are forbidden.
        constexpr int level_bits = vlc::escape_level_bits_mpeg2;
        constexpr int span = 1 << level_bits, half = span / 2;
        const unsigned rl = bits.get(vlc::escape_run_bits + level_bits);
        run = int(rl >> level_bits);
        level = int(rl & (span - 1));
        if ((level & (half - 1)) == 0) return bits.sync(), block_fault(d, msg.escape, true), false;
        sign = level >= half;
        if (sign) level = span - level;
      } else {
        run = int(bits.get(vlc::escape_run_bits));
        level = mpeg1_escape_level(bits);
        sign = level < 0;
        if (sign) level = -level;
      }
    }

    i += run;
    if (i > 63) return bits.sync(), block_fault(d, msg.bounds, false), false;
    int j = sc[i++];
    const int weight_scale = qs * qmat[j];
    int val = INTRA ? iquant_intra_magnitude<!MPEG2>(level, weight_scale)
                    : iquant_non_intra_magnitude<!MPEG2>(level, weight_scale);
    if (MPEG2) {
      // Saturation to -2048..2047 comes later, after any SNR enhancement is
      // added; only keep the value representable in 16 bits here.
      if (val > 32767) val = 32767;
      bp[j] = int16_t(sign ? -val : val);
      if (DP && ++nc == switch_at) d.ld = &d.enhan;
    } else {
      val = iquant_mpeg1_odd(val);
      bp[j] = int16_t(iquant_saturate(val, sign));
    }
    return true;
  };
  // The first coefficient of a non-intra block has its own short table.
  if (!INTRA && !coefficient(DCTtabs[DCT_ZERO_FIRST].data())) return;
  while (coefficient(table)) {
  }
}

}  // namespace

void Decode_MPEG1_Intra_Block(Decoder &d, int comp, int dc_dct_pred[]) {
  decode_block<false, true>(d, comp, dc_dct_pred);
}

void Decode_MPEG1_Non_Intra_Block(Decoder &d, int comp) {
  decode_block<false, false>(d, comp, nullptr);
}

void Decode_MPEG2_Intra_Block(Decoder &d, int comp, int dc_dct_pred[]) {
  if (Data_Partitioning(d))
    decode_block<true, true, true>(d, comp, dc_dct_pred);
  else
    decode_block<true, true>(d, comp, dc_dct_pred);
}

void Decode_MPEG2_Non_Intra_Block(Decoder &d, int comp) {
  if (Data_Partitioning(d))
    decode_block<true, false, true>(d, comp, nullptr);
  else
    decode_block<true, false>(d, comp, nullptr);
}

}  // namespace quell::dec
