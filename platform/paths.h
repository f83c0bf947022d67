// Operations on file names and paths.
//
// The rules are those of archive names: the backslash is the separator, the
// forward slash is accepted wherever isPathSeparator is used, and a drive is
// a letter and a colon. They apply as written on every host. Strings are
// NUL-terminated, narrow ones in the ANSI code page, and fit in kMaxPath
// bytes (units) including the terminator. Operations marked character-wise
// step over multi-byte characters with nextChar, so a byte inside such a
// character is never taken for a separator, dot or colon; byte-wise ones
// compare every byte. Everything changes strings in place unless an output
// buffer is named; output buffers hold kMaxPath bytes (units).
#pragma once

#include "platform/types.h"

// ---- elementary tests ----

inline bool isPathSeparator(unsigned c) { return c == '\\' || c == '/'; }
// The first byte is a drive letter (either case) and the second a colon.
bool startsWithDriveLetter(const char* path);
// A non-empty wide name decides; otherwise the narrow name (may be null).
// True when it contains '*' or '?'.
bool containsWildcard(const char* narrow, const WChar* wide);

// Copies a name or path of at most kMaxPath - 1 bytes (units), cutting a
// longer one, and terminates it; source and destination may overlap.
void copyPath(char* dst, const char* src);
void copyPathW(WChar* dst, const WChar* src);

// ---- name part and folder part ----

// Character-wise: just after the last separator; without one, just after a
// drive colon ("C:x" -> "x"); else the whole string.
const char* nameOf(const char* path);
inline char* nameOf(char* path) { return const_cast<char*>(nameOf(static_cast<const char*>(path))); }
const WChar* nameOfW(const WChar* path);
inline WChar* nameOfW(WChar* path) { return const_cast<WChar*>(nameOfW(static_cast<const WChar*>(path))); }
// Character-wise: the start of the last character; the string itself when
// it is empty.
const char* lastCharOf(const char* path);
inline char* lastCharOf(char* path) { return const_cast<char*>(lastCharOf(static_cast<const char*>(path))); }
// Copies the folder part (everything before nameOf, a trailing separator
// included) into out.
void pathPartOf(const char* path, char* out);
// Cuts the name part and its separator; a root such as "C:\" keeps its
// backslash, and a bare name leaves an empty string.
void removeNameFromPath(char* path);
// "C:\" for a path on a drive (the letter as written), "\\server\share\" for
// a network path (the whole path when nothing follows the share, empty when
// no share follows the server), else an empty string.
void pathRootOf(const char* path, char* out);

// ---- extensions ----

// The last dot of the name part, or null when the name part has none.
const char* extensionOf(const char* name);
inline char* extensionOf(char* name) { return const_cast<char*>(extensionOf(static_cast<const char*>(name))); }
// The extension (without the dot) equals ext, case-insensitively.
bool hasExtension(const char* name, const char* ext);

// ---- safe names ----

// Where the safe relative name inside name begins: drive, network server and
// share, leading separators and dots, and everything up to the last
// "\..\" are dropped. When out is given (it may be name itself), the safe
// part is copied there, cut to kMaxPath - 1 bytes (units).
const char* stripUnsafePrefix(const char* name, char* out);
inline char* stripUnsafePrefix(char* name, char* out) { return const_cast<char*>(stripUnsafePrefix(static_cast<const char*>(name), out)); }
// The wide twin; unlike the narrow form it gives a remaining ".." back.
const WChar* stripUnsafePrefixW(const WChar* name, WChar* out);
inline WChar* stripUnsafePrefixW(WChar* name, WChar* out) { return const_cast<WChar*>(stripUnsafePrefixW(static_cast<const WChar*>(name), out)); }
// False for an empty name, a control character, one of ? * < > | ", or a
// colon after the drive position.
bool nameIsStorable(const char* name);
// Replaces what nameIsStorable rejects by '_' (a drive colon stays).
void makeNameStorable(char* name);
// Character-wise: every '/' becomes a backslash.
void slashesToBackslashes(char* path);

// ---- volumes ----

// Turns the name of one volume of a multi-volume set into the next one's.
// New numbering counts the volume number in the name ("x.part1.kel" ->
// "x.part2.kel"); old numbering counts in the extension ("arc.kel" ->
// "arc.k00" -> "arc.k01"). An extension "exe" or "sfx" becomes "kel" first.
// The name may grow by up to five bytes; when the buffer (capacity bytes)
// lacks that room the name is left as it is.
void deriveNextVolumeName(char* name, bool oldNumbering, size_t capacity = kMaxPath);
// The digit that the new numbering increments (see the .cpp); the first
// byte when the name has no digit.
char* volumeNumberPosition(char* name);
