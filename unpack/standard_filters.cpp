// The standard filters, natively.
#include "unpack/standard_filters.h"

#include <string.h>  // memcpy for unaligned little-endian words

namespace {

// Machine words are little-endian; the hosts we build for are too, so a
// plain copy is the little-endian load and store.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "filter memory is little-endian");

inline u32 load32(const u8* p) {
  u32 v;
  memcpy(&v, p, 4);
  return v;
}

inline void store32(u8* p, u32 v) { memcpy(p, &v, 4); }

inline void setResult(u8* memory, u32 address, u32 size) {
  store32(memory + FILTER_GLOBAL_ADDRESS + FILTER_GLOBAL_RESULT_ADDRESS, address);
  store32(memory + FILTER_GLOBAL_ADDRESS + FILTER_GLOBAL_RESULT_SIZE, size);
}

inline void setResultAddress(u8* memory, u32 address) {
  store32(memory + FILTER_GLOBAL_ADDRESS + FILTER_GLOBAL_RESULT_ADDRESS, address);
}

}  // namespace

// ---- x86 call and jump targets ----
//
// The encoder replaced the relative operand r of each call (E8), and of each
// jump (E9) for the second kind, by the absolute target r + offset, where
// offset is the file position of the operand, folding the result into
// -offset .. 0x1000000 - 1 so that targets inside a 16 MiB image become
// small positive numbers (which compress well). Undoing it:
//   0 <= a < 0x1000000       -> a - offset  (ordinary case)
//   a < 0 and a + offset >= 0 -> a + 0x1000000 (the folded upper part)
//   otherwise                 -> unchanged (the encoder left it alone)
// All arithmetic is 32-bit two's complement, as the machine computes it.
void filterX86(u8* memory, i32 n, u32 filePosition, bool jumpsToo) {
  if (n >= i32(FILTER_INPLACE_LIMIT)) return;
  if (n <= 4) return;
  const i32 end = n - 4;
  const u8 jumpCode = jumpsToo ? 0xE9 : 0xE8;
  // Word-wise skip over bytes that are neither opcode: with the low bit
  // masked off for the jump kind (E8 and E9 differ only there), a byte of
  // interest becomes zero after the XOR with E8, and the classic test
  // (v - 0x01..) & ~v & 0x80.. marks zero bytes; its lowest mark is exact.
  const u64 keep = jumpsToo ? 0xFEFEFEFEFEFEFEFEull : ~0ull;
  const u64 want = 0xE8E8E8E8E8E8E8E8ull;
  i32 i = 0;
  while (i < end) {
    while (i + 8 <= end) {
      u64 w;
      memcpy(&w, memory + i, 8);
      u64 v = (w & keep) ^ want;
      u64 zero = (v - 0x0101010101010101ull) & ~v & 0x8080808080808080ull;
      if (zero) {
        i += i32(__builtin_ctzll(zero) >> 3);
        break;
      }
      i += 8;
    }
    if (i >= end) break;
    u8 b = memory[i++];
    if (b != 0xE8 && b != jumpCode) continue;
    u32 offset = u32(i) + filePosition;
    i32 a = i32(load32(memory + i));
    if (a < 0) {
      if (i32(u32(a) + offset) >= 0) store32(memory + i, u32(a) + 0x1000000);
    } else if (a < 0x1000000) {
      store32(memory + i, u32(a) - offset);
    }
    i += 4;
  }
}

// ---- IA-64 branch targets ----
//
// An IA-64 bundle is 16 bytes: a 5-bit template and three 41-bit slots at
// bits 5, 46 and 87. For the templates listed in the mask table, the slots
// named by the mask bits are examined; a slot whose 4-bit major opcode (at
// slot bit 37) is 5 holds a 20-bit branch displacement at slot bit 13, which
// the encoder made absolute by adding the bundle number f. Fields are read
// and written through the little-endian 32-bit word at their first byte.
const u8 IA64_SLOT_MASKS[16] = {4, 4, 6, 6, 0, 0, 7, 7, 4, 4, 0, 0, 4, 4, 0, 0};

void filterIa64(u8* memory, i32 n, u32 filePosition) {
  if (n >= i32(FILTER_INPLACE_LIMIT)) return;
  u32 bundleNumber = filePosition >> 4;
  for (i64 i = 0; i < i64(n) - 21; i += 16, bundleNumber++) {
    u8* bundle = memory + i;
    int t = int(bundle[0] & 0x1F) - 16;
    if (t < 0) continue;
    u32 mask = IA64_SLOT_MASKS[t];
    for (u32 slot = 0; slot < 3; slot++) {
      if (!(mask & (1u << slot))) continue;
      u32 p = 41 * slot + 5;
      if (ia64GetBits(bundle, p + 37, 4) != 5) continue;
      u32 target = ia64GetBits(bundle, p + 13, 20);
      ia64SetBits(bundle, p + 13, 20, (target - bundleNumber) & 0xFFFFF);
    }
  }
}

// ---- delta ----
//
// The input holds each channel's byte differences one channel after the
// other; the output at n interleaves the channels again, every byte being
// the previous byte of its channel minus the stored difference.
void filterDelta(u8* memory, i32 n, u32 channels) {
  setResultAddress(memory, u32(n));
  if (n >= i32(FILTER_COPY_LIMIT) || n <= 0) return;
  // Channels beyond n have no byte; skipping them changes nothing but spares
  // a loop over up to 2^32 empty channels.
  u32 used = channels < u32(n) ? channels : u32(n);
  const u8* src = memory;
  u8* dst = memory + n;
  for (u32 c = 0; c < used; c++) {
    u8 prev = 0;
    for (u64 d = c; d < u64(n); d += channels) {
      prev = u8(prev - *src++);
      dst[d] = prev;
    }
  }
}

// ---- RGB prediction ----
//
// Three interleaved colour channels, decoded channel by channel. Each byte
// is predicted from its left neighbour (the previous byte of the channel)
// and from the row above (row distance w = R0 - 3) with the Paeth rule:
// p = left + above - upperLeft, and the neighbour closest to p wins, in the
// order left, above, upper-left. The first row has no row above and uses
// the left neighbour. A last pass adds green to red and blue (the encoder
// subtracted it to decorrelate the channels).
namespace {
// The Paeth choice: p = left + above - upperLeft; the neighbour closest to
// p wins, in the order left, above, upper-left. The distances simplify to
// |above - upperLeft|, |left - upperLeft| and the absolute value of their
// sum.
inline u8 paeth(int left, int up, int upLeft) {
  int da = up - upLeft;
  int db = left - upLeft;
  int pa = da < 0 ? -da : da;
  int pb = db < 0 ? -db : db;
  int sum = da + db;
  int pc = sum < 0 ? -sum : sum;
  // Written as selections rather than branches: on noisy images the choice
  // is unpredictable, and conditional moves keep the loop free of misses.
  int chosen = pb <= pc ? up : upLeft;
  chosen = ((pa <= pb) & (pa <= pc)) ? left : chosen;
  return u8(chosen);
}
}  // namespace

void filterRgb(u8* memory, i32 n, u32 rowDistance, u32 colourStart) {
  setResultAddress(memory, u32(n));
  if (n >= i32(FILTER_COPY_LIMIT) || n <= 0) return;
  const i64 w = i64(i32(rowDistance)) - 3;
  const u8* src = memory;
  u8* dst = memory + n;
  if (w >= 3 && w % 3 == 0) {
    // The usual case: the row above of every byte is in its own channel, so
    // the three channels are independent and can be decoded side by side,
    // pixel by pixel, which lets the processor overlap their dependency
    // chains. The first row (u = i - w < 3) starts at the same pixel for
    // all three channels because w is a multiple of 3.
    const u8* s0 = src;
    const u8* s1 = s0 + (n + 2) / 3;
    const u8* s2 = s1 + (n + 1) / 3;
    u8 p0 = 0, p1 = 0, p2 = 0;
    i64 i = 0;
    for (; i + 3 <= n && i - w < 3; i += 3) {
      p0 = u8(p0 - *s0++);
      p1 = u8(p1 - *s1++);
      p2 = u8(p2 - *s2++);
      dst[i] = p0;
      dst[i + 1] = p1;
      dst[i + 2] = p2;
    }
    for (; i + 3 <= n; i += 3) {
      const u8* above = dst + (i - w);
      p0 = u8(paeth(p0, above[0], above[-3]) - *s0++);
      p1 = u8(paeth(p1, above[1], above[-2]) - *s1++);
      p2 = u8(paeth(p2, above[2], above[-1]) - *s2++);
      dst[i] = p0;
      dst[i + 1] = p1;
      dst[i + 2] = p2;
    }
    // A last partial pixel: channels 0 and possibly 1.
    u8 prev[2] = {p0, p1};
    const u8* tailSrc[2] = {s0, s1};
    for (i64 c = 0; i + c < n; c++) {
      i64 u = i + c - w;
      u8 predicted = u >= 3 ? paeth(prev[c], dst[u], dst[u - 3]) : prev[c];
      dst[i + c] = u8(predicted - *tailSrc[c]);
    }
  } else if (w >= 3) {
    // The row above lies behind the byte being decoded, inside the output:
    // plain pointers. The first row (u = i - w < 3) uses the left neighbour.
    for (i32 c = 0; c < 3; c++) {
      u8 prev = 0;
      i64 i = c;
      for (; i < n && i - w < 3; i += 3) {
        prev = u8(prev - *src++);
        dst[i] = prev;
      }
      for (; i < n; i += 3) {
        const u8* above = dst + (i - w);
        prev = u8(paeth(prev, above[0], above[-3]) - *src++);
        dst[i] = prev;
      }
    }
  } else {
    // Row distances below 3 make the row above point at bytes not decoded
    // yet, or anywhere; such blocks have no meaningful result, but every
    // access stays inside the machine memory.
    for (i64 c = 0; c < 3; c++) {
      u8 prev = 0;
      for (i64 i = c; i < n; i += 3) {
        i64 u = i - w;
        u8 predicted = prev;
        if (u >= 3)
          predicted = paeth(prev, memory[(n + u) & FILTER_MEMORY_MASK],
                            memory[(n + u - 3) & FILTER_MEMORY_MASK]);
        prev = u8(predicted - *src++);
        memory[(n + i) & FILTER_MEMORY_MASK] = prev;
      }
    }
  }
  // Green was subtracted from red and blue; add it back.
  i64 start = i64(i32(colourStart));
  if (start >= 0) {
    for (i64 i = start; i < i64(n) - 2; i += 3) {
      u8 g = dst[i + 1];
      dst[i] = u8(dst[i] + g);
      dst[i + 2] = u8(dst[i + 2] + g);
    }
  } else {
    // A start before the output has no meaningful result either; starting
    // at the first position of the same phase not far before the output
    // keeps the work proportional to the block, with masked accesses.
    if (start < -i64(n)) start += ((-i64(n) - start) / 3) * 3;
    for (i64 i = start; i < i64(n) - 2; i += 3) {
      u8 g = memory[(n + i + 1) & FILTER_MEMORY_MASK];
      memory[(n + i) & FILTER_MEMORY_MASK] += g;
      memory[(n + i + 2) & FILTER_MEMORY_MASK] += g;
    }
  }
}

// ---- audio prediction ----
//
// Per channel, a sample is predicted as prevByte + (K1*D1 + K2*D2 + K3*D3)/8
// from the last sample deltas D1..D3 (first and second differences). The
// encoder stored prediction - sample. Every 32 samples the coefficient whose
// small change would have made the smallest total error over the last
// samples is nudged by one (E0 = keep, E1/E2 = K1 down/up, ...), within
// -17..16.
namespace {
struct AudioChannel {
  const u8* src;
  u32 prevByte;
  i32 prevDelta, d1, d2, d3, k1, k2, k3;
  u32 err[7];
  u32 count;  // samples decoded so far
};

// One sample of a channel; returns the decoded byte.
inline u8 audioSample(AudioChannel& ch) {
  ch.d3 = ch.d2;
  ch.d2 = ch.prevDelta - ch.d1;
  ch.d1 = ch.prevDelta;
  u32 p = ((8 * ch.prevByte + u32(ch.k1 * ch.d1) + u32(ch.k2 * ch.d2) + u32(ch.k3 * ch.d3)) >> 3) & 0xFF;
  u32 x = *ch.src++;
  u32 out = (p - x) & 0xFF;
  ch.prevDelta = i32(int8_t(u8(out - ch.prevByte)));
  ch.prevByte = out;
  i32 v = i32(int8_t(u8(x))) * 8;
  auto mag = [](i32 value) { return u32(value < 0 ? -value : value); };
  ch.err[0] += mag(v);
  ch.err[1] += mag(v - ch.d1);
  ch.err[2] += mag(v + ch.d1);
  ch.err[3] += mag(v - ch.d2);
  ch.err[4] += mag(v + ch.d2);
  ch.err[5] += mag(v - ch.d3);
  ch.err[6] += mag(v + ch.d3);
  if ((ch.count++ & 0x1F) == 0) {
    u32 best = 0;
    for (u32 j = 1; j < 7; j++)
      if (ch.err[j] < ch.err[best]) best = j;
    for (u32 j = 0; j < 7; j++) ch.err[j] = 0;
    switch (best) {
      case 1: if (ch.k1 >= -16) ch.k1--; break;
      case 2: if (ch.k1 < 16) ch.k1++; break;
      case 3: if (ch.k2 >= -16) ch.k2--; break;
      case 4: if (ch.k2 < 16) ch.k2++; break;
      case 5: if (ch.k3 >= -16) ch.k3--; break;
      case 6: if (ch.k3 < 16) ch.k3++; break;
      default: break;
    }
  }
  return u8(out);
}
}  // namespace

void filterAudio(u8* memory, i32 n, u32 channels) {
  setResultAddress(memory, u32(n));
  if (n >= i32(FILTER_COPY_LIMIT) || n <= 0) return;
  const u32 size = u32(n);
  const u32 used = channels < size ? channels : size;
  u8* dst = memory + n;
  // Channel c has the samples c, c + channels, ... and its input follows
  // the previous channel's. The state lives in locals, which keeps it in
  // registers.
  const u8* src = memory;
  u32 c = 0;
  // Two channels at a time: their dependency chains are independent, so
  // the processor can overlap them.
  for (; c + 1 < used; c += 2) {
    AudioChannel a = AudioChannel(), b = AudioChannel();
    a.src = src;
    b.src = src + (u64(size) - c + channels - 1) / channels;  // a's sample count
    u64 i = c;
    for (; i + 1 < size; i += channels) {
      dst[i] = audioSample(a);
      dst[i + 1] = audioSample(b);
    }
    if (i < size) dst[i] = audioSample(a);
    src = b.src;
  }
  for (; c < used; c++) {
    AudioChannel ch = AudioChannel();
    ch.src = src;
    for (u64 i = c; i < size; i += channels) dst[i] = audioSample(ch);
    src = ch.src;
  }
}

// ---- capital letters ----
//
// The encoder wrote a capital letter as 2 followed by its small letter, and
// a literal 2 as 2, 2. The output grows behind the input.
void filterUpperCase(u8* memory, i32 n) {
  if (n >= i32(FILTER_COPY_LIMIT)) return;
  u32 s = 0;
  u32 d = u32(n);
  const u32 size = n > 0 ? u32(n) : 0;
  while (s < size) {
    // Runs without an escape byte move eight bytes at a time (the output
    // starts at n, at least eight bytes behind the input being read).
    while (s + 8 <= size) {
      u64 w;
      memcpy(&w, memory + s, 8);
      u64 v = w ^ 0x0202020202020202ull;
      u64 zero = (v - 0x0101010101010101ull) & ~v & 0x8080808080808080ull;
      if (zero) {
        u32 k = u32(__builtin_ctzll(zero) >> 3);
        memmove(memory + d, memory + s, k);
        s += k;
        d += k;
        break;
      }
      memcpy(memory + d, &w, 8);
      s += 8;
      d += 8;
    }
    if (s >= size) break;
    u8 b = memory[s++];
    if (b == 2) {
      b = memory[s++];
      if (b != 2) b = u8(b - 32);
    }
    memory[d++] = b;
  }
  setResult(memory, u32(n), d - u32(n));
}

void runStandardFilter(u32 kind, u8* memory, const u32* registers) {
  i32 n = i32(registers[4]);
  switch (FilterKind(kind)) {
    case FilterKind::x86Call: filterX86(memory, n, registers[6], false); break;
    case FilterKind::x86CallJump: filterX86(memory, n, registers[6], true); break;
    case FilterKind::ia64Branch: filterIa64(memory, n, registers[6]); break;
    case FilterKind::rgbPredict: filterRgb(memory, n, registers[0], registers[1]); break;
    case FilterKind::audioPredict: filterAudio(memory, n, registers[0]); break;
    case FilterKind::delta: filterDelta(memory, n, registers[0]); break;
    case FilterKind::upperCase: filterUpperCase(memory, n); break;
    default: break;
  }
}
