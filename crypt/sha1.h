// SHA-1 with an optional in-place rewrite of the caller's data.
//
// The hash is standard SHA-1 in both modes. The mode only decides where the
// block transform keeps its 16-word message schedule: in a private copy
// (preserveInput true) or in the caller's own 64 bytes (preserveInput false),
// which afterwards hold the last sixteen schedule words. Keys derived from
// long passwords depend on that rewrite (see crypt/keys.cpp), so it is part
// of the archive format and must stay exactly as it is.
#pragma once

#include <string.h>  // memcpy in the inline sha1Update

#include "platform/types.h"

struct Sha1State {
  u32 state[5];
  u32 bitCount[2];  // message bits fed so far: low half, high half
  u8 buffer[64];    // bytes not yet transformed
};

// The five state words after finalisation (not a byte string: consumers pick
// the bytes they need out of the words).
struct Sha1Digest {
  u32 words[5];
};

void sha1Init(Sha1State& s);
// With preserveInput false, every whole 64-byte block that is transformed
// straight from data (rather than through s.buffer) is rewritten in place:
// bytes 4k..4k+3 then hold schedule word W[64+k], least significant byte
// first. Bytes that pass through the buffer are never changed. (Defined
// inline below.)
inline void sha1Update(Sha1State& s, u8* data, u32 length, bool preserveInput);
// Pads, writes the digest and wipes s; s needs sha1Init before further use.
void sha1Final(Sha1State& s, Sha1Digest& digest, bool preserveInput);

// One compression of a 64-byte block into the five state words, with the
// rewrite described above when preserveInput is false.
void sha1Transform(u32 state[5], u8 block[64], bool preserveInput);

// ---- the individual transform paths, for tests and benchmarks ----
// sha1Transform uses the SHA extensions when the processor has them; both
// give identical state words and identical rewritten blocks.
void sha1TransformPortable(u32 state[5], u8 block[64], bool preserveInput);
// Only when sha1HasShaNi() is true.
void sha1TransformShaNi(u32 state[5], u8 block[64], bool preserveInput);
bool sha1HasShaNi();

// ---- sha1Update ----

// The rest of sha1Update once the bit count has been advanced and the input
// completes the buffer (which held j bytes).
void sha1UpdateTransforming(Sha1State& s, u8* data, u32 length, u32 j, bool preserveInput);

// Inline because most calls of the key derivation only append a few bytes
// to the buffer, and a call would cost about as much as the copy (the
// derivation runs 524,288 updates).
inline void sha1Update(Sha1State& s, u8* data, u32 length, bool preserveInput) {
  if (length == 0) return;
  u32 j = (s.bitCount[0] >> 3) & 63;
  // 8 x length may not fit in 32 bits: its top three bits go to the high half.
  u32 lowAdd = length << 3;
  s.bitCount[0] += lowAdd;
  if (s.bitCount[0] < lowAdd) s.bitCount[1]++;
  s.bitCount[1] += length >> 29;
  if (length < 64 - j) {
    memcpy(s.buffer + j, data, length);
  } else {
    sha1UpdateTransforming(s, data, length, j, preserveInput);
  }
}
