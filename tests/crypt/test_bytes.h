// Small helpers shared by the crypt tests: hex strings and random bytes.
#pragma once

#include <random>
#include <string>
#include <vector>

#include "platform/types.h"

inline std::vector<u8> fromHex(const std::string& hex) {
  std::vector<u8> out;
  // Reads pairs of characters, so a trailing odd character is dropped and "-" yields no bytes. A
  // pair that is not hex makes std::stoul throw.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back((u8)std::stoul(hex.substr(i, 2), nullptr, 16));
  return out;
}

inline std::string toHex(const u8* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; i++) {
    // High nibble first with lowercase digits, so 0xA5 becomes "a5".
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

inline std::string toHex(const std::vector<u8>& v) { return toHex(v.data(), v.size()); }

inline std::vector<u8> randomBytes(std::mt19937& rng, size_t n) {
  std::vector<u8> v(n);
  // Each byte takes the low 8 bits of one draw, so the seed fixes the output.
  for (auto& b : v) b = (u8)rng();
  return v;
}
