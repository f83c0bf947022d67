// A packed list of narrow names, each with an optional wide twin.
//
// Names are stored back to back in one byte buffer and the twins back to
// back in one UTF-16 buffer, so a list of masks or archive names costs three
// allocations instead of one per name, and reading it is a pointer walk. A
// name without a twin takes no room in the wide buffer; the twin index
// records, in the order of adding, the narrow offset of every name that has
// a twin, which is how a reader pairs the two walks up again.
#pragma once

#include "platform/memory.h"
#include "platform/types.h"

class NameList {
public:
  NameList() = default;
  NameList(const NameList&) = delete;
  NameList& operator=(const NameList&) = delete;

  // Adds name (ANSI) with its twin; a null or empty twin means none.
  // Returns the narrow offset of the new name.
  size_t addName(const char* name, const WChar* twin = nullptr);

  // Yields the next name and, when wide is given, its twin or null. False
  // (and *narrow = null) at the end. The pointers stay valid until the next
  // addName or clear. Names added during a read are yielded when the read
  // reaches them.
  bool nextEntry(const char** narrow, const WChar** wide = nullptr);
  // The next name, or null at the end.
  const char* nextName();
  // Copies the next name into narrow (and its twin, or an empty string, into
  // wide when given), each buffer holding size bytes (units); a longer name
  // is cut so that the copy is always terminated. False without advancing
  // when narrow is null, false at the end.
  bool nextCopy(char* narrow, WChar* wide, int size);
  // Starts reading from the first name again.
  void rewind();
  // Frees everything; the list is empty.
  void clear();

  // Number of names added.
  int count() const { return nameCount; }

private:
  GrowBuffer<char> narrowData;
  size_t narrowReadOffset = 0;
  GrowBuffer<WChar> wideData;
  size_t wideReadOffset = 0;
  GrowBuffer<i32> twinIndex;
  size_t twinReadPosition = 0;
  int nameCount = 0;
};
