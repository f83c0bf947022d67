/*
 * Wraps one host file handle with its narrow and wide names, and keeps a process-wide table of
 * live objects so that closeAllFiles can close or delete each of them on the way out. open and
 * create get the handle from the host layer, store the names and register the object; close, the
 * destructor and closeAllFiles take it out again. create marks the file for removal on
 * destruction; open clears that mark. Failures are reported through the shared report functions
 * unless reportErrors is cleared, and PositionGuard puts the position back unless the file was
 * closed in between.
 */
#include "platform/disk_file.h"

#include <string.h>

#include "platform/charset.h"
#include "platform/exit_status.h"
#include "platform/file_system.h"
#include "platform/host_files.h"
#include "platform/paths.h"
#include "platform/time_stamp.h"

// Fixed table of registered objects; a null slot is free.
DiskFile* DiskFile::openFiles[kOpenFileSlots];
// Above zero only while closeAllFiles runs; close reads it to decide who clears a failed slot.
int DiskFile::closeAllNesting = 0;

// The wide name goes to the host only when it is non-empty and windowsNtVersion() is non-zero.
bool useWideName(const WChar* wideName) {
  return wideName && wideName[0] != 0 && windowsNtVersion() != 0;
}

namespace {

const WChar* wideForCall(const WChar* wideName) { return useWideName(wideName) ? wideName : nullptr; }


// The narrow name for a message: the given one, else the wide one converted.
const char* messageName(const char* fileName, const WChar* wideFileName, char* buffer) {
  // buffer must hold kMaxPath bytes; with neither name it comes back empty.
  if (fileName && *fileName) return fileName;
  buffer[0] = 0;
  if (wideFileName) toNarrow(wideFileName, buffer, kMaxPath);
  return buffer;
}

}  // namespace

DiskFile::~DiskFile() {
  if (handle != kInvalidFileHandle) {
    if (deleteOnDestroy)
      remove();
    else
      close();
  }
  // remove refuses when allowDelete is clear: the file is kept, but the
  // handle must not outlive the object.
  if (handle != kInvalidFileHandle) close();
  // A failed close can leave the slot taken; the table must never point at
  // a destroyed object.
  leaveTable();
}

// When only a wide name is given the narrow one is its conversion, so messages and
// deleteFileByName still get a narrow name.
void DiskFile::storeNames(const char* fileName, const WChar* wideFileName) {
  bool hasWide = wideFileName && *wideFileName;
  if (hasWide)
    copyPathW(wideName, wideFileName);
  else
    wideName[0] = 0;
  if (fileName && *fileName)
    copyPath(name, fileName);
  else if (hasWide)
    toNarrow(wideName, name, kMaxPath);
  else
    name[0] = 0;
}

// Registering twice keeps one slot; with the table full the object stays unregistered and
// closeAllFiles never reaches it.
void DiskFile::enterInTable() {
  int freeSlot = -1;
  for (int i = 0; i < kOpenFileSlots; i++) {
    if (openFiles[i] == this) return;
    if (!openFiles[i] && freeSlot < 0) freeSlot = i;
  }
  if (freeSlot >= 0) openFiles[freeSlot] = this;
}

void DiskFile::leaveTable() {
  for (int i = 0; i < kOpenFileSlots; i++)
    if (openFiles[i] == this) openFiles[i] = nullptr;
}

bool DiskFile::open(const char* fileName, const WChar* wideFileName, bool update, bool share) {
  // A null narrow name goes to the host as an empty string.
  FileHandle h = host::openFile(fileName ? fileName : "", wideForCall(wideFileName), update,
                                share || shareWrite);
  if (h == kInvalidFileHandle) return false;
  handle = h;
  storeNames(fileName, wideFileName);
  deleteOnDestroy = false;
  enterInTable();
  return true;
}

bool DiskFile::openReported(const char* fileName, const WChar* wideFileName) {
  if (open(fileName, wideFileName)) return true;
  char buffer[kMaxPath];
  reportOpenError(messageName(fileName, wideFileName, buffer));
  return false;
}

bool DiskFile::create(const char* fileName, const WChar* wideFileName) {
  FileHandle h = host::createFile(fileName ? fileName : "", wideForCall(wideFileName));
  if (h == kInvalidFileHandle) return false;
  handle = h;
  storeNames(fileName, wideFileName);
  deleteOnDestroy = true;
  enterInTable();
  return true;
}

bool DiskFile::createReported(const char* fileName, const WChar* wideFileName) {
  if (create(fileName, wideFileName)) return true;
  setCode(EXIT_CREATE);
  char buffer[kMaxPath];
  reportCreateError(messageName(fileName, wideFileName, buffer));
  return false;
}

bool DiskFile::close() {
  // Closing a closed file succeeds without touching closeCount.
  if (handle == kInvalidFileHandle) return true;
  bool ok = host::closeFile(handle);
  // Inside closeAllFiles a failed close keeps its slot: that loop decides.
  if (ok || closeAllNesting == 0) leaveTable();
  // The handle is dropped even when the close failed, so a second close returns true at once.
  handle = kInvalidFileHandle;
  closeCount++;
  if (!ok && reportErrors) reportCloseError(name);
  return ok;
}

bool DiskFile::remove() {
  if (!allowDelete) return false;
  close();
  return deleteFileByName(name, wideName);
}

int DiskFile::read(void* buffer, size_t count) {
  // Counts above 0x7FFFFFFF are clipped, so the caller sees a short read; a large read that fails
  // on a device is tried once more with kDeviceReadChunk bytes.
  u32 n = count > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<u32>(count);
  int result = host::readFile(handle, buffer, n);
  if (result < 0 && n > kDeviceReadChunk && isDevice())
    result = host::readFile(handle, buffer, kDeviceReadChunk);
  if (result < 0 && reportErrors) reportReadError(name);
  return result;
}

u8 DiskFile::readByte() {
  u8 byte = 0;
  // A zero byte and a failed or empty read both give 0.
  return read(&byte, 1) == 1 ? byte : 0;
}

bool DiskFile::write(const void* buffer, size_t count) {
  const u8* data = static_cast<const u8*>(buffer);
  while (count > 0) {
    // The system call takes 32-bit counts; a Retry repeats only the piece
    // that failed.
    u32 piece = count > 0x40000000 ? 0x40000000 : static_cast<u32>(count);
    u32 written = 0;
    // With reporting off the first failure returns false; otherwise every failure passes through
    // askRetryWrite and the same piece is written again.
    while (!host::writeFile(handle, data, piece, &written)) {
      if (!reportErrors) return false;
      if (!askRetryWrite(name)) reportWriteError(name);
      // A partial write already moved the position: go back to where this
      // piece started before writing all of it again.
      if (written > 0 && written < piece) seek(-static_cast<i64>(written), SEEK_FROM_CURRENT);
      written = 0;
    }
    data += piece;
    count -= piece;
  }
  return true;
}

bool DiskFile::seek(i64 offset, SeekMethod method) {
  if (handle == kInvalidFileHandle) return true;
  // A negative relative offset becomes absolute: at position 100, -10 from current seeks to 90
  // from the beginning.
  if (offset < 0 && method != SEEK_FROM_BEGIN) {
    i64 base = method == SEEK_FROM_CURRENT ? tell() : length();
    if (base < 0) return false;  // only reached when errors are not reported
    offset += base;
    method = SEEK_FROM_BEGIN;
  }
  i64 position;
  if (host::seekFile(handle, offset, method, &position)) return true;
  if (reportErrors) reportSeekError(name);
  return false;
}

i64 DiskFile::tell() {
  i64 position;
  if (host::seekFile(handle, 0, SEEK_FROM_CURRENT, &position)) return position;
  if (reportErrors) reportSeekError(name);
  return -1;
}

i64 DiskFile::length() {
  // The guard restores the position that seeking to the end moved.
  PositionGuard guard(*this);
  if (!seek(0, SEEK_FROM_END)) return -1;
  return tell();
}

// Seeking past the end with reporting off; when it fails the file is left as it was, else it is
// cut at size and rewound.
void DiskFile::preallocate(i64 size) {
  bool saved = reportErrors;
  reportErrors = false;
  bool reached = seek(size, SEEK_FROM_BEGIN);
  reportErrors = saved;
  if (!reached) return;
  truncate();
  seek(0, SEEK_FROM_BEGIN);
}

bool DiskFile::truncate() { return host::truncateFile(handle); }

bool DiskFile::isDevice() { return handle != kInvalidFileHandle && host::isDeviceFile(handle); }

bool DiskFile::setTimes(const TimeStamp* modification, const TimeStamp* creation,
                        const TimeStamp* access) {
  u64 m, c, a;
  // A stamp that does not convert is passed as null; the host takes creation, access, modification
  // in that order.
  const u64* pm = modification && stampToFileTime(*modification, m) ? &m : nullptr;
  const u64* pc = creation && stampToFileTime(*creation, c) ? &c : nullptr;
  const u64* pa = access && stampToFileTime(*access, a) ? &a : nullptr;
  return host::setFileTimes(handle, pc, pa, pm);
}

bool DiskFile::setRawTimes(const u64* modification, const u64* creation, const u64* access) {
  return host::setFileTimes(handle, creation, access, modification);
}

bool DiskFile::setAttributes(u32 attributes) { return ::setAttributes(name, wideName, attributes); }

bool DiskFile::closeAllFiles() {
  closeAllNesting++;
  bool allClosed = true;
  for (int i = 0; i < kOpenFileSlots; i++) {
    DiskFile* file = openFiles[i];
    if (!file) continue;
    // Nothing may be reported on the way out, and nothing may end the
    // process a second time.
    file->reportErrors = false;
    // reportErrors stays false on each visited object after this loop.
    bool ok = file->deleteOnDestroy ? file->remove() : file->close();
    if (ok)
      openFiles[i] = nullptr;
    else
      allClosed = false;
  }
  closeAllNesting--;
  return allClosed;
}

// tell gives -1 on failure, and then the destructor does nothing.
PositionGuard::PositionGuard(DiskFile& f) : file(&f), position(f.tell()), closeCount(f.closeCount) {}

PositionGuard::~PositionGuard() {
  // A changed closeCount means the file was closed meanwhile, so the old position does not belong
  // to the current handle.
  if (position >= 0 && file->closeCount == closeCount) file->seek(position, SEEK_FROM_BEGIN);
}
