// libFuzzer target: the fast LZ decoder against the plain reference decoder
// of the tests (tests/unpack_lz/lz_reference.h) on the same packed bytes.
// Where the reference can follow the stream (no filter record, no PPM
// block), the written bytes must agree; once a decoder has consumed bits
// past the input's end or read window bytes the input did not write, only
// the bytes decoded before that are compared.
//
// The first input byte chooses the shape: bits 0-1 pick what goes in front
// of the rest (nothing; a table header whose codes are all 9, 6 and 5 bits
// long; or a table header whose 404 lengths are the nibbles of the next 202
// input bytes), bit 2 makes a second, solid file of the input's last
// quarter, bits 3-4 pick the file size limit.
//
//   fuzz/build.sh && build/fuzz/fuzz/fuzz_lz_differential -max_total_time=300
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "extract/data_pipe.h"
#include "lz_reference.h"
#include "unpack/lz_decoder.h"
#include "writer/lz_encoder.h"

namespace {

struct Target {
  DataPipe pipe;
  LzDecoder decoder{&pipe};
  // The windows are never synchronised: every input starts with a
  // non-solid file, and the reference flags matches that read bytes this
  // input did not write, whose content only the real decoder knows.
  LzReference reference;
  std::vector<u8> out;
  bool live = false;

  Target() { decoder.setupWindow(); }

  void fail(const char* what, const std::vector<u8>& fast, const std::vector<u8>& ref, size_t at) {
    fprintf(stderr, "LZ decoders disagree (%s): fast %zu bytes, reference %zu bytes, first difference at %zu\n", what,
            fast.size(), ref.size(), at);
    for (size_t i = at; i < at + 16 && i < fast.size(); i++) fprintf(stderr, " %02x", fast[i]);
    fprintf(stderr, " / reference");
    for (size_t i = at; i < at + 16 && i < ref.size(); i++) fprintf(stderr, " %02x", ref[i]);
    fprintf(stderr, "\n");
    abort();
  }

  void decodeFile(const u8* data, size_t size, i64 destSize, bool solid) {
    pipe.reset();
    pipe.setMemoryInput(data, size);
    out.resize(size_t(destSize) + 4096);
    pipe.setMemoryOutput(out.data(), u32(out.size()));
    decoder.destSize = destSize;
    decoder.decompress(29, solid);
    std::vector<u8> fast(out.begin(), out.begin() + long(pipe.unpackedWritten));
    if (!live) return;

    LzRefResult ref = reference.decodeFile(data, size, destSize, solid);
    if (ref.status == LZREF_UNSUPPORTED) {
      live = false;
      return;
    }
    std::vector<u8>& want = ref.output;
    if (ref.overran || ref.staleRead) {
      // Bytes past the input's end and old window content are each
      // decoder's own business.
      live = false;
      if (fast.size() < ref.freshLength) fail("fast output too short", fast, want, fast.size());
      fast.resize(ref.freshLength);
      want.resize(ref.freshLength);
    }
    size_t n = std::min(fast.size(), want.size());
    for (size_t i = 0; i < n; i++)
      if (fast[i] != want[i]) fail("different bytes", fast, want, i);
    if (fast.size() != want.size()) fail("different sizes", fast, want, n);
  }
};

// A table header with all 20 bit-length codes 5 bits long (so each code is
// its symbol), then the 404 lengths as absolute values.
std::vector<u8> tableHeader(const u8* lengths) {
  LzBitWriter w;
  w.putBits(0, 2);
  for (int i = 0; i < 20; i++) w.putBits(5, 4);
  for (int i = 0; i < 404; i++) w.putBits(lengths[i] & 15, 5);
  return w.finish();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One pair of decoders for the whole run while they agree on the state,
  // as an extraction keeps its decoder from file to file.
  static Target* target = new Target;
  if (size == 0) return 0;
  u8 shape = data[0];
  data++;
  size--;

  std::vector<u8> packed;
  u32 mode = shape & 3;
  if (mode == 1 || (mode == 2 && size < 202)) {
    u8 lengths[404];
    for (int i = 0; i < 404; i++) lengths[i] = i < 299 ? 9 : i < 359 ? 6 : 5;
    packed = tableHeader(lengths);
  } else if (mode == 2) {
    u8 lengths[404];
    for (int i = 0; i < 202; i++) {
      lengths[2 * i] = data[i] >> 4;
      lengths[2 * i + 1] = data[i] & 15;
    }
    packed = tableHeader(lengths);
    data += 202;
    size -= 202;
  }
  size_t second = (shape & 4) ? size / 4 : 0;
  packed.insert(packed.end(), data, data + (size - second));
  const i64 limits[4] = {1 << 12, 1 << 16, 1 << 18, 1 << 20};
  i64 destSize = limits[(shape >> 3) & 3];

  target->live = true;
  target->decodeFile(packed.data(), packed.size(), destSize, false);
  if (second > 0) target->decodeFile(data + size - second, second, destSize, true);
  return 0;
}
