// The data pipe: the only path from the archive's packed bytes to a
// decoder, and from decoded bytes to their destination.
//
// On the input side it reads the packed data of the current entry, never
// beyond its packed size, follows a split entry into the next volume, keeps
// a CRC of the packed bytes of split entries and decrypts encrypted entries.
// On the output side it writes to a file or into a memory buffer, keeps the
// CRC of the unpacked data and counts it. Both sides keep the window
// responsive through uiPump.
#pragma once

#include "crypt/aes.h"  // CryptContext
#include "platform/types.h"

class ArchiveReader;
class DiskFile;
struct FileHeader;

class DataPipe {
public:
  // Makes sure the AES tables exist (through CryptContext) and resets.
  DataPipe();
  virtual ~DataPipe() = default;
  DataPipe(const DataPipe&) = delete;
  DataPipe& operator=(const DataPipe&) = delete;

  // Every field to its reset value.
  void reset();
  // A non-null argument replaces the current source or destination.
  void setFiles(ArchiveReader* newSource, DiskFile* newDest);
  // Decryption for the next entry: active when the password is not empty;
  // the key is derived for versions 29 and up (older ones get no key).
  void setCrypt(u32 version, const char* password, const u8* salt, bool preserveInput);
  // Unpacked bytes go to buffer (size bytes) instead of a file.
  void setMemoryOutput(u8* buffer, u32 size);
  // Packed bytes come from memory instead of an archive: the next reads
  // deliver these size bytes (decrypted when setCrypt asked for it), then 0.
  // Used by the archive writer's own checks, the tests and the benchmarks;
  // a source archive, when set, takes precedence.
  void setMemoryInput(const u8* data, u64 size);

  // At most count bytes of the entry's packed data into buffer (which has
  // room for count rounded up to 16): the number read, 0 at the end of the
  // entry, -1 when the source is gone.
  int readPacked(u8* buffer, u32 count);
  void writeUnpacked(const u8* data, u32 count);
  // Copies a stored entry: all packed bytes are read, at most size written
  // (a negative size writes everything).
  void copyStored(i64 size);
  void progress(u64 total, u64 position);
  // Process-wide: from 100 ms after its first call on, ends the process
  // after a user break and otherwise dispatches one pending window message.
  static void uiPump();

  bool toMemory;
  u32 memRemaining;
  u8* memPtr;
  i64 packedRemaining;
  bool progressEnabled;
  bool skipWrite;
  bool skipCrc;
  ArchiveReader* source;
  DiskFile* dest;
  // Header whose FILE_SPLIT_AFTER decides whether the packed CRC is kept;
  // null means the source's file header.
  const FileHeader* crcHeader;
  CryptContext decryptContext;
  char command;
  bool continued;
  bool volumeMissing;
  u64 progressTotal;
  u64 packedRead;
  u64 unpackedWritten;
  u32 unpackedCrc;
  u32 packedCrc;
  u32 decryptVersion;

private:
  // Reads up to count bytes of the archive source; see readPacked.
  int readFromSource(u8* buffer, u32 count);

  // Memory input (setMemoryInput).
  const u8* memInput = nullptr;
};
