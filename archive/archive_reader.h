// The open archive: finding it inside a file, reading its block headers and
// moving from volume to volume of a multi-volume set.
//
// The archive may start at the beginning of the file or be glued behind an
// executable stub; its marker is then searched for in the first half
// megabyte. The reader is a DiskFile, so a volume switch reopens the same
// object with the next volume's name.
#pragma once

#include "archive/block_headers.h"
#include "crypt/aes.h"
#include "extract/data_pipe.h"
#include "extract/extract_options.h"
#include "platform/disk_file.h"
#include "platform/types.h"

// The common seven bytes of the header read last.
struct BlockPrefix {
  u16 crc = 0;
  u8 type = 0;
  u16 flags = 0;
  u16 size = 0;
};

// The marker search reads this much after the first seven bytes (the rest of
// its buffer is spare room for the comparison past the bytes read).
constexpr u32 kMarkerSearchBuffer = 0x80000;
constexpr u32 kMarkerSearchWindow = kMarkerSearchBuffer - 16;
// findBlockOfType keeps the window alive every this many headers.
constexpr u32 kHeadersPerPump = 128;

class ArchiveReader : public DiskFile {
public:
  // Without options the reader uses a default record of its own.
  explicit ArchiveReader(ExtractOptions* options = nullptr);
  ~ArchiveReader() override;

  // Opens the named file (reporting "Cannot open %s") and the archive in it.
  // A file that holds no readable archive is reported and closed.
  bool openNamedArchive(const char* fileName, const WChar* wideFileName);
  // Finds the archive in the file just opened, checks its main header and
  // looks for a comment. enableBroken lets a main header with a bad CRC pass.
  bool openArchive(bool enableBroken);
  // Reads the header at the current position into the record of its type:
  // its size in bytes, or 0 when no further header can be used.
  u32 readBlockHeader();
  void seekToNextBlock();
  // Reads headers, skipping their data, up to one of the given type (an end
  // block stops the search for any other type): its size, or 0.
  u32 findBlockOfType(u8 type);
  // Reads headers up to the sub-block of that exact name: its size, or 0.
  u32 findNamedSubBlock(const char* subName);
  // Continues in the next volume; pipe (may be null) is the extraction's
  // data pipe, which is set up for the continuation of a split entry.
  // False when the next volume could not be opened: the reader is then back
  // on the previous volume where it was.
  bool switchToNextVolume(DataPipe* pipe, char command);

  bool isOpen() const { return handle != kInvalidFileHandle; }
  // The record of the current split entry: the sub-block or file header.
  FileHeader& currentEntry() { return currentType == SUB_BLOCK ? subHeader : fileHeader; }

  CryptContext headerCrypt;
  u8 headerSalt[kSaltSize] = {};
  ExtractOptions* options;
  ExtractOptions ownOptions;
  u8 marker[kMarkerSize] = {};
  u32 currentType = 0;
  BlockPrefix prefix;
  MainHeader mainHeader;
  FileHeader fileHeader;
  EndHeader endHeader;
  SubHeader subHeader;
  i64 blockStart = 0;
  i64 nextBlockStart = 0;
  bool solid = false;
  bool hasComment = false;
  bool encryptedHeaders = false;
  bool brokenHeader = false;
  u32 sfxOffset = 0;
  u16 lastHeaderCrc = 0;
  // Unpacks the data of sub-blocks (comment, security data, streams).
  DataPipe subDataPipe;

private:
  // Field decoding of a file or sub-block header; false when its fields do
  // not fit inside the header.
  bool decodeFileHeader(HeaderBuffer& header, FileHeader& h, bool& crcBad);
  // The bytes just before the current position are seven zero bytes.
  bool zeroTailBeforePosition();
  // Messages of readBlockHeader that end it with 0.
  u32 corruptHeader();
  u32 unexpectedEnd();
};
