// The PPM compressor: the shared model driven by the bytes to code.
#include "ppm_encoder.h"

// Orders 2..16 map to codes 1..15; above 16 only every third order can be sent, so 19 gives 15 + 1
// = 16 and 64 gives 15 + 16 = 31, while 17 or 18 give -1.
int PpmEncoder::orderCode(u32 order) {
  if (order >= 2 && order <= 16) return int(order) - 1;
  if (order > 16 && order <= PPM_MAX_ORDER && (order - 16) % 3 == 0) return int(15 + (order - 16) / 3);
  return -1;
}

void PpmEncoder::beginCoder(std::vector<u8>& target) {
  out = &target;
  low = 0;
  range = 0xFFFFFFFFu;
}

bool PpmEncoder::startBlock(std::vector<u8>& target, u32 order, u32 memoryMb, int escape) {
  int code = orderCode(order);
  // Every check runs before the first push_back, so a false return leaves target unchanged. The
  // memory byte then holds memoryMb - 1, so 1..256 fits in 0..255.
  if (code < 0 || memoryMb < 1 || memoryMb > 256 || escape > 255) return false;
  target.push_back(u8(PPM_HEADER_BLOCK | PPM_HEADER_NEW_MODEL | (escape >= 0 ? PPM_HEADER_ESCAPE : 0) | code));
  target.push_back(u8(memoryMb - 1));
  if (escape >= 0) {
    target.push_back(u8(escape));
    // Kept here because encodeLiteral and the command encoders emit this value as the escape
    // symbol from now on.
    escapeByte = escape;
  }
  model.allocator.reserveArena(memoryMb);
  model.openModel(order);
  beginCoder(target);
  return true;
}

bool PpmEncoder::continueBlock(std::vector<u8>& target, int escape) {
  // Going on needs a model that an earlier startBlock has already opened.
  if (model.allocator.modelSize == 0 || escape > 255) return false;
  target.push_back(u8(PPM_HEADER_BLOCK | (escape >= 0 ? PPM_HEADER_ESCAPE : 0)));
  if (escape >= 0) {
    target.push_back(u8(escape));
    escapeByte = escape;
  }
  beginCoder(target);
  return true;
}

// The same normalisation as the decoder's; the byte the decoder shifts in
// is the one shifted out here.
void PpmEncoder::normalize() {
  for (;;) {
    // Carry-less normalisation: while the top byte of low and low + range agree, it is settled and
    // is shifted out. When they differ but range has fallen below PPM_RANGE_BOTTOM, range is cut
    // so the interval stops at the next multiple of PPM_RANGE_BOTTOM, which forces the byte to
    // settle.
    if ((low ^ (low + range)) >= PPM_RANGE_TOP) {
      if (range >= PPM_RANGE_BOTTOM) break;
      range = (0u - low) & (PPM_RANGE_BOTTOM - 1);
    }
    out->push_back(u8(low >> 24));
    range <<= 8;
    low <<= 8;
  }
}

bool PpmEncoder::encodeInterval() {
  const RangeDecoder& iv = model.coder;
  u32 r = range / iv.scale;
  // A scale larger than range leaves no room for the interval, so the symbol cannot be coded.
  if (r == 0) return false;
  low += r * iv.lowCount;
  range = r * (iv.highCount - iv.lowCount);
  normalize();
  return true;
}

bool PpmEncoder::encodeSymbol(u8 symbol) {
  PpmModel& m = model;
  if (!out || !m.contextUsable()) return false;
  if (m.currentIsBinary()) {
    u16* probability = m.binaryProbability();
    if (m.symbolOf(m.currentContext + PPM_CTX_SINGLE) == symbol)
      m.binaryHit(probability);
    else
      m.binaryEscape(probability);
  } else {
    u32 count = m.countOf(m.currentContext);
    u32 s = m.statesOf(m.currentContext);
    u32 sum = 0;
    u32 i = 0;
    // sum adds the frequencies of the states ahead of the match and so becomes the low end of its
    // interval.
    for (; i < count; i++, s += PPM_STATE_SIZE) {
      if (m.symbolOf(s) == symbol) break;
      sum += m.freqOf(s);
    }
    if (i < count) {
      m.firstHit(i, sum);
    } else {
      // The decoder refuses an escape without a previous symbol.
      if (m.hitState == 0) return false;
      m.firstEscape(sum);
    }
  }
  if (!encodeInterval()) return false;
  // Each escape moves to a shorter suffix context, masking the symbols already tried, until one of
  // them holds the symbol.
  while (m.hitState == 0) {
    if (!m.escapeToSuffix()) return false;
    // A suffix with no symbol left unmasked could only escape again.
    if (m.countOf(m.currentContext) <= m.excludedCount) return false;
    m.maskedPrepare();
    u32 sum = 0;
    u32 i = 0;
    for (; i < m.maskedCount; i++) {
      if (m.symbolOf(m.maskedStates[i]) == symbol) break;
      sum += m.freqOf(m.maskedStates[i]);
    }
    if (i < m.maskedCount)
      m.maskedHit(i, sum);
    else
      m.maskedEscape();
    if (!encodeInterval()) return false;
  }
  m.finishSymbol();
  return true;
}

bool PpmEncoder::encodeLiteral(u8 byte) {
  if (!encodeSymbol(byte)) return false;
  // When the escape byte is itself data, it goes out as two symbols: escape, then command 1.
  return byte != escapeByte || encodeSymbol(PPM_CMD_LITERAL_ESCAPE);
}

bool PpmEncoder::encodeEndOfData() {
  bool ok = encodeSymbol(u8(escapeByte)) && encodeSymbol(PPM_CMD_END_OF_DATA);
  // flush runs even after a failed symbol, so the coder is always closed.
  flush();
  return ok;
}

bool PpmEncoder::encodeNewTables() {
  bool ok = encodeSymbol(u8(escapeByte)) && encodeSymbol(PPM_CMD_NEW_TABLES);
  flush();
  return ok;
}

bool PpmEncoder::encodeFilterRecord(u8 first, const u8* data, u32 size) {
  if (size > 0xFFFF) return false;
  std::vector<u8> bytes;
  // Size 4 gives first | 3. Size 300 gives first | 7, then 0x01, 0x2C. Size 0 also takes the
  // two-byte form.
  if (size >= 1 && size <= 6) {
    bytes.push_back(u8((first & ~7u) | (size - 1)));
  } else if (size >= 7 && size <= 262) {
    bytes.push_back(u8((first & ~7u) | 6));
    bytes.push_back(u8(size - 7));
  } else {
    bytes.push_back(u8((first & ~7u) | 7));
    bytes.push_back(u8(size >> 8));
    bytes.push_back(u8(size));
  }
  bytes.insert(bytes.end(), data, data + size);
  if (!encodeSymbol(u8(escapeByte)) || !encodeSymbol(PPM_CMD_FILTER_RECORD)) return false;
  for (u8 b : bytes)
    if (!encodeSymbol(b)) return false;
  return true;
}

bool PpmEncoder::encodeMatch(u32 length, u32 distance) {
  if (length < 32 || length > 287 || distance < 2 || distance > 0x1000001) return false;
  // For distance 0x1000001 and length 287, the three distance bytes are 0xFFFFFF and the length
  // byte is 255.
  u32 d = distance - 2;
  const u8 bytes[6] = {u8(escapeByte), PPM_CMD_MATCH, u8(d >> 16), u8(d >> 8), u8(d), u8(length - 32)};
  for (u8 b : bytes)
    if (!encodeSymbol(b)) return false;
  return true;
}

bool PpmEncoder::encodeRun(u32 length) {
  if (length < 4 || length > 259) return false;
  return encodeSymbol(u8(escapeByte)) && encodeSymbol(PPM_CMD_RUN) && encodeSymbol(u8(length - 4));
}

void PpmEncoder::flush() {
  if (!out) return;
  // Writes all four bytes of low, highest first. Clearing out makes open() false, and every later
  // encodeSymbol then fails.
  for (int i = 0; i < 4; i++) {
    out->push_back(u8(low >> 24));
    low <<= 8;
  }
  out = nullptr;
}
