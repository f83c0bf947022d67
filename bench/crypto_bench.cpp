// Checksum and crypto speed against zlib and OpenSSL, side by side.
//
// Pairs to compare: Crc32/* (1 MiB), AesCbcDecrypt/* (1 MiB) and
// KeyDerivation/* against Sha1OpenSsl* over the same bytes (262,144 rounds of
// a 24-byte password buffer, 8 characters with salt, plus 3 counter bytes).

// The low-level SHA1_Update is deprecated in OpenSSL 3 but has the least
// per-call overhead, which is the fair comparison for many small updates.
#define OPENSSL_SUPPRESS_DEPRECATED

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <zlib.h>

#include <string.h>

#include <random>
#include <vector>

#include "crypt/aes.h"
#include "crypt/crc32.h"
#include "crypt/keys.h"
#include "crypt/sha1.h"

namespace {

constexpr size_t kMiB = 1 << 20;

std::vector<u8> randomData(size_t n) {
  std::mt19937 rng(1);
  std::vector<u8> v(n);
  for (auto& b : v) b = (u8)rng();
  return v;
}

// ---- CRC-32 ----

template <u32 (*Update)(u32, const void*, u32)>
void crcBench(benchmark::State& state) {
  std::vector<u8> data = randomData(kMiB);
  crc32BuildTables();
  for (auto _ : state) benchmark::DoNotOptimize(Update(0xFFFFFFFFu, data.data(), (u32)data.size()));
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)data.size());
}

void BM_Crc32_Ours(benchmark::State& state) { crcBench<crc32Update>(state); }
void BM_Crc32_Slice8(benchmark::State& state) { crcBench<crc32UpdateSlice8>(state); }
void BM_Crc32_Table(benchmark::State& state) { crcBench<crc32UpdateTable>(state); }
void BM_Crc32_Zlib(benchmark::State& state) {
  std::vector<u8> data = randomData(kMiB);
  for (auto _ : state) benchmark::DoNotOptimize(crc32(0, data.data(), (uInt)data.size()));
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)data.size());
}
BENCHMARK(BM_Crc32_Ours);
BENCHMARK(BM_Crc32_Slice8);
BENCHMARK(BM_Crc32_Table);
BENCHMARK(BM_Crc32_Zlib);

// ---- AES-128-CBC decryption ----

const u8 kKey[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6, 0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
const u8 kIv[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

template <i32 (*Decrypt)(AesDecryptor&, const u8*, i32, u8*)>
void aesBench(benchmark::State& state) {
  std::vector<u8> cipher = randomData(kMiB), plain(kMiB);
  CryptContext context;
  aesSetKeyTable(context.decryptor, kKey, kIv);
  for (auto _ : state) {
    Decrypt(context.decryptor, cipher.data(), (i32)cipher.size(), plain.data());
    benchmark::DoNotOptimize(plain.data());
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)cipher.size());
}

void BM_AesCbcDecrypt_Ours(benchmark::State& state) { aesBench<aesDecryptCbc>(state); }
void BM_AesCbcDecrypt_Table(benchmark::State& state) { aesBench<aesDecryptCbcTable>(state); }
void BM_AesCbcDecrypt_OpenSsl(benchmark::State& state) {
  std::vector<u8> cipher = randomData(kMiB), plain(kMiB + 16);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, kKey, kIv);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  for (auto _ : state) {
    int n = 0;
    EVP_DecryptUpdate(ctx, plain.data(), &n, cipher.data(), (int)cipher.size());
    benchmark::DoNotOptimize(plain.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)cipher.size());
}
BENCHMARK(BM_AesCbcDecrypt_Ours);
BENCHMARK(BM_AesCbcDecrypt_Table);
BENCHMARK(BM_AesCbcDecrypt_OpenSsl);

// ---- key derivation against plain SHA-1 of the same bytes ----

constexpr u32 kRounds = 0x40000;
const char kPassword[] = "pa55word";                      // 8 characters: 16 bytes as UTF-16
const u8 kSalt[8] = {0x5a, 0x3c, 0x9e, 0x01, 0x71, 0xf2, 0xb4, 0xd8};
constexpr size_t kRawBytes = 2 * 8 + 8;                    // password units + salt
constexpr size_t kBytesHashed = (size_t)kRounds * (kRawBytes + 3);

// Arg: preserveInput (1) or the rewriting mode (0).
void BM_KeyDerivation_Ours(benchmark::State& state) {
  u8 key[16], iv[16];
  for (auto _ : state) {
    computeKeyAndIv(kPassword, kSalt, state.range(0) != 0, key, iv);
    benchmark::DoNotOptimize(key);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kBytesHashed);
}

// The same pieces as the derivation: the raw buffer, three counter bytes,
// and a finalised copy every 16,384 rounds.
void BM_Sha1OpenSsl_SamePieces(benchmark::State& state) {
  u8 raw[kRawBytes];
  for (size_t i = 0; i < kRawBytes; i++) raw[i] = (u8)(i * 7 + 1);
  u8 md[20];
  for (auto _ : state) {
    SHA_CTX ctx;
    SHA1_Init(&ctx);
    for (u32 i = 0; i < kRounds; i++) {
      SHA1_Update(&ctx, raw, kRawBytes);
      u8 counter[3] = {(u8)i, (u8)(i >> 8), (u8)(i >> 16)};
      SHA1_Update(&ctx, counter, 3);
      if (i % 0x4000 == 0) {
        SHA_CTX copy = ctx;
        SHA1_Final(md, &copy);
      }
    }
    SHA1_Final(md, &ctx);
    benchmark::DoNotOptimize(md);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kBytesHashed);
}

void BM_Sha1OpenSsl_Contiguous(benchmark::State& state) {
  std::vector<u8> data = randomData(kBytesHashed);
  u8 md[20];
  for (auto _ : state) {
    SHA1(data.data(), data.size(), md);
    benchmark::DoNotOptimize(md);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kBytesHashed);
}
// Our SHA-1 over the same bytes as one buffer: the transform's own speed.
void BM_Sha1Ours_Contiguous(benchmark::State& state) {
  std::vector<u8> data = randomData(kBytesHashed);
  for (auto _ : state) {
    Sha1State s;
    Sha1Digest d;
    sha1Init(s);
    sha1Update(s, data.data(), (u32)data.size(), true);
    sha1Final(s, d, true);
    benchmark::DoNotOptimize(d);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kBytesHashed);
}
BENCHMARK(BM_KeyDerivation_Ours)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sha1OpenSsl_SamePieces)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sha1OpenSsl_Contiguous)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sha1Ours_Contiguous)->Unit(benchmark::kMillisecond);

}  // namespace
