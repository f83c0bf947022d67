// Local time on Windows: the system's conversions (which apply the offset
// in force now, also to dates in the other half of the year).
#include <windows.h>

#include "platform/host_files.h"
#include "platform/win32/win32_host.h"

namespace host {

bool utcToLocal(u64 utc, u64& local) {
  FILETIME in = win32::fileTimeOf(utc), out;
  if (!FileTimeToLocalFileTime(&in, &out)) return false;
  local = win32::valueOf(out);
  return true;
}

bool localToUtc(u64 local, u64& utc) {
  FILETIME in = win32::fileTimeOf(local), out;
  if (!LocalFileTimeToFileTime(&in, &out)) return false;
  utc = win32::valueOf(out);
  return true;
}

}  // namespace host
