// Key derivation against the independent Python reference
// (scripts/reference/keyref.py writes data/key_vectors.txt), and the rules
// of the key cache.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "crypt/keys.h"
#include "platform/charset.h"
#include "test_bytes.h"

namespace {

const u8 kSaltA[8] = {1, 2, 3, 4, 5, 6, 7, 8};
const u8 kSaltB[8] = {8, 7, 6, 5, 4, 3, 2, 1};

// The password in the ANSI code page, from its UTF-8 form; false when the
// code page cannot represent it (possible on Windows only).
bool ansiPassword(const std::string& utf8, std::string& ansi) {
#ifdef _WIN32
  WChar wide[256], back[256];
  utf8Decode(utf8.c_str(), wide, 256);
  char narrow[512];
  if (!toNarrow(wide, narrow, sizeof narrow) || !toWide(narrow, back, 256)) return false;
  if (memcmp(wide, back, sizeof(WChar) * (wideLength(wide) + 1)) != 0) return false;
  ansi = narrow;
#else
  ansi = utf8;  // the ANSI code page is UTF-8 here
#endif
  return true;
}

struct Outcome {
  std::string key, iv;
  bool derived;  // false: served from the cache
};

Outcome request(const char* password, const u8* salt, bool preserveInput) {
  CryptContext context;
  u32 before = keyCache.derivationCount;
  deriveKeyAndIv(context, password, salt, preserveInput);
  // Whatever the source, the decryptor is keyed with the key and IV.
  AesDecryptor expected;
  aesSetKey(expected, context.key, context.iv);
  EXPECT_EQ(0, memcmp(&expected, &context.decryptor, sizeof expected));
  return {toHex(context.key, 16), toHex(context.iv, 16), keyCache.derivationCount != before};
}

TEST(KeyDerivation, MatchesTheReferenceVectors) {
  const char* path = TESSEL_SOURCE_DIR "/tests/crypt/data/key_vectors.txt";
  FILE* f = fopen(path, "r");
  ASSERT_NE(f, nullptr) << path;
  char line[2048];
  int checked = 0;
  while (fgets(line, sizeof line, f) != nullptr) {
    if (line[0] == '#' || line[0] == '\n') continue;
    char label[64], passwordHex[1024], saltHex[32], keyHex[64], ivHex[64];
    int preserve = 0;
    ASSERT_EQ(sscanf(line, "%63s %1023s %31s %d %63s %63s", label, passwordHex, saltHex, &preserve, keyHex, ivHex), 6)
        << line;
    std::vector<u8> utf8 = fromHex(passwordHex);
    std::string password;
    if (!ansiPassword(std::string(utf8.begin(), utf8.end()), password)) {
      printf("  (%s: not representable in this ANSI code page, skipped)\n", label);
      continue;
    }
    std::vector<u8> salt = fromHex(saltHex);  // "-" gives no bytes
    SCOPED_TRACE(testing::Message() << label << " salt " << saltHex << " preserve " << preserve);
    Outcome got = request(password.c_str(), salt.empty() ? nullptr : salt.data(), preserve != 0);
    EXPECT_EQ(got.key, keyHex);
    EXPECT_EQ(got.iv, ivHex);
    checked++;
  }
  fclose(f);
  EXPECT_GT(checked, 0);
}

// Up to 64 bytes of password (32 units, or 28 with the salt) the SHA-1
// update never takes a whole block straight from the password buffer, so
// both modes give the same key; one unit more and the rewrite shows.
TEST(KeyDerivation, ModesAgreeUntilThePasswordBufferExceeds64Bytes) {
  struct Case {
    int units;
    const u8* salt;
    bool same;
  } cases[] = {{28, kSaltA, true}, {29, kSaltA, false}, {32, nullptr, true}, {33, nullptr, false}};
  for (const Case& c : cases) {
    std::string password;
    for (int i = 0; i < c.units; i++) password += (char)('a' + i % 26);
    u8 key[2][16], iv[2][16];
    computeKeyAndIv(password.c_str(), c.salt, true, key[0], iv[0]);
    computeKeyAndIv(password.c_str(), c.salt, false, key[1], iv[1]);
    EXPECT_EQ(memcmp(key[0], key[1], 16) == 0 && memcmp(iv[0], iv[1], 16) == 0, c.same)
        << c.units << " units" << (c.salt ? " with salt" : "");
  }
}

TEST(KeyDerivation, OverlongPasswordIsCutTo127Characters) {
  std::string longer;
  for (int i = 0; i < 200; i++) longer += (char)('A' + i % 50);
  std::string prefix = longer.substr(0, 127);
  u8 key[2][16], iv[2][16];
  computeKeyAndIv(longer.c_str(), kSaltA, false, key[0], iv[0]);
  computeKeyAndIv(prefix.c_str(), kSaltA, false, key[1], iv[1]);
  EXPECT_EQ(toHex(key[0], 16), toHex(key[1], 16));
  EXPECT_EQ(toHex(iv[0], 16), toHex(iv[1], 16));
  // The cache keeps at most 127 bytes of it and still serves the right key.
  Outcome first = request(longer.c_str(), kSaltB, true);
  Outcome again = request(longer.c_str(), kSaltB, true);
  EXPECT_EQ(again.key, first.key);
  EXPECT_EQ(again.iv, first.iv);
}

TEST(KeyCache, EmptyPasswordChangesNothing) {
  KeyCache before;
  memcpy(&before, &keyCache, sizeof before);
  CryptContext context, untouched;
  deriveKeyAndIv(context, "", kSaltA, true);
  deriveKeyAndIv(context, nullptr, nullptr, false);
  EXPECT_EQ(0, memcmp(&before, &keyCache, sizeof before));
  EXPECT_EQ(0, memcmp(context.key, untouched.key, 16));
  EXPECT_EQ(0, memcmp(context.iv, untouched.iv, 16));
  EXPECT_EQ(0, memcmp(&context.decryptor, &untouched.decryptor, sizeof context.decryptor));
}

TEST(KeyCache, RepeatedRequestIsServedFromTheCache) {
  Outcome first = request("twice asked", kSaltA, false);
  Outcome second = request("twice asked", kSaltA, false);
  EXPECT_TRUE(first.derived);
  EXPECT_FALSE(second.derived);
  EXPECT_EQ(second.key, first.key);
  EXPECT_EQ(second.iv, first.iv);
  // Case matters: a password that differs only in case is another password.
  EXPECT_TRUE(request("Twice asked", kSaltA, false).derived);
}

// Salt, no salt, another salt and the other mode are four separate entries;
// a fifth request replaces the oldest of them, and cache hits do not move
// the rotation.
TEST(KeyCache, FourEntriesThenTheOldestIsReplaced) {
  // Long enough (over 32 units) for the two modes to give different keys.
  const char* pw = "rotation of the four cache slots, oldest first";
  struct Request {
    const u8* salt;
    bool preserve;
  } r[5] = {{nullptr, true}, {kSaltA, true}, {kSaltB, true}, {kSaltA, false}, {nullptr, false}};
  std::string keys[5];
  for (int i = 0; i < 4; i++) {
    Outcome o = request(pw, r[i].salt, r[i].preserve);
    EXPECT_TRUE(o.derived) << "request " << i;
    keys[i] = o.key;
  }
  for (int i = 0; i < 4; i++) {
    for (int k = 0; k < i; k++) EXPECT_NE(keys[i], keys[k]) << i << " vs " << k;
    Outcome o = request(pw, r[i].salt, r[i].preserve);
    EXPECT_FALSE(o.derived) << "request " << i << " again";
    EXPECT_EQ(o.key, keys[i]);
  }
  EXPECT_TRUE(request(pw, r[4].salt, r[4].preserve).derived);
  for (int i = 1; i <= 4; i++) EXPECT_FALSE(request(pw, r[i].salt, r[i].preserve).derived) << "request " << i;
  Outcome o = request(pw, r[0].salt, r[0].preserve);
  EXPECT_TRUE(o.derived) << "the oldest entry should have been replaced";
  EXPECT_EQ(o.key, keys[0]);
}

}  // namespace
