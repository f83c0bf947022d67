#include "archive/wide_names.h"

namespace {

// The two-bit operations of the encoded stream.
enum WideNameOp : unsigned {
  OP_LOW_BYTE = 0,    // one byte: the character with high byte 0
  OP_HIGH_BYTE = 1,   // one byte: the character with the shared high byte
  OP_FULL_CHAR = 2,   // two bytes: low, high
  OP_NARROW_RUN = 3,  // a run copied (maybe corrected) from the narrow name
};

// A run covers the count in its length byte plus this many characters.
constexpr unsigned kRunBias = 2;
// Bit 7 of the length byte: the run carries a correction byte and the
// shared high byte.
constexpr u8 kRunCorrected = 0x80;

}  // namespace

void decodeWideName(const char* narrow, size_t narrowLength, const u8* encoded,
                    size_t encodedSize, WChar* wideOut, size_t capacity) {
  if (capacity == 0) return;
  if (encodedSize == 0) {
    wideOut[0] = 0;
    return;
  }
  const unsigned highByte = encoded[0];
  size_t p = 1;
  size_t n = 0;
  unsigned flags = 0;
  int flagBits = 0;
  auto narrowAt = [&](size_t i) -> unsigned {
    return i < narrowLength ? static_cast<u8>(narrow[i]) : 0u;
  };

  while (p < encodedSize && n < capacity) {
    if (flagBits == 0) {
      flags = encoded[p++];
      flagBits = 8;
    }
    const unsigned op = (flags >> 6) & 3;
    if (op == OP_LOW_BYTE || op == OP_HIGH_BYTE) {
      if (p >= encodedSize) break;
      const unsigned b = encoded[p++];
      wideOut[n++] = static_cast<WChar>(op == OP_LOW_BYTE ? b : highByte * 256 + b);
    } else if (op == OP_FULL_CHAR) {
      if (encodedSize - p < 2) break;
      wideOut[n++] = static_cast<WChar>(encoded[p] + encoded[p + 1] * 256);
      p += 2;
    } else {
      if (p >= encodedSize) break;
      const u8 length = encoded[p++];
      if (length & kRunCorrected) {
        if (p >= encodedSize) break;
        const unsigned correction = encoded[p++];
        for (unsigned k = (length & 0x7F) + kRunBias; k > 0 && n < capacity; --k, ++n)
          wideOut[n] = static_cast<WChar>(highByte * 256 + ((narrowAt(n) + correction) & 0xFF));
      } else {
        for (unsigned k = length + kRunBias; k > 0 && n < capacity; --k, ++n)
          wideOut[n] = static_cast<WChar>(narrowAt(n));
      }
    }
    flags = (flags << 2) & 0xFF;
    flagBits -= 2;
  }
  if (n >= capacity) n = capacity - 1;
  wideOut[n] = 0;
}
