// SHA-1 (FIPS 180-1) and the in-place variant of its block transform.
//
// The message schedule W[0..79] of a block is kept, as usual, in a circular
// array of 16 words: W[t] replaces slot t mod 16. After 80 steps slot k holds
// W[64 + k]. When the caller does not ask for its input to be preserved, that
// array *is* the caller's block: the 16 words are stored back into it as
// little-endian integers, so the block leaves the transform holding
// W[64..79]. sha1Update hands the caller's memory to the transform only for
// whole blocks it can take directly; a buffer that is hashed again later (the
// key derivation hashes one password buffer 262,144 times) then feeds the
// rewritten bytes. Both paths below keep the schedule in registers or locals
// and store the final 16 words into the block in one go: nothing else can
// observe the array while the transform runs, so the result is the same.
#include "crypt/sha1.h"

#include <string.h>  // memcpy

#include "crypt/cpu_features.h"

#if TESSEL_X86
#include <immintrin.h>  // SHA, SSSE3 and SSE4.1 intrinsics (enabled per function)
#endif

namespace {

inline u32 rotl(u32 v, int n) { return (v << n) | (v >> ((32 - n) & 31)); }

inline u32 loadBE32(const u8* p) {
  return ((u32)p[0] << 24) | ((u32)p[1] << 16) | ((u32)p[2] << 8) | (u32)p[3];
}

inline void storeLE32(u8* p, u32 v) {
  p[0] = (u8)v;
  p[1] = (u8)(v >> 8);
  p[2] = (u8)(v >> 16);
  p[3] = (u8)(v >> 24);
}

// Zeroing that the compiler may not drop as a dead store.
void wipe(void* p, size_t n) {
  volatile u8* v = static_cast<volatile u8*>(p);
  while (n-- > 0) *v++ = 0;
}

void sha1Select(u32 state[5], u8 block[64], bool preserveInput);
void (*transformPath)(u32*, u8*, bool) = sha1Select;

void sha1Select(u32 state[5], u8 block[64], bool preserveInput) {
  transformPath = sha1HasShaNi() ? sha1TransformShaNi : sha1TransformPortable;
  transformPath(state, block, preserveInput);
}

}  // namespace

// ---- portable transform ----

// Step t of the schedule for t >= 16, in the 16-word circular array.
#define SHA1_SCHEDULE(t) \
  (w[(t) & 15] = rotl(w[((t) + 13) & 15] ^ w[((t) + 8) & 15] ^ w[((t) + 2) & 15] ^ w[(t) & 15], 1))
#define SHA1_CH(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define SHA1_PARITY(b, c, d) ((b) ^ (c) ^ (d))
#define SHA1_MAJ(b, c, d) (((b) & (c)) | ((d) & ((b) | (c))))
// One step with the working words renamed instead of moved: the caller
// rotates the argument order (a, b, c, d, e) -> (e, a, b, c, d).
#define SHA1_STEP(a, b, c, d, e, f, k, wt)   \
  do {                                       \
    e += rotl(a, 5) + f(b, c, d) + (k) + (wt); \
    b = rotl(b, 30);                         \
  } while (0)
#define SHA1_FIVE(t, f, k, W)                  \
  SHA1_STEP(a, b, c, d, e, f, k, W((t) + 0)); \
  SHA1_STEP(e, a, b, c, d, f, k, W((t) + 1)); \
  SHA1_STEP(d, e, a, b, c, f, k, W((t) + 2)); \
  SHA1_STEP(c, d, e, a, b, f, k, W((t) + 3)); \
  SHA1_STEP(b, c, d, e, a, f, k, W((t) + 4))
#define SHA1_W_FIRST(t) w[t]
#define SHA1_W_NEXT(t) SHA1_SCHEDULE(t)

void sha1TransformPortable(u32 state[5], u8 block[64], bool preserveInput) {
  u32 w[16];
  for (int i = 0; i < 16; i++) w[i] = loadBE32(block + 4 * i);
  u32 a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];

  SHA1_FIVE(0, SHA1_CH, 0x5A827999u, SHA1_W_FIRST);
  SHA1_FIVE(5, SHA1_CH, 0x5A827999u, SHA1_W_FIRST);
  SHA1_FIVE(10, SHA1_CH, 0x5A827999u, SHA1_W_FIRST);
  SHA1_STEP(a, b, c, d, e, SHA1_CH, 0x5A827999u, w[15]);
  SHA1_STEP(e, a, b, c, d, SHA1_CH, 0x5A827999u, SHA1_W_NEXT(16));
  SHA1_STEP(d, e, a, b, c, SHA1_CH, 0x5A827999u, SHA1_W_NEXT(17));
  SHA1_STEP(c, d, e, a, b, SHA1_CH, 0x5A827999u, SHA1_W_NEXT(18));
  SHA1_STEP(b, c, d, e, a, SHA1_CH, 0x5A827999u, SHA1_W_NEXT(19));
  SHA1_FIVE(20, SHA1_PARITY, 0x6ED9EBA1u, SHA1_W_NEXT);
  SHA1_FIVE(25, SHA1_PARITY, 0x6ED9EBA1u, SHA1_W_NEXT);
  SHA1_FIVE(30, SHA1_PARITY, 0x6ED9EBA1u, SHA1_W_NEXT);
  SHA1_FIVE(35, SHA1_PARITY, 0x6ED9EBA1u, SHA1_W_NEXT);
  SHA1_FIVE(40, SHA1_MAJ, 0x8F1BBCDCu, SHA1_W_NEXT);
  SHA1_FIVE(45, SHA1_MAJ, 0x8F1BBCDCu, SHA1_W_NEXT);
  SHA1_FIVE(50, SHA1_MAJ, 0x8F1BBCDCu, SHA1_W_NEXT);
  SHA1_FIVE(55, SHA1_MAJ, 0x8F1BBCDCu, SHA1_W_NEXT);
  SHA1_FIVE(60, SHA1_PARITY, 0xCA62C1D6u, SHA1_W_NEXT);
  SHA1_FIVE(65, SHA1_PARITY, 0xCA62C1D6u, SHA1_W_NEXT);
  SHA1_FIVE(70, SHA1_PARITY, 0xCA62C1D6u, SHA1_W_NEXT);
  SHA1_FIVE(75, SHA1_PARITY, 0xCA62C1D6u, SHA1_W_NEXT);

  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  if (!preserveInput) {
    for (int i = 0; i < 16; i++) storeLE32(block + 4 * i, w[i]);
  }
}

#undef SHA1_SCHEDULE
#undef SHA1_CH
#undef SHA1_PARITY
#undef SHA1_MAJ
#undef SHA1_STEP
#undef SHA1_FIVE
#undef SHA1_W_FIRST
#undef SHA1_W_NEXT

// ---- transform with the SHA extensions ----
//
// sha1rnds4 runs four steps on A..D (A in the top lane) with E plus four
// schedule words given in a second register; sha1nexte derives the next E
// (A rotated by 30) and adds it to the next four schedule words. The
// schedule itself advances four words at a time:
//   W[t..t+3] = sha1msg2(sha1msg1(W[t-16..], W[t-12..]) ^ W[t-8..], W[t-4..]).
// Each group register holds four words with the earliest in the top lane.

bool sha1HasShaNi() { return cpuFeatures().sha; }

#if TESSEL_X86

TESSEL_TARGET("sha,sse4.1,ssse3")
void sha1TransformShaNi(u32 state[5], u8 block[64], bool preserveInput) {
  // Reverses all 16 bytes: big-endian words, earliest word in the top lane.
  const __m128i byteSwap = _mm_set_epi64x(0x0001020304050607LL, 0x08090A0B0C0D0E0FLL);
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
  __m128i e0 = _mm_set_epi32((int)state[4], 0, 0, 0);
  const __m128i abcdStart = abcd;
  const __m128i eStart = e0;

  __m128i m[4];
  for (int i = 0; i < 4; i++) {
    m[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i)), byteSwap);
  }

  // Group g covers steps 4g..4g+3 with schedule words m[g % 4].
  __m128i e = _mm_add_epi32(e0, m[0]);
  __m128i abcdBefore = abcd;
  abcd = _mm_sha1rnds4_epu32(abcd, e, 0);

#define SHA1NI_GROUP(g, f)                                                  \
  do {                                                                      \
    if ((g) >= 4) {                                                         \
      __m128i partial = _mm_sha1msg1_epu32(m[(g) & 3], m[((g) + 1) & 3]);   \
      partial = _mm_xor_si128(partial, m[((g) + 2) & 3]);                   \
      m[(g) & 3] = _mm_sha1msg2_epu32(partial, m[((g) + 3) & 3]);           \
    }                                                                       \
    e = _mm_sha1nexte_epu32(abcdBefore, m[(g) & 3]);                        \
    abcdBefore = abcd;                                                      \
    abcd = _mm_sha1rnds4_epu32(abcd, e, f);                                 \
  } while (0)

  SHA1NI_GROUP(1, 0);
  SHA1NI_GROUP(2, 0);
  SHA1NI_GROUP(3, 0);
  SHA1NI_GROUP(4, 0);
  SHA1NI_GROUP(5, 1);
  SHA1NI_GROUP(6, 1);
  SHA1NI_GROUP(7, 1);
  SHA1NI_GROUP(8, 1);
  SHA1NI_GROUP(9, 1);
  SHA1NI_GROUP(10, 2);
  SHA1NI_GROUP(11, 2);
  SHA1NI_GROUP(12, 2);
  SHA1NI_GROUP(13, 2);
  SHA1NI_GROUP(14, 2);
  SHA1NI_GROUP(15, 3);
  SHA1NI_GROUP(16, 3);
  SHA1NI_GROUP(17, 3);
  SHA1NI_GROUP(18, 3);
  SHA1NI_GROUP(19, 3);
#undef SHA1NI_GROUP

  // E after the last group is A from before it rotated by 30; sha1nexte adds
  // it to the starting E in the same instruction.
  e0 = _mm_sha1nexte_epu32(abcdBefore, eStart);
  abcd = _mm_add_epi32(abcd, abcdStart);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
  state[4] = (u32)_mm_extract_epi32(e0, 3);

  if (!preserveInput) {
    // m[k] holds W[64+4k..67+4k], earliest on top; the block wants them in
    // ascending order as little-endian words.
    for (int i = 0; i < 4; i++) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 16 * i), _mm_shuffle_epi32(m[i], 0x1B));
    }
  }
}

#else

void sha1TransformShaNi(u32 state[5], u8 block[64], bool preserveInput) {
  sha1TransformPortable(state, block, preserveInput);
}

#endif

// ---- the hash ----

void sha1Transform(u32 state[5], u8 block[64], bool preserveInput) {
  transformPath(state, block, preserveInput);
}

void sha1Init(Sha1State& s) {
  s.state[0] = 0x67452301u;
  s.state[1] = 0xEFCDAB89u;
  s.state[2] = 0x98BADCFEu;
  s.state[3] = 0x10325476u;
  s.state[4] = 0xC3D2E1F0u;
  s.bitCount[0] = 0;
  s.bitCount[1] = 0;
}

void sha1UpdateTransforming(Sha1State& s, u8* data, u32 length, u32 j, bool preserveInput) {
  u32 i = 64 - j;
  memcpy(s.buffer + j, data, i);
  sha1Transform(s.state, s.buffer, preserveInput);
  // Whole blocks straight from the caller's memory: these are the ones the
  // non-preserving mode rewrites.
  for (; length - i >= 64; i += 64) sha1Transform(s.state, data + i, preserveInput);
  memcpy(s.buffer, data + i, length - i);
}

void sha1Final(Sha1State& s, Sha1Digest& digest, bool preserveInput) {
  u8 countBytes[8];
  for (int i = 0; i < 4; i++) {
    countBytes[i] = (u8)(s.bitCount[1] >> (24 - 8 * i));
    countBytes[4 + i] = (u8)(s.bitCount[0] >> (24 - 8 * i));
  }
  // 0x80, then zeros up to 56 bytes mod 64, in one update: the padding is
  // at most 64 bytes and starts inside a partly filled buffer, so no block of
  // it is ever transformed straight from this local array.
  u8 padding[64] = {0x80};
  u32 used = (s.bitCount[0] >> 3) & 63;
  u32 padLength = used < 56 ? 56 - used : 120 - used;
  sha1Update(s, padding, padLength, preserveInput);
  sha1Update(s, countBytes, 8, preserveInput);
  for (int i = 0; i < 5; i++) digest.words[i] = s.state[i];

  wipe(&s, sizeof s);
  wipe(countBytes, sizeof countBytes);
  // The preserving transform worked on a copy of each message block; one
  // more transform, of the zeroed buffer, overwrites that copy.
  if (preserveInput) sha1Transform(s.state, s.buffer, true);
}
