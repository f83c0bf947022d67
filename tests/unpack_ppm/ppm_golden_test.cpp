// Streams that must come out byte for byte the same on every platform and
// word size: the model memory holds 32-bit offsets, never pointers, so the
// evolution of the model (restarts included) may not depend on the build.
#include <gtest/gtest.h>

#include "ppm_support.h"

using namespace ppmtest;

namespace {

#include "golden_stream.inc"

TEST(PpmGolden, DecodesTheCheckedInStream) {
  std::vector<u8> stream(GOLDEN_STREAM, GOLDEN_STREAM + sizeof(GOLDEN_STREAM));
  const std::string text(GOLDEN_TEXT);
  Feeder feed(stream);
  PpmModel model;
  int escape = 2;
  ASSERT_TRUE(model.startPpmBlock(feed.reader, escape));
  EXPECT_EQ(model.orderLimit, 6u);
  // The LZ decoder's reading of the symbols: escape + 1 is the escape byte
  // itself, escape + 2 ends the data.
  std::string decoded;
  for (;;) {
    feed.topUp();
    int c = model.decodePpmByte();
    ASSERT_GE(c, 0);
    if (c != escape) {
      decoded += char(c);
      continue;
    }
    int n = model.decodePpmByte();
    ASSERT_GE(n, 0);
    if (n == PPM_CMD_END_OF_DATA) break;
    ASSERT_EQ(n, PPM_CMD_LITERAL_ESCAPE);
    decoded += char(c);
  }
  EXPECT_EQ(decoded, text);
  EXPECT_EQ(feed.consumed(), stream.size());
}

TEST(PpmGolden, EncodesTheCheckedInStream) {
  PpmEncoder enc;
  std::vector<u8> out;
  ASSERT_TRUE(enc.startBlock(out, 6, 1));
  for (const char* p = GOLDEN_TEXT; *p; p++) ASSERT_TRUE(enc.encodeLiteral(u8(*p)));
  ASSERT_TRUE(enc.encodeEndOfData());
  EXPECT_EQ(out, std::vector<u8>(GOLDEN_STREAM, GOLDEN_STREAM + sizeof(GOLDEN_STREAM)));
}

TEST(PpmGolden, RestartingModelGivesTheSameStreamEverywhere) {
  // 600 KB at order 16 in 1 MiB: the model restarts about ten times; the
  // fingerprint of the stream was taken on x86-64 Linux.
  std::vector<u8> data = makeText(300000, 11);
  std::vector<u8> binary = makeBinary(300000, 12);
  data.insert(data.end(), binary.begin(), binary.end());
  std::vector<u8> stream = encodeBlock(data, 16, 1);
  EXPECT_EQ(stream.size(), 165070u);
  EXPECT_EQ(fingerprint(stream), 0x64811E2D5FACC1DAull);
  bool failed = false;
  EXPECT_TRUE(decodeBlock(stream, data.size(), &failed) == data);
  EXPECT_FALSE(failed);
}

}  // namespace
