#include "platform/file_system.h"

#include <string.h>

#include "platform/charset.h"
#include "platform/disk_file.h"
#include "platform/host_files.h"
#include "platform/paths.h"

namespace {

const WChar* wideForCall(const WChar* wideName) { return useWideName(wideName) ? wideName : nullptr; }

// Where the name part of a search pattern begins, by the host's syntax: the
// search itself splits the pattern the same way, so the found name replaces
// exactly the part that was matched. On Windows that is the module's own
// rule (either slash, or a drive colon); a POSIX path splits only at '/'.
const char* patternNamePart(const char* pattern) {
  if (kHostSeparator == '\\') return nameOf(pattern);
  const char* slash = strrchr(pattern, '/');
  return slash ? slash + 1 : pattern;
}

const WChar* patternNamePartW(const WChar* pattern) {
  if (kHostSeparator == '\\') return nameOfW(pattern);
  const WChar* slash = wideFindLast(pattern, u'/');
  return slash ? slash + 1 : pattern;
}

// prefixLength units of the pattern followed by the found name, cut to fit.
void joinFound(char* out, const char* pattern, size_t prefixLength, const char* found) {
  if (prefixLength > kMaxPath - 1) prefixLength = kMaxPath - 1;
  memcpy(out, pattern, prefixLength);
  size_t room = kMaxPath - 1 - prefixLength;
  size_t n = strlen(found);
  if (n > room) n = room;
  memcpy(out + prefixLength, found, n);
  out[prefixLength + n] = 0;
}

void joinFoundW(WChar* out, const WChar* pattern, size_t prefixLength, const WChar* found) {
  if (prefixLength > kMaxPath - 1) prefixLength = kMaxPath - 1;
  memcpy(out, pattern, prefixLength * sizeof(WChar));
  size_t room = kMaxPath - 1 - prefixLength;
  size_t n = static_cast<size_t>(wideLength(found));
  if (n > room) n = room;
  memcpy(out + prefixLength, found, n * sizeof(WChar));
  out[prefixLength + n] = 0;
}

// One step of a directory search: the first one when search is null (the
// new search is stored there), else the next one. Fills the entry from what
// the system found; false when nothing (more) was found. With the wide file
// API the search runs on the wide mask (or the narrow one converted), else
// on the narrow mask (or the wide one converted).
bool searchStep(void*& search, const char* mask, const WChar* wideMask, FoundEntry& entry) {
  bool wide = windowsNtVersion() != 0;
  WChar widePattern[kMaxPath];
  char pattern[kMaxPath];
  if (wide) {
    if (wideMask && *wideMask)
      copyPathW(widePattern, wideMask);
    else
      toWide(mask ? mask : "", widePattern, kMaxPath);
  } else {
    if (mask && *mask)
      copyPath(pattern, mask);
    else
      toNarrow(wideMask ? wideMask : u"", pattern, kMaxPath);
  }

  host::FindData data;
  data.name[0] = 0;
  data.wideName[0] = 0;
  data.shortName[0] = 0;
  bool found;
  if (!search) {
    search = host::findFirst(wide ? "" : pattern, wide ? widePattern : nullptr, data);
    found = search != nullptr;
  } else {
    found = host::findNext(search, wide, data);
  }
  if (!found) return false;

  if (wide) {
    joinFoundW(entry.wideName, widePattern,
               static_cast<size_t>(patternNamePartW(widePattern) - widePattern), data.wideName);
    toNarrow(entry.wideName, entry.name, kMaxPath);
  } else {
    joinFound(entry.name, pattern, static_cast<size_t>(patternNamePart(pattern) - pattern),
              data.name);
    toWide(entry.name, entry.wideName, kMaxPath);
  }
  memcpy(entry.shortName, data.shortName, sizeof entry.shortName);
  entry.shortName[sizeof entry.shortName - 1] = 0;
  entry.size = data.size;
  entry.attributes = data.attributes;
  entry.rawCtime = data.creation;
  entry.rawAtime = data.access;
  entry.rawMtime = data.modification;
  fileTimeToStamp(data.modification, entry.mtime);
  fileTimeToStamp(data.creation, entry.ctime);
  fileTimeToStamp(data.access, entry.atime);
  entry.dosTime = stampToDos(entry.mtime);
  entry.isDirectory = isDirectoryAttr(entry.attributes);
  // A plain ASCII path needs no wide twin: the narrow name says the same.
  if (wide ? isPlainAsciiW(entry.wideName) : isPlainAscii(entry.name))
    entry.wideName[0] = 0;
  return true;
}

}  // namespace

u32 getAttributes(const char* name, const WChar* wideName) {
  return host::getAttributes(name ? name : "", wideForCall(wideName));
}

bool pathExists(const char* name, const WChar* wideName) {
  return getAttributes(name, wideName) != ATTR_INVALID;
}

bool isDirectoryAttr(u32 attributes) {
  return attributes != ATTR_INVALID && (attributes & ATTR_DIRECTORY) != 0;
}

bool setAttributes(const char* name, const WChar* wideName, u32 attributes) {
  return host::setAttributes(name ? name : "", wideForCall(wideName), attributes);
}

bool clearAttributes(const char* name, const WChar* wideName) {
  return setAttributes(name, wideName, 0);
}

bool deleteFileByName(const char* name, const WChar* wideName) {
  return host::deleteFile(name ? name : "", wideForCall(wideName));
}

void fullPathOf(const char* name, char* out) {
  char full[kMaxPath];
  if (host::fullPath(name, full))
    copyPath(out, full);
  else if (out != name)
    copyPath(out, name);
}

int createDirectory(const char* name, const WChar* wideName, u32 attributes) {
  int result = host::createDirectory(name ? name : "", wideForCall(wideName));
  if (result == MKDIR_OK) setAttributes(name, wideName, attributes);
  return result;
}

// The walk splits at the host's separator only: on Windows that is the
// backslash (a '/' inside the path creates nothing), on POSIX the '/' (a
// backslash is an ordinary character of a POSIX name).
void createFolderChain(const char* name, const WChar* wideName, bool skipLast) {
  if (!name) name = "";
  char narrowPrefix[kMaxPath];
  if (wideName && *wideName) {
    // The narrow path walks along character by character, so that its
    // prefix matches the wide one for as long as it lasts.
    WChar widePrefix[kMaxPath];
    const char* narrowPos = name;
    for (int i = 0; wideName[i] && i < kMaxPath; i++) {
      if (wideName[i] == static_cast<WChar>(kHostSeparator)) {
        memcpy(widePrefix, wideName, i * sizeof(WChar));
        widePrefix[i] = 0;
        if (*narrowPos) {
          size_t n = static_cast<size_t>(narrowPos - name);
          memcpy(narrowPrefix, name, n);
          narrowPrefix[n] = 0;
        } else {
          toNarrow(widePrefix, narrowPrefix, kMaxPath);
        }
        createDirectory(narrowPrefix, widePrefix, 0);
      }
      if (*narrowPos) narrowPos = nextChar(narrowPos);
    }
  } else {
    for (const char* p = name; *p && p - name < kMaxPath; p = nextChar(p)) {
      if (*p != kHostSeparator) continue;
      size_t n = static_cast<size_t>(p - name);
      memcpy(narrowPrefix, name, n);
      narrowPrefix[n] = 0;
      createDirectory(narrowPrefix, nullptr, 0);
    }
  }
  if (!skipLast && !isPathSeparator(static_cast<u8>(*lastCharOf(name))))
    createDirectory(name, wideName, 0);
}

void setFileTimes(const char* name, const TimeStamp* modification, const TimeStamp* creation,
                  const TimeStamp* access) {
  if (windowsNtVersion() == 0) return;
  u64 m, c, a;
  const u64* pm = modification && stampToFileTime(*modification, m) ? &m : nullptr;
  const u64* pc = creation && stampToFileTime(*creation, c) ? &c : nullptr;
  const u64* pa = access && stampToFileTime(*access, a) ? &a : nullptr;
  // A read-only file cannot be opened for writing its times: lift the
  // attribute for the moment. It is put back whether the times could be
  // set or not, so a failure never leaves the file writable.
  u32 attributes = getAttributes(name, nullptr);
  bool readOnly = attributes != ATTR_INVALID && (attributes & ATTR_READONLY) != 0;
  if (readOnly) setAttributes(name, nullptr, 0);
  host::setTimesByName(name, pc, pa, pm);
  if (readOnly) setAttributes(name, nullptr, attributes);
}

FileFinder::~FileFinder() {
  if (search) host::findClose(search);
}

void FileFinder::setMask(const char* newMask) {
  copyPath(mask, newMask ? newMask : "");
  if (!wideMask[0]) toWide(mask, wideMask, kMaxPath);
  firstCall = true;
}

bool FileFinder::findNext(FoundEntry& entry) {
  if (!mask[0]) return false;
  for (;;) {
    // A new mask starts a new search; the old one is closed rather than
    // left open for the rest of the finder's life.
    if (firstCall && search) {
      host::findClose(search);
      search = nullptr;
    }
    if (!searchStep(search, mask, wideMask, entry)) return false;
    firstCall = false;
    const char* found = patternNamePart(entry.name);
    if (strcmp(found, ".") != 0 && strcmp(found, "..") != 0) return true;
  }
}

bool findOne(const char* name, const WChar* wideName, FoundEntry& entry) {
  if (containsWildcard(name, wideName)) return false;
  void* search = nullptr;
  bool found = searchStep(search, name, wideName, entry);
  if (search) host::findClose(search);
  return found;
}
