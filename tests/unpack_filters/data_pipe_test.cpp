// The data pipe with memory input and output: counts, CRCs, the stored
// copy, decryption, and the user break through the pump.
#include <gtest/gtest.h>
#include <string.h>

#include <random>
#include <vector>

#include "crypt/crc32.h"
#include "crypt/keys.h"
#include "extract/data_pipe.h"
#include "filter_test_util.h"
#include "platform/clock.h"
#include "ui/interaction.h"
#include "writer/aes_encrypt.h"

#if TESSEL_HAVE_REFERENCE_LIBS
#include <zlib.h>
#endif

namespace {

using filtertest::randomBytes;

TEST(DataPipe, ResetValues) {
  DataPipe p;
  p.toMemory = true;
  p.progressEnabled = false;
  p.unpackedCrc = 5;
  p.packedRemaining = 7;
  p.decryptVersion = 36;
  p.reset();
  EXPECT_FALSE(p.toMemory);
  EXPECT_TRUE(p.progressEnabled);
  EXPECT_FALSE(p.skipWrite);
  EXPECT_FALSE(p.skipCrc);
  EXPECT_EQ(p.packedRemaining, 0);
  EXPECT_EQ(p.unpackedCrc, 0xFFFFFFFFu);
  EXPECT_EQ(p.packedCrc, 0xFFFFFFFFu);
  EXPECT_EQ(p.decryptVersion, 0u);
  EXPECT_EQ(p.source, nullptr);
  EXPECT_EQ(p.dest, nullptr);
}

TEST(DataPipe, MemoryInputDeliversItsBytesThenZero) {
  std::vector<u8> in = randomBytes(100, 1);
  DataPipe p;
  p.setMemoryInput(in.data(), in.size());
  u8 buffer[64 + 16];
  EXPECT_EQ(p.readPacked(buffer, 64), 64);
  EXPECT_EQ(memcmp(buffer, in.data(), 64), 0);
  EXPECT_EQ(p.readPacked(buffer, 64), 36);
  EXPECT_EQ(memcmp(buffer, in.data() + 64, 36), 0);
  EXPECT_EQ(p.packedRead, 100u);
  EXPECT_EQ(p.readPacked(buffer, 64), 0);
  EXPECT_EQ(p.readPacked(buffer, 0), 0);
}

TEST(DataPipe, NoSourceIsAReadFailure) {
  DataPipe p;
  u8 buffer[16];
  EXPECT_EQ(p.readPacked(buffer, 16), -1);
}

TEST(DataPipe, MemoryOutputFitsExactlyAndDropsOverflowWhole) {
  u8 out[10] = {};
  DataPipe p;
  p.setMemoryOutput(out, 8);
  const u8 data[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  p.writeUnpacked(data, 5);
  p.writeUnpacked(data + 5, 3);  // exactly the rest
  EXPECT_EQ(p.memRemaining, 0u);
  p.writeUnpacked(data, 1);  // does not fit: dropped, still counted
  EXPECT_EQ(memcmp(out, data, 8), 0);
  EXPECT_EQ(out[8], 0);
  EXPECT_EQ(p.unpackedWritten, 9u);

  DataPipe q;
  u8 small[4] = {};
  q.setMemoryOutput(small, 4);
  q.writeUnpacked(data, 5);  // one byte too many in a single write
  EXPECT_EQ(q.memRemaining, 4u);
  EXPECT_EQ(small[0], 0);
}

TEST(DataPipe, UnpackedCrcWithSkipWriteAndSkipCrc) {
  const char* text = "123456789";
  DataPipe p;
  p.skipWrite = true;  // no destination at all: only counted and checksummed
  p.writeUnpacked(reinterpret_cast<const u8*>(text), 4);
  p.writeUnpacked(reinterpret_cast<const u8*>(text) + 4, 5);
  EXPECT_EQ(~p.unpackedCrc, 0xCBF43926u);  // the CRC-32 check value
  EXPECT_EQ(p.unpackedWritten, 9u);

  DataPipe q;
  q.skipWrite = true;
  q.skipCrc = true;
  q.writeUnpacked(reinterpret_cast<const u8*>(text), 9);
  EXPECT_EQ(q.unpackedCrc, 0xFFFFFFFFu);
  EXPECT_EQ(q.unpackedWritten, 9u);
}

TEST(DataPipe, CopyStoredWritesAtMostTheUnpackedSize) {
  std::vector<u8> in = randomBytes(200000, 2);
  struct {
    i64 size;
    size_t written;
  } cases[] = {{200000, 200000}, {70000, 70000}, {0, 0}, {-1, 200000}, {300000, 200000}};
  for (auto& c : cases) {
    std::vector<u8> out(in.size() + 1, 0);
    DataPipe p;
    p.setMemoryInput(in.data(), in.size());
    p.setMemoryOutput(out.data(), u32(out.size()));
    p.copyStored(c.size);
    EXPECT_EQ(p.unpackedWritten, c.written) << c.size;
    EXPECT_EQ(p.packedRemaining, 0) << "all packed bytes are consumed";
    EXPECT_EQ(memcmp(out.data(), in.data(), c.written), 0);
#if TESSEL_HAVE_REFERENCE_LIBS
    EXPECT_EQ(~p.unpackedCrc, u32(crc32(0, in.data(), uInt(c.written))));
#endif
  }
}

TEST(DataPipe, DecryptsMemoryInputWithTheDerivedKey) {
  const u8 salt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  std::vector<u8> plain = randomBytes(1000, 3);
  DataPipe p;
  p.setCrypt(36, "secret", salt, true);
  EXPECT_EQ(p.decryptVersion, 36u);

  // Encrypt with the key and IV the pipe was given; the total is a multiple
  // of 16 as an encrypted entry always is.
  std::vector<u8> cipher(1008, 0);
  memcpy(cipher.data(), plain.data(), plain.size());
  AesEncryptor e;
  aesEncryptSetKey(e, p.decryptContext.key, p.decryptContext.iv);
  aesEncryptCbc(e, cipher.data(), i32(cipher.size()), cipher.data());

  p.setMemoryInput(cipher.data(), cipher.size());
  std::vector<u8> got(1008 + 16);
  // Whole 16-byte units, as the decoder asks for them: the chain continues
  // from call to call.
  int a = p.readPacked(got.data(), 320);
  int b = p.readPacked(got.data() + 320, 1024);
  EXPECT_EQ(a, 320);
  EXPECT_EQ(b, 688);
  EXPECT_EQ(memcmp(got.data(), plain.data(), plain.size()), 0);
}

TEST(DataPipe, CryptVersionsAndEmptyPassword) {
  const u8 salt[8] = {8, 7, 6, 5, 4, 3, 2, 1};
  DataPipe p;
  u32 before = keyCache.derivationCount;
  p.setCrypt(20, "old-style", nullptr, false);
  EXPECT_EQ(p.decryptVersion, 20u);  // decrypts, but with no key derived
  EXPECT_EQ(keyCache.derivationCount, before);
  p.setCrypt(29, "", salt, false);
  EXPECT_EQ(p.decryptVersion, 0u);
  p.setCrypt(29, "pipe-test-password", salt, false);
  EXPECT_EQ(p.decryptVersion, 29u);
  EXPECT_EQ(keyCache.derivationCount, before + 1);
}

// Cancel acts at the first pump call after the quiet first 100 ms.
TEST(DataPipeDeathTest, UserBreakEndsTheProcessWith255) {
  EXPECT_EXIT(
      {
        DataPipe::uiPump();
        u32 start = tickCount();
        while (tickCount() - start < 150) {
        }
        userBreakState = 1;
        DataPipe p;
        u8 byte = 0;
        p.skipWrite = true;
        p.writeUnpacked(&byte, 1);
        exit(0);
      },
      ::testing::ExitedWithCode(255), "");
}

}  // namespace
