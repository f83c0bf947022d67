// The packed list of names with optional wide twins (see name_list.h).
#include "platform/name_list.h"

#include <string.h>

#include "platform/charset.h"
#include "platform/strings.h"

size_t NameList::addName(const char* name, const WChar* twin) {
  size_t offset = narrowData.used();
  size_t size = strlen(name) + 1;
  narrowData.add(size);
  memcpy(narrowData.data() + offset, name, size);
  if (twin && *twin != 0) {
    twinIndex.push(static_cast<i32>(offset));
    size_t wideOffset = wideData.used();
    size_t wideSize = static_cast<size_t>(wideLength(twin)) + 1;
    wideData.add(wideSize);
    memcpy(wideData.data() + wideOffset, twin, wideSize * sizeof(WChar));
  }
  nameCount++;
  return offset;
}

// The twin index holds, in adding order, the narrow offsets of the names
// that have a twin; the next unread entry matches the current name exactly
// when this name is the next one with a twin. Twins are consumed in step,
// also when the caller does not want them, so the wide read offset always
// points at the twin of the next name that has one.
bool NameList::nextEntry(const char** narrow, const WChar** wide) {
  if (narrowReadOffset >= narrowData.used()) {
    *narrow = nullptr;
    if (wide) *wide = nullptr;
    return false;
  }
  const char* name = narrowData.data() + narrowReadOffset;
  *narrow = name;
  if (twinReadPosition < twinIndex.used() &&
      static_cast<size_t>(twinIndex[twinReadPosition]) == narrowReadOffset) {
    twinReadPosition++;
    const WChar* twin = wideData.data() + wideReadOffset;
    if (wide) *wide = twin;
    wideReadOffset += static_cast<size_t>(wideLength(twin)) + 1;
  } else if (wide) {
    *wide = nullptr;
  }
  narrowReadOffset += strlen(name) + 1;
  return true;
}

const char* NameList::nextName() {
  const char* name;
  nextEntry(&name);
  return name;
}

// The copies are cut so that they are always terminated: a name longer
// than the buffer would otherwise be left without a terminator.
bool NameList::nextCopy(char* narrow, WChar* wide, int size) {
  if (!narrow) return false;
  const char* name;
  const WChar* twin;
  if (!nextEntry(&name, &twin)) return false;
  if (size <= 0) return true;
  strCopyN(narrow, name, static_cast<size_t>(size));
  if (strlen(name) >= static_cast<size_t>(size)) narrow[size - 1] = 0;
  if (wide) {
    if (!twin) twin = u"";
    wideCopyN(wide, twin, size);
    if (wideLength(twin) >= size) wide[size - 1] = 0;
  }
  return true;
}

void NameList::rewind() {
  narrowReadOffset = 0;
  wideReadOffset = 0;
  twinReadPosition = 0;
}

void NameList::clear() {
  narrowData.reset();
  wideData.reset();
  twinIndex.reset();
  rewind();
  nameCount = 0;
}
