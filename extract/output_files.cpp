// Output files and folders of an extraction (see output_files.h).
#include "extract/output_files.h"

#include <string.h>

#include "archive/archive_comment.h"
#include "archive/archive_reader.h"
#include "extract/extract_session.h"
#include "platform/charset.h"
#include "platform/disk_file.h"
#include "platform/exit_status.h"
#include "platform/extract_host.h"
#include "platform/file_system.h"
#include "platform/paths.h"
#include "platform/strings.h"
#include "ui/interaction.h"

namespace {

// Pre-allocation is skipped for large files whose packed size is not even
// inside the archive file (the header is likely damaged).
constexpr u64 kPreallocateLimit = 100000000;
// A packed byte stands for at most this many unpacked ones in a sane entry;
// beyond it the claimed size is not reserved.
constexpr u64 kPreallocateRatio = 2048;
// Free names for the short-name fix are searched in steps of this size.
constexpr int kShortFixStep = 123;
constexpr int kShortFixLimit = 10000;

template <class C>
bool componentIsParent(const C* start, const C* end) {
  return end - start == 2 && start[0] == '.' && start[1] == '.';
}

// True when some component of the path is "..".
template <class C>
bool hasParentComponent(const C* path) {
  const C* start = path;
  for (const C* p = path;; p++) {
    if (*p == 0 || isPathSeparator(*p)) {
      if (componentIsParent(start, p)) return true;
      if (*p == 0) return false;
      start = p + 1;
    }
  }
}

#ifdef _WIN32
bool hasReservedComponent(const char* path) {
  const char* start = path;
  char part[kMaxPath];
  for (const char* p = path;; p++) {
    if (*p == 0 || isPathSeparator(*p)) {
      size_t n = size_t(p - start);
      memcpy(part, start, n);
      part[n] = 0;
      if (isReservedDeviceName(part)) return true;
      if (*p == 0) return false;
      start = p + 1;
    }
  }
}
#endif

// The requested name is the 8.3 alias of another file with a long name:
// that file gets a new alias, so the requested name becomes free.
bool fixShortNameClash(const char* name, const WChar* wideName) {
  FoundEntry found;
  if (!findOne(name, wideName, found)) return false;
  const char* longName = nameOf(found.name);
  if (found.shortName[0] == 0 || compareNoCase(longName, found.shortName) == 0 ||
      compareNoCase(nameOf(name), found.shortName) != 0)
    return false;

  char folder[kMaxPath];
  pathPartOf(name, folder);
  char temp[kMaxPath];
  bool haveTemp = false;
  for (int n = 0; n < kShortFixLimit; n += kShortFixStep) {
    char part[32];
    formatText(part, sizeof part, "rtmp%d", n);
    if (strlen(folder) + strlen(part) >= kMaxPath) return false;
    strCopy(temp, folder);
    strAppend(temp, part);
    if (!pathExists(temp, nullptr)) {
      haveTemp = true;
      break;
    }
  }
  if (!haveTemp || !renameFileByName(found.name, temp)) return false;

  DiskFile placeholder;
  bool placed = false;
  if (!pathExists(name, nullptr)) placed = placeholder.create(name);
  renameFileByName(temp, found.name);
  if (placed) {
    placeholder.close();
    deleteFileByName(name, nullptr);
  }
  return true;
}

}  // namespace

bool isReservedDeviceName(const char* part) {
  // The system takes the part before the first dot, trailing spaces
  // dropped, as the device ("nul.txt" and "CON " are devices too).
  static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"};
  char base[16];
  size_t n = 0;
  while (part[n] != 0 && part[n] != '.' && n < sizeof base - 1) {
    base[n] = part[n];
    n++;
  }
  if (part[n] != 0 && part[n] != '.') return false;  // too long for a device
  while (n > 0 && base[n - 1] == ' ') n--;
  base[n] = 0;
  for (const char* device : kDevices)
    if (compareNoCase(base, device) == 0) return true;
  if (n == 4 && base[3] >= '1' && base[3] <= '9') {
    base[3] = 0;
    if (compareNoCase(base, "COM") == 0 || compareNoCase(base, "LPT") == 0) return true;
  }
  return false;
}

void toHostSeparators(char* path) {
  if (kHostSeparator == '\\') return;
  for (char* p = path; *p != 0; p = nextChar(p))
    if (*p == '\\') *p = kHostSeparator;
}

void toHostSeparatorsW(WChar* path) {
  if (kHostSeparator == '\\') return;
  for (WChar* p = path; *p != 0; p++)
    if (*p == '\\') *p = WChar(kHostSeparator);
}

bool buildOutputName(ExtractSession& session, const char* name, const WChar* wideName) {
  ExtractOptions& options = *session.options;
  session.outputName[0] = 0;
  session.wideOutputName[0] = 0;

  char safe[kMaxPath];
  stripUnsafePrefix(name, safe);
  if (safe[0] == 0 || hasParentComponent(safe)) return false;
#ifdef _WIN32
  if (hasReservedComponent(safe)) return false;
#endif
  if (strlen(options.destPath) + strlen(safe) >= kMaxPath) return false;

  WChar wideSafe[kMaxPath] = {};
  if (wideName && wideName[0] != 0) {
    stripUnsafePrefixW(wideName, wideSafe);
    // The wide name is the one the system is given: it must be as safe as
    // the narrow one.
    if (wideSafe[0] == 0 || hasParentComponent(wideSafe)) return false;
#ifdef _WIN32
    char check[kMaxPath];
    if (!toNarrow(wideSafe, check, kMaxPath) || hasReservedComponent(check)) return false;
#endif
    WChar wideDest[kMaxPath];
    if (options.wideDestPath[0] != 0)
      wideCopy(wideDest, options.wideDestPath);
    else if (!toWide(options.destPath, wideDest, kMaxPath))
      return false;
    if (wideLength(wideDest) + wideLength(wideSafe) >= int(kMaxPath)) return false;
    wideCopy(session.wideOutputName, wideDest);
    wideAppend(session.wideOutputName, wideSafe);
    toHostSeparatorsW(session.wideOutputName);
  }
  strCopy(session.outputName, options.destPath);
  strAppend(session.outputName, safe);
  toHostSeparators(session.outputName);
  return true;
}

void createDirectoryEntry(ExtractSession& session, const FileHeader& header) {
  ExtractOptions& options = *session.options;
  char* name = session.outputName;
  WChar* wideName = session.wideOutputName;
  session.filesDone++;

  bool existedAsFolder = false;
  if (createDirectory(name, wideName, header.attributes) != MKDIR_OK) {
    u32 attributes = getAttributes(name, wideName);
    if (attributes != ATTR_INVALID && !isDirectoryAttr(attributes)) {
      // A file stands where the folder goes: the user decides.
      bool declined = false;
      createOutputFile(nullptr, name, wideName, header, declined);
    }
    createFolderChain(name, wideName, true);
    if (createDirectory(name, wideName, header.attributes) == MKDIR_OK) {
      session.lastFileOk = true;
    } else {
      existedAsFolder = isDirectoryAttr(getAttributes(name, wideName)) &&
                        getAttributes(name, wideName) != ATTR_INVALID;
    }
  } else {
    session.lastFileOk = true;
  }

  if (!session.lastFileOk) {
    if (existedAsFolder) {
      setAttributes(name, wideName, header.attributes);
      session.lastFileOk = true;
    } else {
      reportError(nullptr, loadText(MSG_CANNOT_CREATE_FOLDER), name);
      setCode(EXIT_CREATE);
      return;
    }
  }
  setFileTimes(name, options.setMtime ? &header.mtime : nullptr, options.setCtime ? &header.ctime : nullptr,
               options.setAtime ? &header.atime : nullptr);
}

bool createOutputFile(DiskFile* file, char* name, WChar* wideName, const FileHeader& header,
                      bool& userDeclined) {
  userDeclined = false;
  bool shortFixTried = false;
  while (getAttributes(name, wideName) != ATTR_INVALID) {
    if (!shortFixTried) {
      shortFixTried = true;
      if (fixShortNameClash(name, wideName)) continue;
    }
    char answer = 'N';
    char asked[kMaxPath];
    strCopy(asked, name);
    askReplace(answer, asked, u32(header.unpackedSize64), header.fileTime);
    if (answer == 'Y') break;
    if (answer == 'N') {
      userDeclined = true;
      return false;
    }
    if (answer == 'C') exitWith(EXIT_USER_BREAK);
    if (answer == 'R') {
      // A bare name stays in the folder of the current one.
      if (nameOf(asked) == asked) {
        char* part = nameOf(name);
        if (size_t(part - name) + strlen(asked) >= kMaxPath) continue;
        strCopy(part, asked);
      } else {
        strCopy(name, asked);
      }
      if (wideName) wideName[0] = 0;
    }
  }
  if (file && file->create(name, wideName)) return true;
  setAttributes(name, wideName, 0);
  createFolderChain(name, wideName, true);
  if (file) return file->create(name, wideName);
  return deleteFileByName(name, wideName);
}

bool openOutputFile(ExtractSession& session, DiskFile& file, const FileHeader& header) {
  bool declined = false;
  bool created = createOutputFile(&file, session.outputName, session.wideOutputName, header, declined);
  if (!created && !declined) {
    reportError(nullptr, loadText(MSG_CANNOT_CREATE), session.outputName);
    setCode(EXIT_CREATE);
    if (!nameIsStorable(session.outputName)) {
      makeNameStorable(session.outputName);
      session.wideOutputName[0] = 0;
      createFolderChain(session.outputName, nullptr, true);
      created = createOutputFile(&file, session.outputName, session.wideOutputName, header, declined);
      if (!created && !declined) reportError(nullptr, loadText(MSG_CANNOT_CREATE), session.outputName);
    }
  }
  if (created) file.allowDelete = !session.options->keepBroken;
  return created;
}

void guardAgainstDevice(DiskFile& file, const char* name) {
  if (!file.isDevice()) return;
  reportError(nullptr, loadText(MSG_WRITE_ERROR), name);
  // A device is never removed on the way out.
  file.allowDelete = false;
  file.deleteOnDestroy = false;
  exitWith(EXIT_WRITE);
}

void preallocateOutput(DiskFile& file, ArchiveReader& archive, const FileHeader& header) {
  if (archive.brokenHeader) return;
  // Compared by division: the product could overflow for a damaged size.
  if (header.packedSize64 <= header.unpackedSize64 / kPreallocateRatio) return;
  if (header.unpackedSize64 >= kPreallocateLimit && u64(archive.length()) <= header.packedSize64) return;
  file.preallocate(i64(header.unpackedSize64));
}

void finishOutputFile(ExtractSession& session, DiskFile& file, const FileHeader& header, bool crcBad) {
  ExtractOptions& options = *session.options;
  if (crcBad && !options.keepBroken) return;  // deleted when the file is destroyed
  // Cut at the bytes written: a pre-allocated file may be longer than what
  // the data turned out to be.
  file.truncate();
  file.setTimes(options.setMtime ? &header.mtime : nullptr, options.setCtime ? &header.ctime : nullptr,
                options.setAtime ? &header.atime : nullptr);
  file.close();
  file.setAttributes(header.attributes);
  session.lastFileOk = true;
}

namespace {

void applySecurity(ExtractSession& session, ArchiveReader& archive) {
  if (!session.options->restoreSecurity || !securityDescriptorsSupported()) return;
  GrowBuffer<u8> descriptor;
  if (!unpackSubBlockData(archive, &descriptor, nullptr)) return;
  if (!applySecurityDescriptor(session.outputName, session.wideOutputName, descriptor.data(), descriptor.used()))
    setCode(EXIT_WARNING);
}

void applyStream(ExtractSession& session, ArchiveReader& archive) {
  WChar streamName[kMaxPath];
  streamNameOf(archive.subHeader, streamName, kMaxPath);
  const char* target = session.outputName;
  if (!isSafeStreamName(streamName)) {
    // Appended to the output path, such a name could lead to another file.
    logError("Stream with an unsafe name skipped for %s", target);
    setCode(EXIT_WARNING);
    return;
  }
  int pathLength = session.wideOutputName[0] ? wideLength(session.wideOutputName) : int(strlen(target));
  if (pathLength == 1) pathLength += 2;  // the ".\" in front of a one-letter name
  if (pathLength + wideLength(streamName) >= int(kMaxPath) + 2) {
    setCode(EXIT_CRC);
    return;
  }

  GrowBuffer<u8> data;
  if (!unpackSubBlockData(archive, &data, nullptr)) return;

  // Writing the stream must leave the file as it was: times and read-only.
  FoundEntry before;
  bool found = findOne(target, session.wideOutputName, before);
  if (found && (before.attributes & ATTR_READONLY))
    setAttributes(target, session.wideOutputName, before.attributes & ~ATTR_READONLY);

  int result = writeAlternateStream(target, session.wideOutputName, streamName, data.data(), data.used());
  if (result == STREAM_UNSUPPORTED || (result == STREAM_FAILED && kHostSeparator == '/')) {
    char narrowStream[kMaxPath];
    toNarrow(streamName, narrowStream, kMaxPath);
    logInfo("Stream %s of %s not kept: the file system does not support it", narrowStream, target);
  } else if (result == STREAM_FAILED) {
    reportError(nullptr, loadText(MSG_CANNOT_CREATE), target);
    setCode(EXIT_CREATE);
  }

  if (found) {
    if (!before.isDirectory) {
      DiskFile file;
      file.reportErrors = false;
      if (file.open(target, session.wideOutputName, true, true)) {
        file.setRawTimes(&before.rawMtime, &before.rawCtime, &before.rawAtime);
        file.close();
      }
    }
    if (before.attributes & ATTR_READONLY) setAttributes(target, session.wideOutputName, before.attributes);
  }
}

}  // namespace

void applySubBlock(ExtractSession& session, ArchiveReader& archive) {
  const char* subName = archive.subHeader.fileName;
  if (strcmp(subName, "ACL") == 0)
    applySecurity(session, archive);
  else if (strcmp(subName, "STM") == 0)
    applyStream(session, archive);
}
