// AES-128 decryption in CBC mode.
//
// The tables are computed at run time (aesEnsureTables) rather than stored in
// the program image. Decryption uses the equivalent inverse cipher: the round
// keys 1..9 are kept in InvMixColumns form so that every round is four table
// lookups per column, and the same keys serve the AES-NI instructions.
#pragma once

#include "platform/types.h"

struct AesTables {
  u8 sbox[256];
  u8 invSbox[256];
  u8 rcon[10];  // 01, 02, 04, ... 80, 1B, 36
  // For s = invSbox[x]: invRound[0][x] is the column (0E.s, 09.s, 0D.s, 0B.s),
  // row 0 in the low byte; invRound[k] is that column rotated down k rows.
  // One lookup per input byte does InvSubBytes and InvMixColumns at once.
  u32 invRound[4][256];
  // The same with s = x: InvMixColumns of a round-key column is the XOR of
  // keyColumn[r][byte in row r] over the four rows.
  u32 keyColumn[4][256];
};
extern AesTables aesTables;

// Builds aesTables unless sbox[0] is already set (it is 0x63 once built).
void aesEnsureTables();

struct AesDecryptor {
  u8 iv[16];  // CBC chaining value: the last ciphertext block processed
  // Column c of round key r as a little-endian word (row 0 in the low byte),
  // which is also the byte order of the AES state: byte 4c + r is row r of
  // column c. Rounds 1..9 are in decryption (InvMixColumns) form.
  u32 roundKeys[11][4];
};

// One decryptor with the key and IV most recently derived for it (see
// crypt/keys.h).
class CryptContext {
 public:
  CryptContext();

  AesDecryptor decryptor;
  u8 key[16];
  u8 iv[16];
};

// Copies the IV and expands the key into the decryption round keys.
void aesSetKey(AesDecryptor& d, const u8 key[16], const u8 iv[16]);
// Decrypts length / 16 whole blocks in CBC mode and returns their byte
// count; trailing bytes are neither read nor written. Returns 0 and changes
// nothing for a null input or a length of 0 or less. output may be input.
// Consecutive calls continue one chain.
i32 aesDecryptCbc(AesDecryptor& d, const u8* input, i32 length, u8* output);
i32 aesDecryptInPlace(AesDecryptor& d, u8* buffer, i32 length);

// The FIPS-197 key expansion for a 128-bit key (round keys in encryption
// form, same word layout as AesDecryptor::roundKeys). Shared with the
// encryption direction of the archive writer.
void aesExpandKey(const u8 key[16], u32 roundKeys[11][4]);

// ---- the individual paths, for tests and benchmarks ----
// aesSetKey and aesDecryptCbc use AES-NI when the processor has it; both
// paths produce the same round keys and the same plaintext. The table path
// needs aesEnsureTables first.
void aesSetKeyTable(AesDecryptor& d, const u8 key[16], const u8 iv[16]);
i32 aesDecryptCbcTable(AesDecryptor& d, const u8* input, i32 length, u8* output);
// Only when aesHasAesni() is true.
void aesSetKeyAesni(AesDecryptor& d, const u8 key[16], const u8 iv[16]);
i32 aesDecryptCbcAesni(AesDecryptor& d, const u8* input, i32 length, u8* output);
bool aesHasAesni();
