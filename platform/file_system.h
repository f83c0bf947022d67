// Folders, attributes, deletion, full paths and directory search.
//
// Every operation that takes a name takes the pair (narrow, wide); the wide
// form is used when useWideName() says so (disk_file.h). None of these
// operations reports to the user: failures come back as false, as
// ATTR_INVALID or as the createDirectory codes, and the callers decide what
// to say.
#pragma once

#include "platform/time_stamp.h"
#include "platform/types.h"

// Windows attribute bits. On POSIX only ATTR_READONLY (no write permission)
// and ATTR_DIRECTORY carry meaning (see the backend).
constexpr u32 ATTR_READONLY = 0x01;
constexpr u32 ATTR_HIDDEN = 0x02;
constexpr u32 ATTR_SYSTEM = 0x04;
constexpr u32 ATTR_DIRECTORY = 0x10;
constexpr u32 ATTR_ARCHIVE = 0x20;
constexpr u32 ATTR_INVALID = 0xFFFFFFFF;  // "no such file"

// Results of createDirectory.
constexpr int MKDIR_OK = 0;
constexpr int MKDIR_FAILED = 1;     // for example, it exists already
constexpr int MKDIR_NO_PARENT = 2;  // a folder above it is missing

// The path separator of the host's own path syntax.
#ifdef _WIN32
constexpr char kHostSeparator = '\\';
#else
constexpr char kHostSeparator = '/';
#endif

// ATTR_INVALID when the name does not exist.
u32 getAttributes(const char* name, const WChar* wideName);
bool pathExists(const char* name, const WChar* wideName);
bool isDirectoryAttr(u32 attributes);
bool setAttributes(const char* name, const WChar* wideName, u32 attributes);
bool clearAttributes(const char* name, const WChar* wideName);
// Deletes a file (not a folder).
bool deleteFileByName(const char* name, const WChar* wideName);

// The absolute form of name (relative to the current folder) into out
// (kMaxPath bytes); the name itself when that fails. out may be name.
void fullPathOf(const char* name, char* out);

// Creates one folder and gives it the attributes; MKDIR_OK, MKDIR_FAILED or
// MKDIR_NO_PARENT.
int createDirectory(const char* name, const WChar* wideName, u32 attributes);
// Creates every missing folder along the path: at each separator the part
// before it, and, unless skipLast is set, the whole path at the end (when it
// does not end in a separator). skipLast is for paths that end in a file
// name. Results are ignored, so existing folders are passed over.
void createFolderChain(const char* name, const WChar* wideName, bool skipLast);

// Sets the times of a file or folder by its narrow name (null or unset
// stamps leave a time alone). A read-only file stays read-only. Does nothing
// without the wide file API (Windows 9x).
void setFileTimes(const char* name, const TimeStamp* modification, const TimeStamp* creation,
                  const TimeStamp* access);

// One result of a directory search.
struct FoundEntry {
  // Full path: the mask's folder part followed by the found name.
  char name[kMaxPath];
  // The same in UTF-16; empty when the path is plain ASCII.
  WChar wideName[kMaxPath];
  u64 size;
  u32 attributes;
  u32 dosTime;  // of the modification time
  bool isDirectory;
  TimeStamp mtime;
  TimeStamp ctime;
  TimeStamp atime;
  // The 8.3 alias the system keeps for a long name; empty when none.
  char shortName[32];
  // The raw UTC file times, for putting them back on the file later.
  u64 rawCtime;
  u64 rawAtime;
  u64 rawMtime;
};

// Enumerates the entries matching a mask such as "dir\*.txt" ('*' and '?'
// in the name part). "." and ".." are never returned. A finder searches
// once: it keeps its search open until it is destroyed, also after the last
// entry, and setMask does not restart a running search.
class FileFinder {
public:
  FileFinder() = default;
  ~FileFinder();
  FileFinder(const FileFinder&) = delete;
  FileFinder& operator=(const FileFinder&) = delete;

  // Takes the narrow mask; the wide mask is derived from it unless one was
  // set already (wideMask may be filled by the caller first).
  void setMask(const char* mask);
  // The next matching entry; false when there is none (or the mask is empty).
  bool findNext(FoundEntry& entry);

  char mask[kMaxPath] = {};
  WChar wideMask[kMaxPath] = {};

private:
  bool firstCall = true;
  void* search = nullptr;  // the system's search, open from the first step on
};

// Looks up exactly one name (no wildcards: a name containing '*' or '?'
// gives false without searching).
bool findOne(const char* name, const WChar* wideName, FoundEntry& entry);
