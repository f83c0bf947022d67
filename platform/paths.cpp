// Operations on file names and paths (see paths.h).
#include "platform/paths.h"

#include <string.h>

#include "platform/charset.h"
#include "platform/strings.h"

// ---- elementary tests ----

bool startsWithDriveLetter(const char* path) {
  u8 letter = upperOemChar(static_cast<u8>(path[0]));
  return letter >= 'A' && letter <= 'Z' && path[1] == ':';
}

bool containsWildcard(const char* narrow, const WChar* wide) {
  if (wide && *wide != 0) return wideFindAny(wide, u"*?") != nullptr;
  return narrow && strFindAny(narrow, "*?") != nullptr;
}

// ---- name part and folder part ----

const char* nameOf(const char* path) {
  const char* name = nullptr;
  for (const char* p = path; *p != 0; p = nextChar(p))
    if (isPathSeparator(static_cast<u8>(*p))) name = p + 1;
  if (name) return name;
  // "C:name": the drive letter must be a character of its own, not the
  // first byte of a double-byte character whose second byte is ':'.
  if (path[0] != 0 && path[1] == ':' && nextChar(path) == path + 1) return path + 2;
  return path;
}

const WChar* nameOfW(const WChar* path) {
  const WChar* end = path + wideLength(path);
  for (const WChar* p = end; p > path; p--)
    if (isPathSeparator(p[-1])) return p;
  if (path[0] != 0 && path[1] == ':') return path + 2;
  return path;
}

const char* lastCharOf(const char* path) {
  const char* last = path;
  for (const char* p = path; *p != 0; p = nextChar(p)) last = p;
  return last;
}

void pathPartOf(const char* path, char* out) {
  size_t length = static_cast<size_t>(nameOf(path) - path);
  memmove(out, path, length);
  out[length] = 0;
}

// With k the offset of the name part, the separator before it goes too,
// except in "C:\name" (k = 3) where that backslash is the root's and stays,
// and in "C:name" (k = 2) where there is no separator to drop.
void removeNameFromPath(char* path) {
  size_t k = static_cast<size_t>(nameOf(path) - path);
  if (k >= 2 && (path[1] != ':' || k >= 4))
    path[k - 1] = 0;
  else
    path[k] = 0;
}

void pathRootOf(const char* path, char* out) {
  if (startsWithDriveLetter(path)) {
    formatText(out, kMaxPath, "%c:\\", path[0]);
    return;
  }
  out[0] = 0;
  if (path[0] != '\\' || path[1] != '\\') return;
  const char* serverEnd = strFind(path + 2, '\\');
  if (!serverEnd) return;
  const char* shareEnd = strFind(serverEnd + 1, '\\');
  size_t length = shareEnd ? static_cast<size_t>(shareEnd + 1 - path) : strlen(path);
  if (length > kMaxPath - 1) length = kMaxPath - 1;
  memcpy(out, path, length);
  out[length] = 0;
}

// ---- extensions ----

// findLastChar searches character-wise in a multi-byte code page and falls
// back to the plain byte search otherwise.
const char* extensionOf(const char* name) { return findLastChar(nameOf(name), '.'); }

bool hasExtension(const char* name, const char* ext) {
  const char* dot = extensionOf(name);
  return dot && compareNoCase(dot + 1, ext) == 0;
}

// ---- safe names ----

namespace {

template <class C>
const C* findUnit(const C* s, C c) {
  for (; *s != 0; s++)
    if (*s == c) return s;
  return nullptr;
}

// Where the part of an archived name that may be created below the
// destination begins. Byte-wise (unit-wise) throughout: a second byte 0x5C
// of a double-byte character is taken for a separator here, which can only
// make more of the name go, never let an unsafe part stay.
//
// First everything up to the last "\..\" goes, wherever it stands. Then the
// front is peeled repeatedly, because each layer can uncover another: a
// drive ("C:"), a server and share ("\\server\share\"), and a run of
// separators and dots up to its last separator ("\.\.\" and the like; a
// dot directly before a name, as in "...x", is part of the name).
template <class C>
const C* safeStart(const C* name) {
  const C* start = name;
  for (const C* p = name; *p != 0; p++)
    if (isPathSeparator(p[0]) && p[1] == '.' && p[2] == '.' && isPathSeparator(p[3])) start = p + 4;

  while (*start != 0) {
    const C* s = start;
    if (s[1] == ':') s += 2;
    if (s[0] == '\\' && s[1] == '\\') {
      const C* serverEnd = findUnit(s + 2, C('\\'));
      const C* shareEnd = serverEnd ? findUnit(serverEnd + 1, C('\\')) : nullptr;
      if (shareEnd) s = shareEnd + 1;
    }
    for (const C* p = s; *p != 0 && (isPathSeparator(*p) || *p == '.'); p++)
      if (isPathSeparator(*p)) s = p + 1;
    if (s == start) break;
    start = s;
  }
  return start;
}

template <class C>
void copySafePart(const C* start, C* out) {
  size_t length = 0;
  while (length < kMaxPath - 1 && start[length] != 0) length++;
  memmove(out, start, length * sizeof(C));  // out may be the name's own buffer
  out[length] = 0;
}

}  // namespace

const char* stripUnsafePrefix(const char* name, char* out) {
  const char* start = safeStart(name);
  // A bare ".." would name the parent of the destination.
  if (start[0] == '.' && start[1] == '.' && start[2] == 0) start += 2;
  if (out) copySafePart(start, out);
  return start;
}

// The wide form gives a remaining ".." back: its callers pair it with the
// narrow form, whose empty result decides.
const WChar* stripUnsafePrefixW(const WChar* name, WChar* out) {
  const WChar* start = safeStart(name);
  if (out) copySafePart(start, out);
  return start;
}

namespace {
const char kReservedBytes[] = "?*<>|\"";
}

bool nameIsStorable(const char* name) {
  if (name[0] == 0) return false;
  if (name[1] != 0 && strFind(name + 2, ':')) return false;
  for (const char* p = name; *p != 0; p = nextChar(p))
    if (static_cast<u8>(*p) < 32) return false;
  return strFindAny(name, kReservedBytes) == nullptr;
}

void makeNameStorable(char* name) {
  for (char* p = name; *p != 0; p = nextChar(p))
    if (static_cast<u8>(*p) < 32 || strFind(kReservedBytes, *p)) *p = '_';
  for (char* p = name; *p != 0; p = nextChar(p))
    if (*p == ':' && p - name >= 2) *p = '_';
}

void slashesToBackslashes(char* path) {
  for (char* p = path; *p != 0; p = nextChar(p))
    if (*p == '/') *p = '\\';
}

// ---- volumes ----

// The new numbering counts in the last group of digits of the name, but in
// "name.1of3.kel" the volume number is the first group after the name's
// first dot. So: take the last digit of the whole string; walk back over its
// digit run and then over letters and other non-dots; when that walk meets
// another digit before any dot, and that digit lies after the first dot of
// the name part, the earlier group is the volume number.
char* volumeNumberPosition(char* name) {
  char* last = nullptr;
  for (char* p = name + strlen(name); p > name; p--)
    if (isDigit(p[-1])) {
      last = p - 1;
      break;
    }
  if (!last) return name;

  char* p = last;
  while (p > name && isDigit(p[-1])) p--;
  while (p > name && !isDigit(p[-1]) && p[-1] != '.') p--;
  if (p == name || p[-1] == '.') return last;

  char* earlier = p - 1;
  const char* firstDot = findFirstChar(nameOf(name), '.');
  return firstDot && earlier > firstDot ? earlier : last;
}

namespace {

// Increments the decimal number whose last digit is at p, carrying to the
// left. A carry out of the leftmost digit inserts a new '1' in front of it.
// A position that is no digit (a name without digits) is simply incremented.
void incrementNumber(char* name, char* digit) {
  size_t i = static_cast<size_t>(digit - name);
  while (++name[i] == '9' + 1) {
    name[i] = '0';
    if (i == 0 || !isDigit(name[i - 1])) {
      memmove(name + i + 1, name + i, strlen(name + i) + 1);
      name[i] = '1';
      return;
    }
    i--;
  }
}

// Increments the two-digit counter at dot[2..3]; a carry out of it moves
// the first extension character on to the next byte value ("k99" ->
// "l00"), and a digit there carries into 'A' ("999" -> "A00").
void incrementExtensionNumber(char* dot) {
  char* p = dot + 3;
  while (++*p == '9' + 1) {
    if (p[-1] == '.') {
      *p = 'A';
      return;
    }
    *p = '0';
    p--;
  }
}

}  // namespace

void deriveNextVolumeName(char* name, bool oldNumbering, size_t capacity) {
  // Appending ".kel" and inserting a digit can add five bytes; a name that
  // leaves less room than that is not touched rather than overrun.
  if (strlen(name) + 5 >= capacity) return;

  char* dot = extensionOf(name);
  if (!dot) {
    strAppend(name, ".kel");
    dot = extensionOf(name);
  } else if (dot[1] == 0) {
    strAppend(name, "kel");
  } else if (compareNoCase(dot + 1, "exe") == 0 || compareNoCase(dot + 1, "sfx") == 0) {
    strCopy(dot + 1, "kel");
  }

  if (!oldNumbering) {
    incrementNumber(name, volumeNumberPosition(name));
    return;
  }
  if (isDigit(dot[2]) && isDigit(dot[3])) {
    incrementExtensionNumber(dot);
  } else {
    dot[2] = '0';
    dot[3] = '0';
    dot[4] = 0;
  }
}

void copyPath(char* dst, const char* src) {
  size_t n = strlen(src);
  if (n > kMaxPath - 1) n = kMaxPath - 1;
  memmove(dst, src, n);
  dst[n] = 0;
}

void copyPathW(WChar* dst, const WChar* src) {
  size_t n = 0;
  while (src[n] && n < kMaxPath - 1) n++;
  memmove(dst, src, n * sizeof(WChar));
  dst[n] = 0;
}
