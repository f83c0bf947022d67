// The forward cipher, written plainly: the writer encrypts little data, so
// this favours clarity over speed.
#include "writer/aes_encrypt.h"

#include <string.h>  // memcpy

#include "crypt/aes.h"

namespace {

inline u8 xtime(u8 v) { return (u8)((v << 1) ^ ((v & 0x80) ? 0x1B : 0)); }

// state[4c + r] is row r of column c, the byte order of the block itself.
void addRoundKey(u8 state[16], const u32 roundKey[4]) {
  for (int c = 0; c < 4; c++) {
    for (int r = 0; r < 4; r++) state[4 * c + r] ^= (u8)(roundKey[c] >> (8 * r));
  }
}

// SubBytes and ShiftRows together: row r of column c comes from column c + r.
void subBytesShiftRows(u8 state[16]) {
  const u8* sbox = aesTables.sbox;
  u8 in[16];
  memcpy(in, state, 16);
  for (int c = 0; c < 4; c++) {
    for (int r = 0; r < 4; r++) state[4 * c + r] = sbox[in[4 * ((c + r) & 3) + r]];
  }
}

// Each column times the matrix rows (02 03 01 01) rotated: 03.a = 02.a ^ a.
void mixColumns(u8 state[16]) {
  for (int c = 0; c < 4; c++) {
    u8* col = state + 4 * c;
    u8 a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
    u8 all = (u8)(a0 ^ a1 ^ a2 ^ a3);
    col[0] = (u8)(a0 ^ all ^ xtime((u8)(a0 ^ a1)));
    col[1] = (u8)(a1 ^ all ^ xtime((u8)(a1 ^ a2)));
    col[2] = (u8)(a2 ^ all ^ xtime((u8)(a2 ^ a3)));
    col[3] = (u8)(a3 ^ all ^ xtime((u8)(a3 ^ a0)));
  }
}

}  // namespace

void aesEncryptSetKey(AesEncryptor& e, const u8 key[16], const u8 iv[16]) {
  aesEnsureTables();
  memcpy(e.iv, iv, 16);
  aesExpandKey(key, e.roundKeys);
}

i32 aesEncryptCbc(AesEncryptor& e, const u8* input, i32 length, u8* output) {
  if (input == nullptr || length <= 0) return 0;
  i32 blocks = length / 16;
  for (i32 b = 0; b < blocks; b++, input += 16, output += 16) {
    u8 state[16];
    for (int i = 0; i < 16; i++) state[i] = input[i] ^ e.iv[i];
    addRoundKey(state, e.roundKeys[0]);
    for (int round = 1; round <= 9; round++) {
      subBytesShiftRows(state);
      mixColumns(state);
      addRoundKey(state, e.roundKeys[round]);
    }
    subBytesShiftRows(state);
    addRoundKey(state, e.roundKeys[10]);
    memcpy(output, state, 16);
    memcpy(e.iv, state, 16);
  }
  return blocks * 16;
}
