// AES-128: published vectors, CBC chaining rules and (natively) OpenSSL, for
// the table path and the AES-NI path alike; the writer's encryption direction
// against the same vectors and as a round trip.
#include <gtest/gtest.h>

#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "crypt/aes.h"
#include "test_bytes.h"
#include "writer/aes_encrypt.h"

#if TESSEL_HAVE_REFERENCE_LIBS
#include <openssl/evp.h>
#endif

namespace {

// Pairs a key-setup function with a CBC-decrypt function under a name, so each check runs on every
// implementation; a path with available false is skipped.
struct AesPath {
  const char* name;
  void (*setKey)(AesDecryptor&, const u8*, const u8*);
  i32 (*decrypt)(AesDecryptor&, const u8*, i32, u8*);
  bool available;
};

std::vector<AesPath> aesPaths() {
  // Builds the tables before any path is used, so the table-based functions can run.
  aesEnsureTables();
  return {
      {"auto", aesSetKey, aesDecryptCbc, true},
      {"table", aesSetKeyTable, aesDecryptCbcTable, true},
      {"aes-ni", aesSetKeyAesni, aesDecryptCbcAesni, aesHasAesni()},
  };
}

// CBC vectors: FIPS-197 appendix C.1 and B (single blocks, zero IV) and the
// four-block CBC-AES128 example of NIST SP 800-38A (F.2).
struct CbcVector {
  const char* key;
  const char* iv;
  const char* plain;
  const char* cipher;
};
// Hex strings decoded with fromHex; toHex yields lowercase, so results compare directly against
// these strings.
const CbcVector kVectors[] = {
    {"000102030405060708090a0b0c0d0e0f", "00000000000000000000000000000000",
     "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"2b7e151628aed2a6abf7158809cf4f3c", "00000000000000000000000000000000",
     "3243f6a8885a308d313198a2e0370734", "3925841d02dc09fbdc118597196a0b32"},
    {"2b7e151628aed2a6abf7158809cf4f3c", "000102030405060708090a0b0c0d0e0f",
     "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
     "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710",
     "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
     "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
};

TEST(Aes, TablesAreTheStandardOnes) {
  CryptContext context;  // building the tables is the constructor's job
  const AesTables& t = aesTables;
  EXPECT_EQ(t.sbox[0x00], 0x63);
  EXPECT_EQ(t.sbox[0x53], 0xED);
  EXPECT_EQ(t.sbox[0xFF], 0x16);
  // Each of the 256 S-box outputs maps back to its input, which also shows the S-box is a
  // permutation.
  for (int x = 0; x < 256; x++) ASSERT_EQ(t.invSbox[t.sbox[x]], x);
  EXPECT_EQ(toHex(t.rcon, 10), "01020408102040801b36");
}

TEST(Aes, PublishedVectorsDecryptOnEveryPath) {
  for (const AesPath& path : aesPaths()) {
    // A missing AES-NI unit prints a note and moves on instead of failing.
    if (!path.available) {
      printf("  (%s path not available on this processor)\n", path.name);
      continue;
    }
    for (const CbcVector& v : kVectors) {
      SCOPED_TRACE(testing::Message() << path.name << " " << v.cipher);
      std::vector<u8> key = fromHex(v.key), iv = fromHex(v.iv), cipher = fromHex(v.cipher);
      std::vector<u8> plain(cipher.size());
      AesDecryptor d;
      path.setKey(d, key.data(), iv.data());
      // decrypt returns the number of bytes processed, here every byte since all vectors are whole
      // blocks.
      EXPECT_EQ(path.decrypt(d, cipher.data(), (i32)cipher.size(), plain.data()), (i32)cipher.size());
      EXPECT_EQ(toHex(plain), v.plain);
    }
  }
}

TEST(Aes, BothPathsBuildTheSameDecryptionKeys) {
  if (!aesHasAesni()) GTEST_SKIP() << "no AES-NI on this processor";
  aesEnsureTables();
  std::mt19937 rng(17);
  for (int trial = 0; trial < 200; trial++) {
    std::vector<u8> key = randomBytes(rng, 16), iv = randomBytes(rng, 16);
    AesDecryptor a, b;
    aesSetKeyTable(a, key.data(), iv.data());
    aesSetKeyAesni(b, key.data(), iv.data());
    // The round keys must match byte for byte across the whole array, so both key schedules share
    // one layout and either path can decrypt from either setup.
    ASSERT_EQ(0, memcmp(a.roundKeys, b.roundKeys, sizeof a.roundKeys));
    ASSERT_EQ(0, memcmp(a.iv, b.iv, 16));
  }
}

// The chaining rules, for lengths around the AES-NI path's groups of blocks.
TEST(Aes, ChainingRulesOnEveryPath) {
  // Fixed seeds keep the random keys and data the same on every run.
  std::mt19937 rng(19);
  std::vector<u8> key = randomBytes(rng, 16), iv = randomBytes(rng, 16);
  for (const AesPath& path : aesPaths()) {
    if (!path.available) continue;
    SCOPED_TRACE(path.name);
    for (i32 blocks : {1, 2, 3, 4, 5, 7, 8, 9, 16, 17, 33}) {
      SCOPED_TRACE(testing::Message() << blocks << " blocks");
      i32 length = 16 * blocks;
      std::vector<u8> cipher = randomBytes(rng, length);

      AesDecryptor whole;
      path.setKey(whole, key.data(), iv.data());
      std::vector<u8> plain(length);
      ASSERT_EQ(path.decrypt(whole, cipher.data(), length, plain.data()), length);
      // The IV left behind is the last ciphertext block.
      EXPECT_EQ(toHex(whole.iv, 16), toHex(cipher.data() + length - 16, 16));

      // In place gives the same plaintext.
      AesDecryptor inPlace;
      path.setKey(inPlace, key.data(), iv.data());
      std::vector<u8> buffer = cipher;
      ASSERT_EQ(path.decrypt(inPlace, buffer.data(), length, buffer.data()), length);
      EXPECT_EQ(toHex(buffer), toHex(plain));

      // Any split into whole blocks continues the same chain.
      for (i32 cut = 0; cut <= blocks; cut++) {
        AesDecryptor split;
        path.setKey(split, key.data(), iv.data());
        std::vector<u8> out(length);
        ASSERT_EQ(path.decrypt(split, cipher.data(), 16 * cut, out.data()), 16 * cut);
        ASSERT_EQ(path.decrypt(split, cipher.data() + 16 * cut, length - 16 * cut, out.data() + 16 * cut),
                  length - 16 * cut);
        ASSERT_EQ(toHex(out), toHex(plain)) << "cut after block " << cut;
      }
    }
  }
}

TEST(Aes, PartialBlocksAndEmptyCallsAreLeftAlone) {
  std::mt19937 rng(23);
  std::vector<u8> key = randomBytes(rng, 16), iv = randomBytes(rng, 16);
  std::vector<u8> cipher = randomBytes(rng, 32);
  for (const AesPath& path : aesPaths()) {
    if (!path.available) continue;
    SCOPED_TRACE(path.name);
    AesDecryptor reference;
    path.setKey(reference, key.data(), iv.data());
    u8 firstBlock[16];
    path.decrypt(reference, cipher.data(), 16, firstBlock);

    // 20 bytes: one block decrypted, bytes 16..19 of the output untouched.
    AesDecryptor d;
    path.setKey(d, key.data(), iv.data());
    std::vector<u8> out(20, 0xA5);
    // 20 bytes hold one whole block, so 16 is returned and the 4 tail bytes of the output keep
    // their 0xA5 filler.
    EXPECT_EQ(path.decrypt(d, cipher.data(), 20, out.data()), 16);
    EXPECT_EQ(toHex(out.data(), 16), toHex(firstBlock, 16));
    EXPECT_EQ(toHex(out.data() + 16, 4), "a5a5a5a5");
    // After one block the chain value is that ciphertext block.
    EXPECT_EQ(toHex(d.iv, 16), toHex(cipher.data(), 16));

    // Less than a block, nothing, a negative length, no input: no change.
    for (i32 length : {15, 0, -16}) {
      AesDecryptor e;
      path.setKey(e, key.data(), iv.data());
      std::vector<u8> untouched(32, 0x5A);
      EXPECT_EQ(path.decrypt(e, cipher.data(), length, untouched.data()), 0) << "length " << length;
      EXPECT_EQ(toHex(untouched), toHex(std::vector<u8>(32, 0x5A)));
      EXPECT_EQ(toHex(e.iv, 16), toHex(iv));
    }
    AesDecryptor f;
    path.setKey(f, key.data(), iv.data());
    // No input pointer returns 0 with the IV untouched.
    EXPECT_EQ(path.decrypt(f, nullptr, 32, out.data()), 0);
    EXPECT_EQ(toHex(f.iv, 16), toHex(iv));
  }
}

#if TESSEL_HAVE_REFERENCE_LIBS
std::vector<u8> opensslDecrypt(const std::vector<u8>& key, const std::vector<u8>& iv, const std::vector<u8>& cipher) {
  std::vector<u8> plain(cipher.size() + 16);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.data(), iv.data());
  // Padding is off, so whole-block input comes back exactly; the extra 16 bytes give
  // EVP_DecryptFinal_ex room, and the resize trims to what was produced.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  int n = 0, tail = 0;
  EVP_DecryptUpdate(ctx, plain.data(), &n, cipher.data(), (int)cipher.size());
  EVP_DecryptFinal_ex(ctx, plain.data() + n, &tail);
  EVP_CIPHER_CTX_free(ctx);
  plain.resize(n + tail);
  return plain;
}

TEST(Aes, RandomChainsMatchOpenSsl) {
  std::mt19937 rng(29);
  for (const AesPath& path : aesPaths()) {
    if (!path.available) continue;
    SCOPED_TRACE(path.name);
    for (int trial = 0; trial < 100; trial++) {
      std::vector<u8> key = randomBytes(rng, 16), iv = randomBytes(rng, 16);
      // Between 0 and 299 whole blocks, so an empty chain is tested too.
      std::vector<u8> cipher = randomBytes(rng, 16 * (rng() % 300));
      std::vector<u8> expected = opensslDecrypt(key, iv, cipher);
      AesDecryptor d;
      path.setKey(d, key.data(), iv.data());
      // Fed in random whole-block pieces, as the data pipe does.
      std::vector<u8> plain(cipher.size());
      size_t at = 0;
      while (at < cipher.size()) {
        // A piece may be 0 bytes; that call returns 0 and the loop simply draws again.
        size_t n = std::min(cipher.size() - at, 16 * (size_t)(rng() % 40));
        ASSERT_EQ(path.decrypt(d, cipher.data() + at, (i32)n, plain.data() + at), (i32)n);
        at += n;
      }
      ASSERT_EQ(toHex(plain), toHex(expected));
    }
  }
}
#endif

TEST(AesEncrypt, PublishedVectorsEncrypt) {
  for (const CbcVector& v : kVectors) {
    std::vector<u8> key = fromHex(v.key), iv = fromHex(v.iv), plain = fromHex(v.plain);
    std::vector<u8> cipher(plain.size());
    AesEncryptor e;
    aesEncryptSetKey(e, key.data(), iv.data());
    EXPECT_EQ(aesEncryptCbc(e, plain.data(), (i32)plain.size(), cipher.data()), (i32)plain.size());
    EXPECT_EQ(toHex(cipher), v.cipher);
    // The encryptor's chain value also ends as the last ciphertext block, so further calls
    // continue the same chain.
    EXPECT_EQ(toHex(e.iv, 16), toHex(cipher.data() + cipher.size() - 16, 16));
  }
}

TEST(AesEncrypt, RoundTripsThroughEveryDecryptionPath) {
  std::mt19937 rng(31);
  for (const AesPath& path : aesPaths()) {
    if (!path.available) continue;
    SCOPED_TRACE(path.name);
    for (int trial = 0; trial < 50; trial++) {
      std::vector<u8> key = randomBytes(rng, 16), iv = randomBytes(rng, 16);
      // e.g. 16 * 5 + 7 = 87 bytes: 80 bytes are whole blocks and the 7-byte tail must come
      // through both directions unchanged.
      size_t length = 16 * (rng() % 100) + rng() % 16;  // a ragged tail stays as it is
      std::vector<u8> plain = randomBytes(rng, length);
      std::vector<u8> data = plain;
      AesEncryptor e;
      aesEncryptSetKey(e, key.data(), iv.data());
      // In place and in two pieces, to exercise the chaining of the writer.
      i32 whole = (i32)(length / 16 * 16), first = 16 * (i32)(rng() % (whole / 16 + 1));
      aesEncryptCbc(e, data.data(), first, data.data());
      // The second piece includes the ragged tail; only its whole blocks are encrypted.
      aesEncryptCbc(e, data.data() + first, (i32)length - first, data.data() + first);
      AesDecryptor d;
      path.setKey(d, key.data(), iv.data());
      // Decryption also reports only the whole blocks, never the tail.
      ASSERT_EQ(path.decrypt(d, data.data(), (i32)length, data.data()), whole);
      ASSERT_EQ(toHex(data), toHex(plain));
    }
  }
}

}  // namespace
