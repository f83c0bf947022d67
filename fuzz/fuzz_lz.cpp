// libFuzzer target for the LZ decoder: arbitrary bytes as the packed data of
// two files of a solid stream (the input is split at a byte chosen by the
// first input byte). Decoding must end and stay inside its buffers.
//
// Build natively with clang, for example:
//   clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -I. -Itools \
//     fuzz/fuzz_lz.cpp <the tessel_core sources> -o fuzz_lz
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "extract/data_pipe.h"
#include "unpack/lz_decoder.h"

namespace {

struct Target {
  DataPipe pipe;
  LzDecoder decoder{&pipe};
  std::vector<u8> out;
  Target() { decoder.setupWindow(); }

  void decodeFile(const u8* data, size_t size, bool solid) {
    pipe.reset();
    pipe.setMemoryInput(data, size);
    // Room for the declared size plus what filters may add; writes that do
    // not fit are dropped by the pipe.
    const i64 declared = 1 << 20;
    out.resize(size_t(declared));
    pipe.setMemoryOutput(out.data(), u32(out.size()));
    decoder.destSize = declared;
    decoder.decompress(29, solid);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One decoder for the whole run, as in an extraction: state left behind by
  // one input must not hurt the next.
  static Target* target = new Target;
  if (size == 0) return 0;
  size_t split = size > 1 ? (size_t(data[0]) * (size - 1)) / 255 + 1 : 1;
  target->decodeFile(data + 1, split - 1, false);
  target->decodeFile(data + split, size - split, true);
  return 0;
}
