// The container side of the archive writer: blocks, headers, names, times,
// sub-blocks, encryption and volumes.
//
// Entries are collected first and laid out into one or more volumes by
// finish(). Stored data is taken as it is; packed data (LZ or PPM streams)
// is supplied by the caller, already packed, with its method and version,
// so the encoders plug in without the container knowing them. Part of the
// writer library only: it allocates freely and is never linked into the
// module.
#pragma once

#include <string>
#include <vector>

#include "archive/block_headers.h"
#include "platform/types.h"

// The seven bytes in front of the first block of every volume. Kept out of
// the module's headers: the module must not hold them in one piece.
constexpr u8 ARCHIVE_MARKER[kMarkerSize] = {'K', 'e', 'l', '!', 0x1A, 0x07, 0x00};

// How a wide name is stored next to the narrow one.
enum WideNameForm {
  WIDE_NAME_UTF8,     // the name field is UTF-8 only (no zero byte)
  WIDE_NAME_COMPACT,  // narrow bytes, a zero byte, the compact wide encoding
};

// One extended time: present, a DOS time (ignored for the modification time,
// which is the header's fileTime), one extra second, and a fraction in
// 100-ns units of which the fractionBytes most significant of its three
// bytes are stored.
struct ExtendedTime {
  bool present = false;
  u32 dosTime = 0;
  bool extraSecond = false;
  u32 fraction = 0;
  int fractionBytes = 0;
};

// A file, directory or sub-block entry.
struct EntrySpec {
  u8 blockType = FILE_BLOCK;  // FILE_BLOCK or SUB_BLOCK
  std::string name;           // narrow name, OEM code page, as stored
  // With FILE_UNICODE_NAME: the wide name in the chosen form. For the UTF-8
  // form the narrow name is not stored at all.
  std::u16string wideName;
  WideNameForm wideForm = WIDE_NAME_COMPACT;
  bool directory = false;
  u32 attributes = 0x20;
  u8 hostOs = 2;
  u32 fileTime = 0;  // DOS date and time
  // Modification, creation, access and archive time.
  ExtendedTime times[4];
  bool forceLarge = false;  // write FILE_LARGE even when the sizes fit 32 bits
  u16 extraFlags = 0;       // FILE_SOLID, FILE_VERSION, ... as the caller wants
  // The content. Stored (method 0x30) when packed is false.
  std::vector<u8> data;
  // The unpack version written for every entry (for stored data it only
  // chooses the key derivation mode of encrypted content).
  u8 unpVersion = 29;
  // Already packed content: method, the packed bytes, and the unpacked size
  // and CRC32 they stand for.
  bool prepacked = false;
  u8 method = 0x30;
  std::vector<u8> packedData;
  u64 unpackedSize = 0;
  u32 unpackedCrc = 0;
  // Encrypted content (AES-128 under the key derived from password and
  // salt; the derivation keeps its input from unpVersion 36 on).
  std::string password;
  bool useSalt = true;
  u8 salt[kSaltSize] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Sub-blocks: the data kept inside the header (e.g. a stream name).
  std::vector<u8> headerData;
};

struct ArchiveSettings {
  std::vector<u8> stub;  // bytes before the marker in the first volume
  bool solid = false;
  bool newNumbering = true;
  u16 extraMainFlags = 0;
  // Encrypted headers when not empty.
  std::string headerPassword;
  // Written with MAIN_ENCRYPT_VERSION when not 0; 36 and up make the header
  // key derivation keep its input.
  u8 encryptVersion = 0;
  // Salt in front of encrypted headers; with varySalt every header gets its
  // own (the last byte counts up).
  u8 headerSalt[kSaltSize] = {9, 8, 7, 6, 5, 4, 3, 2};
  bool varySalt = false;
  // Largest volume size in bytes; 0 for a single volume. Headers are never
  // split, data is split where the limit falls.
  u64 volumeSize = 0;
  bool endBlock = true;
  u16 endFlags = 0;  // END_DATA_CRC / END_VOLUME_NUMBER add their fields
};

class ArchiveWriter {
public:
  explicit ArchiveWriter(const ArchiveSettings& settings = ArchiveSettings());

  void addEntry(const EntrySpec& entry);
  // A stored file or directory with the name as stored.
  void addFile(const std::string& name, const std::vector<u8>& data, u32 fileTime = 0);
  void addDirectory(const std::string& name, u32 fileTime = 0);
  // The archive comment as a "CMT" sub-block in front of every entry added
  // so far: narrow text, or UTF-16 text (attribute bit 0).
  void setComment(const std::string& text);
  void setCommentUtf16(const std::u16string& text);
  // An "STM" sub-block (stream name inside the header, the stream's data as
  // its content) and an "ACL" sub-block (a security descriptor).
  void addStream(const std::u16string& streamName, const std::vector<u8>& data);
  void addSecurity(const std::vector<u8>& descriptor);
  // Any block: type, flags, the header bytes after the prefix and the data
  // behind the header. The header CRC is computed unless crcOverride >= 0.
  void addRawBlock(u8 type, u16 flags, const std::vector<u8>& body, const std::vector<u8>& data = {},
                   int crcOverride = -1);

  // Lays the entries out into volumes and returns their bytes.
  std::vector<std::vector<u8>> finish();
  // finish() and writes the volumes: the first under firstName, the others
  // under the names the reader derives for them. Returns the names, empty
  // when a file could not be written.
  std::vector<std::string> writeVolumes(const std::string& firstName);

  // The header of one entry part, CRC included (for tests and the tools).
  static std::vector<u8> fileHeaderBytes(const EntrySpec& entry, u16 partFlags, u64 packSize, u32 fileCrc);

private:
  struct Block {
    bool raw = false;
    EntrySpec entry;
    // Raw blocks: the complete header and data.
    std::vector<u8> header;
    std::vector<u8> data;
  };

  std::vector<u8> mainHeaderBytes() const;
  std::vector<u8> endHeaderBytes(bool moreVolumes, u16 volumeNumber) const;
  // The header as it is stored: plain, or salt + encrypted cipher blocks.
  std::vector<u8> storedHeader(const std::vector<u8>& header);
  size_t storedHeaderSize(size_t headerSize) const;
  // The content bytes that follow the header (encrypted when asked).
  static std::vector<u8> packedContent(const EntrySpec& entry);

  ArchiveSettings settings;
  std::vector<Block> blocks;
  u32 headerCounter = 0;
};

// The CRC32 of data (the standard value, not a register).
u32 crc32Of(const std::vector<u8>& data);
// Packs a DOS date and time.
u32 makeDosTime(u32 year, u32 month, u32 day, u32 hour, u32 minute, u32 second);
