// Key derivation: 262,144 rounds of SHA-1 over the password and salt.
//
// The password is hashed as UTF-16 (low byte first) followed by the salt, and
// after each copy of it the three low bytes of the round number. A snapshot
// of the running hash every 16,384 rounds gives one byte of the IV; the final
// hash gives the key.
//
// In the older SHA-1 mode (preserveInput false) the hash rewrites whole
// 64-byte blocks that it takes straight from the caller's memory (see
// crypt/sha1.cpp). The password buffer below is one buffer hashed again in
// every round, so once it is long enough to contain such a block (65 bytes or
// more, depending on how full the hash buffer is when the round starts) the
// later rounds hash rewritten bytes. Keys of existing archives depend on
// that: the buffer must not be refreshed between rounds.
#include "crypt/keys.h"

#include <string.h>  // memcpy, memcmp, strlen, strncmp

#include "crypt/sha1.h"
#include "platform/charset.h"

KeyCache keyCache;

namespace {

constexpr u32 KDF_ROUNDS = 0x40000;
constexpr u32 KDF_IV_INTERVAL = 0x4000;  // KDF_ROUNDS / 16 IV bytes
constexpr int KDF_MAX_UNITS = 127;

bool entryMatches(const KeyCacheEntry& e, const char* password, const u8* salt, bool preserveInput) {
  if (e.preserveInput != preserveInput) return false;
  if (e.hasSalt != (salt != nullptr)) return false;
  if (salt != nullptr && memcmp(e.salt, salt, 8) != 0) return false;
  // Up to and including the terminator. An entry holds at most 127 bytes,
  // so a longer password never matches and is derived afresh every time.
  return strncmp(e.password, password, sizeof e.password) == 0;
}

}  // namespace

void computeKeyAndIv(const char* password, const u8* salt, bool preserveInput, u8 key[16], u8 iv[16]) {
  // At most 127 units: the password prompt accepts 127 characters, and a
  // longer input is cut rather than overrunning the buffer.
  WChar wide[KDF_MAX_UNITS + 1] = {};
  toWide(password, wide, KDF_MAX_UNITS + 1);
  wide[KDF_MAX_UNITS] = 0;
  int units = wideLength(wide);

  u8 raw[2 * KDF_MAX_UNITS + 8];
  wideToBytesLE(wide, raw, units);
  u32 n = 2 * (u32)units;
  if (salt != nullptr) {
    memcpy(raw + n, salt, 8);
    n += 8;
  }

  Sha1State h;
  sha1Init(h);
  for (u32 i = 0; i < KDF_ROUNDS; i++) {
    sha1Update(h, raw, n, preserveInput);
    u8 counter[3] = {(u8)i, (u8)(i >> 8), (u8)(i >> 16)};
    sha1Update(h, counter, 3, preserveInput);
    if (i % KDF_IV_INTERVAL == 0) {
      // Finalising wipes the state, so the snapshot works on a copy.
      Sha1State snapshot = h;
      Sha1Digest d;
      sha1Final(snapshot, d, preserveInput);
      iv[i / KDF_IV_INTERVAL] = (u8)d.words[4];
    }
  }
  Sha1Digest d;
  sha1Final(h, d, preserveInput);
  for (int k = 0; k < 4; k++) {
    for (int m = 0; m < 4; m++) key[4 * k + m] = (u8)(d.words[k] >> (8 * m));
  }
}

void deriveKeyAndIv(CryptContext& context, const char* password, const u8* salt, bool preserveInput) {
  if (password == nullptr || password[0] == 0) return;

  const KeyCacheEntry* hit = nullptr;
  for (const KeyCacheEntry& e : keyCache.entries) {
    if (entryMatches(e, password, salt, preserveInput)) {
      hit = &e;
      break;
    }
  }
  if (hit != nullptr) {
    memcpy(context.key, hit->key, 16);
    memcpy(context.iv, hit->iv, 16);
  } else {
    computeKeyAndIv(password, salt, preserveInput, context.key, context.iv);
    keyCache.derivationCount++;

    KeyCacheEntry& e = keyCache.entries[keyCache.nextSlot];
    size_t length = strlen(password);
    if (length > sizeof e.password - 1) length = sizeof e.password - 1;
    memcpy(e.password, password, length);
    e.password[length] = 0;
    e.hasSalt = salt != nullptr;
    if (salt != nullptr) memcpy(e.salt, salt, 8);
    e.preserveInput = preserveInput;
    memcpy(e.key, context.key, 16);
    memcpy(e.iv, context.iv, 16);
    keyCache.nextSlot = (keyCache.nextSlot + 1) % 4;
  }
  aesSetKey(context.decryptor, context.key, context.iv);
}
