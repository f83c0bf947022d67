// The encoding direction of the standard filters.
#include "writer/filter_encode.h"

#include <string.h>  // memcpy

#include "crypt/crc32.h"             // forcing the CRC of the standard programs
#include "unpack/filter_machine.h"   // standardFilterSignatures

namespace {

inline u32 load32(const u8* p) {
  u32 v;
  memcpy(&v, p, 4);
  return v;
}

inline void store32(u8* p, u32 v) { memcpy(p, &v, 4); }

// What the decoder makes of an operand a at file offset off.
u32 decodeX86Operand(u32 a, u32 off) {
  if (i32(a) < 0) return i32(a + off) >= 0 ? a + 0x1000000 : a;
  if (a < 0x1000000) return a - off;
  return a;
}

}  // namespace

// The decoder scans its input for E8/E9 and skips the four operand bytes;
// since only operand bytes change, scanning the original finds the same
// positions. For each relative operand r the first of the candidates
// r + offset (the usual absolute form), r - 0x1000000 (the folded form) and
// r itself that the decoder maps back to r is stored.
void encodeX86(u8* data, u32 size, u32 filePosition, bool jumpsToo) {
  if (size >= FILTER_INPLACE_LIMIT || size <= 4) return;
  const u8 jumpCode = jumpsToo ? 0xE9 : 0xE8;
  for (u32 i = 0; i < size - 4;) {
    u8 b = data[i++];
    if (b != 0xE8 && b != jumpCode) continue;
    u32 off = i + filePosition;
    u32 r = load32(data + i);
    const u32 candidates[3] = {r + off, r - 0x1000000, r};
    for (u32 a : candidates) {
      if (decodeX86Operand(a, off) == r) {
        store32(data + i, a);
        break;
      }
    }
    i += 4;
  }
}


void encodeIa64(u8* data, u32 size, u32 filePosition) {
  if (size >= FILTER_INPLACE_LIMIT) return;
  moveIa64Branches(data, size, filePosition, 1);
}

// The decoder rebuilds byte d of a channel as previous - stored, so the
// stored byte is previous - byte; channels are stored one after another.
void encodeDelta(const u8* in, u32 size, u32 channels, u8* out) {
  u32 s = 0;
  for (u32 c = 0; c < channels && c < size; c++) {
    u8 prev = 0;
    for (u64 d = c; d < size; d += channels) {
      out[s++] = u8(prev - in[d]);
      prev = in[d];
    }
  }
}

bool encodeRgb(const u8* in, u32 size, u32 rowDistance, u32 colourStart, u8* out) {
  i64 w = i64(i32(rowDistance)) - 3;
  if (w < 3 || w % 3 != 0 || i32(colourStart) < 0) return false;
  // Undo the last pass first: it added green (never changed by the pass
  // itself) to red and blue.
  GrowBuffer<u8> plain(size);
  if (size > 0) memcpy(plain.data(), in, size);
  for (i64 i = i32(colourStart); i < i64(size) - 2; i += 3) {
    u8 g = in[i + 1];
    plain[size_t(i)] = u8(plain[size_t(i)] - g);
    plain[size_t(i + 2)] = u8(plain[size_t(i + 2)] - g);
  }
  u32 s = 0;
  for (u32 c = 0; c < 3; c++) {
    u8 prev = 0;
    for (i64 i = c; i < i64(size); i += 3) {
      i64 u = i - w;
      u8 predicted = prev;
      if (u >= 3) {
        int up = plain[size_t(u)], upLeft = plain[size_t(u - 3)], left = prev;
        int pa = up - upLeft, pb = left - upLeft, pc = pa + pb;
        pa = pa < 0 ? -pa : pa;
        pb = pb < 0 ? -pb : pb;
        pc = pc < 0 ? -pc : pc;
        if (pa <= pb && pa <= pc)
          predicted = u8(left);
        else if (pb <= pc)
          predicted = u8(up);
        else
          predicted = u8(upLeft);
      }
      u8 value = plain[size_t(i)];
      out[s++] = u8(predicted - value);
      prev = value;
    }
  }
  return true;
}

// Runs the decoder's predictor on the original samples: the stored byte is
// prediction - sample, and every state update uses the same values the
// decoder will see.
void encodeAudio(const u8* in, u32 size, u32 channels, u8* out) {
  u32 s = 0;
  for (u32 c = 0; c < channels && c < size; c++) {
    u32 prevByte = 0;
    i32 prevDelta = 0, d1 = 0, d2 = 0, d3 = 0, k1 = 0, k2 = 0, k3 = 0;
    u32 err[7] = {};
    u32 k = 0;
    for (u64 i = c; i < size; i += channels, k++) {
      d3 = d2;
      d2 = prevDelta - d1;
      d1 = prevDelta;
      u32 p = ((8 * prevByte + u32(k1 * d1) + u32(k2 * d2) + u32(k3 * d3)) >> 3) & 0xFF;
      u32 value = in[i];
      u32 x = (p - value) & 0xFF;
      out[s++] = u8(x);
      prevDelta = i32(int8_t(u8(value - prevByte)));
      prevByte = value;
      i32 v = i32(int8_t(u8(x))) * 8;
      auto mag = [](i32 t) { return u32(t < 0 ? -t : t); };
      err[0] += mag(v);
      err[1] += mag(v - d1);
      err[2] += mag(v + d1);
      err[3] += mag(v - d2);
      err[4] += mag(v + d2);
      err[5] += mag(v - d3);
      err[6] += mag(v + d3);
      if ((k & 0x1F) == 0) {
        u32 best = 0;
        for (u32 j = 1; j < 7; j++)
          if (err[j] < err[best]) best = j;
        for (u32 j = 0; j < 7; j++) err[j] = 0;
        switch (best) {
          case 1: if (k1 >= -16) k1--; break;
          case 2: if (k1 < 16) k1++; break;
          case 3: if (k2 >= -16) k2--; break;
          case 4: if (k2 < 16) k2++; break;
          case 5: if (k3 >= -16) k3--; break;
          case 6: if (k3 < 16) k3++; break;
          default: break;
        }
      }
    }
  }
}

void encodeUpperCase(const u8* in, u32 size, GrowBuffer<u8>& out) {
  out.resize(0);
  for (u32 i = 0; i < size; i++) {
    u8 b = in[i];
    if (b == 2) {
      out.push(2);
      out.push(2);
    } else if (b >= 'A' && b <= 'Z') {
      out.push(2);
      out.push(u8(b + 32));
    } else {
      out.push(b);
    }
  }
}

// ---- standard program code ----
//
// We have no original programs, only their sizes and CRCs, so we make code
// bytes that match: filler, four free bytes at the end, and the check byte
// (XOR of all others) in front. Both the check byte and the CRC are affine
// functions over GF(2) of the 32 free bits, so the CRC as a function of the
// free bits is crc(x) = M x + crc(0), with column j of M = crc(e_j) + crc(0).
// Solving M x = target + crc(0) by elimination gives the free bits; when M
// is singular for one filler, another filler is tried.
namespace {

u32 codeCrc(GrowBuffer<u8>& code, u32 freeBits) {
  u32 size = u32(code.used());
  store32(code.data() + size - 4, freeBits);
  u8 check = 0;
  for (u32 i = 1; i < size; i++) check ^= code[i];
  code[0] = check;
  return ~crc32Update(0xFFFFFFFF, code.data(), size);
}

bool solveFreeBits(GrowBuffer<u8>& code, u32 target, u32& freeBits) {
  u32 base = codeCrc(code, 0);
  u32 basisVec[32] = {}, basisCombo[32] = {};
  bool have[32] = {};
  for (u32 j = 0; j < 32; j++) {
    u32 v = codeCrc(code, 1u << j) ^ base;
    u32 combo = 1u << j;
    for (int b = 31; b >= 0 && v != 0; b--) {
      if (!(v & (1u << b))) continue;
      if (have[b]) {
        v ^= basisVec[b];
        combo ^= basisCombo[b];
      } else {
        have[b] = true;
        basisVec[b] = v;
        basisCombo[b] = combo;
        break;
      }
    }
  }
  u32 t = target ^ base;
  u32 x = 0;
  for (int b = 31; b >= 0; b--) {
    if (!(t & (1u << b))) continue;
    if (!have[b]) return false;
    t ^= basisVec[b];
    x ^= basisCombo[b];
  }
  freeBits = x;
  return true;
}

}  // namespace

bool standardFilterCode(FilterKind kind, GrowBuffer<u8>& code) {
  for (const StandardFilterSignature& s : standardFilterSignatures) {
    if (s.kind != kind) continue;
    code.resize(s.codeSize);
    for (u32 seed = 1; seed < 256; seed++) {
      for (u32 i = 1; i + 4 < s.codeSize; i++) code[i] = u8(i * 0x9D + seed * 0x3B + (i >> 3));
      u32 freeBits;
      if (solveFreeBits(code, s.crc, freeBits)) {
        codeCrc(code, freeBits);
        return true;
      }
    }
    return false;
  }
  return false;
}
