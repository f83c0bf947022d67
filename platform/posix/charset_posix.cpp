// Code pages on POSIX.
//
// There is no system ANSI or OEM code page here, so the module fixes them:
// - the ANSI code page is UTF-8, the encoding of names on the hosts we run
//   on. toWide and toNarrow convert between UTF-8 and UTF-16 (with surrogate
//   pairs); input that cannot be converted (malformed UTF-8, a lone
//   surrogate) becomes '?', the way Windows substitutes its default
//   character;
// - the OEM code page is code page 437, the original DOS one in which
//   archive headers store their narrow names. Characters CP437 lacks become
//   '?';
// - UTF-8 is a multi-byte code page, so the character-wise path scans step
//   over whole UTF-8 sequences (see nextChar);
// - case-insensitive comparison folds ASCII and the Latin-1 letters and then
//   compares code points.
#include <string.h>

#include "platform/charset.h"
#include "platform/strings.h"

// ---- the lead-byte table: fixed for UTF-8 ----

// Bytes 110xxxxx, 1110xxxx and 11110xxx begin a multi-byte sequence.
static constexpr LeadByteTable makeUtf8Table() {
  LeadByteTable table{};
  for (int b = 0xC0; b <= 0xF7; b++) table.isLead[b] = true;
  table.multiByte = true;
  table.utf8 = true;
  return table;
}

LeadByteTable leadByteTable = makeUtf8Table();

void buildLeadByteTable() {}

// ---- UTF-8 ----

namespace {

constexpr u32 kReplacement = '?';
constexpr u32 kInvalid = 0xFFFFFFFF;

// Decodes one character at p (p < end, *p != 0) and advances p. Malformed
// input (a stray continuation byte, a cut sequence, an overlong form, a
// surrogate or a value above 0x10FFFF) yields kInvalid and consumes the
// lead byte with the continuation bytes that follow it.
u32 decodeUtf8(const u8*& p, const u8* end) {
  u32 b = *p++;
  if (b < 0x80) return b;
  int trail;
  u32 cp, minimum;
  if ((b & 0xE0) == 0xC0) {
    trail = 1, cp = b & 0x1F, minimum = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    trail = 2, cp = b & 0x0F, minimum = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    trail = 3, cp = b & 0x07, minimum = 0x10000;
  } else {
    return kInvalid;
  }
  int seen = 0;
  for (; seen < trail && p < end && (*p & 0xC0) == 0x80; seen++) cp = (cp << 6) | (*p++ & 0x3F);
  bool valid = seen == trail && cp >= minimum && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
  return valid ? cp : kInvalid;
}

// The character at p as toWide and ansiToOem see it: '?' for malformed input.
u32 decodeOrReplace(const u8*& p, const u8* end) {
  u32 cp = decodeUtf8(p, end);
  return cp == kInvalid ? kReplacement : cp;
}

// Encodes cp (at most 0x10FFFF) into out; returns the byte count (1-4).
int encodeUtf8(u32 cp, char* out) {
  u8* o = reinterpret_cast<u8*>(out);
  if (cp < 0x80) {
    o[0] = static_cast<u8>(cp);
    return 1;
  }
  if (cp < 0x800) {
    o[0] = static_cast<u8>(0xC0 | (cp >> 6));
    o[1] = static_cast<u8>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    o[0] = static_cast<u8>(0xE0 | (cp >> 12));
    o[1] = static_cast<u8>(0x80 | ((cp >> 6) & 0x3F));
    o[2] = static_cast<u8>(0x80 | (cp & 0x3F));
    return 3;
  }
  o[0] = static_cast<u8>(0xF0 | (cp >> 18));
  o[1] = static_cast<u8>(0x80 | ((cp >> 12) & 0x3F));
  o[2] = static_cast<u8>(0x80 | ((cp >> 6) & 0x3F));
  o[3] = static_cast<u8>(0x80 | (cp & 0x3F));
  return 4;
}

const u8* stringEnd(const char* s) { return reinterpret_cast<const u8*>(s) + strlen(s); }

}  // namespace

// The output holds whole characters only: when the next one (or the
// terminator after it) does not fit, the string ends before it.
bool toWide(const char* narrow, WChar* out, int capacityUnits) {
  if (capacityUnits <= 0) return false;
  const u8* p = reinterpret_cast<const u8*>(narrow);
  const u8* end = stringEnd(narrow);
  int written = 0;
  while (p < end) {
    u32 cp = decodeOrReplace(p, end);
    int units = cp > 0xFFFF ? 2 : 1;
    if (written + units > capacityUnits - 1) {
      out[written] = 0;
      return false;
    }
    if (units == 2) {
      out[written++] = static_cast<WChar>(0xD800 + ((cp - 0x10000) >> 10));
      out[written++] = static_cast<WChar>(0xDC00 + (cp & 0x3FF));
    } else {
      out[written++] = static_cast<WChar>(cp);
    }
  }
  out[written] = 0;
  return true;
}

bool toNarrow(const WChar* wide, char* out, int capacityBytes) {
  if (capacityBytes <= 0) return false;
  int written = 0;
  while (*wide != 0) {
    u32 cp = *wide++;
    if (cp >= 0xD800 && cp <= 0xDBFF && *wide >= 0xDC00 && *wide <= 0xDFFF)
      cp = 0x10000 + ((cp - 0xD800) << 10) + (*wide++ - 0xDC00);
    else if (cp >= 0xD800 && cp <= 0xDFFF)
      cp = kReplacement;  // a surrogate without its partner
    char encoded[4];
    int length = encodeUtf8(cp, encoded);
    if (written + length > capacityBytes - 1) {
      out[written] = 0;
      return false;
    }
    memcpy(out + written, encoded, length);
    written += length;
  }
  out[written] = 0;
  return true;
}

// ---- code page 437 ----

namespace {

// Unicode of the CP437 bytes 0x80-0xFF; the lower half is ASCII.
const u16 kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80 Ç ü é â ä à å ç
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88 ê ë è ï î ì Ä Å
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90 É æ Æ ô ö ò û ù
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98 ÿ Ö Ü ¢ £ ¥ ₧ ƒ
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0 á í ó ú ñ Ñ ª º
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8 ¿ ⌐ ¬ ½ ¼ ¡ « »
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0 shades, box drawing
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8 blocks
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0 α ß Γ π Σ σ µ τ
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8 Φ Θ Ω δ ∞ φ ε ∩
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0 ≡ ± ≥ ≤ ⌠ ⌡ ÷ ≈
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8 ° ∙ · √ ⁿ ² ■ nbsp
};

u8 unicodeToCp437(u32 cp) {
  if (cp < 0x80) return static_cast<u8>(cp);
  for (int i = 0; i < 128; i++)
    if (kCp437High[i] == cp) return static_cast<u8>(0x80 + i);
  return '?';
}

}  // namespace

// Every UTF-8 character becomes one byte, so the output never overtakes the
// input and the conversion can run in place.
void ansiToOem(const char* src, char* dst) {
  const u8* p = reinterpret_cast<const u8*>(src);
  const u8* end = stringEnd(src);
  while (p < end) *dst++ = static_cast<char>(unicodeToCp437(decodeOrReplace(p, end)));
  *dst = 0;
}

// One CP437 byte can become three UTF-8 bytes, so the result is built in a
// temporary (the source may be the destination) and cut at a character
// boundary to kMaxPath - 1 bytes.
void oemToAnsi(const char* src, char* dst) {
  char result[kMaxPath];
  int written = 0;
  for (const u8* p = reinterpret_cast<const u8*>(src); *p != 0; p++) {
    char encoded[4];
    int length = encodeUtf8(*p < 0x80 ? *p : kCp437High[*p - 0x80], encoded);
    if (written + length > kMaxPath - 1) break;
    memcpy(result + written, encoded, length);
    written += length;
  }
  result[written] = 0;
  memcpy(dst, result, written + 1);
}

// ASCII letters and the CP437 letters whose capital is also in CP437 (the
// accented small letters without one, such as â, stay as they are).
u8 upperOemChar(u8 c) {
  if (c >= 'a' && c <= 'z') return static_cast<u8>(c - 'a' + 'A');
  static const u8 kPairs[][2] = {
      {0x81, 0x9A}, {0x82, 0x90}, {0x84, 0x8E}, {0x86, 0x8F},  // ü é ä å
      {0x87, 0x80}, {0x91, 0x92}, {0x94, 0x99}, {0xA4, 0xA5},  // ç æ ö ñ
  };
  for (const auto& pair : kPairs)
    if (pair[0] == c) return pair[1];
  return c;
}

// ---- case-insensitive comparison ----

namespace {

// A-Z and the Latin-1 capitals U+00C0-U+00DE (without the multiplication
// sign U+00D7) sit exactly 0x20 below their small letters.
u32 foldCase(u32 cp) {
  if ((cp >= 'A' && cp <= 'Z') || (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7)) return cp + 0x20;
  return cp;
}

// The character at p for comparing. A malformed sequence stands for its lead
// byte, placed above every real code point, so that two different broken
// strings never compare equal.
u32 decodeForCompare(const u8*& p, const u8* end) {
  u8 lead = *p;
  u32 cp = decodeUtf8(p, end);
  return cp == kInvalid ? 0x110000 + lead : foldCase(cp);
}

int compareFolded(const char* a, const u8* aEnd, const char* b, const u8* bEnd) {
  const u8* p = reinterpret_cast<const u8*>(a);
  const u8* q = reinterpret_cast<const u8*>(b);
  while (p < aEnd && q < bEnd) {
    u32 x = decodeForCompare(p, aEnd);
    u32 y = decodeForCompare(q, bEnd);
    if (x != y) return x < y ? -1 : 1;
  }
  if (p < aEnd) return 1;
  if (q < bEnd) return -1;
  return 0;
}

const u8* boundedEnd(const char* s, int n) {
  const u8* p = reinterpret_cast<const u8*>(s);
  const u8* end = p;
  while (end - p < n && *end != 0) end++;
  return end;
}

}  // namespace

int compareNoCase(const char* a, const char* b) { return compareFolded(a, stringEnd(a), b, stringEnd(b)); }

int compareNoCaseN(const char* a, const char* b, int n) {
  if (n < 0) n = 0;
  return compareFolded(a, boundedEnd(a, n), b, boundedEnd(b, n));
}

// The ANSI code page is UTF-8 here: a single byte is a whole character only
// below 0x80, so only ASCII letters have a one-byte upper-case form.
u8 upperAnsiChar(u8 c) { return (c >= 'a' && c <= 'z') ? (u8)(c - 'a' + 'A') : c; }
