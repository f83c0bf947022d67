// libFuzzer target for the PPM decoder: arbitrary bytes as a PPM block. The
// first byte is forced to announce a PPM block with a new model, and the
// model size byte is kept to 1..4 MiB so that runs explore the model rather
// than large allocations. The model lives on from input to input, as it does
// across the files of a solid stream. Decoding must end and stay inside the
// model's memory.
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "extract/data_pipe.h"
#include "unpack/bit_reader.h"
#include "unpack/ppm_model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static PpmModel* model = new PpmModel;
  if (size < 2) return 0;
  std::vector<u8> input(data, data + size);
  input[0] = u8(0x80 | 0x20 | (input[0] & 0x5F));  // block mark, new model; keep the escape flag and order
  input[1] &= 3;                                      // model memory in MiB, minus one

  DataPipe pipe;
  pipe.setMemoryInput(input.data(), input.size());
  BitReader reader;
  reader.setPipe(&pipe);
  reader.resetPosition();
  reader.refillInput();
  int escape = 2;
  if (!model->startPpmBlock(reader, escape)) return 0;
  for (int i = 0; i < (1 << 16); i++) {
    if (model->decodePpmByte() < 0) break;
  }
  return 0;
}
