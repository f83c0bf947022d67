// Streams written bit by bit from the format description, with their output
// worked out by hand. They do not go through the writer's compressor, so a
// misreading of the format that the compressor and the decoder share would
// show here.
#include "lz_harness.h"

namespace {

// "0101 1100..." (spaces ignored) to bytes, the last one padded with zeros;
// '|' pads to the next byte boundary, as before a table.
std::vector<u8> bits(const std::string& text) {
  std::vector<u8> out;
  int n = 0;
  u8 acc = 0;
  for (char c : text) {
    if (c == '|' && n > 0) {
      out.push_back(u8(acc << (8 - n)));
      n = 0;
      acc = 0;
    }
    if (c != '0' && c != '1') continue;
    acc = u8(acc << 1 | (c == '1'));
    if (++n == 8) {
      out.push_back(acc);
      n = 0;
      acc = 0;
    }
  }
  if (n > 0) out.push_back(u8(acc << (8 - n)));
  return out;
}

// Table for the first stream. Main code: 'a' 00, 'b' 01, 256 10 (length 2),
// 263 110, 271 111 (length 3). Distance code: slot 3 alone, "0".
// Bit-length code: 2 00, 18 01, 19 10, 1 110, 3 111.
const char* const kTableA =
    "0 0"                                // LZ block, absolute lengths
    "0000 0011 0010 0011 1111 1100"      // bit lengths 0..3: 0 3 2 3; 4..17: 14 zeros
    "0010 0010"                          // 18: 2, 19: 2
    "10 1010110"                         // 97 zeros
    "00 00"                              // 'a', 'b': 2
    "10 1111111  10 0001000"             // 138 + 19 zeros
    "00"                                 // 256: 2
    "01 011"                             // 6 zeros
    "111"                                // 263: 3
    "01 100"                             // 7 zeros
    "111"                                // 271: 3
    "10 0010000"                         // 27 zeros (to the distance code)
    "01 000"                             // slots 0..2 absent
    "110"                                // slot 3: 1
    "10 1011010";                        // 101 zeros: the rest

TEST(LzHandStream, TableLiteralsShortAndLongMatch) {
  std::string stream = std::string(kTableA) +
                       "00 01"      // a b
                       "110 01"     // short match, distance 0 + 1 + 1 = 2: "ab"
                       "111 0"      // long match length 3, slot 3 = distance 4: "aba"
                       "110 00"     // short match distance 1: "aa"
                       "10 00";     // block end, end of file keeping the tables
  LzHarness h;
  EXPECT_EQ(h.decode(bits(stream), 9, false), bytesOf("abababaaa"));
  EXPECT_TRUE(h.decoder.haveTables);
  EXPECT_EQ(h.decoder.recentDistances[0], 1u);
  EXPECT_EQ(h.decoder.recentDistances[1], 4u);
  EXPECT_EQ(h.decoder.recentDistances[2], 2u);

  // The next solid file goes on with the same tables and window: "ba", then
  // distance 4 reaches back into the first file's "aa". It ends with 01, so
  // the third file must bring tables again.
  EXPECT_EQ(h.decode(bits("01 00  110 11  10 01"), 4, true), bytesOf("baaa"));
  EXPECT_FALSE(h.decoder.haveTables);
  EXPECT_EQ(h.decode(bits(std::string(kTableA) + "01 01 111 0  10 00"), 5, true), bytesOf("bbaab"));
}

// Table for the second stream. Main code, all length 3: 'x' 000, 'y' 001,
// 'z' 010, 256 011, 258 100, 259 101, 271 110, 298 111. Distance code:
// slot 1 "0", slot 25 "1". Low-distance code: 15 "0", 16 "1". Repeat
// length code: slot 25 alone, "0". Bit-length code: 0 00, 1 01, 3 10, 19 11.
const char* const kTableB =
    "0 0"
    "0010 0010 0000 0010 1111 1101 0010"  // 0: 2, 1: 2, 2: 0, 3: 2, 4..18: 15 zeros, 19: 2
    "11 1101101"                          // 120 zeros
    "10 10 10"                            // 'x' 'y' 'z'
    "11 1111010"                          // 133 zeros
    "10 00 10 10"                         // 256: 3, 257: 0, 258: 3, 259: 3
    "11 0000000"                          // 11 zeros
    "10"                                  // 271
    "11 0001111"                          // 26 zeros
    "10"                                  // 298
    "00 01"                               // distance slot 0 absent, slot 1
    "11 0001100"                          // 23 zeros
    "01"                                  // slot 25
    "11 0100110"                          // 49 zeros
    "01 01"                               // low 15, low 16
    "11 0001110"                          // 25 zeros
    "01 00 00";                           // repeat length slot 25; 26, 27 absent

TEST(LzHandStream, RepeatsFarDistancesAndLowDistanceRuns) {
  std::string stream = std::string(kTableB) + "000 001 010"  // x y z
                       "111 11111 0";                        // length 224 + 3 + 31 = 258, distance 2
  for (int i = 0; i < 30; i++) stream += "100";              // last match again: 30 x 258
  stream +=
      "101 0 11101"            // recent distance 0 (2), length 160 + 2 + 29 = 191
      "110 1 1111111 0"        // distance 6144 + 1 + 127 * 16 + 15 = 8192: length 3 + 1
      "110 1 0000000 1"        // low 16 reuses 15: distance 6160, length 3
      "110 1 0000001"          // inside the run, no low symbol: 6145 + 16 + 15 = 6176
      "011 00";                // block end, end of file
  // x, then y z y z ... up to index 8191 (odd indexes y, even z).
  std::vector<u8> expected(8192);
  expected[0] = 'x';
  for (size_t i = 1; i < expected.size(); i++) expected[i] = i % 2 ? 'y' : 'z';
  for (char c : std::string("xyzy"  // from index 0
                            "zyz"   // from 8196 - 6160 = 2036
                            "yzy"))  // from 8199 - 6176 = 2023
    expected.push_back(u8(c));
  LzHarness h;
  std::vector<u8> out = h.decode(bits(stream), i64(expected.size()), false);
  EXPECT_EQ(firstDifference(out, expected), -1);
  EXPECT_EQ(out.size(), expected.size());
  EXPECT_EQ(h.decoder.lowDistanceRepeats, 14u);
  EXPECT_EQ(h.decoder.lastLowDistance, 15u);
  EXPECT_EQ(h.decoder.lastMatchLength, 3u);
  EXPECT_EQ(h.decoder.lastMatchDistance, 6176u);
}

// Small streams on the second table, each with its output.
TEST(LzHandStream, EdgeCases) {
  struct Case {
    const char* name;
    std::string stream;
    std::string expected;
  };
  const std::string t = kTableB;
  std::string alternating = "xy";
  for (int i = 0; i < 258; i++) alternating += i % 2 ? 'y' : 'x';
  const Case cases[] = {
      // Symbol 258 before any match copies nothing.
      {"last match first", t + "100 000 011 00", "x"},
      // New tables in mid-file: the block end's single 1 bit, then the table
      // from the next byte boundary; the data goes on.
      {"new tables", t + "000 011 1 |" + t + "001 011 00", "xy"},
      // The end 01 stops the file as well; what follows is not decoded.
      {"end 01", t + "010 011 01 000", "z"},
      // Long match slot 27 with all five extra bits set: 258 bytes from
      // distance 2.
      {"longest slot", t + "000 001 111 11111 0 011 00", alternating},
  };
  for (const Case& c : cases) {
    LzHarness h;
    EXPECT_EQ(h.decode(bits(c.stream), i64(c.expected.size()), false), bytesOf(c.expected)) << c.name;
  }
}

}  // namespace
