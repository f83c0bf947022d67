/*
 * Builds KEL archives in memory and writes them out as one file or as a set of volumes. The add
 * and set calls only queue Blocks, with comments going to the front. finish then lays out every
 * volume as the stub (first volume only), the marker, the main header, the blocks and an end
 * block, and splits entries that do not fit the volume size. File data is AES-encrypted with the
 * key derived from the entry's password and salt. With a header password, every header except the
 * main one is stored encrypted behind its own salt.
 */
#include "writer/archive_writer.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "crypt/aes.h"
#include "crypt/crc32.h"
#include "crypt/keys.h"
#include "platform/paths.h"
#include "writer/aes_encrypt.h"

namespace {

// Method byte for entries that are not prepacked: their data is stored as it is.
constexpr u8 METHOD_STORED = 0x30;
// From this version on the key derivation keeps its input intact.
constexpr u32 kPreserveInputVersion = 36;
// A compact-name run covers its length byte plus two characters, at most
// 127 + 2 of them.
constexpr size_t kRunBias = 2;
// 129 characters: the length byte keeps run - 2 in its low seven bits, and its top bit marks a
// shifted run.
constexpr size_t kLongestRun = 0x7F + kRunBias;

// Little-endian: putU16(out, 0x1234) appends 0x34 then 0x12, and putU32 writes the low half first.
void putU16(std::vector<u8>& out, u32 v) {
  out.push_back(static_cast<u8>(v));
  out.push_back(static_cast<u8>(v >> 8));
}

void putU32(std::vector<u8>& out, u32 v) {
  putU16(out, v & 0xFFFF);
  putU16(out, v >> 16);
}

void append(std::vector<u8>& out, const std::vector<u8>& more) { out.insert(out.end(), more.begin(), more.end()); }

// Stores the low 16 bits of the header CRC (over everything after the CRC
// field) in the first two bytes.
void sealHeader(std::vector<u8>& header) {
  // The 0xFFFFFFFF start and the final inversion make this the standard CRC-32, cut to 16 bits. It
  // must run after setSize, because the size field is covered.
  const u32 crc = ~crc32Update(0xFFFFFFFF, header.data() + 2, static_cast<u32>(header.size() - 2));
  header[0] = static_cast<u8>(crc);
  header[1] = static_cast<u8>(crc >> 8);
}

// Block prefix with the size still open; setSize fills it in.
std::vector<u8> startHeader(u8 type, u16 flags) {
  // Seven-byte prefix: CRC (2), type (1), flags (2) and size (2); the zero CRC and size are
  // patched by sealHeader and setSize.
  std::vector<u8> h;
  putU16(h, 0);
  h.push_back(type);
  putU16(h, flags);
  putU16(h, 0);
  return h;
}

void setSize(std::vector<u8>& header) {
  // The size counts the whole header including the prefix and is stored little-endian at bytes 5
  // and 6.
  header[5] = static_cast<u8>(header.size());
  header[6] = static_cast<u8>(header.size() >> 8);
}

std::vector<u8> utf8Of(const std::u16string& wide) {
  std::vector<u8> out;
  for (size_t i = 0; i < wide.size(); ++i) {
    u32 c = wide[i];
    // A high surrogate followed by a low one forms one code point: D83D DE00 gives 0x1F600, which
    // is written as F0 9F 98 80. A lone surrogate is encoded by itself as three bytes.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
      ++i;
    }
    // One to four bytes depending on the range; U+00E9 becomes C3 A9.
    if (c < 0x80) {
      out.push_back(static_cast<u8>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<u8>(0xC0 | c >> 6));
      out.push_back(static_cast<u8>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<u8>(0xE0 | c >> 12));
      out.push_back(static_cast<u8>(0x80 | (c >> 6 & 0x3F)));
      out.push_back(static_cast<u8>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<u8>(0xF0 | c >> 18));
      out.push_back(static_cast<u8>(0x80 | (c >> 12 & 0x3F)));
      out.push_back(static_cast<u8>(0x80 | (c >> 6 & 0x3F)));
      out.push_back(static_cast<u8>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// Builds the compact wide-name encoding: runs that repeat the narrow bytes
// (as they are, or shifted by a constant under the shared high byte) where
// two or more characters allow it, single characters elsewhere.
class CompactNameEncoder {
public:
  // Keeps references, so both strings must outlive the encoder; fileHeaderBytes uses it only as a
  // temporary.
  CompactNameEncoder(const std::string& narrowName, const std::u16string& wideName)
      : narrow(narrowName), wide(wideName) {}

  // Output: the chosen high byte, then groups made of a flag byte with four 2-bit opcodes, highest
  // bits first, each opcode followed by its operands.
  std::vector<u8> encode() {
    out.clear();
    out.push_back(static_cast<u8>(pickHighByte()));
    size_t i = 0;
    while (i < wide.size()) {
      size_t run = 0;
      // Straight run: wide characters equal to the narrow bytes at the same index. "abc" in both
      // forms gives opcode 3 with operand 1 (3 - 2).
      while (i + run < wide.size() && i + run < narrow.size() && run < kLongestRun &&
             wide[i + run] == narrowAt(i + run))
        ++run;
      if (run >= kRunBias) {
        emit(3, {static_cast<u8>(run - kRunBias)});
        i += run;
        continue;
      }
      // Shifted run: characters under the shared high byte whose low byte differs from the narrow
      // byte by one constant modulo 256. With high byte 0x04, narrow C0 C1 and wide 0410 0411 give
      // a correction of 0x50 and the operands 0x80 and 0x50.
      if (i < narrow.size() && (wide[i] >> 8) == highByte) {
        const u32 correction = (wide[i] - narrowAt(i)) & 0xFF;
        run = 0;
        while (i + run < wide.size() && i + run < narrow.size() && run < kLongestRun &&
               (wide[i + run] >> 8) == highByte && ((wide[i + run] - narrowAt(i + run)) & 0xFF) == correction)
          ++run;
        if (run >= kRunBias) {
          emit(3, {static_cast<u8>(0x80 | (run - kRunBias)), static_cast<u8>(correction)});
          i += run;
          continue;
        }
      }
      // Single characters: opcode 0 stores the low byte of a character below 0x100, opcode 1 the
      // low byte under the shared high byte, and opcode 2 both bytes, low first.
      const u32 c = wide[i++];
      if ((c >> 8) == 0)
        emit(0, {static_cast<u8>(c)});
      else if ((c >> 8) == highByte)
        emit(1, {static_cast<u8>(c)});
      else
        emit(2, {static_cast<u8>(c), static_cast<u8>(c >> 8)});
    }
    return out;
  }

private:
  u32 narrowAt(size_t i) const { return static_cast<u8>(narrow[i]); }

  // Picks the most frequent non-zero high byte. Ties go to the smaller byte because of the strict
  // comparison, and a name made only of characters below 0x100 gives 0.
  u32 pickHighByte() {
    u32 counts[256] = {};
    for (char16_t c : wide)
      if (c >> 8) ++counts[c >> 8];
    highByte = 0;
    for (u32 b = 1; b < 256; ++b)
      if (counts[b] > counts[highByte]) highByte = b;
    return highByte;
  }

  void emit(u32 op, std::initializer_list<u8> operands) {
    // A fresh flag byte is opened for every fourth opcode, and flagBits counts its unused bits.
    // Opcodes 3 then 0 leave the flag byte at 0xC0.
    if (flagBits == 0) {
      flagPos = out.size();
      out.push_back(0);
      flagBits = 8;
    }
    flagBits -= 2;
    out[flagPos] = static_cast<u8>(out[flagPos] | op << flagBits);
    out.insert(out.end(), operands.begin(), operands.end());
  }

  const std::string& narrow;
  const std::u16string& wide;
  std::vector<u8> out;
  u32 highByte = 0;
  size_t flagPos = 0;
  int flagBits = 0;
};

// An entry is encrypted exactly when it carries a password; the salt is used only when useSalt is
// also set.
bool isEncrypted(const EntrySpec& e) { return !e.password.empty(); }

// Prepacked entries bring their own CRC and unpacked size, since the bytes they store are
// packedData.
u32 entryCrc(const EntrySpec& e) { return e.prepacked ? e.unpackedCrc : crc32Of(e.data); }

u64 entryUnpackedSize(const EntrySpec& e) {
  if (e.directory) return 0;
  return e.prepacked ? e.unpackedSize : e.data.size();
}

// The key and IV the module derives for this password, salt and mode.
void keyFor(const std::string& password, const u8* salt, bool preserveInput, u8 key[16], u8 iv[16]) {
  CryptContext context;
  deriveKeyAndIv(context, password.c_str(), salt, preserveInput);
  memcpy(key, context.key, 16);
  memcpy(iv, context.iv, 16);
}

// Zero-pads to whole cipher blocks and encrypts in place.
void encryptPadded(std::vector<u8>& bytes, const u8 key[16], const u8 iv[16]) {
  // Rounds the length up to whole cipher blocks with zeros: with 16-byte blocks, 17 bytes become
  // 32, and 0 bytes stay 0, so nothing is encrypted.
  bytes.resize((bytes.size() + kCipherBlock - 1) / kCipherBlock * kCipherBlock, 0);
  AesEncryptor encryptor;
  aesEncryptSetKey(encryptor, key, iv);
  aesEncryptCbc(encryptor, bytes.data(), static_cast<i32>(bytes.size()), bytes.data());
}

}  // namespace

u32 crc32Of(const std::vector<u8>& data) {
  // The same CRC-32 as sealHeader, but with all 32 bits kept.
  return ~crc32Update(0xFFFFFFFF, data.data(), static_cast<u32>(data.size()));
}

u32 makeDosTime(u32 year, u32 month, u32 day, u32 hour, u32 minute, u32 second) {
  // Puts year - 1980 in bits 25-31, month in 21-24, day in 16-20, hour in 11-15, minute in 5-10
  // and the halved seconds in 0-4, so an odd second is rounded down. 1980-01-01 00:00:00 gives
  // 0x00210000.
  return (year - 1980) << 25 | month << 21 | day << 16 | hour << 11 | minute << 5 | second / 2;
}

ArchiveWriter::ArchiveWriter(const ArchiveSettings& s) : settings(s) {}

// finish writes the blocks in the order they were queued.
void ArchiveWriter::addEntry(const EntrySpec& entry) {
  Block b;
  b.entry = entry;
  blocks.push_back(b);
}

void ArchiveWriter::addFile(const std::string& name, const std::vector<u8>& data, u32 fileTime) {
  EntrySpec e;
  e.name = name;
  e.data = data;
  e.fileTime = fileTime;
  addEntry(e);
}

void ArchiveWriter::addDirectory(const std::string& name, u32 fileTime) {
  EntrySpec e;
  e.name = name;
  e.directory = true;
  e.attributes = 0x10;
  e.fileTime = fileTime;
  addEntry(e);
}

// Inserted in front of all queued blocks, even those added earlier, so a second call puts its
// comment before the first one. The narrow and UTF-16 forms differ only in the attributes value (0
// against 1) and in their data.
void ArchiveWriter::setComment(const std::string& text) {
  Block b;
  b.entry.blockType = SUB_BLOCK;
  b.entry.name = "CMT";
  b.entry.attributes = 0;
  b.entry.data.assign(text.begin(), text.end());
  blocks.insert(blocks.begin(), b);
}

void ArchiveWriter::setCommentUtf16(const std::u16string& text) {
  Block b;
  b.entry.blockType = SUB_BLOCK;
  b.entry.name = "CMT";
  b.entry.attributes = 1;
  // UTF-16 little-endian, with no terminator.
  for (char16_t c : text) putU16(b.entry.data, c);
  blocks.insert(blocks.begin(), b);
}

void ArchiveWriter::addStream(const std::u16string& streamName, const std::vector<u8>& data) {
  EntrySpec e;
  e.blockType = SUB_BLOCK;
  e.name = "STM";
  e.attributes = 0;
  // The stream name goes to headerData, which fileHeaderBytes appends after the name of non-file
  // blocks; the stream content is the block's data.
  for (char16_t c : streamName) putU16(e.headerData, c);
  e.data = data;
  addEntry(e);
}

void ArchiveWriter::addSecurity(const std::vector<u8>& descriptor) {
  EntrySpec e;
  e.blockType = SUB_BLOCK;
  e.name = "ACL";
  e.attributes = 0;
  e.data = descriptor;
  addEntry(e);
}

// The header is built and sealed here, with body appended unchanged; finish only encrypts it when
// there is a header password. A non-negative crcOverride replaces the computed CRC with its low 16
// bits.
void ArchiveWriter::addRawBlock(u8 type, u16 flags, const std::vector<u8>& body, const std::vector<u8>& data,
                                int crcOverride) {
  Block b;
  b.raw = true;
  b.header = startHeader(type, flags);
  append(b.header, body);
  setSize(b.header);
  sealHeader(b.header);
  if (crcOverride >= 0) {
    b.header[0] = static_cast<u8>(crcOverride);
    b.header[1] = static_cast<u8>(crcOverride >> 8);
  }
  b.data = data;
  blocks.push_back(b);
}

// After the prefix come the packed and unpacked sizes (low 32 bits), host OS, CRC, DOS time,
// version, method, name length and attributes. Then follow the high halves when large, the name,
// the extra header data, the salt and the extended times. finish also calls this just to measure
// the size.
std::vector<u8> ArchiveWriter::fileHeaderBytes(const EntrySpec& e, u16 partFlags, u64 packSize, u32 fileCrc) {
  const bool isFile = e.blockType == FILE_BLOCK;
  u16 flags = static_cast<u16>(e.extraFlags | partFlags);
  if (e.directory) flags |= FILE_DIRECTORY;
  if (isEncrypted(e)) {
    flags |= FILE_ENCRYPTED;
    if (e.useSalt) flags |= FILE_SALT;
  }
  std::vector<u8> nameField;
  // Only file blocks get a Unicode name. The UTF-8 form replaces the narrow name; the other form
  // writes the narrow name, a zero byte and the compact encoding.
  if (isFile && !e.wideName.empty()) {
    flags |= FILE_UNICODE_NAME;
    if (e.wideForm == WIDE_NAME_UTF8) {
      nameField = utf8Of(e.wideName);
    } else {
      nameField.assign(e.name.begin(), e.name.end());
      nameField.push_back(0);
      append(nameField, CompactNameEncoder(e.name, e.wideName).encode());
    }
  } else {
    nameField.assign(e.name.begin(), e.name.end());
  }
  bool anyTime = false;
  for (const ExtendedTime& t : e.times) anyTime = anyTime || t.present;
  if (anyTime) flags |= FILE_EXT_TIME;
  const u64 unpSize = entryUnpackedSize(e);
  // Either size above 32 bits, or forceLarge, adds the two high halves after the attributes.
  const bool large = e.forceLarge || packSize > 0xFFFFFFFFull || unpSize > 0xFFFFFFFFull;
  if (large) flags |= FILE_LARGE;

  std::vector<u8> h = startHeader(e.blockType, flags);
  putU32(h, static_cast<u32>(packSize));
  putU32(h, static_cast<u32>(unpSize));
  h.push_back(e.hostOs);
  putU32(h, fileCrc);
  putU32(h, e.fileTime);
  h.push_back(e.unpVersion);
  h.push_back(e.prepacked ? e.method : METHOD_STORED);
  // The name length field is 16 bits wide.
  putU16(h, static_cast<u32>(nameField.size()));
  putU32(h, e.attributes);
  if (large) {
    putU32(h, static_cast<u32>(packSize >> 32));
    putU32(h, static_cast<u32>(unpSize >> 32));
  }
  append(h, nameField);
  if (!isFile) append(h, e.headerData);
  if (flags & FILE_SALT) h.insert(h.end(), e.salt, e.salt + kSaltSize);
  // The flag word holds one nibble per time, the first time in the top nibble: 8 marks it present,
  // 4 an extra second, and the low two bits its number of fraction bytes. Only the times after the
  // first write a DOS time of their own.
  if (anyTime) {
    u32 extFlags = 0;
    for (int i = 0; i < 4; ++i) {
      const ExtendedTime& t = e.times[i];
      if (!t.present) continue;
      const u32 nibble = 8 | (t.extraSecond ? 4 : 0) | (t.fractionBytes & 3);
      extFlags |= nibble << ((3 - i) * 4);
    }
    putU16(h, extFlags);
    for (int i = 0; i < 4; ++i) {
      const ExtendedTime& t = e.times[i];
      if (!t.present) continue;
      if (i > 0) putU32(h, t.dosTime);
      const int count = t.fractionBytes & 3;
      // Writes the top count bytes of a 24-bit fraction, lower byte first: 0xABCDEF with two bytes
      // gives CD AB.
      for (int k = 0; k < count; ++k) h.push_back(static_cast<u8>(t.fraction >> (8 * (k + 3 - count))));
    }
  }
  setSize(h);
  sealHeader(h);
  return h;
}

std::vector<u8> ArchiveWriter::packedContent(const EntrySpec& e) {
  std::vector<u8> content;
  // Directories carry no data. Encryption pads the content, so the packed size becomes a multiple
  // of the cipher block.
  if (!e.directory) content = e.prepacked ? e.packedData : e.data;
  if (isEncrypted(e)) {
    u8 key[16], iv[16];
    keyFor(e.password, e.useSalt ? e.salt : nullptr, e.unpVersion >= kPreserveInputVersion, key, iv);
    encryptPadded(content, key, iv);
  }
  return content;
}

std::vector<u8> ArchiveWriter::mainHeaderBytes() const {
  // Six zero bytes follow the prefix, then the encryption version byte only when it is non-zero.
  u16 flags = settings.extraMainFlags;
  if (settings.solid) flags |= MAIN_SOLID;
  if (settings.newNumbering) flags |= MAIN_NEW_NUMBERING;
  if (!settings.headerPassword.empty()) flags |= MAIN_ENCRYPTED_HEADERS;
  if (settings.encryptVersion) flags |= MAIN_ENCRYPT_VERSION;
  std::vector<u8> h = startHeader(MAIN_BLOCK, flags);
  putU16(h, 0);
  putU32(h, 0);
  if (settings.encryptVersion) h.push_back(settings.encryptVersion);
  setSize(h);
  sealHeader(h);
  return h;
}

std::vector<u8> ArchiveWriter::endHeaderBytes(bool moreVolumes, u16 volumeNumber) const {
  // The extra fields depend only on settings.endFlags and the next-volume flag adds none, so
  // finish can measure the end header once.
  const u16 flags = static_cast<u16>(settings.endFlags | (moreVolumes ? END_NEXT_VOLUME : 0));
  std::vector<u8> h = startHeader(END_BLOCK, flags);
  if (flags & END_DATA_CRC) putU32(h, 0);
  if (flags & END_VOLUME_NUMBER) putU16(h, volumeNumber);
  setSize(h);
  sealHeader(h);
  return h;
}

size_t ArchiveWriter::storedHeaderSize(size_t headerSize) const {
  // Must equal the length that storedHeader produces: with 16-byte blocks, a 25-byte header is
  // stored as the salt plus 32 bytes.
  if (settings.headerPassword.empty()) return headerSize;
  return kSaltSize + (headerSize + kCipherBlock - 1) / kCipherBlock * kCipherBlock;
}

std::vector<u8> ArchiveWriter::storedHeader(const std::vector<u8>& header) {
  if (settings.headerPassword.empty()) return header;
  u8 salt[kSaltSize];
  memcpy(salt, settings.headerSalt, kSaltSize);
  // varySalt adds a running counter to the last salt byte, so consecutive headers get different
  // keys; the byte wraps modulo 256.
  if (settings.varySalt) salt[kSaltSize - 1] = static_cast<u8>(salt[kSaltSize - 1] + headerCounter++);
  u8 key[16], iv[16];
  keyFor(settings.headerPassword, salt, settings.encryptVersion >= kPreserveInputVersion, key, iv);
  std::vector<u8> cipher = header;
  encryptPadded(cipher, key, iv);
  std::vector<u8> out(salt, salt + kSaltSize);
  append(out, cipher);
  return out;
}

std::vector<std::vector<u8>> ArchiveWriter::finish() {
  // Resetting the counter makes repeated calls produce the same salts.
  headerCounter = 0;
  std::vector<std::vector<u8>> volumes;
  std::vector<u8> current;
  bool volumeHasBlocks = false;
  const size_t endSize = storedHeaderSize(endHeaderBytes(false, 0).size());
  const u64 limit = settings.volumeSize;

  auto startVolume = [&]() {
    current.clear();
    // Only the first volume gets the stub, and the main header is never encrypted.
    if (volumes.empty()) current = settings.stub;
    current.insert(current.end(), ARCHIVE_MARKER, ARCHIVE_MARKER + kMarkerSize);
    append(current, mainHeaderBytes());
    volumeHasBlocks = false;
  };
  auto closeVolume = [&](bool more) {
    // The end block is written when the settings ask for it or when a next volume follows. Its
    // number is the 0-based index of the volume being closed.
    if (settings.endBlock || more) append(current, storedHeader(endHeaderBytes(more, static_cast<u16>(volumes.size()))));
    volumes.push_back(current);
  };
  // Free bytes of the current volume after a header of that size and the
  // end block; unlimited without a volume size.
  auto room = [&](size_t headerSize) -> u64 {
    // Example: a limit of 1024 with 100 bytes used, a 30-byte header and a 20-byte end block
    // leaves 874 bytes for data.
    if (limit == 0) return ~0ull;
    const u64 used = current.size() + storedHeaderSize(headerSize) + endSize;
    return used < limit ? limit - used : 0;
  };

  startVolume();
  for (const Block& b : blocks) {
    if (b.raw) {
      // Raw blocks are never split. One that does not fit moves to a fresh volume, but in an empty
      // volume it stays and may exceed the limit.
      if (room(b.header.size()) < b.data.size() && volumeHasBlocks) {
        closeVolume(true);
        startVolume();
      }
      append(current, storedHeader(b.header));
      append(current, b.data);
      volumeHasBlocks = true;
      continue;
    }
    const EntrySpec& e = b.entry;
    const std::vector<u8> content = packedContent(e);
    const u32 wholeCrc = entryCrc(e);
    const u64 total = content.size();
    // Encrypted data is split at whole cipher blocks only.
    const u64 granule = isEncrypted(e) ? kCipherBlock : 1;
    u64 offset = 0;
    for (;;) {
      const u64 remaining = total - offset;
      // Measured with the largest size this part can have, so the large flag, and with it the
      // header size, is never underestimated.
      const size_t headerSize = fileHeaderBytes(e, FILE_SPLIT_BEFORE | FILE_SPLIT_AFTER, remaining, 0).size();
      u64 part = std::min<u64>(remaining, room(headerSize));
      // Only a split part is rounded down: with 16-byte cipher blocks, room for 100 bytes carries
      // 96.
      if (part < remaining) part = part / granule * granule;
      // When nothing fits, a volume that already holds blocks is closed first; an empty one takes
      // one granule anyway and exceeds the limit.
      if (part == 0 && remaining > 0) {
        if (volumeHasBlocks) {
          closeVolume(true);
          startVolume();
          continue;
        }
        // Not even one granule fits into an empty volume: take one anyway.
        part = std::min<u64>(remaining, granule);
      }
      u16 partFlags = 0;
      if (offset > 0) partFlags |= FILE_SPLIT_BEFORE;
      if (offset + part < total) partFlags |= FILE_SPLIT_AFTER;
      const std::vector<u8> piece(content.begin() + offset, content.begin() + offset + part);
      // A part followed by more carries the CRC of its own bytes. The last part, like an entry
      // that is not split, carries the CRC of the whole entry.
      const u32 crc = (partFlags & FILE_SPLIT_AFTER) ? crc32Of(piece) : wholeCrc;
      append(current, storedHeader(fileHeaderBytes(e, partFlags, part, crc)));
      append(current, piece);
      volumeHasBlocks = true;
      offset += part;
      if (offset >= total) break;
      // After a part that is not the last, the volume ends at once and the rest continues in the
      // next volume with the split-before flag.
      closeVolume(true);
      startVolume();
    }
  }
  // The last volume has no next-volume flag and gets an end block only when settings.endBlock asks
  // for it.
  closeVolume(false);
  return volumes;
}

std::vector<std::string> ArchiveWriter::writeVolumes(const std::string& firstName) {
  const std::vector<std::vector<u8>> volumes = finish();
  std::vector<std::string> names;
  char name[kMaxPath];
  snprintf(name, sizeof name, "%s", firstName.c_str());
  for (size_t i = 0; i < volumes.size(); ++i) {
    // Each further name is derived from the previous one; newNumbering picks the naming scheme
    // passed to deriveNextVolumeName.
    if (i > 0) deriveNextVolumeName(name, !settings.newNumbering);
    FILE* f = fopen(name, "wb");
    // Any open, write or close failure returns an empty list, and volumes already written stay on
    // disk.
    if (!f) return {};
    const bool ok = fwrite(volumes[i].data(), 1, volumes[i].size(), f) == volumes[i].size();
    if (fclose(f) != 0 || !ok) return {};
    names.push_back(name);
  }
  return names;
}
