/*
 * Collects and decodes the raw bytes of one block header for the archive reader. read appends
 * bytes from the archive file; with a decryptor set, it reads and decrypts whole cipher blocks and
 * keeps any decrypted surplus for the next call. The getters take little-endian fields at readPos
 * and yield zeros past dataSize, and crc checks the bytes read.
 */
#include "archive/block_headers.h"

#include <string.h>

#include "archive/archive_reader.h"
#include "crypt/aes.h"
#include "crypt/crc32.h"

namespace {

// CRC32 starts from an all-ones register and is complemented at the end.
constexpr u32 kCrcPreset = 0xFFFFFFFF;
// The header CRC leaves out the stored CRC itself (the first two bytes).
constexpr size_t kCrcStart = 2;

}  // namespace

void FileHeader::applyHostAttributes() {
  if (hostOs > kLastDosLikeHost) attributes = isDirectory() ? 0x10 : 0x20;
}

void HeaderBuffer::read(size_t n) {
  if (n == 0) return;
  if (!decryptor) {
    bytes.resize(dataSize + n);
    int got = archive->read(bytes.data() + dataSize, n);
    if (got < 0) got = 0;
    if (static_cast<size_t>(got) < n) cutShort = true;
    dataSize += got;
    bytes.resize(dataSize);
    return;
  }
  // Bytes of the last cipher block that were decrypted but not yet counted.
  const size_t ready = bytes.used() - dataSize;
  // Decrypted surplus from an earlier block covers the request, so no file read is needed.
  if (n <= ready) {
    dataSize += n;
    return;
  }
  // Whole cipher blocks are read: for a 7-byte prefix with nothing ready, need is 16, leaving 9
  // ready bytes.
  const size_t need = (n - ready + kCipherBlock - 1) / kCipherBlock * kCipherBlock;
  const size_t present = bytes.used();
  bytes.resize(present + need);
  int got = archive->read(bytes.data() + present, need);
  if (got < 0) got = 0;
  if (static_cast<size_t>(got) < need) {
    cutShort = true;
    // Zero padding keeps the decryption to whole blocks.
    memset(bytes.data() + present + got, 0, need - got);
  }
  if (got == 0) {
    bytes.resize(present);
    return;
  }
  aesDecryptInPlace(decryptor->decryptor, bytes.data() + present, static_cast<i32>(need));
  dataSize += n;
}

u8 HeaderBuffer::getByte() {
  u8 value = readPos < dataSize ? bytes[readPos] : 0;
  ++readPos;
  return value;
}

u16 HeaderBuffer::getU16() {
  u16 low = getByte();
  return static_cast<u16>(low | getByte() << 8);
}

u32 HeaderBuffer::getU32() {
  u32 low = getU16();
  return low | static_cast<u32>(getU16()) << 16;
}

void HeaderBuffer::getBytes(void* dest, size_t n) {
  u8* out = static_cast<u8*>(dest);
  const size_t available = remaining() < n ? remaining() : n;
  if (available > 0) memcpy(out, bytes.data() + readPos, available);
  if (available < n) memset(out + available, 0, n - available);
  // readPos moves on even past the end, so a caller can compare it with dataSize to see that
  // fields overran the header.
  readPos += n;
}

u32 HeaderBuffer::crc(bool uptoCursor) const {
  size_t end = uptoCursor ? readPos : dataSize;
  if (end > dataSize) end = dataSize;
  if (end <= kCrcStart) return 0;
  return ~crc32Update(kCrcPreset, bytes.data() + kCrcStart, static_cast<u32>(end - kCrcStart));
}
