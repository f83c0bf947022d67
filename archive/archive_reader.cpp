#include "archive/archive_reader.h"

#include <string.h>

#include "archive/wide_names.h"
#include "crypt/keys.h"
#include "platform/charset.h"
#include "platform/exit_status.h"
#include "platform/memory.h"
#include "platform/paths.h"
#include "platform/strings.h"
#include "ui/interaction.h"

namespace {

// The marker after its first byte 'K'. The seven bytes are never kept
// together in the module (see kMarkerSize).
const u8 kMarkerTail[kMarkerSize - 1] = {'e', 'l', '!', 0x1A, 0x07, 0x00};

bool isMarkerAt(const u8* p) { return p[0] == 'K' && memcmp(p + 1, kMarkerTail, sizeof kMarkerTail) == 0; }

// The password prompt of encrypted headers (kind 2 names the archive).
constexpr int kPasswordForHeaders = 2;
// Version from which the key derivation keeps its input intact.
constexpr u32 kPreserveInputVersion = 36;
// Old archives (before unpack version 20) mark directories by attribute only.
constexpr u8 kFirstVersionWithDirectoryFlag = 20;
// Hosts from this number on store attributes of their own kind.
constexpr u8 kFirstForeignAttributeHost = 6;
constexpr u32 kDirectoryAttribute = 0x10;
constexpr u32 kFileAttribute = 0x20;
// A split part whose file CRC holds this value carries no packed-data CRC.
constexpr u32 kNoPackedCrc = 0xFFFFFFFF;
constexpr u8 kFirstVersionWithPackedCrc = 20;
// Name shown for a header whose name cannot be trusted.
const char* const kUnknownName = "???";
// Appended to a damaged sub-block's name so that it matches no known name.
const char* const kDamagedSuffix = "- ???";
// nextBlockStart is a file offset, so it must stay a non-negative i64.
constexpr i64 kMaxOffset = INT64_MAX;

void reportText(const void* source, int id) {
  const char* text = loadText(id);
  if (*text) reportError(source, "%s", text);
}

// Extended time: a DOS time, maybe one second more, and a fraction of up to
// three bytes whose most significant byte comes last.
void readExtendedTimes(HeaderBuffer& header, FileHeader& h) {
  const u32 extFlags = header.getU16();
  TimeStamp* stamps[4] = {&h.mtime, &h.ctime, &h.atime, &h.arcTime};
  for (int i = 0; i < 4; ++i) {
    const u32 nibble = extFlags >> ((3 - i) * 4);
    if ((nibble & 8) == 0) continue;
    TimeStamp& stamp = *stamps[i];
    if (i > 0) dosToStamp(header.getU32(), stamp);
    if (nibble & 4) stamp.second += 1;
    const u32 count = nibble & 3;
    u32 fraction = 0;
    for (u32 k = 0; k < count; ++k) fraction |= static_cast<u32>(header.getByte()) << (8 * (k + 3 - count));
    stamp.subSecond = fraction;
  }
}

// '/' and '\' both become '\'; in a double-byte code page the trail bytes of
// characters are stepped over, so they are never taken for a separator. The
// name is still in the OEM code page: only a double-byte system shares its
// lead bytes with the ANSI one. Where the ANSI code page is UTF-8 (POSIX) the
// OEM page is a single-byte one and every byte is a character.
void unifySeparators(FileHeader& h) {
  const bool doubleByte = leadByteTable.multiByte && !leadByteTable.utf8;
  for (char* p = h.fileName; *p; p = doubleByte ? nextChar(p) : p + 1)
    if (*p == '/') *p = '\\';
  for (WChar* w = h.wideFileName; *w; ++w)
    if (*w == '/') *w = '\\';
}

}  // namespace

ArchiveReader::ArchiveReader(ExtractOptions* givenOptions)
    : options(givenOptions ? givenOptions : &ownOptions) {
  shareWrite = options->shareWrite;
}

ArchiveReader::~ArchiveReader() {
  fileHeader.subBlockData.reset();
  subHeader.subBlockData.reset();
  close();
}

bool ArchiveReader::openNamedArchive(const char* fileName, const WChar* wideFileName) {
  if (!openReported(fileName, wideFileName)) return false;
  if (!openArchive(false)) {
    reportText(this, MSG_UNKNOWN_FORMAT);
    close();
    return false;
  }
  return true;
}

bool ArchiveReader::openArchive(bool enableBroken) {
  encryptedHeaders = false;
  blockStart = nextBlockStart = 0;
  if (read(marker, kMarkerSize) < static_cast<int>(kMarkerSize)) return false;
  sfxOffset = 0;
  if (!isMarkerAt(marker)) {
    GrowBuffer<u8> buffer(kMarkerSearchBuffer);
    const i64 searchStart = tell();
    // A marker may begin at any byte of the window, so the six bytes after
    // the window are read too for the comparison; past the end of the file
    // the buffer holds bytes that cannot complete a marker.
    int got = read(buffer.data(), kMarkerSearchWindow + kMarkerSize - 1);
    if (got < 0) got = 0;
    memset(buffer.data() + got, 0xFF, kMarkerSearchBuffer - got);
    const int starts = got < static_cast<int>(kMarkerSearchWindow) ? got : static_cast<int>(kMarkerSearchWindow);
    bool found = false;
    for (int i = 0; i < starts; ++i) {
      if (buffer[i] == 'K' && isMarkerAt(buffer.data() + i)) {
        sfxOffset = static_cast<u32>(searchStart + i);
        seek(sfxOffset, SEEK_FROM_BEGIN);
        read(marker, kMarkerSize);
        found = true;
        break;
      }
    }
    if (!found) return false;
  }

  // A file that ends before the main header is not an archive.
  if (readBlockHeader() == 0) return false;
  seekToNextBlock();
  if (lastHeaderCrc != mainHeader.crc) {
    reportText(this, MSG_ARCHIVE_HEADER_CORRUPT);
    if (!enableBroken) return false;
  }
  solid = (mainHeader.flags & MAIN_SOLID) != 0;
  hasComment = (mainHeader.flags & MAIN_COMMENT) != 0;
  encryptedHeaders = (mainHeader.flags & MAIN_ENCRYPTED_HEADERS) != 0;
  if (mainHeader.encryptVersion > kMaxArchiveVersion) {
    setCode(EXIT_WARNING);
    return false;
  }

  // The comment is a sub-block among those right after the main header;
  // the first block of another kind ends the look.
  PositionGuard guard(*this);
  const i64 savedStart = blockStart;
  const i64 savedNext = nextBlockStart;
  while (readBlockHeader() != 0 && currentType == SUB_BLOCK) {
    if (strEqual(subHeader.fileName, "CMT") == 0) hasComment = true;
    seekToNextBlock();
  }
  blockStart = savedStart;
  nextBlockStart = savedNext;
  return true;
}

u32 ArchiveReader::corruptHeader() {
  reportError(this, loadText(MSG_FILE_HEADER_CORRUPT), kUnknownName);
  brokenHeader = true;
  setCode(EXIT_CRC);
  return 0;
}

u32 ArchiveReader::unexpectedEnd() {
  reportText(this, MSG_UNEXPECTED_END);
  setCode(EXIT_WARNING);
  return 0;
}

bool ArchiveReader::zeroTailBeforePosition() {
  PositionGuard guard(*this);
  const i64 position = tell();
  if (position < static_cast<i64>(kMarkerSize)) return false;
  seek(position - kMarkerSize, SEEK_FROM_BEGIN);
  bool allZero = true;
  for (u32 i = 0; i < kMarkerSize; ++i)
    if (readByte() != 0) allZero = false;
  return allZero;
}

bool ArchiveReader::decodeFileHeader(HeaderBuffer& header, FileHeader& h, bool& crcBad) {
  const bool isFile = prefix.type == FILE_BLOCK;
  h.crc = prefix.crc;
  h.type = prefix.type;
  h.flags = prefix.flags;
  h.size = prefix.size;
  h.packSize = header.getU32();
  h.unpSize = header.getU32();
  h.hostOs = header.getByte();
  h.fileCrc = header.getU32();
  h.fileTime = header.getU32();
  h.unpVersion = header.getByte();
  h.method = header.getByte();
  h.nameSize = header.getU16();
  h.attributes = header.getU32();
  if (h.flags & FILE_LARGE) {
    h.packSizeHigh = header.getU32();
    h.unpSizeHigh = header.getU32();
  } else {
    h.packSizeHigh = 0;
    h.unpSizeHigh = 0;
    // Without the high words an all-ones size means "unknown": it becomes
    // a size so large that the data's end decides.
    if (h.unpSize == 0xFFFFFFFF) {
      h.unpSize = 0;
      h.unpSizeHigh = 0x7FFFFFFF;
    }
  }
  h.packedSize64 = static_cast<u64>(h.packSizeHigh) << 32 | h.packSize;
  h.unpackedSize64 = static_cast<u64>(h.unpSizeHigh) << 32 | h.unpSize;

  // The name field. Only bytes inside the header are looked at; a field
  // longer than the header makes the header unusable (checked below).
  const size_t nameStart = header.readPos;
  const size_t available = header.remaining() < h.nameSize ? header.remaining() : h.nameSize;
  const size_t taken = available < kNameFieldLimit ? available : kNameFieldLimit;
  const char* field = reinterpret_cast<const char*>(header.at(nameStart));
  size_t narrowLength = 0;
  while (narrowLength < taken && field[narrowLength] != 0) ++narrowLength;
  const size_t nameLength = narrowLength < kMaxPath - 1 ? narrowLength : kMaxPath - 1;
  if (nameLength > 0) memcpy(h.fileName, field, nameLength);
  h.fileName[nameLength] = 0;
  h.wideFileName[0] = 0;
  if (isFile && (h.flags & FILE_UNICODE_NAME)) {
    if (narrowLength == taken) {
      // No zero byte: the whole field is UTF-8.
      char utf8[kNameFieldLimit + 1];
      if (taken > 0) memcpy(utf8, field, taken);
      utf8[taken] = 0;
      utf8Decode(utf8, h.wideFileName, kMaxPath);
      toNarrow(h.wideFileName, h.fileName, kMaxPath);
      ansiToOem(h.fileName, h.fileName);
    } else {
      decodeWideName(field, narrowLength, reinterpret_cast<const u8*>(field) + narrowLength + 1,
                     available - narrowLength - 1, h.wideFileName, kMaxPath);
    }
    if (h.wideFileName[0] == 0) h.flags &= ~FILE_UNICODE_NAME;
  }
  header.readPos = nameStart + h.nameSize;

  if (!isFile) {
    // Sub-block data fills the header between the name and the salt.
    const i64 dataLength = static_cast<i64>(h.size) - static_cast<i64>(header.readPos) -
                           ((h.flags & FILE_SALT) ? kSaltSize : 0);
    if (dataLength > 0) {
      h.subBlockData.resize(static_cast<size_t>(dataLength));
      header.getBytes(h.subBlockData.data(), static_cast<size_t>(dataLength));
    } else {
      h.subBlockData.resize(0);
    }
  }
  if (isFile) {
    if (h.unpVersion < kFirstVersionWithDirectoryFlag && (h.attributes & kDirectoryAttribute))
      h.flags |= FILE_DIRECTORY;
    if (h.hostOs >= kFirstForeignAttributeHost) h.attributes = h.isDirectory() ? kDirectoryAttribute : kFileAttribute;
    unifySeparators(h);
  }
  if (h.flags & FILE_SALT) header.getBytes(h.salt, kSaltSize);
  dosToStamp(h.fileTime, h.mtime);
  h.ctime.clear();
  h.atime.clear();
  h.arcTime.clear();
  if (h.flags & FILE_EXT_TIME) readExtendedTimes(header, h);

  // A file comment inside the header is not covered by its CRC.
  crcBad = (header.crc((h.flags & FILE_COMMENT_INSIDE) != 0) & 0xFFFF) != h.crc;
  return header.readPos <= header.dataSize;
}

u32 ArchiveReader::readBlockHeader() {
  if (!isOpen()) return 0;
  const i64 previousNext = nextBlockStart;
  blockStart = tell();
  HeaderBuffer header(*this);
  const bool decrypt = encryptedHeaders && blockStart >= static_cast<i64>(sfxOffset) + kBlockPrefixSize + kMainHeaderSize;
  if (decrypt) {
    if (read(headerSalt, kSaltSize) < static_cast<int>(kSaltSize)) return 0;
    if (options->password[0] == 0) {
      if (!askPassword(kPasswordForHeaders, name, options->password, sizeof options->password) ||
          options->password[0] == 0) {
        options->password[0] = 0;
        close();
        exitWith(EXIT_USER_BREAK);
      }
    }
    deriveKeyAndIv(headerCrypt, options->password, headerSalt,
                   mainHeader.encryptVersion >= kPreserveInputVersion);
    header.decryptor = &headerCrypt;
  }

  header.read(kBlockPrefixSize);
  if (header.dataSize == 0) {
    const i64 fileLength = length();
    if (blockStart > fileLength || previousNext > fileLength) unexpectedEnd();
    return 0;
  }
  // A prefix cut short by the end of the file: the archive ends there.
  if (header.dataSize < kBlockPrefixSize) return unexpectedEnd();

  prefix.crc = header.getU16();
  prefix.type = header.getByte();
  prefix.flags = header.getU16();
  prefix.size = header.getU16();

  // Decrypted with a wrong key, every field is noise: the CRC decides first.
  auto wrongPassword = [&]() -> u32 {
    reportError(this, loadText(MSG_ENCRYPTED_CRC_FAILED), name);
    close();
    brokenHeader = true;
    setCode(EXIT_CRC);
    return 0;
  };

  if (prefix.size < kBlockPrefixSize) {
    if (decrypt && (header.crc(false) & 0xFFFF) != prefix.crc) return wrongPassword();
    return corruptHeader();
  }

  const bool shortRead = prefix.type == OLD_COMMENT_BLOCK || (prefix.type == MAIN_BLOCK && (prefix.flags & MAIN_COMMENT));
  header.read(shortRead ? 6 : prefix.size - kBlockPrefixSize);
  if (header.cutShort) {
    if (decrypt) return wrongPassword();
    return unexpectedEnd();
  }

  nextBlockStart = blockStart + prefix.size;
  bool fieldsFit = true;
  bool crcBad = false;
  FileHeader* entry = nullptr;
  switch (prefix.type) {
    case MAIN_BLOCK:
      mainHeader.crc = prefix.crc;
      mainHeader.type = prefix.type;
      mainHeader.flags = prefix.flags;
      mainHeader.size = prefix.size;
      header.getU16();
      header.getU32();
      // With an embedded comment only 13 bytes are read, so a version byte
      // announced by the flags is not among them and reads as 0.
      mainHeader.encryptVersion = (prefix.flags & MAIN_ENCRYPT_VERSION) ? header.getByte() : 0;
      break;
    case END_BLOCK:
      endHeader.crc = prefix.crc;
      endHeader.type = prefix.type;
      endHeader.flags = prefix.flags;
      endHeader.size = prefix.size;
      if (prefix.flags & END_DATA_CRC) endHeader.dataCrc = header.getU32();
      if (prefix.flags & END_VOLUME_NUMBER) endHeader.volumeNumber = header.getU16();
      break;
    case FILE_BLOCK:
    case SUB_BLOCK:
      entry = prefix.type == FILE_BLOCK ? static_cast<FileHeader*>(&fileHeader) : &subHeader;
      fieldsFit = decodeFileHeader(header, *entry, crcBad);
      if (fieldsFit) {
        if (entry->packedSize64 > static_cast<u64>(kMaxOffset - nextBlockStart))
          fieldsFit = false;
        else
          nextBlockStart += static_cast<i64>(entry->packedSize64);
      }
      break;
    default:
      if (prefix.flags & BLOCK_LONG) nextBlockStart += header.getU32();
      break;
  }

  lastHeaderCrc = static_cast<u16>(header.crc(false));
  currentType = prefix.type;

  if (decrypt) {
    nextBlockStart += kSaltSize + (header.bytes.used() - header.dataSize);
    if (prefix.crc != lastHeaderCrc &&
        !(prefix.type == END_BLOCK && (prefix.flags & END_ZERO_TAIL) && zeroTailBeforePosition()))
      return wrongPassword();
  }

  if (!fieldsFit || nextBlockStart <= blockStart) return corruptHeader();

  if (crcBad) {
    if (prefix.type == SUB_BLOCK) {
      const size_t used = strlen(entry->fileName);
      const size_t room = kMaxPath - 1 - used;
      strncat(entry->fileName, kDamagedSuffix, room);
    }
    brokenHeader = true;
    setCode(EXIT_WARNING);
    reportError(this, loadText(MSG_FILE_HEADER_CORRUPT), oemToAnsiShared(entry->fileName));
  }
  return static_cast<u32>(header.dataSize);
}

void ArchiveReader::seekToNextBlock() {
  // A damaged size can put the next block far beyond the end of the file,
  // further than the system lets a file position go (a failed seek would end
  // the process). The end of the file reads the same, nothing, and the next
  // header read still reports the unexpected end.
  const i64 end = length();
  seek(nextBlockStart < end ? nextBlockStart : end, SEEK_FROM_BEGIN);
}

u32 ArchiveReader::findBlockOfType(u8 type) {
  for (u32 count = 1;; ++count) {
    const u32 size = readBlockHeader();
    if (size == 0) return 0;
    if (currentType == END_BLOCK && type != END_BLOCK) return 0;
    if (count % kHeadersPerPump == 0) DataPipe::uiPump();
    if (currentType == type) return size;
    seekToNextBlock();
  }
}

u32 ArchiveReader::findNamedSubBlock(const char* subName) {
  for (;;) {
    const u32 size = readBlockHeader();
    if (size == 0 || currentType == END_BLOCK) return 0;
    if (currentType == SUB_BLOCK && strEqual(subHeader.fileName, subName) == 0) return size;
    seekToNextBlock();
  }
}

bool ArchiveReader::switchToNextVolume(DataPipe* pipe, char /*command*/) {
  FileHeader& entry = currentEntry();
  const bool split = (currentType == FILE_BLOCK || currentType == SUB_BLOCK) && (entry.flags & FILE_SPLIT_AFTER);
  const u32 previousType = currentType;

  if (pipe && split && entry.unpVersion >= kFirstVersionWithPackedCrc && entry.fileCrc != kNoPackedCrc &&
      ~entry.fileCrc != pipe->packedCrc)
    reportError(this, loadText(MSG_PACKED_CRC_FAILED), entry.fileName);

  const i64 savedPosition = tell();
  char savedName[kMaxPath];
  WChar savedWideName[kMaxPath];
  strCopy(savedName, name);
  wideCopy(savedWideName, wideName);
  close();

  char nextName[kMaxPath];
  strCopy(nextName, savedName);
  deriveNextVolumeName(nextName, (mainHeader.flags & MAIN_NEW_NUMBERING) == 0);
  bool opened = open(nextName);
  bool triedOldNumbering = false;
  while (!opened) {
    if (!triedOldNumbering) {
      // Sets renamed by hand often keep the old naming although the main
      // header asks for the new one.
      triedOldNumbering = true;
      char oldStyle[kMaxPath];
      strCopy(oldStyle, savedName);
      deriveNextVolumeName(oldStyle, true);
      if (open(oldStyle)) {
        strCopy(nextName, oldStyle);
        opened = true;
        break;
      }
    }
    if (askNextVolume(nextName) == 0) break;
    opened = open(nextName);
  }

  if (!opened) {
    reportText(this, MSG_VOLUME_ABSENT);
    if (open(savedName, savedWideName)) seek(savedPosition, SEEK_FROM_BEGIN);
    return false;
  }

  if (!openArchive(true)) {
    reportText(this, MSG_UNKNOWN_FORMAT);
    exitWith(EXIT_FATAL);
  }
  logInfo(loadText(MSG_EXTRACTING_FROM), nameOf(name));

  bool continuationFound = true;
  if (split)
    continuationFound = findBlockOfType(static_cast<u8>(previousType)) != 0;
  else
    readBlockHeader();

  if (continuationFound && currentType == FILE_BLOCK) {
    fileHeader.applyHostAttributes();
    seek(nextBlockStart - static_cast<i64>(fileHeader.packedSize64), SEEK_FROM_BEGIN);
  }

  if (pipe) {
    if (previousType == END_BLOCK) {
      pipe->continued = false;
    } else if (!continuationFound) {
      // The next volume holds no continuation of the split entry: there is
      // nothing more to read for it, rather than the data of a stale header.
      pipe->continued = false;
      pipe->packedRemaining = 0;
    } else {
      FileHeader& now = currentEntry();
      pipe->continued = (now.flags & FILE_SPLIT_AFTER) != 0;
      pipe->packedRemaining = static_cast<i64>(now.packedSize64);
    }
    pipe->progressTotal = static_cast<u64>(length());
    pipe->packedRead = 0;
    pipe->packedCrc = 0xFFFFFFFF;
  }
  return true;
}
