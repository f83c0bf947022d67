// Round trips through the writer's compressor and the module's decoder.
#include "lz_harness.h"

namespace {

// One sample to round-trip: name labels failures and test names, while kind and size go to
// sampleData with seed 7.
struct KindCase {
  const char* name;
  SampleKind kind;
  size_t size;
};

class LzRoundTrip : public ::testing::TestWithParam<KindCase> {};

TEST_P(LzRoundTrip, EveryLevelRestoresTheData) {
  const KindCase& c = GetParam();
  std::vector<u8> data = sampleData(c.kind, c.size, 7);
  // Steps through every level from LZ_LEVEL_FAST to LZ_LEVEL_BEST, giving each its own encoder and
  // harness, so no state carries from one level to the next.
  for (int level = LZ_LEVEL_FAST; level <= LZ_LEVEL_BEST; level++) {
    LzEncoderOptions options;
    options.level = LzLevel(level);
    LzEncoder encoder(options);
    std::vector<u8> packed = encoder.compressFile(data.data(), data.size(), false);
    LzHarness h;
    // The declared size equals the original length, so output that is too long or too short shows
    // in firstDifference.
    std::vector<u8> out = h.decode(packed, i64(data.size()), false);
    ASSERT_EQ(firstDifference(out, data), -1) << c.name << " level " << level << " packed " << packed.size();
  }
}

INSTANTIATE_TEST_SUITE_P(Samples, LzRoundTrip,
                         ::testing::Values(KindCase{"text", SAMPLE_TEXT, 300000}, KindCase{"binary", SAMPLE_BINARY, 300000},
                                           KindCase{"random", SAMPLE_RANDOM, 100000},
                                           KindCase{"records", SAMPLE_RECORDS, 300000},
                                           KindCase{"runs", SAMPLE_RUNS, 300000}, KindCase{"empty", SAMPLE_TEXT, 0},
                                           KindCase{"one byte", SAMPLE_RANDOM, 1}),
                         [](const ::testing::TestParamInfo<KindCase>& info) {
                           // Test names may hold only letters, digits and underscores, so "one
                           // byte" becomes "one_byte".
                           std::string n = info.param.name;
                           for (char& ch : n)
                             if (ch == ' ') ch = '_';
                           return n;
                         });

}  // namespace
