// SHA-1: standard vectors in both modes, the in-place rewrite of the
// non-preserving mode, and the two transform paths against each other.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "crypt/sha1.h"
#include "test_bytes.h"

#if TESSEL_HAVE_REFERENCE_LIBS
#include <openssl/sha.h>
#endif

namespace {

std::string digestHex(const Sha1Digest& d) {
  u8 bytes[20];
  for (int i = 0; i < 5; i++) {
    for (int k = 0; k < 4; k++) bytes[4 * i + k] = (u8)(d.words[i] >> (24 - 8 * k));
  }
  return toHex(bytes, 20);
}

// Hashes message fed in pieces of the given size (0: all at once). Works on a
// copy, since the non-preserving mode may rewrite the input.
std::string hashHex(const std::vector<u8>& message, size_t piece, bool preserveInput) {
  std::vector<u8> copy = message;
  Sha1State s;
  sha1Init(s);
  if (piece == 0) piece = copy.size() + 1;
  for (size_t at = 0; at < copy.size(); at += piece) {
    size_t n = std::min(piece, copy.size() - at);
    sha1Update(s, copy.data() + at, (u32)n, preserveInput);
  }
  Sha1Digest d;
  sha1Final(s, d, preserveInput);
  return digestHex(d);
}

std::vector<u8> bytesOf(const std::string& s) { return std::vector<u8>(s.begin(), s.end()); }

// The schedule written out in full, 80 words, as FIPS 180 defines it.
std::vector<u32> fullSchedule(const u8* block) {
  std::vector<u32> w(80);
  for (int t = 0; t < 16; t++) {
    w[t] = ((u32)block[4 * t] << 24) | ((u32)block[4 * t + 1] << 16) | ((u32)block[4 * t + 2] << 8) | block[4 * t + 3];
  }
  for (int t = 16; t < 80; t++) {
    u32 x = w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16];
    w[t] = (x << 1) | (x >> 31);
  }
  return w;
}

// What the non-preserving transform must leave in a block: W[64..79] as
// little-endian words.
std::vector<u8> rewrittenBlock(const u8* block) {
  std::vector<u32> w = fullSchedule(block);
  std::vector<u8> out(64);
  for (int k = 0; k < 16; k++) {
    for (int b = 0; b < 4; b++) out[4 * k + b] = (u8)(w[64 + k] >> (8 * b));
  }
  return out;
}

struct TransformPath {
  const char* name;
  void (*transform)(u32*, u8*, bool);
  bool available;
};

std::vector<TransformPath> transformPaths() {
  return {
      {"sha1Transform", sha1Transform, true},
      {"portable", sha1TransformPortable, true},
      {"sha-ni", sha1TransformShaNi, sha1HasShaNi()},
  };
}

TEST(Sha1, StandardVectorsInBothModesAndPieceSizes) {
  const std::vector<u8> million(1000000, 'a');
  struct Case {
    std::vector<u8> message;
    const char* digest;
  } cases[] = {
      {bytesOf(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {bytesOf("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {bytesOf("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {million, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const Case& c : cases) {
    for (bool preserve : {true, false}) {
      for (size_t piece : {0, 1, 3, 63, 64, 65, 1000}) {
        if (piece == 1 && c.message.size() > 1000) continue;  // too slow to be worth it
        EXPECT_EQ(hashHex(c.message, piece, preserve), c.digest)
            << "length " << c.message.size() << " preserve " << preserve << " piece " << piece;
      }
    }
  }
}

#if TESSEL_HAVE_REFERENCE_LIBS
TEST(Sha1, MatchesOpenSslOnRandomMessagesAndSplits) {
  std::mt19937 rng(5);
  for (int trial = 0; trial < 300; trial++) {
    size_t length = rng() % 2000;
    std::vector<u8> message = randomBytes(rng, length);
    u8 md[20];
    SHA1(message.data(), message.size(), md);
    for (bool preserve : {true, false}) {
      std::vector<u8> copy = message;
      Sha1State s;
      sha1Init(s);
      size_t at = 0;
      while (at < length) {
        size_t n = std::min(length - at, (size_t)(rng() % 300));
        sha1Update(s, copy.data() + at, (u32)n, preserve);
        at += n;
      }
      Sha1Digest d;
      sha1Final(s, d, preserve);
      ASSERT_EQ(digestHex(d), toHex(md, 20)) << "length " << length << " preserve " << preserve;
    }
  }
}
#endif

// Which bytes of the caller's buffer change: only whole blocks taken
// straight from it (after the part that completes the state's buffer), and
// only in the non-preserving mode.
TEST(Sha1, NonPreservingUpdateRewritesExactlyTheDirectBlocks) {
  std::mt19937 rng(9);
  struct Case {
    u32 alreadyBuffered;  // bytes fed before the update under test
    u32 length;
    std::vector<u32> rewrittenAt;  // offsets of the rewritten blocks
  } cases[] = {
      {0, 64, {}},            // one block, but through the buffer
      {0, 127, {}},           // the second block is incomplete
      {0, 128, {64}},         // the second block comes straight from the input
      {0, 200, {64, 128}},
      {10, 117, {}},
      {10, 118, {54}},        // 54 bytes complete the buffer, then 54..117
      {10, 200, {54, 118}},
      {63, 65, {1}},
      {1, 63, {}},
  };
  for (const Case& c : cases) {
    for (bool preserve : {true, false}) {
      SCOPED_TRACE(testing::Message() << "buffered " << c.alreadyBuffered << " length " << c.length
                                      << " preserve " << preserve);
      std::vector<u8> prefix = randomBytes(rng, c.alreadyBuffered);
      std::vector<u8> input = randomBytes(rng, c.length);
      std::vector<u8> original = input;
      Sha1State s;
      sha1Init(s);
      sha1Update(s, prefix.data(), (u32)prefix.size(), preserve);
      sha1Update(s, input.data(), (u32)input.size(), preserve);

      std::vector<u8> expected = original;
      if (!preserve) {
        for (u32 at : c.rewrittenAt) {
          std::vector<u8> block = rewrittenBlock(original.data() + at);
          std::copy(block.begin(), block.end(), expected.begin() + at);
        }
      }
      EXPECT_EQ(toHex(input), toHex(expected));

      // The digest is standard SHA-1 either way.
      std::vector<u8> whole = prefix;
      whole.insert(whole.end(), original.begin(), original.end());
      Sha1Digest d;
      sha1Final(s, d, preserve);
      EXPECT_EQ(digestHex(d), hashHex(whole, 0, true));
    }
  }
}

// Feeding a rewritten buffer again is the one case where the modes differ.
TEST(Sha1, ModesDifferOnlyWhenARewrittenBufferIsHashedAgain) {
  std::mt19937 rng(21);
  for (u32 length : {64u, 127u, 128u, 200u}) {
    std::vector<u8> data = randomBytes(rng, length);
    Sha1Digest d[2];
    for (int preserve = 0; preserve < 2; preserve++) {
      std::vector<u8> buffer = data;
      Sha1State s;
      sha1Init(s);
      sha1Update(s, buffer.data(), length, preserve);
      sha1Update(s, buffer.data(), length, preserve);
      sha1Final(s, d[preserve], preserve);
    }
    // Twice the same 64 or 127 bytes: the first pass goes through the buffer
    // only, so nothing was rewritten.
    bool rewrites = length >= 128;
    EXPECT_EQ(digestHex(d[0]) != digestHex(d[1]), rewrites) << "length " << length;
  }
}

TEST(Sha1, TransformPathsAgreeOnStateAndRewrittenBlock) {
  std::mt19937 rng(13);
  for (const TransformPath& path : transformPaths()) {
    if (!path.available) {
      printf("  (%s transform not available on this processor)\n", path.name);
      continue;
    }
    SCOPED_TRACE(path.name);
    // The first compression of "abc", padded, from the initial state.
    u8 abc[64] = {'a', 'b', 'c', 0x80};
    abc[63] = 24;
    u32 state[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
    path.transform(state, abc, true);
    EXPECT_EQ(state[0], 0xA9993E36u);
    EXPECT_EQ(state[4], 0x9CD0D89Du);

    for (int trial = 0; trial < 500; trial++) {
      std::vector<u8> block = randomBytes(rng, 64);
      u32 start[5], mine[5], reference[5];
      for (u32& w : start) w = (u32)rng();
      for (bool preserve : {true, false}) {
        std::vector<u8> a = block, b = block;
        memcpy(mine, start, sizeof start);
        memcpy(reference, start, sizeof start);
        path.transform(mine, a.data(), preserve);
        sha1TransformPortable(reference, b.data(), true);
        ASSERT_EQ(0, memcmp(mine, reference, sizeof mine));
        ASSERT_EQ(toHex(a), preserve ? toHex(block) : toHex(rewrittenBlock(block.data())));
      }
    }
  }
}

TEST(Sha1, FinalWipesTheState) {
  for (bool preserve : {true, false}) {
    Sha1State s;
    sha1Init(s);
    std::vector<u8> message = bytesOf("a message that stays partly in the buffer");
    sha1Update(s, message.data(), (u32)message.size(), preserve);
    Sha1Digest d;
    sha1Final(s, d, preserve);
    EXPECT_EQ(s.bitCount[0], 0u);
    EXPECT_EQ(s.bitCount[1], 0u);
    EXPECT_EQ(toHex(s.buffer, 64), std::string(128, '0'));
  }
}

TEST(Sha1, BitCountCarriesIntoTheHighHalf) {
  Sha1State s;
  sha1Init(s);
  s.bitCount[0] = 0xFFFFFE00u;  // 64-byte aligned, 64 bytes short of 2^32 bits
  u8 block[64] = {};
  sha1Update(s, block, 64, true);
  EXPECT_EQ(s.bitCount[0], 0u);
  EXPECT_EQ(s.bitCount[1], 1u);
}

}  // namespace
