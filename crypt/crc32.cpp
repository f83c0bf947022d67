// CRC-32, three ways with one result.
//
// The CRC of a message is the remainder of a polynomial division over GF(2):
// the message bits are the coefficients of M(x), and the register after the
// message is M(x) * x^32 mod P(x), P being the degree-32 generator. This CRC
// is "reflected": the first bit of each byte is its least significant one, so
// bit 0 of the register is the coefficient of x^31 and dividing becomes
// shifting right. Feeding one byte b to register r gives
//     r' = T[(r ^ b) & 0xFF] ^ (r >> 8),
// where T[n] is the remainder of the 8 bits n after eight shift-and-reduce
// steps. That is the single-table form.
//
// Slicing: the bytes of a word XORed into the register only meet the table
// one after another because each step's index depends on the previous step.
// But remainders are linear, so the contribution of a byte that is followed
// by k more bytes can be looked up directly in a table Tk of "byte n, then k
// zero bytes". Eight independent lookups then finish eight bytes at once.
//
// Folding: remainders are also compatible with multiplication, so a 128-bit
// piece A of the message that is followed by D more bits can be replaced by
// any B with B = A * x^D (mod P) placed over the following bits. Splitting A
// into halves H * x^64 + L, that is H * (x^(D+64) mod P) + L * (x^D mod P):
// two 64x32-bit carry-less products (PCLMULQDQ), at most 95 bits, which are
// XORed into the data D bits later. Four such accumulators 64 bytes apart
// keep the multiplier busy; at the end they are folded into one 16-byte
// piece whose CRC, taken with the tables from a zero register, is the CRC
// of everything folded (the starting register was XORed into the first four
// bytes, which is what the byte-wise form does too).
#include "crypt/crc32.h"

#include "crypt/cpu_features.h"

#if TESSEL_X86
#include <immintrin.h>  // SSE2 and PCLMULQDQ intrinsics (enabled per function)
#endif

u32 Crc32Table[256];

namespace {

constexpr u32 CRC_POLY_REFLECTED = 0xEDB88320u;

// crcSlices[k][n]: the register after byte n followed by k zero bytes, from a
// zero register. crcSlices[0] is a copy of Crc32Table.
u32 crcSlices[8][256];

inline u32 loadLE32(const u8* p) {
  return (u32)p[0] | ((u32)p[1] << 8) | ((u32)p[2] << 16) | ((u32)p[3] << 24);
}

// One table step with no new input byte.
inline u32 crcShift8(u32 crc) { return Crc32Table[crc & 0xFF] ^ (crc >> 8); }

inline u32 crcByte(u32 crc, u8 b) { return Crc32Table[(crc ^ b) & 0xFF] ^ (crc >> 8); }

u32 crc32Select(u32 crc, const void* data, u32 length);
u32 (*crcPath)(u32, const void*, u32) = crc32Select;

// Chooses the path on the first call and passes the call on.
u32 crc32Select(u32 crc, const void* data, u32 length) {
  crcPath = crc32HasClmul() ? crc32UpdateClmul : crc32UpdateSlice8;
  return crcPath(crc, data, length);
}

}  // namespace

void crc32BuildTables() {
  for (u32 n = 0; n < 256; n++) {
    u32 c = n;
    for (int bit = 0; bit < 8; bit++) c = (c & 1) ? (c >> 1) ^ CRC_POLY_REFLECTED : c >> 1;
    crcSlices[0][n] = c;
  }
  for (int k = 1; k < 8; k++) {
    for (u32 n = 0; n < 256; n++) {
      u32 c = crcSlices[k - 1][n];
      crcSlices[k][n] = crcSlices[0][c & 0xFF] ^ (c >> 8);
    }
  }
  // Entry 1 is what crc32Update checks, so the table is published last.
  for (u32 n = 0; n < 256; n++) Crc32Table[n] = crcSlices[0][n];
}

u32 crc32Update(u32 crc, const void* data, u32 length) {
  if (Crc32Table[1] == 0) crc32BuildTables();
  return crcPath(crc, data, length);
}

u32 crc32UpdateTable(u32 crc, const void* data, u32 length) {
  const u8* p = static_cast<const u8*>(data);
  while (length > 0 && (reinterpret_cast<uintptr_t>(p) & 7) != 0) {
    crc = crcByte(crc, *p++);
    length--;
  }
  while (length >= 8) {
    crc ^= loadLE32(p);
    crc = crcShift8(crcShift8(crcShift8(crcShift8(crc))));
    crc ^= loadLE32(p + 4);
    crc = crcShift8(crcShift8(crcShift8(crcShift8(crc))));
    p += 8;
    length -= 8;
  }
  while (length > 0) {
    crc = crcByte(crc, *p++);
    length--;
  }
  return crc;
}

u32 crc32UpdateSlice8(u32 crc, const void* data, u32 length) {
  const u8* p = static_cast<const u8*>(data);
  while (length >= 8) {
    // The first word carries the register and is followed by 4 + 3..0 more
    // bytes; the second word's bytes by 3..0.
    u32 lo = crc ^ loadLE32(p);
    u32 hi = loadLE32(p + 4);
    crc = crcSlices[7][lo & 0xFF] ^ crcSlices[6][(lo >> 8) & 0xFF] ^
          crcSlices[5][(lo >> 16) & 0xFF] ^ crcSlices[4][lo >> 24] ^
          crcSlices[3][hi & 0xFF] ^ crcSlices[2][(hi >> 8) & 0xFF] ^
          crcSlices[1][(hi >> 16) & 0xFF] ^ crcSlices[0][hi >> 24];
    p += 8;
    length -= 8;
  }
  while (length > 0) {
    crc = crcByte(crc, *p++);
    length--;
  }
  return crc;
}

bool crc32HasClmul() { return cpuFeatures().pclmul; }

#if TESSEL_X86

namespace {

// x^n mod P in the ordinary (not reflected) bit order: bit i is the
// coefficient of x^i. Multiplying by x is a left shift; a carry into x^32 is
// replaced by the rest of P.
constexpr u32 xPowModP(unsigned n) {
  u32 normalPoly = 0;
  for (int i = 0; i < 32; i++) normalPoly |= ((CRC_POLY_REFLECTED >> i) & 1) << (31 - i);
  u32 r = 1;
  for (unsigned i = 0; i < n; i++) r = (r << 1) ^ ((r & 0x80000000u) ? normalPoly : 0);
  return r;
}

// A fold multiplier as a reflected 64-bit lane: the coefficient of x^d sits
// at bit 63 - d. A carry-less product of two such lanes comes out as a
// reflected 128-bit value multiplied by one extra x, which is why the
// exponents below are one less than the distances in the derivation above.
constexpr u64 foldMultiplier(unsigned n) {
  u32 r = xPowModP(n), reflected = 0;
  for (int i = 0; i < 32; i++) reflected |= ((r >> i) & 1) << (31 - i);
  return (u64)reflected << 32;
}

// Folding distance D in bits: the low lane (the earlier, higher-degree half)
// takes x^(D+63), the high lane x^(D-1).
constexpr u64 FOLD_512_LOW = foldMultiplier(512 + 63);
constexpr u64 FOLD_512_HIGH = foldMultiplier(512 - 1);
constexpr u64 FOLD_128_LOW = foldMultiplier(128 + 63);
constexpr u64 FOLD_128_HIGH = foldMultiplier(128 - 1);

TESSEL_TARGET("sse2,pclmul")
inline __m128i foldOver(__m128i acc, __m128i multipliers, __m128i data) {
  __m128i low = _mm_clmulepi64_si128(acc, multipliers, 0x00);
  __m128i high = _mm_clmulepi64_si128(acc, multipliers, 0x11);
  return _mm_xor_si128(_mm_xor_si128(low, high), data);
}

TESSEL_TARGET("sse2")
inline __m128i load128(const u8* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

}  // namespace

TESSEL_TARGET("sse2,pclmul")
u32 crc32UpdateClmul(u32 crc, const void* data, u32 length) {
  const u8* p = static_cast<const u8*>(data);
  if (length < 64) return crc32UpdateSlice8(crc, p, length);
  const __m128i fold512 = _mm_set_epi64x((long long)FOLD_512_HIGH, (long long)FOLD_512_LOW);
  const __m128i fold128 = _mm_set_epi64x((long long)FOLD_128_HIGH, (long long)FOLD_128_LOW);

  __m128i a0 = _mm_xor_si128(load128(p), _mm_cvtsi32_si128((int)crc));
  __m128i a1 = load128(p + 16);
  __m128i a2 = load128(p + 32);
  __m128i a3 = load128(p + 48);
  p += 64;
  length -= 64;
  while (length >= 64) {
    a0 = foldOver(a0, fold512, load128(p));
    a1 = foldOver(a1, fold512, load128(p + 16));
    a2 = foldOver(a2, fold512, load128(p + 32));
    a3 = foldOver(a3, fold512, load128(p + 48));
    p += 64;
    length -= 64;
  }
  __m128i x = foldOver(a0, fold128, a1);
  x = foldOver(x, fold128, a2);
  x = foldOver(x, fold128, a3);
  while (length >= 16) {
    x = foldOver(x, fold128, load128(p));
    p += 16;
    length -= 16;
  }
  u8 folded[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(folded), x);
  crc = crc32UpdateSlice8(0, folded, 16);
  return crc32UpdateSlice8(crc, p, length);
}

#else

u32 crc32UpdateClmul(u32 crc, const void* data, u32 length) { return crc32UpdateSlice8(crc, data, length); }

#endif
