// Damaged PPM streams: the decoder ends with -1 or produces wrong bytes,
// but never reads outside its memory or loops forever, also when a damaged
// model is continued by later blocks as in a solid stream.
#include <gtest/gtest.h>

#include "ppm_support.h"

using namespace ppmtest;

namespace {

struct Outcome {
  bool failed = false;
  std::vector<u8> bytes;
};

// Decodes up to limit bytes. After a failure the model is continued, as
// the next file of a solid stream would, by blocks without a new model
// whose range coder starts on whatever bytes follow.
Outcome decodeDamaged(const std::vector<u8>& stream, size_t limit, int continuations) {
  std::vector<u8> input = stream;
  // Continuation headers behind the damaged stream.
  Lcg rng(u32(stream.size()));
  for (int i = 0; i < continuations; i++) {
    input.push_back(0x80);
    for (int k = 0; k < 600; k++) input.push_back(u8(rng.next()));
  }
  Feeder feed(input);
  PpmModel model;
  int escape = 2;
  Outcome out;
  if (!model.startPpmBlock(feed.reader, escape)) {
    out.failed = true;
    return out;
  }
  int left = continuations;
  for (size_t i = 0; i < limit; i++) {
    feed.topUp();
    int c = model.decodePpmByte();
    if (c >= 0) {
      out.bytes.push_back(u8(c));
      continue;
    }
    out.failed = true;
    if (left-- == 0) break;
    // Skip to the next continuation header.
    while (feed.consumed() < input.size() && feed.reader.buffer[feed.reader.position] != 0x80) {
      feed.reader.position++;
      feed.topUp();
    }
    model.startPpmBlock(feed.reader, escape);
  }
  return out;
}

TEST(PpmDamage, DamagedStreamsNeverCrash) {
  std::vector<u8> data = makeText(12000, 3);
  std::vector<u8> binary = makeBinary(6000, 4);
  data.insert(data.end(), binary.begin(), binary.end());
  const u32 orders[] = {2, 6, 16, 64};
  for (u32 order : orders) {
    SCOPED_TRACE(order);
    std::vector<u8> stream = encodeBlock(data, order, 1);
    ASSERT_FALSE(stream.empty());
    std::vector<std::vector<u8>> variants;
    // Single flipped bytes all over the coded part.
    for (size_t pos = 2; pos < stream.size(); pos += stream.size() / 37 + 1) {
      std::vector<u8> v = stream;
      v[pos] ^= 0x5A;
      variants.push_back(v);
    }
    // Truncated streams (the reader then delivers stale buffer bytes).
    const size_t cuts[] = {3, 6, 40, stream.size() / 3, stream.size() - 5};
    for (size_t cut : cuts) variants.push_back(std::vector<u8>(stream.begin(), stream.begin() + long(cut)));
    // A valid header followed by noise, zeros or 0xFF bytes.
    for (int fill = 0; fill < 3; fill++) {
      std::vector<u8> v(stream.begin(), stream.begin() + 2);
      Lcg rng(order * 7 + u32(fill));
      for (int i = 0; i < 20000; i++) v.push_back(fill == 0 ? u8(rng.next()) : fill == 1 ? 0 : 0xFF);
      variants.push_back(v);
    }
    size_t noticed = 0;
    size_t flips = 0;
    for (size_t i = 0; i < variants.size(); i++) {
      Outcome o = decodeDamaged(variants[i], data.size() + 500, 3);
      EXPECT_LE(o.bytes.size(), data.size() + 500);
      if (variants[i].size() == stream.size()) {
        flips++;
        if (o.failed || o.bytes.size() < data.size() ||
            !std::equal(data.begin(), data.end(), o.bytes.begin()))
          noticed++;
      }
    }
    // A flip in the last bytes may still decode right; most must show.
    EXPECT_GE(noticed * 10, flips * 8);
  }
}

}  // namespace

namespace {

// Model states that no stream produces but a damaged one might leave: the
// decoder refuses them instead of reading outside its memory or dividing
// by zero.
struct BrokenState {
  const char* name;
  u8 filler;  // the coded bytes after the header
  void (*breakIt)(PpmModel& m);
};

const BrokenState kBrokenStates[] = {
    {"stateArrayRunsPastTheMemory", 0x00,
     [](PpmModel& m) {
       // Starts inside the context range, but 256 states do not fit.
       modelStore32(m.allocator.at(m.currentContext) + PPM_CTX_STATES, m.allocator.arenaLastUnit);
     }},
    {"rangeNarrowerThanTheScale", 0x00,
     [](PpmModel& m) {
       modelStore16(m.allocator.at(m.currentContext) + PPM_CTX_FREQ_SUM, 0xF000);
       m.coder.range = 0x8000;
     }},
    {"escapeWithoutAPreviousSymbol", 0x80, [](PpmModel& m) { m.hitState = 0; }},
    {"contextInTheTextArea", 0x00, [](PpmModel& m) { m.currentContext = m.allocator.textTop; }},
    {"contextBeyondTheLastUnit", 0x00, [](PpmModel& m) { m.currentContext = m.allocator.arenaLastUnit + 12; }},
};

class PpmBrokenState : public ::testing::TestWithParam<BrokenState> {};

TEST_P(PpmBrokenState, DecodeRefusesIt) {
  const BrokenState& c = GetParam();
  std::vector<u8> stream = {0xA5, 0x00};
  stream.resize(64, c.filler);
  Feeder feed(stream);
  PpmModel model;
  int escape = 2;
  ASSERT_TRUE(model.startPpmBlock(feed.reader, escape));
  c.breakIt(model);
  EXPECT_EQ(model.decodePpmByte(), -1);
}

INSTANTIATE_TEST_SUITE_P(States, PpmBrokenState, ::testing::ValuesIn(kBrokenStates),
                         [](const ::testing::TestParamInfo<BrokenState>& info) { return std::string(info.param.name); });

}  // namespace
