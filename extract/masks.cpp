#include "extract/masks.h"

#include <string.h>

#include "extract/extract_options.h"
#include "platform/charset.h"
#include "platform/name_list.h"
#include "platform/paths.h"

namespace {

bool hasWildcards(const char* s) { return strpbrk(s, "*?") != nullptr; }

// Length of the folder part: everything up to and including the last
// separator, 0 when there is none.
size_t folderPartLength(const char* path) { return (size_t)(nameOf(path) - path); }

bool equalNoCase(const char* a, size_t aLength, const char* b, size_t bLength) {
  return aLength == bLength && compareNoCaseN(a, b, (int)aLength) == 0;
}

}  // namespace

bool matchWild(const char* mask, const char* name) {
  for (;;) {
    char m = *mask++;
    char c = *name;
    if (m == 0) return c == 0;
    if (m == '?') {
      if (c == 0) return false;
      name = nextChar(name);  // one whole character, also a multi-byte one
      continue;
    }
    if (m == '*') {
      if (mask[0] == 0) return true;
      if (mask[0] == '.') {
        if (mask[1] == '*' && mask[2] == 0) return true;  // "*.*": with or without a dot
        const char* dot = findFirstChar(name, '.');
        if (mask[1] == 0) return dot == nullptr || dot[1] == 0;  // "*.": no extension
        if (dot != nullptr) {
          // "*.ext" against a name with a single dot compares the extensions
          // directly; otherwise the search below starts at the first dot.
          if (!hasWildcards(mask + 1) && findFirstChar(dot + 1, '.') == nullptr)
            return compareNoCase(mask + 1, dot + 1) == 0;
          name = dot;
        }
      }
      for (const char* k = name; *k != 0; k = nextChar(k)) {
        if (matchWild(mask, k)) return true;
      }
      return false;
    }
    if (c != 0 && upperAnsiChar((u8)m) == upperAnsiChar((u8)c)) {
      name++;
      continue;
    }
    // A mask dot at the end of the name matches nothing, so "abc." and
    // "a.*" also match the names "abc" and "a".
    if (m == '.' && c == 0) continue;
    return false;
  }
}

bool matchMask(const char* mask, const char* name, int mode) {
  (void)mode;  // only the path-aware mode exists here
  size_t maskLength = strlen(mask);
  size_t nameLength = strlen(name);

  // The mask names the file itself or one of its folders.
  if (nameLength >= maskLength && compareNoCaseN(name, mask, (int)maskLength) == 0 &&
      (name[maskLength] == 0 || isPathSeparator((u8)name[maskLength])))
    return true;

  size_t maskDir = folderPartLength(mask);
  size_t nameDir = folderPartLength(name);
  // A mask that is exactly the folder of the name.
  if (equalNoCase(mask, maskLength, name, nameDir)) return true;

  const char* firstWildcard = strpbrk(mask, "*?");
  // Wildcards in the folder part: compare the whole paths.
  if (firstWildcard != nullptr && firstWildcard < mask + maskDir) return matchWild(mask, name);

  if (firstWildcard != nullptr) {
    // Wildcard masks reach into subfolders of their folder.
    if (maskDir > 0 && !(nameDir >= maskDir && compareNoCaseN(mask, name, (int)maskDir) == 0)) return false;
  } else if (!equalNoCase(mask, maskDir, name, nameDir)) {
    return false;
  }

  const char* namePart = name + nameDir;
  if (compareNoCaseN(namePart, "__kel_", 6) == 0) return false;
  return matchWild(mask + maskDir, namePart);
}

bool matchList(NameList& list, const char* name) {
  char safeName[kMaxPath];
  stripUnsafePrefix(name, safeName);
  char safeMask[kMaxPath];
  list.rewind();
  while (const char* mask = list.nextName()) {
    stripUnsafePrefix(mask, safeMask);
    if (matchMask(safeMask, safeName, MATCH_PATH_AWARE)) return true;
  }
  return false;
}

bool isExcluded(ExtractOptions& options, const char* name) {
  if (matchList(options.excludeMasks, name)) return true;
  return options.includeOnlyMasks.count() > 0 && !matchList(options.includeOnlyMasks, name);
}

int matchingMaskIndex(ExtractOptions& options, const char* fileName, const WChar* wideFileName, bool* exact) {
  if (exact) *exact = false;
  if (strlen(fileName) >= (size_t)kMaxPath) return 0;
  if (wideFileName != nullptr && wideLength(wideFileName) >= kMaxPath) return 0;
  if (isExcluded(options, fileName)) return 0;
  int index = 0;
  options.fileMasks.rewind();
  while (const char* mask = options.fileMasks.nextName()) {
    index++;
    if (matchMask(mask, fileName, MATCH_PATH_AWARE)) {
      if (exact) *exact = compareNoCase(mask, fileName) == 0;
      return index;
    }
  }
  return 0;
}
