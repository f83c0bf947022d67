// Helpers shared by the text tests: wide literals as std::u16string, and a
// scoped replacement of the lead-byte table so that the multi-byte scans can
// be exercised with a DBCS or a UTF-8 code page on any host.
#pragma once

#include <string>

#include "platform/charset.h"

inline std::u16string wideOf(const WChar* s) { return s ? std::u16string(s) : std::u16string(u"(null)"); }

// A double-byte table shaped like Shift-JIS: lead bytes 0x81-0x9F and
// 0xE0-0xFC, each followed by one trail byte (which can be 0x5C, '\').
inline LeadByteTable dbcsTable() {
  LeadByteTable table{};
  for (int b = 0x81; b <= 0x9F; b++) table.isLead[b] = true;
  for (int b = 0xE0; b <= 0xFC; b++) table.isLead[b] = true;
  table.multiByte = true;
  return table;
}

inline LeadByteTable utf8Table() {
  LeadByteTable table{};
  for (int b = 0xC0; b <= 0xF7; b++) table.isLead[b] = true;
  table.multiByte = true;
  table.utf8 = true;
  return table;
}

inline LeadByteTable singleByteTable() { return LeadByteTable{}; }

class ScopedLeadBytes {
public:
  explicit ScopedLeadBytes(const LeadByteTable& table) : saved(leadByteTable) { leadByteTable = table; }
  ~ScopedLeadBytes() { leadByteTable = saved; }

private:
  LeadByteTable saved;
};
