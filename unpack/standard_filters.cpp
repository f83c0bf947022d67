// The standard filters, natively.
#include "unpack/standard_filters.h"

#include <string.h>  // memcpy for unaligned little-endian words

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
namespace {
const u8 IA64_SLOT_MASKS[16] = {4, 4, 6, 6, 0, 0, 7, 7, 4, 4, 0, 0, 4, 4, 0, 0};

inline u32 ia64GetBits(const u8* bundle, u32 bit, u32 width) {
  u32 word;
  memcpy(&word, bundle + bit / 8, 4);
  return (word >> (bit & 7)) & ((1u << width) - 1);
}

inline void ia64SetBits(u8* bundle, u32 bit, u32 width, u32 value) {
  u8* p = bundle + bit / 8;
  u32 mask = ((1u << width) - 1) << (bit & 7);
  u32 word;
  memcpy(&word, p, 4);
  word = (word & ~mask) | ((value << (bit & 7)) & mask);
  memcpy(p, &word, 4);
}
}  // namespace

void moveIa64Branches(u8* data, u32 size, u32 filePosition, u32 sign) {
  u32 bundleNumber = filePosition >> 4;
  for (i64 i = 0; i < i64(size) - 21; i += 16, bundleNumber++) {
    u8* bundle = data + i;
    int t = int(bundle[0] & 0x1F) - 16;
    if (t < 0) continue;
    u32 mask = IA64_SLOT_MASKS[t];
    for (u32 slot = 0; slot < 3; slot++) {
      if (!(mask & (1u << slot))) continue;
      u32 p = 41 * slot + 5;
      if (ia64GetBits(bundle, p + 37, 4) != 5) continue;
      u32 target = ia64GetBits(bundle, p + 13, 20);
      ia64SetBits(bundle, p + 13, 20, (target + sign * bundleNumber) & 0xFFFFF);
    }
  }
}

void filterIa64(u8* memory, i32 n, u32 filePosition) {
  if (n >= i32(FILTER_INPLACE_LIMIT) || n <= 0) return;
  moveIa64Branches(memory, u32(n), filePosition, u32(-1));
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

#if defined(__SSE2__)
namespace {
// The three channels of a pixel side by side in 16-bit lanes (lane 3 is
// spare). Along a channel every byte depends on the one before it through
// the Paeth choice, so the time per pixel is the length of that dependency
// chain; the work on the chain is cut down to a few operations by deciding
// the choice with thresholds on the left value, which only need the row
// above.
//
// With D = above - upperLeft and e = left - upperLeft, the Paeth distances
// are |D|, |e| and |e + D|. Left wins unless |D| > |e| or |D| > |e + D|,
// that is unless min(D, -2D) < e < max(D, -2D). Otherwise above wins when
// |e| <= |e + D|: for D > 0 when e >= -floor(D / 2), for D < 0 when
// e <= floor(-D / 2). For D < 0 the comparison is turned around by
// complementing both sides (~x = -x - 1), so that one "greater than"
// decides for every lane. (D = 0 always picks left.)
//
// Decodes the pixels from byte i on while a whole pixel follows the one
// being decoded (the 4-byte store spills into it; it is decoded later), and
// leaves i and the last values of the channels for the caller.
void rgbPixels(u8* dst, i64& i, i64 n, i64 w, const u8*& s0, const u8*& s1, const u8*& s2, u8& p0,
               u8& p1, u8& p2) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i ones = _mm_set1_epi32(-1);
  const __m128i byteMask = _mm_set1_epi16(0xFF);
  auto pixel = [zero](u32 bytes) { return _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(bytes)), zero); };
  __m128i left = pixel(u32(p0) | u32(p1) << 8 | u32(p2) << 16);
  __m128i upLeft = pixel(load32(dst + (i - w) - 3));
  for (; i + 6 <= n; i += 3) {
    __m128i up = pixel(load32(dst + (i - w)));
    __m128i x = pixel(u32(*s0++) | u32(*s1++) << 8 | u32(*s2++) << 16);
    // Off the chain: the thresholds and both non-left results.
    __m128i d = _mm_sub_epi16(up, upLeft);
    __m128i negD = _mm_sub_epi16(zero, d);
    __m128i twiceNegD = _mm_add_epi16(negD, negD);
    __m128i low = _mm_add_epi16(upLeft, _mm_min_epi16(d, twiceNegD));
    __m128i high = _mm_add_epi16(upLeft, _mm_max_epi16(d, twiceNegD));
    __m128i flip = _mm_cmpgt_epi16(zero, d);
    __m128i belowPositive = _mm_sub_epi16(upLeft, _mm_srai_epi16(d, 1));
    __m128i aboveNegative = _mm_xor_si128(_mm_add_epi16(upLeft, _mm_srai_epi16(negD, 1)), ones);
    __m128i split =
        _mm_xor_si128(belowPositive, _mm_and_si128(flip, _mm_xor_si128(belowPositive, aboveNegative)));
    __m128i upOut = _mm_and_si128(_mm_sub_epi16(up, x), byteMask);
    __m128i upLeftOut = _mm_and_si128(_mm_sub_epi16(upLeft, x), byteMask);
    __m128i upOrUpLeft = _mm_xor_si128(upOut, upLeftOut);
    // On the chain: compare left with the thresholds and select.
    __m128i leftOut = _mm_and_si128(_mm_sub_epi16(left, x), byteMask);
    __m128i takeUpLeft = _mm_cmpgt_epi16(split, _mm_xor_si128(left, flip));
    __m128i notLeft = _mm_and_si128(_mm_cmpgt_epi16(left, low), _mm_cmpgt_epi16(high, left));
    __m128i other = _mm_xor_si128(upOut, _mm_and_si128(takeUpLeft, upOrUpLeft));
    left = _mm_xor_si128(leftOut, _mm_and_si128(notLeft, _mm_xor_si128(leftOut, other)));
    store32(dst + i, u32(_mm_cvtsi128_si32(_mm_packus_epi16(left, left))));
    upLeft = up;
  }
  u32 last = u32(_mm_cvtsi128_si32(_mm_packus_epi16(left, left)));
  p0 = u8(last);
  p1 = u8(last >> 8);
  p2 = u8(last >> 16);
}
}  // namespace
#endif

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
#if defined(__SSE2__)
    if (i + 6 <= n) rgbPixels(dst, i, n, w, s0, s1, s2, p0, p1, p2);
#endif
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
//
// The coefficients only change after samples 0, 32, 64, ..., so the samples
// in between form windows (sample 0 alone, then 1..32, 33..64, ...) with
// fixed coefficients. A window is decoded in two passes: first the chain of
// predictions, which must run sample after sample, then the error sums,
// which depend on nothing decoded later and so run without a chain. Keeping
// the error sums out of the first pass leaves it short enough for several
// channels' chains to overlap.
//
// With the deltas p1, p2, p3 of the last three samples (newest first), the
// differences are D1 = p1, D2 = p1 - p2, D3 = p2 - p3, so the prediction sum
// is 8 * prevByte + (K1 + K2) * p1 + (K3 - K2) * p2 - K3 * p3: one multiply
// on the newest delta instead of two.
namespace {
constexpr u32 AUDIO_WINDOW = 32;

struct AudioChannel {
  const u8* src;  // next input byte of the channel
  u8* dst;        // next output byte
  u32 prevByte;
  i32 p1, p2, p3;  // deltas of the last three samples, newest first
  i32 k1, k2, k3;
  u32 err[7];
};

#if defined(__SSE2__)
// Adds the seven error terms of eight samples (16-bit lanes) to their sums:
// |v|, then |v - d| and |v + d| for the first and the two second differences.
inline void addAudioErrors(__m128i (&sums)[7], __m128i v, __m128i d1, __m128i d2, __m128i d3) {
  const __m128i zero = _mm_setzero_si128();
  auto mag = [zero](__m128i a) { return _mm_max_epi16(a, _mm_sub_epi16(zero, a)); };
  sums[0] = _mm_add_epi16(sums[0], mag(v));
  sums[1] = _mm_add_epi16(sums[1], mag(_mm_sub_epi16(v, d1)));
  sums[2] = _mm_add_epi16(sums[2], mag(_mm_add_epi16(v, d1)));
  sums[3] = _mm_add_epi16(sums[3], mag(_mm_sub_epi16(v, d2)));
  sums[4] = _mm_add_epi16(sums[4], mag(_mm_add_epi16(v, d2)));
  sums[5] = _mm_add_epi16(sums[5], mag(_mm_sub_epi16(v, d3)));
  sums[6] = _mm_add_epi16(sums[6], mag(_mm_add_epi16(v, d3)));
}
#endif

// Adds a window's errors to the channel's sums. x holds the window's input
// bytes; deltas[j + 3] is the delta of sample j and deltas[0..2] those of the
// three samples before the window (oldest first).
inline void audioErrors(AudioChannel& ch, const u8* x, const int16_t* deltas, u32 len) {
  u32 e[7] = {};
  u32 j = 0;
#if defined(__SSE2__)
  // Eight samples at a time in 16-bit lanes: v is within -1024..1016 and
  // the differences within -255..255, so every term is at most 1279 and a
  // lane sums at most four of them (a window has 32 samples).
  if (len >= 8) {
    const __m128i zero = _mm_setzero_si128();
    __m128i sums[7] = {zero, zero, zero, zero, zero, zero, zero};
    for (; j + 8 <= len; j += 8) {
      __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(x + j));
      // Each byte into the high half of its lane, then an arithmetic shift
      // by 5: the signed byte times 8.
      __m128i v = _mm_srai_epi16(_mm_unpacklo_epi8(zero, bytes), 5);
      __m128i newest = _mm_loadu_si128(reinterpret_cast<const __m128i*>(deltas + j + 2));
      __m128i middle = _mm_loadu_si128(reinterpret_cast<const __m128i*>(deltas + j + 1));
      __m128i oldest = _mm_loadu_si128(reinterpret_cast<const __m128i*>(deltas + j));
      __m128i d2 = _mm_sub_epi16(newest, middle);
      __m128i d3 = _mm_sub_epi16(middle, oldest);
      addAudioErrors(sums, v, newest, d2, d3);
    }
    // Lane sums: pairs by a multiply-add with ones, then the four words.
    const __m128i ones = _mm_set1_epi16(1);
    for (int k = 0; k < 7; k++) {
      __m128i t = _mm_madd_epi16(sums[k], ones);
      t = _mm_add_epi32(t, _mm_shuffle_epi32(t, _MM_SHUFFLE(1, 0, 3, 2)));
      t = _mm_add_epi32(t, _mm_shuffle_epi32(t, _MM_SHUFFLE(2, 3, 0, 1)));
      e[k] = u32(_mm_cvtsi128_si32(t));
    }
  }
#endif
  auto mag = [](i32 value) { return u32(value < 0 ? -value : value); };
  for (; j < len; j++) {
    i32 v = i32(int8_t(x[j])) * 8;
    i32 d1 = deltas[j + 2];
    i32 d2 = deltas[j + 2] - deltas[j + 1];
    i32 d3 = deltas[j + 1] - deltas[j];
    e[0] += mag(v);
    e[1] += mag(v - d1);
    e[2] += mag(v + d1);
    e[3] += mag(v - d2);
    e[4] += mag(v + d2);
    e[5] += mag(v - d3);
    e[6] += mag(v + d3);
  }
  for (int k = 0; k < 7; k++) ch.err[k] += e[k];
}

// The coefficient step at the end of a window: the smallest sum wins (the
// lowest index on ties) and all sums restart.
inline void audioAdapt(AudioChannel& ch) {
  // Written without branches: the winner changes from window to window in
  // no pattern a branch predictor could follow.
  u32 best = 0, smallest = ch.err[0];
  for (u32 j = 1; j < 7; j++) {
    bool less = ch.err[j] < smallest;
    best = less ? j : best;
    smallest = less ? ch.err[j] : smallest;
  }
  for (u32 j = 0; j < 7; j++) ch.err[j] = 0;
  // Winners 1, 3, 5 lower K1, K2, K3 (down to -17), winners 2, 4, 6 raise
  // them (up to 16); winner 0 changes nothing.
  i32 down1 = (best == 1) & (ch.k1 >= -16), up1 = (best == 2) & (ch.k1 < 16);
  i32 down2 = (best == 3) & (ch.k2 >= -16), up2 = (best == 4) & (ch.k2 < 16);
  i32 down3 = (best == 5) & (ch.k3 >= -16), up3 = (best == 6) & (ch.k3 < 16);
  ch.k1 += up1 - down1;
  ch.k2 += up2 - down2;
  ch.k3 += up3 - down3;
}

// Decodes len (1..AUDIO_WINDOW) samples of G channels side by side; their
// outputs lie stride bytes apart. The state is copied into locals for the
// loop so that it stays in registers (stores through the output pointer
// could otherwise alias it).
template <int G>
void audioWindow(AudioChannel* ch, u32 len, size_t stride, bool adapt) {
  const u8* src[G];
  u8* dst[G];
  u32 prev[G];
  i32 p1[G], p2[G], p3[G], c1[G], c2[G], c3[G];
  int16_t deltas[G][AUDIO_WINDOW + 3];
  for (int g = 0; g < G; g++) {
    src[g] = ch[g].src;
    dst[g] = ch[g].dst;
    prev[g] = ch[g].prevByte;
    p1[g] = ch[g].p1;
    p2[g] = ch[g].p2;
    p3[g] = ch[g].p3;
    c1[g] = ch[g].k1 + ch[g].k2;
    c2[g] = ch[g].k3 - ch[g].k2;
    c3[g] = -ch[g].k3;
    deltas[g][0] = int16_t(p3[g]);
    deltas[g][1] = int16_t(p2[g]);
    deltas[g][2] = int16_t(p1[g]);
  }
  for (u32 j = 0; j < len; j++) {
    for (int g = 0; g < G; g++) {
      // Only bits 3..10 of the sum count (the result is masked to a byte),
      // so the sample (times 8) can be subtracted before the shift, off the
      // chain of samples, and prev may carry higher bits; arithmetic modulo
      // 2^32 keeps those bits exact.
      u32 rest = u32(c2[g] * p2[g] + c3[g] * p3[g]) + 8 * prev[g] - 8 * u32(src[g][j]);
      u32 out = (u32(c1[g] * p1[g]) + rest) >> 3;
      dst[g][j * stride] = u8(out);
      i32 delta = i32(int8_t(u8(out - prev[g])));
      p3[g] = p2[g];
      p2[g] = p1[g];
      p1[g] = delta;
      prev[g] = out;
      deltas[g][j + 3] = int16_t(delta);
    }
  }
  for (int g = 0; g < G; g++) {
    audioErrors(ch[g], src[g], deltas[g], len);
    ch[g].src = src[g] + len;
    ch[g].dst = dst[g] + len * stride;
    ch[g].prevByte = prev[g] & 0xFF;
    ch[g].p1 = p1[g];
    ch[g].p2 = p2[g];
    ch[g].p3 = p3[g];
    if (adapt) audioAdapt(ch[g]);
  }
}

// Decodes samples first..end-1 of G channels in windows.
template <int G>
void audioRun(AudioChannel* ch, u64 first, u64 end, size_t stride) {
  for (u64 k = first; k < end;) {
    // The window holding sample k ends at the next multiple of 32 (sample 0
    // is a window of its own).
    u64 last = (k + AUDIO_WINDOW - 1) & ~u64(AUDIO_WINDOW - 1);
    u64 stop = last + 1 < end ? last + 1 : end;
    audioWindow<G>(ch, u32(stop - k), stride, (stop - 1) % AUDIO_WINDOW == 0);
    k = stop;
  }
}
}  // namespace

#if defined(__SSE2__)
namespace {
// Three to eight channels, one per 16-bit lane, decoded from their first
// sample to sample count - 1 in step. Only bits 3..10 of the prediction sum
// count, which arithmetic modulo 2^16 keeps exact; every error term is at
// most 1279, and an error sum of a window (at most 32 terms, below 41000)
// fits a lane read as unsigned. The lane state goes back to ch[] for the
// caller.
template <int G>
void audioLanes(AudioChannel* ch, u64 count, size_t stride) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i byteMask = _mm_set1_epi16(0xFF);
  const __m128i signBit = _mm_set1_epi16(-0x8000);
  const u8* src[G];
  for (int g = 0; g < G; g++) src[g] = ch[g].src;
  u8* out0 = ch[0].dst;  // the channels' outputs for a sample are adjacent
  __m128i prev = zero, p1 = zero, p2 = zero, p3 = zero, p1High = zero;
  __m128i k1 = zero, k2 = zero, k3 = zero, c1High = zero, c2 = zero, c3 = zero;
  __m128i e[7] = {zero, zero, zero, zero, zero, zero, zero};
  for (u64 k = 0; k < count;) {
    u64 last = (k + AUDIO_WINDOW - 1) & ~u64(AUDIO_WINDOW - 1);
    u64 stop = last + 1 < count ? last + 1 : count;
    for (; k < stop; k++) {
      u64 gathered = 0;
      for (int g = 0; g < G; g++) gathered |= u64(src[g][k]) << (8 * g);
      __m128i raw = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&gathered));
      __m128i v = _mm_srai_epi16(_mm_unpacklo_epi8(zero, raw), 5);  // signed byte times 8
      __m128i d2 = _mm_sub_epi16(p1, p2);
      __m128i d3 = _mm_sub_epi16(p2, p3);
      // Only bits 3..10 of the sum count, so the sample (times 8) can be
      // subtracted before the shift and prev may carry higher bits. The
      // newest delta, the only term on the chain of samples, is kept in the
      // high byte of its lane: the high half of its product with the
      // coefficient times 256 is the product itself, which spares the sign
      // extension on the chain.
      __m128i rest = _mm_add_epi16(_mm_mullo_epi16(c2, p2), _mm_mullo_epi16(c3, p3));
      rest = _mm_sub_epi16(_mm_add_epi16(rest, _mm_slli_epi16(prev, 3)),
                           _mm_slli_epi16(_mm_unpacklo_epi8(raw, zero), 3));
      __m128i out = _mm_srli_epi16(_mm_add_epi16(_mm_mulhi_epi16(c1High, p1High), rest), 3);
      __m128i deltaHigh = _mm_slli_epi16(_mm_sub_epi16(out, prev), 8);
      __m128i delta = _mm_srai_epi16(deltaHigh, 8);
      addAudioErrors(e, v, p1, d2, d3);
      p3 = p2;
      p2 = p1;
      p1 = delta;
      p1High = deltaHigh;
      prev = out;
      __m128i sample = _mm_and_si128(out, byteMask);
      u64 bytes;
      _mm_storel_epi64(reinterpret_cast<__m128i*>(&bytes), _mm_packus_epi16(sample, sample));
      memcpy(out0 + k * stride, &bytes, G);
    }
    if ((stop - 1) % AUDIO_WINDOW == 0) {
      // The smallest sum per lane, compared as unsigned through the sign
      // flip; a later sum wins only when strictly smaller.
      __m128i smallest = _mm_xor_si128(e[0], signBit), best = zero;
      for (int j = 1; j < 7; j++) {
        __m128i candidate = _mm_xor_si128(e[j], signBit);
        __m128i less = _mm_cmpgt_epi16(smallest, candidate);
        smallest = _mm_min_epi16(smallest, candidate);
        best = _mm_or_si128(_mm_andnot_si128(less, best), _mm_and_si128(less, _mm_set1_epi16(int16_t(j))));
      }
      for (__m128i& sum : e) sum = zero;
      // A mask of all ones is -1: adding it lowers, subtracting raises.
      const __m128i floor = _mm_set1_epi16(-17), ceiling = _mm_set1_epi16(16);
      auto step = [&](__m128i& kv, int downWinner) {
        __m128i down = _mm_and_si128(_mm_cmpeq_epi16(best, _mm_set1_epi16(int16_t(downWinner))),
                                     _mm_cmpgt_epi16(kv, floor));
        __m128i up = _mm_and_si128(_mm_cmpeq_epi16(best, _mm_set1_epi16(int16_t(downWinner + 1))),
                                   _mm_cmpgt_epi16(ceiling, kv));
        kv = _mm_sub_epi16(_mm_add_epi16(kv, down), up);
      };
      step(k1, 1);
      step(k2, 3);
      step(k3, 5);
      c1High = _mm_slli_epi16(_mm_add_epi16(k1, k2), 8);
      c2 = _mm_sub_epi16(k3, k2);
      c3 = _mm_sub_epi16(zero, k3);
    }
  }
  // Back to the per-channel state, for a last sample some channels have.
  alignas(16) int16_t lanes[14][8];
  const __m128i state[14] = {prev, p1, p2, p3, k1, k2, k3, e[0], e[1], e[2], e[3], e[4], e[5], e[6]};
  for (int j = 0; j < 14; j++) _mm_store_si128(reinterpret_cast<__m128i*>(lanes[j]), state[j]);
  for (int g = 0; g < G; g++) {
    AudioChannel& c = ch[g];
    c.src = src[g] + count;
    c.dst = ch[g].dst + count * stride;
    c.prevByte = u32(lanes[0][g]) & 0xFF;
    c.p1 = lanes[1][g];
    c.p2 = lanes[2][g];
    c.p3 = lanes[3][g];
    c.k1 = lanes[4][g];
    c.k2 = lanes[5][g];
    c.k3 = lanes[6][g];
    for (int j = 0; j < 7; j++) c.err[j] = u16(lanes[7 + j][g]);
  }
}
}  // namespace
#endif

void filterAudio(u8* memory, i32 n, u32 channels) {
  setResultAddress(memory, u32(n));
  if (n >= i32(FILTER_COPY_LIMIT) || n <= 0) return;
  const u64 size = u32(n);
  const u32 used = channels < size ? channels : u32(size);
  // Channel c has the samples c, c + channels, ... and its input follows
  // the previous channel's. Channels are decoded in groups side by side
  // (with vector lanes, up to eight, where there are at least three); the
  // channels of a group have the same number of samples except that the
  // first ones may have one more, decoded afterwards.
#if defined(__SSE2__)
  const u32 AUDIO_GROUP_MAX = 8;
#else
  const u32 AUDIO_GROUP_MAX = 4;
#endif
  const u8* src = memory;
  for (u32 c = 0; c < used;) {
    const u32 group = used - c < AUDIO_GROUP_MAX ? used - c : AUDIO_GROUP_MAX;
    AudioChannel ch[AUDIO_GROUP_MAX] = {};
    u64 count[AUDIO_GROUP_MAX];
    for (u32 g = 0; g < group; g++) {
      count[g] = (size - (c + g) + channels - 1) / channels;
      ch[g].src = src;
      ch[g].dst = memory + n + c + g;
      src += count[g];
    }
    const u64 common = count[group - 1];
    switch (group) {
#if defined(__SSE2__)
      case 8: audioLanes<8>(ch, common, channels); break;
      case 7: audioLanes<7>(ch, common, channels); break;
      case 6: audioLanes<6>(ch, common, channels); break;
      case 5: audioLanes<5>(ch, common, channels); break;
      case 4: audioLanes<4>(ch, common, channels); break;
      case 3: audioLanes<3>(ch, common, channels); break;
#else
      case 4: audioRun<4>(ch, 0, common, channels); break;
      case 3: audioRun<3>(ch, 0, common, channels); break;
#endif
      case 2: audioRun<2>(ch, 0, common, channels); break;
      default: audioRun<1>(ch, 0, common, channels); break;
    }
    for (u32 g = 0; g < group; g++)
      if (count[g] > common) audioRun<1>(&ch[g], common, count[g], channels);
    c += group;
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
