// Key derivation from a password and salt, and the cache of recent keys.
#pragma once

#include "crypt/aes.h"
#include "platform/types.h"

struct KeyCacheEntry {
  u8 key[16];
  u8 iv[16];
  char password[128];  // narrow (ANSI code page), at most 127 bytes + NUL
  bool hasSalt;
  u8 salt[8];
  bool preserveInput;  // the SHA-1 mode the key was derived with
};

// The last four derivations of the process, replaced oldest first.
struct KeyCache {
  KeyCacheEntry entries[4];
  int nextSlot;
  // Derivations actually run (cache misses). Only counted, never consulted:
  // it lets tests tell a derived key from a cached one.
  u32 derivationCount;
};
extern KeyCache keyCache;

// Puts the key and IV for password, salt (8 bytes, or null for none) and the
// SHA-1 mode into context.key / context.iv, from the cache or by deriving
// them, and keys context.decryptor with them. Does nothing for an empty
// password.
void deriveKeyAndIv(CryptContext& context, const char* password, const u8* salt, bool preserveInput);

// The derivation alone, bypassing the cache (the expensive part: 262,144
// rounds of SHA-1).
void computeKeyAndIv(const char* password, const u8* salt, bool preserveInput, u8 key[16], u8 iv[16]);
