// Folders, attributes and directory search on POSIX.
//
// Attributes: POSIX has permission bits where Windows has attribute bits.
// ATTR_DIRECTORY stands for a folder. ATTR_READONLY stands for a file that
// has no write permission bit at all; setting it removes the write bits,
// clearing it gives the owner write permission back (and group and others
// as far as the umask allows). Folders never report or take the read-only
// flag: Windows does not enforce it on folders either, and a folder without
// write permission could not receive the files extracted into it. The
// other bits (hidden, system, archive, ...) have no counterpart: they read
// as 0 and are ignored when set.
//
// Directory search: the pattern's folder part is listed with readdir and
// its name part matched with the Windows wildcard rules ('*' any run, '?'
// one character, a trailing ".*" also matching names without a dot), but
// case-sensitively, as the host's names are. A name part without wildcards
// is looked up directly. POSIX keeps no 8.3 aliases (the short name stays
// empty) and no creation time: the time of the last status change stands in
// for it.
#include <dirent.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_system.h"
#include "platform/host_files.h"
#include "platform/memory.h"
#include "platform/posix/posix_host.h"

namespace host {

namespace {

u32 attributesOf(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return ATTR_DIRECTORY;
  return (st.st_mode & 0222) == 0 ? ATTR_READONLY : 0;
}

// stat, falling back to the link itself for a link that leads nowhere.
bool statPath(const char* path, struct stat& st) {
  return stat(path, &st) == 0 || lstat(path, &st) == 0;
}

// The byte after one UTF-8 character (never past the terminator).
const char* nextCharacter(const char* s) {
  ++s;
  while ((static_cast<u8>(*s) & 0xC0) == 0x80) ++s;
  return s;
}

// '*' matches any run of characters, '?' exactly one. After a mismatch the
// last '*' takes one more character and the match goes on from there; that
// greedy-with-retreat scan is enough because a later '*' can always absorb
// what an earlier one left.
bool matchWildcard(const char* pattern, const char* name, size_t patternLength) {
  const char* p = pattern;
  const char* end = pattern + patternLength;
  const char* n = name;
  const char* starPattern = nullptr;
  const char* starName = nullptr;
  while (*n) {
    if (p < end && *p == '*') {
      starPattern = ++p;
      starName = n;
    } else if (p < end && *p == '?') {
      ++p;
      n = nextCharacter(n);
    } else if (p < end && *p == *n) {
      ++p;
      ++n;
    } else if (starPattern) {
      p = starPattern;
      n = starName = nextCharacter(starName);
    } else {
      return false;
    }
  }
  while (p < end && *p == '*') ++p;
  return p == end;
}

bool matchesMask(const char* pattern, const char* name) {
  size_t length = strlen(pattern);
  if (matchWildcard(pattern, name, length)) return true;
  // "x.*" also names "x" without any extension, as on Windows.
  return length >= 2 && pattern[length - 2] == '.' && pattern[length - 1] == '*' &&
         !strchr(name, '.') && matchWildcard(pattern, name, length - 2);
}

struct Search {
  DIR* dir;
  bool wide;
  size_t folderLength;                 // of the folder part in path, separator included
  char path[3 * kMaxPath];             // folder part + name being looked at
  char namePattern[3 * kMaxPath];
};

// Fills data for the entry whose full path is in search.path.
bool describe(const Search& search, const char* foundName, FindData& data) {
  struct stat st;
  if (!statPath(search.path, st)) return false;
  if (search.wide) {
    toWide(foundName, data.wideName, kMaxPath);
  } else {
    size_t n = strlen(foundName);
    if (n > kMaxPath - 1) n = kMaxPath - 1;
    memcpy(data.name, foundName, n);
    data.name[n] = 0;
  }
  data.shortName[0] = 0;
  data.attributes = attributesOf(st);
  data.size = S_ISDIR(st.st_mode) ? 0 : static_cast<u64>(st.st_size);
  data.creation = posix::fileTimeOf(st.st_ctim);
  data.access = posix::fileTimeOf(st.st_atim);
  data.modification = posix::fileTimeOf(st.st_mtim);
  return true;
}

bool readMatch(Search& search, FindData& data) {
  while (struct dirent* d = readdir(search.dir)) {
    if (!matchesMask(search.namePattern, d->d_name)) continue;
    size_t n = strlen(d->d_name);
    if (search.folderLength + n >= sizeof search.path) continue;
    memcpy(search.path + search.folderLength, d->d_name, n + 1);
    if (describe(search, d->d_name, data)) return true;  // else it vanished meanwhile
  }
  return false;
}

}  // namespace

u32 getAttributes(const char* name, const WChar* wideName) {
  posix::HostPath host(name, wideName);
  struct stat st;
  if (!host.path || stat(host.path, &st) != 0) return ATTR_INVALID;
  return attributesOf(st);
}

bool setAttributes(const char* name, const WChar* wideName, u32 attributes) {
  posix::HostPath host(name, wideName);
  struct stat st;
  if (!host.path || stat(host.path, &st) != 0) return false;
  if (S_ISDIR(st.st_mode)) return true;
  mode_t mode = st.st_mode & 07777;
  mode_t wanted = mode;
  if (attributes & ATTR_READONLY) {
    wanted = mode & ~static_cast<mode_t>(0222);
  } else if ((mode & 0222) == 0) {
    mode_t mask = umask(0);
    umask(mask);
    wanted = mode | 0200 | (0222 & ~mask);
  }
  return wanted == mode || chmod(host.path, wanted) == 0;
}

bool deleteFile(const char* name, const WChar* wideName) {
  posix::HostPath host(name, wideName);
  return host.path && unlink(host.path) == 0;
}

int createDirectory(const char* name, const WChar* wideName) {
  posix::HostPath host(name, wideName);
  if (host.path && mkdir(host.path, 0777) == 0) return MKDIR_OK;
  // A missing folder on the way, or a file where a folder should be.
  return errno == ENOENT || errno == ENOTDIR ? MKDIR_NO_PARENT : MKDIR_FAILED;
}

// The current folder joined with the name, with "." and ".." components
// resolved and repeated slashes merged, purely on the text: like
// GetFullPathName, the path need not exist. A trailing slash stays.
bool fullPath(const char* name, char* out) {
  if (!name || !*name) return false;
  char joined[3 * kMaxPath];
  size_t length = 0;
  if (name[0] != '/') {
    if (!getcwd(joined, sizeof joined)) return false;
    length = strlen(joined);
  }
  size_t nameLength = strlen(name);
  if (length + 1 + nameLength >= sizeof joined) return false;
  joined[length++] = '/';
  memcpy(joined + length, name, nameLength + 1);

  char result[3 * kMaxPath];
  size_t used = 0;  // result holds "/a/b" without the trailing slash
  const char* p = joined;
  while (*p) {
    while (*p == '/') ++p;
    const char* start = p;
    while (*p && *p != '/') ++p;
    size_t n = static_cast<size_t>(p - start);
    if (n == 0 || (n == 1 && start[0] == '.')) continue;
    if (n == 2 && start[0] == '.' && start[1] == '.') {
      while (used > 0 && result[used - 1] != '/') --used;
      if (used > 0) --used;  // the slash before the dropped component
      continue;
    }
    result[used++] = '/';
    memcpy(result + used, start, n);
    used += n;
  }
  if (used == 0 || name[nameLength - 1] == '/') result[used++] = '/';
  if (used >= kMaxPath) return false;
  memcpy(out, result, used);
  out[used] = 0;
  return true;
}

bool setTimesByName(const char* name, const u64*, const u64* access, const u64* modification) {
  struct timespec times[2];
  posix::utimeTimes(times, access, modification);
  return utimensat(AT_FDCWD, name, times, 0) == 0;
}

void* findFirst(const char* pattern, const WChar* widePattern, FindData& data) {
  posix::HostPath host(pattern, widePattern);
  if (!host.path) return nullptr;
  const char* slash = strrchr(host.path, '/');
  const char* namePart = slash ? slash + 1 : host.path;
  size_t folderLength = static_cast<size_t>(namePart - host.path);
  if (!*namePart || strlen(host.path) >= sizeof(Search::path)) return nullptr;

  Search* search = static_cast<Search*>(memAlloc(sizeof(Search)));
  if (!search) return nullptr;
  search->dir = nullptr;
  search->wide = widePattern != nullptr;
  search->folderLength = folderLength;
  memcpy(search->path, host.path, strlen(host.path) + 1);
  memcpy(search->namePattern, namePart, strlen(namePart) + 1);

  bool found;
  if (!strpbrk(namePart, "*?")) {
    // One exact name: no listing needed, and later steps find nothing.
    found = describe(*search, search->namePattern, data);
  } else {
    search->path[folderLength] = 0;
    search->dir = opendir(folderLength ? search->path : ".");
    found = search->dir && readMatch(*search, data);
  }
  if (found) return search;
  findClose(search);
  return nullptr;
}

bool findNext(void* handle, bool, FindData& data) {
  Search* search = static_cast<Search*>(handle);
  return search->dir && readMatch(*search, data);
}

void findClose(void* handle) {
  Search* search = static_cast<Search*>(handle);
  if (search->dir) closedir(search->dir);
  memFree(search);
}

}  // namespace host
