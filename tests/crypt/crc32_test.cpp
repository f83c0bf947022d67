// CRC-32: every path against the standard check value, a bit-at-a-time
// reference and (natively) zlib, at all alignments and splits.
#include <gtest/gtest.h>

#include <string.h>

#include <random>
#include <vector>

#include "crypt/crc32.h"
#include "test_bytes.h"

#if TESSEL_HAVE_REFERENCE_LIBS
#include <zlib.h>
#endif

namespace {

// One CRC implementation under test. When available is false, the processor lacks what the path
// needs, and each test skips it.
struct CrcPath {
  const char* name;
  u32 (*update)(u32, const void*, u32);
  bool available;
};

std::vector<CrcPath> crcPaths() {
  // The tables are built before the list is handed out, because the table-driven entries in it are
  // called directly, not through crc32Update.
  crc32BuildTables();
  return {
      {"crc32Update", crc32Update, true},
      {"table", crc32UpdateTable, true},
      {"slice8", crc32UpdateSlice8, true},
      {"clmul", crc32UpdateClmul, crc32HasClmul()},
  };
}

// The definition itself: shift the register right one bit at a time.
u32 bitwiseCrc(u32 crc, const u8* p, size_t n) {
  // Reflected CRC-32 with no inversion at either end. Callers seed the register and complement the
  // result themselves, as they do with the paths.
  for (size_t i = 0; i < n; i++) {
    crc ^= p[i];
    // After each step the low bit decides whether the polynomial is folded in. For byte 0x80 from
    // register 0, seven shifts bring the bit down to bit 0, and the eighth step gives 0xEDB88320.
    for (int bit = 0; bit < 8; bit++) crc = (crc >> 1) ^ ((crc & 1) ? 0xEDB88320u : 0);
  }
  return crc;
}

TEST(Crc32, CheckValueAndEmptyInputOnEveryPath) {
  for (const CrcPath& path : crcPaths()) {
    if (!path.available) continue;
    SCOPED_TRACE(path.name);
    // The register starts at all ones and the result is complemented. The standard check value for
    // "123456789" is 0xCBF43926.
    EXPECT_EQ(~path.update(0xFFFFFFFFu, "123456789", 9), 0xCBF43926u);
    for (u32 reg : {0u, 0xFFFFFFFFu, 0x12345678u}) {
      EXPECT_EQ(path.update(reg, "x", 0), reg);
      // A zero length must return the register unchanged, even with a null pointer.
      EXPECT_EQ(path.update(reg, nullptr, 0), reg);
    }
  }
}

TEST(Crc32, TableHoldsTheReflectedPolynomialRemainders) {
  // This zero-length call comes first so the table is filled before its entries are read.
  crc32Update(0, "", 0);
  EXPECT_EQ(Crc32Table[0], 0u);
  EXPECT_EQ(Crc32Table[1], 0x77073096u);
  // Entry 128 holds the polynomial itself, as traced in bitwiseCrc.
  EXPECT_EQ(Crc32Table[128], 0xEDB88320u);
  EXPECT_EQ(Crc32Table[255], 0x2D02EF8Du);
}

// Every alignment of the start, and lengths around the 8-byte steps of the
// table paths and the 16- and 64-byte steps of the folding path.
TEST(Crc32, EveryPathMatchesTheBitwiseDefinitionAtAllAlignments) {
  std::mt19937 rng(7);
  // The 64 spare bytes keep offset 15 plus length 4096 (4111 bytes) inside the buffer.
  std::vector<u8> data = randomBytes(rng, 4096 + 64);
  std::vector<u32> lengths;
  for (u32 n = 0; n <= 200; n++) lengths.push_back(n);
  for (u32 n : {255u, 256u, 257u, 1023u, 1024u, 1025u, 4095u, 4096u}) lengths.push_back(n);
  for (const CrcPath& path : crcPaths()) {
    if (!path.available) continue;
    SCOPED_TRACE(path.name);
    for (u32 offset = 0; offset < 16; offset++) {
      for (u32 n : lengths) {
        // A random starting register checks that no path depends on starting from all ones.
        u32 reg = (u32)rng();
        ASSERT_EQ(path.update(reg, data.data() + offset, n), bitwiseCrc(reg, data.data() + offset, n))
            << "offset " << offset << " length " << n;
      }
    }
  }
}

TEST(Crc32, SplittingTheDataBetweenCallsChangesNothing) {
  std::mt19937 rng(11);
  std::vector<u8> data = randomBytes(rng, 3000);
  // The register is compared raw, without the final complement, across the three calls.
  u32 whole = bitwiseCrc(0xFFFFFFFFu, data.data(), data.size());
  for (const CrcPath& path : crcPaths()) {
    if (!path.available) continue;
    SCOPED_TRACE(path.name);
    for (int trial = 0; trial < 200; trial++) {
      // Three pieces with random cut points (possibly empty).
      u32 a = rng() % 3001, b = rng() % 3001;
      // Both cuts lie in 0..3000, so any piece can be empty. For example, a = b = 3000 leaves two
      // empty trailing pieces.
      if (a > b) std::swap(a, b);
      u32 reg = path.update(0xFFFFFFFFu, data.data(), a);
      reg = path.update(reg, data.data() + a, b - a);
      reg = path.update(reg, data.data() + b, (u32)data.size() - b);
      ASSERT_EQ(reg, whole) << "cuts " << a << ", " << b;
    }
  }
}

#if TESSEL_HAVE_REFERENCE_LIBS
TEST(Crc32, MatchesZlibOnRandomData) {
  std::mt19937 rng(3);
  // Sized so that offset 7 plus 2^20 bytes stays in range.
  std::vector<u8> data = randomBytes(rng, (1 << 20) + 64);
  for (const CrcPath& path : crcPaths()) {
    if (!path.available) continue;
    SCOPED_TRACE(path.name);
    for (u32 offset = 0; offset < 8; offset++) {
      for (u32 n : {0u, 1u, 63u, 64u, 65u, 1000u, 65536u + 7u, 1u << 20}) {
        // zlib returns the finished, complemented CRC, so the path's raw result is complemented
        // before comparing.
        u32 expected = (u32)crc32(crc32(0, nullptr, 0), data.data() + offset, n);
        ASSERT_EQ(~path.update(0xFFFFFFFFu, data.data() + offset, n), expected)
            << "offset " << offset << " length " << n;
      }
    }
  }
}
#endif

}  // namespace
