// AES-128 encryption in CBC mode, for writing encrypted archives.
//
// Belongs to the writer library only; the module itself never encrypts. Uses
// the tables and key expansion of crypt/aes.h.
#pragma once

#include "platform/types.h"

struct AesEncryptor {
  u8 iv[16];  // CBC chaining value: the last ciphertext block produced
  u32 roundKeys[11][4];
};

void aesEncryptSetKey(AesEncryptor& e, const u8 key[16], const u8 iv[16]);
// Encrypts length / 16 whole blocks and returns their byte count; trailing
// bytes are neither read nor written, and a null input or a length of 0 or
// less does nothing. output may be input. Consecutive calls continue one
// chain, so the decryptor may be fed the result in pieces of any size that
// are multiples of 16.
i32 aesEncryptCbc(AesEncryptor& e, const u8* input, i32 length, u8* output);
