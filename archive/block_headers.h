// The blocks of an archive and the records their headers are decoded into.
//
// An archive is a run of blocks. Every block begins with the same seven
// bytes (CRC, type, flags, size); the fields after them depend on the type,
// and file and sub-blocks are followed by their packed data. All integers
// are little-endian.
#pragma once

#include "platform/memory.h"
#include "platform/time_stamp.h"
#include "platform/types.h"

class ArchiveReader;
class CryptContext;

// Length of the marker in front of the first block, "Kel!" 0x1A 0x07 0x00.
// The module's code never holds those bytes in one piece (the reader compares
// them piecewise; the whole marker, ARCHIVE_MARKER, lives with the archive
// writer), so the marker search through the module's own file cannot stop
// inside the module.
constexpr u32 kMarkerSize = 7;

// Block types.
enum BlockType : u8 {
  MAIN_BLOCK = 0x73,
  FILE_BLOCK = 0x74,
  OLD_COMMENT_BLOCK = 0x75,
  SUB_BLOCK = 0x7A,
  END_BLOCK = 0x7B,
};

// Flag of every block type without a record of its own: a u32 data size
// follows the prefix and the data follows the header.
constexpr u16 BLOCK_LONG = 0x8000;

// Main header flags.
constexpr u16 MAIN_COMMENT = 0x0002;
constexpr u16 MAIN_SOLID = 0x0008;
constexpr u16 MAIN_NEW_NUMBERING = 0x0010;
constexpr u16 MAIN_ENCRYPTED_HEADERS = 0x0080;
constexpr u16 MAIN_ENCRYPT_VERSION = 0x0200;

// File and sub-block flags.
constexpr u16 FILE_SPLIT_BEFORE = 0x0001;
constexpr u16 FILE_SPLIT_AFTER = 0x0002;
constexpr u16 FILE_ENCRYPTED = 0x0004;
constexpr u16 FILE_COMMENT_INSIDE = 0x0008;
constexpr u16 FILE_SOLID = 0x0010;
constexpr u16 FILE_DIRECTORY = 0x00E0;
constexpr u16 FILE_LARGE = 0x0100;
constexpr u16 FILE_UNICODE_NAME = 0x0200;
constexpr u16 FILE_SALT = 0x0400;
constexpr u16 FILE_VERSION = 0x0800;
constexpr u16 FILE_EXT_TIME = 0x1000;

// End block flags.
constexpr u16 END_NEXT_VOLUME = 0x0001;
constexpr u16 END_DATA_CRC = 0x0002;
constexpr u16 END_ZERO_TAIL = 0x0004;
constexpr u16 END_VOLUME_NUMBER = 0x0008;

// Sizes of the fixed parts.
constexpr u32 kBlockPrefixSize = 7;
constexpr u32 kMainHeaderSize = 13;
// File header fields before the name, without and with the FILE_LARGE words.
constexpr u32 kFileHeaderFixedSize = 32;
constexpr u32 kFileHeaderLargeSize = 40;
constexpr u32 kSaltSize = 8;
// Encrypted headers are stored in whole cipher blocks.
constexpr u32 kCipherBlock = 16;
// Only the first kNameFieldLimit bytes of a name field are taken as a name.
constexpr u32 kNameFieldLimit = 4095;
// Highest encryption version (and unpack version) the module understands.
constexpr u32 kMaxArchiveVersion = 36;

// Host systems whose attribute values the module keeps as stored.
constexpr u8 kLastDosLikeHost = 2;

struct MainHeader {
  u16 crc = 0;
  u8 type = MAIN_BLOCK;
  u16 flags = 0;
  u16 size = kMainHeaderSize;
  u8 encryptVersion = 0;
};

struct EndHeader {
  u16 crc = 0;
  u8 type = END_BLOCK;
  u16 flags = 0;
  u16 size = 0;
  u32 dataCrc = 0;
  u16 volumeNumber = 0;
};

// A file block, and (as SubHeader) a sub-block, which shares the layout.
struct FileHeader {
  u16 crc = 0;
  u8 type = 0;
  u16 flags = 0;
  u16 size = 0;
  u32 packSize = 0;
  u32 unpSize = 0;
  u8 hostOs = 0;
  // CRC32 of the unpacked data; in a part that goes on in the next volume,
  // the CRC32 of this part's packed bytes.
  u32 fileCrc = 0;
  u32 fileTime = 0;  // DOS date and time
  u8 unpVersion = 0;
  u8 method = 0;
  u16 nameSize = 0;
  u32 attributes = 0;
  u32 packSizeHigh = 0;
  u32 unpSizeHigh = 0;
  u64 packedSize64 = 0;
  u64 unpackedSize64 = 0;
  char fileName[kMaxPath] = {};       // OEM code page
  WChar wideFileName[kMaxPath] = {};  // empty when the name has no wide form
  GrowBuffer<u8> subBlockData;        // sub-blocks only: the data inside the header
  u8 salt[kSaltSize] = {};
  TimeStamp mtime, ctime, atime, arcTime;

  FileHeader() = default;
  FileHeader(const FileHeader&) = delete;
  FileHeader& operator=(const FileHeader&) = delete;

  bool isDirectory() const { return (flags & FILE_DIRECTORY) == FILE_DIRECTORY; }
  bool isVolumeLabel() const { return hostOs <= kLastDosLikeHost && (attributes & 0x08) != 0; }
  // Attributes from systems other than the DOS family mean nothing here:
  // they become a plain directory or a plain file.
  void applyHostAttributes();
};

struct SubHeader : FileHeader {};

// The raw bytes of one header while it is decoded. With a decryptor the
// bytes are read in whole cipher blocks and decrypted as they arrive; the
// CBC chain runs on from one read to the next within the header. The field
// getters never look past the bytes counted in dataSize: a field that is
// not there reads as zero.
class HeaderBuffer {
public:
  explicit HeaderBuffer(ArchiveReader& archive) : archive(&archive) {}

  // Appends n header bytes from the archive file.
  void read(size_t n);
  u8 getByte();
  u16 getU16();
  u32 getU32();
  // Copies n bytes; those beyond the header bytes are zero.
  void getBytes(void* dest, size_t n);
  void skip(size_t n) { readPos += n; }
  // The finished CRC32 of the header bytes from offset 2 to the cursor (or
  // to the end of the bytes read); 0 when fewer than 3 bytes were read.
  u32 crc(bool uptoCursor) const;
  // Bytes left between the cursor and the end of the header bytes.
  size_t remaining() const { return readPos < dataSize ? dataSize - readPos : 0; }
  const u8* at(size_t pos) const { return bytes.data() + pos; }

  GrowBuffer<u8> bytes;
  ArchiveReader* archive;
  size_t dataSize = 0;
  size_t readPos = 0;
  CryptContext* decryptor = nullptr;
  // The file ended before all requested bytes were read.
  bool cutShort = false;
};
