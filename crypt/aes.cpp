// AES-128 decryption: tables built from GF(2^8) arithmetic, the equivalent
// inverse cipher, CBC chaining, and an AES-NI path with the same results.
#include "crypt/aes.h"

#include <string.h>  // memcpy

#include "crypt/cpu_features.h"

#if TESSEL_X86
#include <immintrin.h>  // AES-NI and SSE2 intrinsics (enabled per function)
#endif

AesTables aesTables;

namespace {

inline u32 rotl(u32 v, int n) { return (v << n) | (v >> ((32 - n) & 31)); }
inline u8 rotl8(u8 v, int n) { return (u8)((v << n) | (v >> (8 - n))); }

// Multiplication by x in GF(2^8) modulo x^8 + x^4 + x^3 + x + 1 (0x11B).
inline u8 xtime(u8 v) { return (u8)((v << 1) ^ ((v & 0x80) ? 0x1B : 0)); }

inline u32 loadLE32(const u8* p) {
  return (u32)p[0] | ((u32)p[1] << 8) | ((u32)p[2] << 16) | ((u32)p[3] << 24);
}

inline void storeLE32(u8* p, u32 v) {
  p[0] = (u8)v;
  p[1] = (u8)(v >> 8);
  p[2] = (u8)(v >> 16);
  p[3] = (u8)(v >> 24);
}

// Column of four bytes (row 0 in the low byte).
inline u32 column(u8 r0, u8 r1, u8 r2, u8 r3) {
  return (u32)r0 | ((u32)r1 << 8) | ((u32)r2 << 16) | ((u32)r3 << 24);
}

void (*setKeyPath)(AesDecryptor&, const u8*, const u8*) = aesSetKeyTable;
i32 (*decryptPath)(AesDecryptor&, const u8*, i32, u8*) = aesDecryptCbcTable;

}  // namespace

// ---- tables ----
//
// 3 generates the multiplicative group of GF(2^8): its powers x(i) run
// through all 255 nonzero bytes, so with exp[i] = x(i) and log[x(i)] = i a
// product is exp[log a + log b] and an inverse exp[255 - log a]. exp is
// stored twice over so that a sum of two logarithms (at most 508) indexes it
// directly. The S-box is the affine map of FIPS-197 applied to the inverse,
// written as XORs of byte rotations; the inverse S-box undoes the affine map
// first and inverts afterwards.
void aesEnsureTables() {
  AesTables& t = aesTables;
  if (t.sbox[0] != 0) return;

  u8 expTable[510];
  u8 logTable[256] = {};
  u8 x = 1;
  for (int i = 0; i < 255; i++) {
    expTable[i] = expTable[i + 255] = x;
    logTable[x] = (u8)i;
    x ^= xtime(x);  // x * 3
  }
  auto inverse = [&](u8 v) -> u8 { return v == 0 ? 0 : expTable[255 - logTable[v]]; };
  auto multiply = [&](u8 a, u8 b) -> u8 { return (a == 0 || b == 0) ? 0 : expTable[logTable[a] + logTable[b]]; };

  // sbox[0] last: it is what tells the tables are ready.
  for (int v = 255; v >= 0; v--) {
    u8 b = inverse((u8)v);
    u8 rotations = (u8)(b ^ rotl8(b, 1) ^ rotl8(b, 2) ^ rotl8(b, 3) ^ rotl8(b, 4));
    t.invSbox[v] = inverse((u8)(rotl8((u8)v, 1) ^ rotl8((u8)v, 3) ^ rotl8((u8)v, 6) ^ 0x05));
    if (v != 0) t.sbox[v] = (u8)(rotations ^ 0x63);
  }
  u8 r = 1;
  for (int i = 0; i < 10; i++, r = xtime(r)) t.rcon[i] = r;
  for (int v = 0; v < 256; v++) {
    u8 s = t.invSbox[v];
    u32 c = column(multiply(0x0E, s), multiply(0x09, s), multiply(0x0D, s), multiply(0x0B, s));
    u32 k = column(multiply(0x0E, (u8)v), multiply(0x09, (u8)v), multiply(0x0D, (u8)v), multiply(0x0B, (u8)v));
    for (int row = 0; row < 4; row++) {
      t.invRound[row][v] = rotl(c, 8 * row);
      t.keyColumn[row][v] = rotl(k, 8 * row);
    }
  }
  if (aesHasAesni()) {
    setKeyPath = aesSetKeyAesni;
    decryptPath = aesDecryptCbcAesni;
  }
  t.sbox[0] = (u8)(inverse(0) ^ 0x63);
}

CryptContext::CryptContext() : decryptor(), key(), iv() { aesEnsureTables(); }

// ---- key schedule ----

void aesExpandKey(const u8 key[16], u32 roundKeys[11][4]) {
  const AesTables& t = aesTables;
  for (int c = 0; c < 4; c++) roundKeys[0][c] = loadLE32(key + 4 * c);
  for (int r = 1; r <= 10; r++) {
    u32 last = roundKeys[r - 1][3];
    // RotWord moves row 1 up to row 0: with row 0 in the low byte that is a
    // right rotation; SubWord then substitutes each byte.
    u32 rotated = rotl(last, 24);
    u32 substituted = column(t.sbox[rotated & 0xFF], t.sbox[(rotated >> 8) & 0xFF],
                             t.sbox[(rotated >> 16) & 0xFF], t.sbox[rotated >> 24]);
    roundKeys[r][0] = roundKeys[r - 1][0] ^ substituted ^ t.rcon[r - 1];
    for (int c = 1; c < 4; c++) roundKeys[r][c] = roundKeys[r][c - 1] ^ roundKeys[r - 1][c];
  }
}

void aesSetKeyTable(AesDecryptor& d, const u8 key[16], const u8 iv[16]) {
  const AesTables& t = aesTables;
  memcpy(d.iv, iv, 16);
  aesExpandKey(key, d.roundKeys);
  for (int r = 1; r <= 9; r++) {
    for (int c = 0; c < 4; c++) {
      u32 k = d.roundKeys[r][c];
      d.roundKeys[r][c] = t.keyColumn[0][k & 0xFF] ^ t.keyColumn[1][(k >> 8) & 0xFF] ^
                          t.keyColumn[2][(k >> 16) & 0xFF] ^ t.keyColumn[3][k >> 24];
    }
  }
}

void aesSetKey(AesDecryptor& d, const u8 key[16], const u8 iv[16]) {
  // Decryptors embedded outside a CryptContext rely on this too.
  aesEnsureTables();
  setKeyPath(d, key, iv);
}

// ---- decryption ----

i32 aesDecryptCbc(AesDecryptor& d, const u8* input, i32 length, u8* output) {
  return decryptPath(d, input, length, output);
}

i32 aesDecryptInPlace(AesDecryptor& d, u8* buffer, i32 length) {
  return aesDecryptCbc(d, buffer, length, buffer);
}

i32 aesDecryptCbcTable(AesDecryptor& d, const u8* input, i32 length, u8* output) {
  if (input == nullptr || length <= 0) return 0;
  const AesTables& t = aesTables;
  const u32(*rk)[4] = d.roundKeys;
  const u32* t0 = t.invRound[0];
  const u32* t1 = t.invRound[1];
  const u32* t2 = t.invRound[2];
  const u32* t3 = t.invRound[3];
  const u8* is = t.invSbox;
  i32 blocks = length / 16;
  u32 chain[4];
  for (int c = 0; c < 4; c++) chain[c] = loadLE32(d.iv + 4 * c);

  for (i32 b = 0; b < blocks; b++, input += 16, output += 16) {
    u32 cipher[4];
    for (int c = 0; c < 4; c++) cipher[c] = loadLE32(input + 4 * c);
    u32 s0 = cipher[0] ^ rk[10][0], s1 = cipher[1] ^ rk[10][1];
    u32 s2 = cipher[2] ^ rk[10][2], s3 = cipher[3] ^ rk[10][3];
    // Inverse rounds: row r of output column c comes from column c - r
    // (InvShiftRows), i.e. rows 1, 2, 3 from columns c + 3, c + 2, c + 1.
    for (int r = 9; r >= 1; r--) {
      u32 n0 = t0[s0 & 0xFF] ^ t1[(s3 >> 8) & 0xFF] ^ t2[(s2 >> 16) & 0xFF] ^ t3[s1 >> 24] ^ rk[r][0];
      u32 n1 = t0[s1 & 0xFF] ^ t1[(s0 >> 8) & 0xFF] ^ t2[(s3 >> 16) & 0xFF] ^ t3[s2 >> 24] ^ rk[r][1];
      u32 n2 = t0[s2 & 0xFF] ^ t1[(s1 >> 8) & 0xFF] ^ t2[(s0 >> 16) & 0xFF] ^ t3[s3 >> 24] ^ rk[r][2];
      u32 n3 = t0[s3 & 0xFF] ^ t1[(s2 >> 8) & 0xFF] ^ t2[(s1 >> 16) & 0xFF] ^ t3[s0 >> 24] ^ rk[r][3];
      s0 = n0;
      s1 = n1;
      s2 = n2;
      s3 = n3;
    }
    // The last round has no InvMixColumns: InvSubBytes and InvShiftRows only.
    u32 p0 = column(is[s0 & 0xFF], is[(s3 >> 8) & 0xFF], is[(s2 >> 16) & 0xFF], is[s1 >> 24]);
    u32 p1 = column(is[s1 & 0xFF], is[(s0 >> 8) & 0xFF], is[(s3 >> 16) & 0xFF], is[s2 >> 24]);
    u32 p2 = column(is[s2 & 0xFF], is[(s1 >> 8) & 0xFF], is[(s0 >> 16) & 0xFF], is[s3 >> 24]);
    u32 p3 = column(is[s3 & 0xFF], is[(s2 >> 8) & 0xFF], is[(s1 >> 16) & 0xFF], is[s0 >> 24]);
    // The whole ciphertext block is in cipher[] already, so output may be
    // the input buffer.
    storeLE32(output, p0 ^ rk[0][0] ^ chain[0]);
    storeLE32(output + 4, p1 ^ rk[0][1] ^ chain[1]);
    storeLE32(output + 8, p2 ^ rk[0][2] ^ chain[2]);
    storeLE32(output + 12, p3 ^ rk[0][3] ^ chain[3]);
    for (int c = 0; c < 4; c++) chain[c] = cipher[c];
  }
  for (int c = 0; c < 4; c++) storeLE32(d.iv + 4 * c, chain[c]);
  return blocks * 16;
}

bool aesHasAesni() { return cpuFeatures().aesni; }

#if TESSEL_X86

namespace {

// Blocks decrypted side by side: CBC decryption has no chain between the
// block ciphers, so several aesdec streams hide the instruction's latency.
// The 32-bit target has only eight vector registers.
#if defined(__x86_64__)
constexpr int AES_LANES = 8;
#else
constexpr int AES_LANES = 4;
#endif

// One step of the AES-128 key expansion: gen is aeskeygenassist of the
// previous key, whose top word is SubWord(RotWord(w3)) ^ rcon.
TESSEL_TARGET("sse2,aes")
inline __m128i expandStep(__m128i key, __m128i gen) {
  gen = _mm_shuffle_epi32(gen, 0xFF);
  // Prefix XOR of the four words: column c becomes w0 ^ ... ^ wc.
  key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
  key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
  key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
  return _mm_xor_si128(key, gen);
}

TESSEL_TARGET("sse2")
inline __m128i load128(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }

TESSEL_TARGET("sse2")
inline void store128(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }

}  // namespace

TESSEL_TARGET("sse2,aes")
void aesSetKeyAesni(AesDecryptor& d, const u8 key[16], const u8 iv[16]) {
  memcpy(d.iv, iv, 16);
  __m128i k[11];
  k[0] = load128(key);
  // aeskeygenassist takes its round constant as an immediate.
  k[1] = expandStep(k[0], _mm_aeskeygenassist_si128(k[0], 0x01));
  k[2] = expandStep(k[1], _mm_aeskeygenassist_si128(k[1], 0x02));
  k[3] = expandStep(k[2], _mm_aeskeygenassist_si128(k[2], 0x04));
  k[4] = expandStep(k[3], _mm_aeskeygenassist_si128(k[3], 0x08));
  k[5] = expandStep(k[4], _mm_aeskeygenassist_si128(k[4], 0x10));
  k[6] = expandStep(k[5], _mm_aeskeygenassist_si128(k[5], 0x20));
  k[7] = expandStep(k[6], _mm_aeskeygenassist_si128(k[6], 0x40));
  k[8] = expandStep(k[7], _mm_aeskeygenassist_si128(k[7], 0x80));
  k[9] = expandStep(k[8], _mm_aeskeygenassist_si128(k[8], 0x1B));
  k[10] = expandStep(k[9], _mm_aeskeygenassist_si128(k[9], 0x36));
  for (int r = 1; r <= 9; r++) k[r] = _mm_aesimc_si128(k[r]);
  // The vector byte order is the state order, so on this little-endian
  // processor the words land exactly as the table path stores them.
  for (int r = 0; r <= 10; r++) store128(d.roundKeys[r], k[r]);
}

TESSEL_TARGET("sse2,aes")
i32 aesDecryptCbcAesni(AesDecryptor& d, const u8* input, i32 length, u8* output) {
  if (input == nullptr || length <= 0) return 0;
  i32 blocks = length / 16;
  __m128i k[11];
  for (int r = 0; r <= 10; r++) k[r] = load128(d.roundKeys[r]);
  __m128i chain = load128(d.iv);

  i32 left = blocks;
  for (; left >= AES_LANES; left -= AES_LANES, input += 16 * AES_LANES, output += 16 * AES_LANES) {
    // All ciphertext of the group is loaded before any plaintext is stored,
    // so output may be the input buffer.
    __m128i cipher[AES_LANES], x[AES_LANES];
#pragma GCC unroll 8
    for (int b = 0; b < AES_LANES; b++) {
      cipher[b] = load128(input + 16 * b);
      x[b] = _mm_xor_si128(cipher[b], k[10]);
    }
    for (int r = 9; r >= 1; r--) {
#pragma GCC unroll 8
      for (int b = 0; b < AES_LANES; b++) x[b] = _mm_aesdec_si128(x[b], k[r]);
    }
#pragma GCC unroll 8
    for (int b = 0; b < AES_LANES; b++) {
      __m128i previous = b == 0 ? chain : cipher[b - 1];
      store128(output + 16 * b, _mm_xor_si128(_mm_aesdeclast_si128(x[b], k[0]), previous));
    }
    chain = cipher[AES_LANES - 1];
  }
  for (; left > 0; left--, input += 16, output += 16) {
    __m128i cipher = load128(input);
    __m128i x = _mm_xor_si128(cipher, k[10]);
    for (int r = 9; r >= 1; r--) x = _mm_aesdec_si128(x, k[r]);
    store128(output, _mm_xor_si128(_mm_aesdeclast_si128(x, k[0]), chain));
    chain = cipher;
  }
  store128(d.iv, chain);
  return blocks * 16;
}

#else

void aesSetKeyAesni(AesDecryptor& d, const u8 key[16], const u8 iv[16]) { aesSetKeyTable(d, key, iv); }

i32 aesDecryptCbcAesni(AesDecryptor& d, const u8* input, i32 length, u8* output) {
  return aesDecryptCbcTable(d, input, length, output);
}

#endif
