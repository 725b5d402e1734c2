// Slice-parallel picture decoding. The main reader gathers the picture's
// bytes, from its first slice start code up to the next start code that
// starts no slice, and stops right at that code as the slice loop would.
// Each slice is then decoded on a thread from its own bytes by a context of
// its own, allowed to write only the macroblocks from its first one up to the
// next slice's first one (read from the slice headers beforehand), and keeps
// its messages. The picture stands when every slice ended before the next
// slice's start code, inside its macroblocks, and only the last one ended the
// picture: one thread would then have decoded exactly the same. Otherwise
// the reader goes back to the picture's first slice and the slice loop
// decodes the picture again, into a frame store as it was before: a frame
// picture's slices went to the spare store (which then takes the place of
// the picture's store), a field picture's macroblocks were kept there
// before its slices wrote them.
#include "decoder/threads.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "common/fatal.h"
#include "common/parallel.h"
#include "common/startcode.h"
#include "decoder/getbits.h"
#include "decoder/gethdr.h"
#include "decoder/getpic.h"
#include "decoder/vlctab.h"

namespace quell::dec {

namespace {

constexpr long kBufferSize = 2048;

// What decoding one slice on a thread left behind.
struct SliceResult {
  int ret = 0;           // as the slice loop's step returned it
  long stop = 0;         // the reader's bit position at the end, in the picture's bytes
  bool overran = false;  // it wanted a macroblock outside its window, or not whole
  bool crossed = false;  // its codes ran into the start code after it
  bool failed = false;   // it threw (a fatal error, no memory)
  int first_written = -1, written_end = 0;  // the macroblocks it wrote, as SliceWindow has them
  int quantizer_scale = 0, intra_slice = 0, dc_only_blocks = 0, MBA = 0;
  std::vector<HeldMessage> messages;  // positions in the picture's bytes
};

}  // namespace

struct SliceThreads {
  int seekable = -1;           // whether infile can be read again (-1: not asked yet)
  std::vector<uint8_t> bytes;  // the picture's slices and the start code after them
  std::vector<long> starts;    // offsets of the slice start codes in bytes
  long end = 0;                // offset of the start code after the slices
  std::vector<int> first;      // the first macroblock of each slice, from its header
  std::vector<SliceResult> results;
  std::vector<HeldMessage> demux;  // the demultiplexer's messages while gathering
  std::vector<HeldMessage> after;  // those one thread prints after the picture's output
  std::vector<std::unique_ptr<Decoder>> workers;
  std::vector<long> worker_picture;  // the picture each worker was set up for
  long picture = 0;
  layer_state saved;       // the reader at the first slice start code
  off_t saved_offset = 0;  // and the file position it had read up to
};

namespace {

void print(const HeldMessage &m) {
  std::fwrite(m.text.data(), 1, m.text.size(), m.to_stderr ? stderr : stdout);
}

// Room for n more bytes after the first `size` of t.bytes, which only grows.
uint8_t *room(SliceThreads &t, long size, long n) {
  if (long(t.bytes.size()) < size + n) t.bytes.resize(size_t(std::max(size + n, 2 * size)));
  return t.bytes.data() + size;
}

// Reads up to n bytes of the file at its position as Load_Block does (short
// reads retried, an error counted as the end); how many came.
long read_file(int fd, uint8_t *to, long n) {
  long got = 0;
  while (got < n) {
    const ssize_t r = ::read(fd, to + got, size_t(n - got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += r;
  }
  return got;
}

// The first start code in b[scan .. size) whose code byte is present, from
// scan on; -1 (with scan where to go on) when there is none yet.
long next_code(const uint8_t *b, long size, long &scan) {
  while (scan + 3 < size) {
    // The next 0x01 that could end a prefix with its code byte present.
    const void *one = std::memchr(b + scan + 2, 1, size_t(size - 1 - (scan + 2)));
    if (!one) break;
    scan = static_cast<const uint8_t *>(one) - b - 2;
    if (b[scan + 1] == 0 && b[scan] == 0) return scan;
    ++scan;
  }
  scan = std::max(scan, size - 3);
  return -1;
}

// Moves the main reader (at the picture's first slice start code) through the
// slices into t.bytes, noting the slice start codes, and leaves it at the next
// other start code exactly as the slice loop would. False, with the reader
// somewhere, where that cannot be done the same way: a system stream whose
// file ends inside a packet, or a fatal error in the system layer.
//
// An elementary stream's bytes beyond the reader's block come straight from
// the file in large reads (its blocks lie 2048 bytes apart from its start,
// the end completed as Load_Block completes it); the reader then gets the
// block holding the start code's last byte, as its own reads would have.
bool gather(Decoder &d, SliceThreads &t) {
  layer_state &ld = d.base;
  t.starts.assign(1, 0);
  t.demux.clear();
  uint8_t *b = room(t, 0, 4);
  for (int k = 0; k < 4; ++k) b[k] = uint8_t(ld.bit_word >> (24 - 8 * k));
  long size = 4, scan = 4;
  // Elementary stream: the file position of byte `direct` of t.bytes once the
  // bytes come straight from the file (-1 before).
  long direct = -1;
  off_t direct_offset = 0;
  long chunk = 1 << 15;
  bool file_ended = false;
  d.held_messages = &t.demux;
  try {
    for (;;) {
      const uint8_t *p = nullptr;
      long n;
      if (d.System_Stream_Flag) {
        const size_t held = t.demux.size();
        n = Take_Video_Bytes(d, &p);
        // The slice loop meets a packet header when its reader takes the
        // packet's first byte: with 24 bits or fewer left before it.
        for (size_t i = held; i < t.demux.size(); ++i) t.demux[i].position = 8 * size - 24;
        if (n == 0) break;
      } else if (ld.read_ptr < kBufferSize) {
        p = ld.read_buffer + ld.read_ptr;
        n = kBufferSize - ld.read_ptr;
        ld.read_ptr = kBufferSize;
      } else if (ld.data_end == kBufferSize) {
        if (direct < 0) {
          direct = size;
          direct_offset = ::lseek(ld.infile, 0, SEEK_CUR);
        }
        if (file_ended) {
          // Beyond the file: sequence_end_codes, from a 4-byte boundary of
          // the file on.
          uint8_t *q = room(t, size, 8);
          n = 0;
          while ((direct_offset + (size + n - direct)) & 3) q[n++] = 0;
          static constexpr uint8_t kEnd[4] = {0x00, 0x00, 0x01, 0xB7};
          std::memcpy(q + n, kEnd, 4);
          n += 4;
        } else {
          n = read_file(ld.infile, room(t, size, chunk), chunk);
          file_ended = n < chunk;
          chunk = std::min(2 * chunk, 1L << 20);  // few reads, little read past the picture
        }
        size += n;
        n = 0;
      } else {
        Fill_Buffer(d);  // the blocks after a short one: end codes
        continue;
      }
      if (n > 0) {
        std::memcpy(room(t, size, n), p, size_t(n));
        size += n;
      }
      b = t.bytes.data();
      for (long at; (at = next_code(b, size, scan)) >= 0;) {
        if (is_slice_start_code(0x100u | b[at + 3])) {
          t.starts.push_back(at);
          scan = at + 4;
          continue;
        }
        // The picture's end: the reader holds this start code in its word,
        // the bytes after it not yet taken.
        t.end = at;
        if (direct >= 0 && at + 3 >= direct) {
          const off_t last = direct_offset + (at + 3 - direct), block = last / kBufferSize;
          if (::lseek(ld.infile, block * kBufferSize, SEEK_SET) != block * kBufferSize) break;
          Load_Block(ld);
          ld.read_ptr = long(last - block * kBufferSize) + 1;
          ld.block_base = long(block * kBufferSize);
          ld.have_previous = false;
        } else {
          // All of this last run of the buffer, else the code would have
          // been found before.
          ld.read_ptr -= size - (at + 4);
        }
        ld.bit_word = uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 |
                      b[at + 3];
        ld.bit_count = 32;
        d.held_messages = nullptr;
        return true;
      }
    }
  } catch (const FatalError &) {
  }
  d.held_messages = nullptr;
  return false;
}

// Bits of a byte range, zero beyond it.
struct ByteBits {
  const uint8_t *p;
  long size, pos = 0;
  unsigned show(int n) const {
    uint32_t v = 0;
    for (long i = pos >> 3, k = 0; k < 4; ++i, ++k) v = v << 8 | (i < size ? p[i] : 0u);
    return (v << (pos & 7)) >> (32 - n);
  }
  unsigned get(int n) {
    unsigned v = show(n);
    pos += n;
    return v;
  }
  bool past_end() const { return pos > 8 * size; }
};

// The first macroblock of a slice as its header and first increment give it
// (what start_of_slice computes), -1 where they are damaged.
int slice_first_macroblock(const Decoder &d, ByteBits bits, unsigned code) {
  const int ext = (d.base.mpeg2_flag && d.seq.vertical_size > 2800) ? int(bits.get(3)) : 0;
  if (d.base.scalable_mode == SC_DP) bits.get(7);
  bits.get(5);
  if (bits.get(1)) {
    bits.get(8);
    while (bits.get(1)) {
      bits.get(8);
      if (bits.past_end()) return -1;
    }
  }
  int total = 0;
  unsigned v;
  while ((v = bits.show(11)) < 24) {
    if (v == vlc::macroblock_stuffing.code) {
      bits.get(11);
    } else if (v == vlc::macroblock_escape.code) {
      total += 33;
      bits.get(11);
    } else {
      return -1;
    }
    if (bits.past_end() || total > (1 << 20)) return -1;
  }
  const int inc = v >= 1024 ? 1 : v >= 128 ? MBAtab1[v >> 6].val : MBAtab2[v - 24].val;
  return ((ext << 7) + int(code & 255) - 1) * d.geom.mb_width + total + inc - 1;
}

// Each slice's first macroblock; false unless they rise from slice to slice
// and lie inside the picture.
bool plan(const Decoder &d, SliceThreads &t, int MBAmax) {
  const size_t n = t.starts.size();
  t.first.resize(n);
  for (size_t k = 0; k < n; ++k) {
    const long from = t.starts[k] + 4, to = k + 1 < n ? t.starts[k + 1] : t.end;
    const int first = slice_first_macroblock(d, ByteBits{t.bytes.data() + from, to - from},
                                             t.bytes[size_t(t.starts[k] + 3)]);
    if (first < 0 || first >= MBAmax || (k > 0 && first <= t.first[k - 1])) return false;
    t.first[k] = first;
  }
  return true;
}

// Copies macroblocks [begin, end) of the current picture from src to dst,
// both laid out as the frame store from the picture's first line on.
void copy_macroblocks(const Decoder &d, uint8_t *const src[3], uint8_t *const dst[3], int begin,
                      int end) {
  const int W = d.geom.mb_width, cf = d.seq.chroma_format;
  const bool frame = d.pic.picture_structure == FRAME_PICTURE;
  for (int cc = 0; cc < 3; ++cc) {
    const bool luma = cc == 0;
    const long width = luma ? d.geom.Coded_Picture_Width : d.geom.Chroma_Width;
    const long stride = frame ? width : 2 * width;
    const int mbw = luma ? 16 : chroma_width(16, cf), mbh = luma ? 16 : chroma_height(16, cf);
    for (int m = begin; m < end;) {
      const int row = m / W, col = m % W, n = std::min(W - col, end - m);
      for (int j = 0; j < mbh; ++j) {
        const long off = stride * (long(row) * mbh + j) + long(col) * mbw;
        std::memcpy(dst[cc] + off, src[cc] + off, size_t(n) * size_t(mbw));
      }
      m += n;
    }
  }
}

// The spare store, laid out as the current picture's.
void spare_planes(const Decoder &d, uint8_t *planes[3]) {
  for (int cc = 0; cc < 3; ++cc) {
    const long width = cc == 0 ? d.geom.Coded_Picture_Width : d.geom.Chroma_Width;
    planes[cc] = d.frames.spare_frame[cc] + (d.pic.picture_structure == BOTTOM_FIELD ? width : 0);
  }
}

// The pictures whose slices are decoded into the spare store: frame
// pictures, whose every macroblock is written whole (nearly: SliceWindow
// finds the exceptions). Field pictures keep their macroblocks in it as they
// were.
bool into_spare(const Decoder &d) { return d.pic.picture_structure == FRAME_PICTURE; }

// A worker's copy of what slices read: header values, sizes, frame stores,
// the base layer's matrices and modes.
void set_up_worker(Decoder &w, const Decoder &d) {
  w.opt.Quiet_Flag = d.opt.Quiet_Flag;
  w.seq = d.seq;
  w.pic = d.pic;
  w.geom = d.geom;
  for (int cc = 0; cc < 3; ++cc) {
    w.frames.forward_reference_frame[cc] = d.frames.forward_reference_frame[cc];
    w.frames.backward_reference_frame[cc] = d.frames.backward_reference_frame[cc];
    w.frames.auxframe[cc] = d.frames.auxframe[cc];
    // A frame picture goes to the spare store.
    w.frames.current_frame[cc] =
        into_spare(d) ? d.frames.spare_frame[cc] : d.frames.current_frame[cc];
  }
  w.output.Second_Field = d.output.Second_Field;
  w.base = d.base;
  w.ld = &w.base;
  w.System_Stream_Flag = 0;
  w.position = d.position;
}

void decode_slice(const Decoder &d, SliceThreads &t, int k, int worker, int MBAmax,
                  bool skip_empty) {
  Decoder &w = *t.workers[size_t(worker)];
  if (t.worker_picture[size_t(worker)] != t.picture) {
    set_up_worker(w, d);
    t.worker_picture[size_t(worker)] = t.picture;
  }
  const size_t n = t.starts.size(), i = size_t(k);
  const long from = t.starts[i], to = i + 1 < n ? t.starts[i + 1] : t.end;
  SliceWindow window{t.first[i], i + 1 < n ? t.first[i + 1] : MBAmax, into_spare(d)};
  if (!into_spare(d)) {
    uint8_t *spare[3];
    spare_planes(d, spare);
    copy_macroblocks(d, d.frames.current_frame, spare, window.begin, window.end);
  }

  // The slice's bytes and the start code after them: as far as the slice
  // loop's reader looks while it is still before that code.
  layer_state &ld = w.base;
  ld.memory = t.bytes.data() + from;
  ld.memory_size = to + 4 - from;
  ld.memory_next = ld.memory_block = 0;
  w.ld = &ld;
  Initialize_Buffer(w);
  SliceResult &r = t.results[i];
  r.messages.clear();
  r.failed = false;
  w.held_messages = &r.messages;
  try {
    r.ret = Decode_Slice_In_Window(w, MBAmax, skip_empty, window);
  } catch (...) {
    r.failed = true;  // the slice loop meets it again in its turn
  }
  w.held_messages = nullptr;
  w.ld = &ld;
  r.stop = 8 * from + Memory_Bit_Position(ld);
  for (HeldMessage &m : r.messages) m.position += 8 * from;
  r.overran = window.overran || window.partial;
  r.crossed = ld.crossed;
  r.first_written = window.first_written;
  r.written_end = window.written_end;
  // A slice stopped in a macroblock's middle leaves coefficients behind.
  if (r.overran || r.failed) std::memset(ld.block, 0, sizeof ld.block);
  r.quantizer_scale = ld.quantizer_scale;
  r.intra_slice = ld.intra_slice;
  r.dc_only_blocks = ld.dc_only_blocks;
  r.MBA = w.position.MBA;
  ld.memory = nullptr;
}

// Whether one thread would have decoded the same: each slice ended before
// the next one's start code (without its codes running into it: one thread
// reads other bytes after that code), inside its window, and none but the
// last ended the picture.
bool stands(const SliceThreads &t) {
  const size_t n = t.starts.size();
  for (size_t k = 0; k < n; ++k) {
    const SliceResult &r = t.results[k];
    const long limit = 8 * (k + 1 < n ? t.starts[k + 1] : t.end);
    if (r.failed || r.overran || r.crossed || r.stop > limit || (r.ret < 0 && k + 1 < n))
      return false;
  }
  return true;
}

// The messages in the order one thread prints them: the slices' in turn,
// the demultiplexer's where its reader met them, and the slice loop's own
// at a picture that ends in a start code.
void print_messages(const Decoder &d, SliceThreads &t) {
  size_t demux = 0;
  auto demux_until = [&](long position) {
    while (demux < t.demux.size() && t.demux[demux].position <= position) print(t.demux[demux++]);
  };
  for (const SliceResult &r : t.results) {
    for (const HeldMessage &m : r.messages) {
      demux_until(m.position);
      print(m);
    }
  }
  const SliceResult &last = t.results.back();
  if (last.ret == 0) {
    demux_until(8 * t.end);
    if (!d.opt.Quiet_Flag) std::fprintf(stderr, "start_of_slice(): Premature end of picture\n");
  } else {
    demux_until(last.stop);
  }
  t.after.assign(t.demux.begin() + long(demux), t.demux.end());
}

// Decodes the gathered slices on the threads; false where the picture must
// be decoded again by the slice loop (the frame store then as it was).
bool decode_gathered(Decoder &d, SliceThreads &t, int MBAmax, bool skip_empty) {
  const int n = int(t.starts.size());
  const size_t workers = size_t(std::min(d.opt.Thread_Count, n));
  while (t.workers.size() < workers) {
    t.workers.push_back(std::make_unique<Decoder>());
    t.workers.back()->dsp = d.dsp;
    t.worker_picture.push_back(-1);
  }
  t.results.resize(size_t(n));
  ++t.picture;
  const Decoder &shared = d;
  parallel_for(n, d.opt.Thread_Count,
               [&](int k, int worker) { decode_slice(shared, t, k, worker, MBAmax, skip_empty); });
  uint8_t *spare[3];
  spare_planes(d, spare);
  if (!stands(t)) {
    // A frame picture's store was not touched; a field picture's gets its
    // macroblocks back.
    if (!into_spare(d)) copy_macroblocks(d, spare, d.frames.current_frame, t.first[0], MBAmax);
    return false;
  }
  if (into_spare(d)) {
    // The macroblocks no slice wrote keep what the store had; then the
    // spare store takes the store's place.
    int from = 0;
    for (const SliceResult &r : t.results) {
      if (r.first_written < 0) continue;
      copy_macroblocks(d, d.frames.current_frame, spare, from, r.first_written);
      from = r.written_end;
    }
    copy_macroblocks(d, d.frames.current_frame, spare, from, MBAmax);
    FrameStores &f = d.frames;
    for (int cc = 0; cc < 3; ++cc) {
      uint8_t *const store = f.current_frame[cc];
      (f.backward_reference_frame[cc] == store ? f.backward_reference_frame : f.auxframe)[cc] =
          f.spare_frame[cc];
      f.current_frame[cc] = f.spare_frame[cc];
      f.spare_frame[cc] = store;
    }
  }
  print_messages(d, t);
  const SliceResult &last = t.results.back();
  d.base.quantizer_scale = last.quantizer_scale;
  d.base.intra_slice = last.intra_slice;
  d.base.dc_only_blocks = last.dc_only_blocks;
  d.position.MBA = last.MBA;
  d.Fault_Flag = 0;
  return true;
}

}  // namespace

void Decode_Slices_On_Threads(Decoder &d, int MBAmax, bool skip_empty) {
  if (!d.slice_threads) d.slice_threads = std::make_shared<SliceThreads>();
  SliceThreads &t = *d.slice_threads;
  // Going back to the first slice needs a file that can be read again.
  if (t.seekable < 0) t.seekable = ::lseek(d.base.infile, 0, SEEK_CUR) >= 0;
  d.ld = &d.base;
  // A reader that went back into its last block goes on from memory, not
  // from the file.
  if (!t.seekable || !d.frames.spare_frame[0] || d.base.replay)
    return Decode_Slices(d, MBAmax, skip_empty);
  next_start_code(d);
  if (!is_slice_start_code(Show_Bits(d, 32))) return Decode_Slices(d, MBAmax, skip_empty);
  t.saved_offset = ::lseek(d.base.infile, 0, SEEK_CUR);
  // The gathering reads an elementary stream at file offsets: they must be
  // the stream's (not a standard input opened further on, nor bytes kept
  // of the stream's start still to come).
  if (!d.base.kept.empty() ||
      (!d.System_Stream_Flag && t.saved_offset != d.base.block_base + d.base.data_end))
    return Decode_Slices(d, MBAmax, skip_empty);
  t.saved = d.base;
  if (gather(d, t) && plan(d, t, MBAmax) && decode_gathered(d, t, MBAmax, skip_empty)) return;
  // The slice loop from the first slice, with the messages met so far unsaid.
  if (::lseek(d.base.infile, t.saved_offset, SEEK_SET) != t.saved_offset)
    Error("Base layer input file cannot be read again\n");
  d.base = t.saved;
  t.demux.clear();
  Decode_Slices(d, MBAmax, skip_empty);
}

void Print_Held_Messages(Decoder &d) {
  if (!d.slice_threads) return;
  for (const HeldMessage &m : d.slice_threads->after) print(m);
  d.slice_threads->after.clear();
}

}  // namespace quell::dec
