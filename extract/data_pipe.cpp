// The data pipe.
#include "extract/data_pipe.h"

#include <string.h>  // memcpy

#include "archive/archive_reader.h"  // the source archive and its volume switch
#include "crypt/crc32.h"           // packed and unpacked CRC registers
#include "crypt/keys.h"            // deriveKeyAndIv
#include "platform/clock.h"        // tickCount for the pump
#include "platform/disk_file.h"    // the output file
#include "platform/exit_status.h"  // exitWith on a user break
#include "platform/memory.h"       // the stored-copy buffer
#include "ui/interaction.h"        // showProgress, pumpOneMessage, userBreakState

namespace {
// Bytes per read of the stored copy: a multiple of 16 for encrypted data.
constexpr u32 STORED_CHUNK = 0x10000;
// The pump leaves the message queue alone for this long after its first call.
constexpr u32 PUMP_QUIET_MS = 100;
}  // namespace

DataPipe::DataPipe() { reset(); }

void DataPipe::reset() {
  toMemory = false;
  memRemaining = 0;
  memPtr = nullptr;
  packedRemaining = 0;
  progressEnabled = true;
  skipWrite = false;
  skipCrc = false;
  source = nullptr;
  dest = nullptr;
  crcHeader = nullptr;
  command = 0;
  continued = false;
  volumeMissing = false;
  progressTotal = 0;
  packedRead = 0;
  unpackedWritten = 0;
  unpackedCrc = 0xFFFFFFFF;
  packedCrc = 0xFFFFFFFF;
  decryptVersion = 0;
  memInput = nullptr;
}

void DataPipe::setFiles(ArchiveReader* newSource, DiskFile* newDest) {
  if (newSource) source = newSource;
  if (newDest) dest = newDest;
}

void DataPipe::setCrypt(u32 version, const char* password, const u8* salt, bool preserveInput) {
  bool havePassword = password && password[0] != 0;
  decryptVersion = havePassword ? version : 0;
  if (version < 29) return;
  deriveKeyAndIv(decryptContext, password ? password : "", salt, preserveInput);
}

void DataPipe::setMemoryOutput(u8* buffer, u32 size) {
  toMemory = true;
  memPtr = buffer;
  memRemaining = size;
}

void DataPipe::setMemoryInput(const u8* data, u64 size) {
  memInput = data;
  packedRemaining = i64(size);
}

// The archive side: reads the entry's bytes within packedRemaining, keeps
// the packed CRC of a part that goes on in the next volume, and moves into
// that volume when this part is used up, so the caller sees one stream.
int DataPipe::readFromSource(u8* buffer, u32 count) {
  u32 total = 0;
  while (count > 0) {
    u32 chunk = count;
    if (packedRemaining < i64(chunk)) chunk = packedRemaining > 0 ? u32(packedRemaining) : 0;
    if (!source->isOpen()) return -1;
    if (chunk > 0) {
      int got = source->read(buffer + total, chunk);
      if (got < 0) return -1;
      const FileHeader* header = crcHeader ? crcHeader : &source->fileHeader;
      if (got > 0 && (header->flags & FILE_SPLIT_AFTER) != 0)
        packedCrc = crc32Update(packedCrc, buffer + total, u32(got));
      packedRead += u32(got);
      total += u32(got);
      count -= u32(got);
      packedRemaining -= got;
      // A part cut short by the end of its volume file: nothing more to
      // read here, and the next volume must not be taken for its rest.
      if (u32(got) < chunk) break;
    }
    if (packedRemaining > 0 || !continued) break;
    if (!source->switchToNextVolume(this, command)) {
      volumeMissing = true;
      return -1;
    }
  }
  progress(progressTotal, u64(source->blockStart) + packedRead);
  return int(total);
}

int DataPipe::readPacked(u8* buffer, u32 count) {
  int total = 0;
  if (source) {
    total = readFromSource(buffer, count);
    if (total < 0) return -1;
  } else if (memInput) {
    u32 chunk = count;
    if (packedRemaining < i64(chunk)) chunk = packedRemaining > 0 ? u32(packedRemaining) : 0;
    if (chunk > 0) memcpy(buffer, memInput, chunk);
    memInput += chunk;
    packedRead += chunk;
    packedRemaining -= chunk;
    total = int(chunk);
  } else {
    return -1;
  }
  if (decryptVersion != 0 && total > 0)
    aesDecryptInPlace(decryptContext.decryptor, buffer, (total + 15) & ~15);
  uiPump();
  return total;
}

void DataPipe::writeUnpacked(const u8* data, u32 count) {
  if (toMemory) {
    if (count <= memRemaining) {
      if (count > 0) memcpy(memPtr, data, count);
      memPtr += count;
      memRemaining -= count;
    }
  } else if (!skipWrite && dest) {
    dest->write(data, count);
  }
  unpackedWritten += count;
  if (!skipCrc) unpackedCrc = crc32Update(unpackedCrc, data, count);
  uiPump();
}

void DataPipe::copyStored(i64 size) {
  u8* buffer = static_cast<u8*>(memAlloc(STORED_CHUNK));
  if (!buffer) reportMemoryError();
  i64 remaining = size;
  for (;;) {
    int n = readPacked(buffer, STORED_CHUNK);
    if (n <= 0) break;
    if (remaining >= 0 && remaining < n) n = int(remaining);
    writeUnpacked(buffer, u32(n));
    if (remaining >= 0) remaining -= n;
  }
  memFree(buffer);
}

void DataPipe::progress(u64 total, u64 position) {
  if (progressEnabled && source) showProgress(total, position);
}

void DataPipe::uiPump() {
  static bool started = false;
  static u32 startTick = 0;
  u32 now = tickCount();
  if (!started) {
    started = true;
    startTick = now;
  }
  if (now - startTick <= PUMP_QUIET_MS) return;
  if (userBreakState != 0) exitWith(EXIT_USER_BREAK);
  pumpOneMessage();
}
