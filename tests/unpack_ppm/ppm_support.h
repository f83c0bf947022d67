// Helpers of the PPM tests: sample data, encoding with the writer's encoder
// and decoding through a BitReader fed the way the LZ decoder feeds it.
#pragma once

#include <string.h>

#include <string>
#include <vector>

#include "writer/ppm_encoder.h"
#include "unpack/bit_reader.h"
#include "unpack/ppm_model.h"

namespace ppmtest {

// Deterministic generator (same sequence on every platform).
struct Lcg {
  u32 state;
  explicit Lcg(u32 seed) : state(seed) {}
  u32 next() {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  }
  u32 below(u32 n) { return next() % n; }
};

// English-like text: words from a small vocabulary with punctuation and
// line breaks, so that contexts of every order repeat.
inline std::vector<u8> makeText(size_t size, u32 seed) {
  static const char* const words[] = {
      "the", "archive", "module", "extracts", "files", "into", "a", "folder", "and", "runs", "setup",
      "when", "every", "volume", "is", "present", "model", "context", "symbol", "escape", "frequency",
      "of", "to", "with", "installer", "script", "license", "agreement", "destination", "progress",
      "Windows", "password", "data", "compressed", "order", "memory", "restart", "Tessel", "self-extracting"};
  const size_t wordCount = sizeof(words) / sizeof(words[0]);
  Lcg rng(seed);
  std::vector<u8> out;
  out.reserve(size + 32);
  size_t lineLength = 0;
  while (out.size() < size) {
    // Skewed choice: low indexes are more frequent.
    size_t w = rng.below(u32(wordCount)) * rng.below(u32(wordCount)) / wordCount;
    const char* word = words[w];
    out.insert(out.end(), word, word + strlen(word));
    lineLength += strlen(word);
    u32 r = rng.below(100);
    if (r < 6) out.push_back(',');
    if (r >= 6 && r < 10) out.push_back('.');
    if (lineLength > 60) {
      out.push_back('\n');
      lineLength = 0;
    } else {
      out.push_back(' ');
      lineLength++;
    }
  }
  out.resize(size);
  return out;
}

// Binary data of several kinds in turn: noise, runs, little-endian counters
// and a repeated table, so that frequencies are halved, states dropped and
// contexts of all sizes built.
inline std::vector<u8> makeBinary(size_t size, u32 seed) {
  Lcg rng(seed);
  std::vector<u8> out;
  out.reserve(size + 4096);
  u32 counter = 0;
  while (out.size() < size) {
    u32 kind = rng.below(4);
    u32 len = 64 + rng.below(2048);
    for (u32 i = 0; i < len; i++) {
      switch (kind) {
        case 0: out.push_back(u8(rng.next())); break;
        case 1: out.push_back(u8(i / 97 * 31)); break;
        case 2: out.push_back(u8(counter >> (8 * (i & 3)))); if ((i & 3) == 3) counter += 3; break;
        default: out.push_back(u8((i * i) % 251)); break;
      }
    }
  }
  out.resize(size);
  return out;
}

// One PPM block holding data as raw model symbols, flushed.
inline std::vector<u8> encodeBlock(const std::vector<u8>& data, u32 order, u32 memoryMb) {
  PpmEncoder enc;
  std::vector<u8> out;
  if (!enc.startBlock(out, order, memoryMb)) return {};
  for (u8 b : data)
    if (!enc.encodeSymbol(b)) return {};
  enc.flush();
  return out;
}

// Feeds a BitReader from memory the way the LZ decoder's refills would: the
// unread bytes move to the front once half the buffer is consumed.
class Feeder {
public:
  Feeder(const u8* data, size_t size) : data(data), size(size) {
    reader.resetPosition();
    topUp();
  }
  explicit Feeder(const std::vector<u8>& bytes) : Feeder(bytes.data(), bytes.size()) {}

  // Called before every byte the model decodes; one byte never needs more
  // than a few hundred input bytes.
  void topUp() {
    if (reader.position > BIT_BUFFER_SIZE / 2) {
      i32 unread = reader.readTop - reader.position;
      if (unread > 0) memmove(reader.buffer, reader.buffer + reader.position, size_t(unread));
      reader.readTop = unread > 0 ? unread : 0;
      reader.position = unread > 0 ? 0 : -unread;
    }
    size_t room = size_t(BIT_BUFFER_SIZE - reader.readTop);
    size_t n = size - next < room ? size - next : room;
    if (n > 0) memcpy(reader.buffer + reader.readTop, data + next, n);
    next += n;
    reader.readTop += i32(n);
    reader.readBorder = reader.readTop - BIT_REFILL_MARGIN;
  }
  // Bytes of the input the reader has consumed.
  size_t consumed() const { return next - size_t(reader.readTop - reader.position); }

  BitReader reader;

private:
  const u8* data;
  size_t size;
  size_t next = 0;
};

// Decodes up to count bytes of one block; stops early at -1.
inline std::vector<u8> decodeBlock(const std::vector<u8>& stream, size_t count, bool* failed = nullptr) {
  Feeder feed(stream);
  PpmModel model;
  int escape = 2;
  std::vector<u8> out;
  if (failed) *failed = false;
  if (!model.startPpmBlock(feed.reader, escape)) {
    if (failed) *failed = true;
    return out;
  }
  out.reserve(count);
  for (size_t i = 0; i < count; i++) {
    feed.topUp();
    int c = model.decodePpmByte();
    if (c < 0) {
      if (failed) *failed = true;
      break;
    }
    out.push_back(u8(c));
  }
  return out;
}

// 64-bit FNV-1a: a compact fingerprint of a long stream.
inline u64 fingerprint(const std::vector<u8>& bytes) {
  u64 h = 0xCBF29CE484222325ull;
  for (u8 b : bytes) h = (h ^ b) * 0x100000001B3ull;
  return h;
}

}  // namespace ppmtest
